#include "page_segmenter.h"

#include <bit>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace zevseg_tool {

namespace {

// Each job gets its own counter, so the hooks share no state between pages
// that run on different threads; malloc itself is thread-safe.
struct PoolMeter {
    uint64_t live = 0;
    uint64_t peak = 0;
};

// The hooks keep each block's requested size and its capacity in a prefix of
// their own, so a release knows how many live bytes it gives back and a
// cached block how much it can take. The prefix is 16 bytes to keep malloc's
// alignment for the block the library sees.
constexpr size_t kPrefix = 16;

struct BlockPrefix {
    uint32_t size;     // bytes the library asked for
    uint32_t capacity; // bytes the block can hold
};
static_assert(sizeof(BlockPrefix) <= kPrefix);

// Every page of a batch asks for blocks of about the same sizes, the largest
// of them the size of the page itself. The C library keeps freed blocks
// below 32 MiB for reuse once it has seen one of that size freed, but hands
// larger ones (the band buffer of an A4 page from about 350 dpi up) back to
// the system and maps fresh, unfaulted memory for them on the next page.
// Each worker thread keeps those large blocks for its next page instead; at
// most one job's budget stays kept per thread. Smaller blocks are left to the
// C library, whose own reuse would stop if it never saw them freed.
constexpr uint32_t kCachedBlockMinBytes = uint32_t{32} << 20;
constexpr size_t kMaxCachedBlocks = 32;
constexpr uint64_t kMaxCachedBytes = ZEV_IF_MEMORY_BUDGET;
// A cached block serves a request of at least this part of its capacity, so
// a small request does not pin a page-sized block.
constexpr uint32_t kMaxCapacityPerRequest = 2;

class BlockCache {
public:
    BlockCache() = default;
    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;
    ~BlockCache() {
        for (const Entry& entry : entries_) {
            std::free(entry.base);
        }
    }

    // The smallest kept block that fits size, or null.
    uint8_t* take(uint32_t size) {
        auto best = entries_.end();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->capacity >= size && it->capacity / kMaxCapacityPerRequest <= size &&
                (best == entries_.end() || it->capacity < best->capacity)) {
                best = it;
            }
        }
        if (best == entries_.end()) {
            return nullptr;
        }
        uint8_t* base = best->base;
        bytes_ -= best->capacity;
        entries_.erase(best);
        return base;
    }

    // Keeps a large block, making room by releasing the oldest ones; small
    // blocks go back to the C library.
    void give(uint8_t* base, uint32_t capacity) {
        if (capacity < kCachedBlockMinBytes || capacity > kMaxCachedBytes) {
            std::free(base);
            return;
        }
        while (!entries_.empty() &&
               (entries_.size() == kMaxCachedBlocks || bytes_ + capacity > kMaxCachedBytes)) {
            std::free(entries_.front().base);
            bytes_ -= entries_.front().capacity;
            entries_.erase(entries_.begin());
        }
        entries_.push_back({base, capacity});
        bytes_ += capacity;
    }

private:
    struct Entry {
        uint8_t* base;
        uint32_t capacity;
    };
    std::vector<Entry> entries_;
    uint64_t bytes_ = 0;
};

thread_local BlockCache threadBlocks;

BlockPrefix prefixOf(const uint8_t* base) {
    BlockPrefix prefix;
    std::memcpy(&prefix, base, sizeof prefix);
    return prefix;
}

void notePeak(PoolMeter* meter) {
    if (meter->live > meter->peak) {
        meter->peak = meter->live;
    }
}

// A block of at least size bytes behind its prefix, kept or fresh.
uint8_t* obtainBlock(uint32_t size) {
    uint8_t* base = threadBlocks.take(size);
    uint32_t capacity = 0;
    if (base != nullptr) {
        capacity = prefixOf(base).capacity;
    } else {
        base = static_cast<uint8_t*>(std::malloc(kPrefix + size));
        capacity = size;
    }
    if (base != nullptr) {
        const BlockPrefix prefix{size, capacity};
        std::memcpy(base, &prefix, sizeof prefix);
    }
    return base;
}

void* meterAlloc(void* userData, uint32_t size) {
    auto* meter = static_cast<PoolMeter*>(userData);
    uint8_t* base = obtainBlock(size);
    if (base == nullptr) {
        return nullptr;
    }
    meter->live += size;
    notePeak(meter);
    return base + kPrefix;
}

void* meterRealloc(void* userData, void* block, uint32_t size) {
    auto* meter = static_cast<PoolMeter*>(userData);
    uint8_t* base = static_cast<uint8_t*>(block) - kPrefix;
    BlockPrefix prefix = prefixOf(base);
    const uint32_t old = prefix.size;
    if (size > prefix.capacity) {
        // Every block, kept or fresh, came from malloc.
        base = static_cast<uint8_t*>(std::realloc(base, kPrefix + size));
        if (base == nullptr) {
            return nullptr;
        }
        prefix.capacity = size;
    }
    prefix.size = size;
    std::memcpy(base, &prefix, sizeof prefix);
    meter->live = meter->live - old + size;
    notePeak(meter);
    return base + kPrefix;
}

void meterFree(void* userData, void* block) {
    if (block == nullptr) {
        return;
    }
    auto* meter = static_cast<PoolMeter*>(userData);
    uint8_t* base = static_cast<uint8_t*>(block) - kPrefix;
    const BlockPrefix prefix = prefixOf(base);
    meter->live -= prefix.size;
    threadBlocks.give(base, prefix.capacity);
}

std::vector<Area> copyAreas(const ZEV_IF_Area* areas, int32_t count, AreaKind kind) {
    std::vector<Area> out;
    for (int32_t i = 0; i < count; ++i) {
        const ZEV_IF_Area& src = areas[i];
        Area area;
        area.kind = kind;
        area.left = src.left;
        area.top = src.top;
        area.width = src.width;
        area.height = src.height;
        // Continuous- and flat-tone records carry only a foreground colour;
        // the rest of their colour array is not written by the library.
        const int colours = kind == AreaKind::TwoTone ? 6 : 3;
        for (int c = 0; c < colours; ++c) {
            area.colour[c] = src.colour[c];
        }
        if (kind == AreaKind::TwoTone) {
            area.toneLow = src.toneLow;
            area.toneHigh = src.toneHigh;
            area.toneChannel = src.toneChannel;
        }
        const size_t bytes = static_cast<size_t>(area.rowBytes()) * static_cast<size_t>(area.height);
        if (src.mask != nullptr && bytes > 0) {
            area.mask.assign(src.mask, src.mask + bytes);
            for (uint8_t b : area.mask) {
                area.maskPixels += std::popcount(b);
            }
        }
        out.push_back(std::move(area));
    }
    return out;
}

std::string budgetText() { return std::to_string(ZEV_IF_MEMORY_BUDGET >> 20) + " MiB"; }

} // namespace

Segmentation segmentPage(int width, int height, int dpi, RowSource& rows) {
    Segmentation seg;
    PoolMeter meter;
    ZEV_IF_MemHooks hooks = {&meter, meterAlloc, meterRealloc, meterFree};
    ZEV_IF_Param param = {&hooks, width, height, 0, 3, 0, dpi};
    const auto start = std::chrono::steady_clock::now();
    auto finish = [&](int32_t status, const char* call) {
        seg.status = status;
        seg.failedCall = call;
        seg.peakPoolBytes = meter.peak;
        seg.elapsedMs =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return seg;
    };

    void* job = nullptr;
    int32_t status = ZEV_IF_Open(&param, &job);
    if (status != ZEV_IF_OK) {
        return finish(status, "ZEV_IF_Open");
    }
    if (const uint64_t need = leastPoolBytes(width, height); need > ZEV_IF_MEMORY_BUDGET) {
        ZEV_IF_Close(nullptr, &job);
        seg.hostError = "the page needs at least " + std::to_string(need >> 20) + " MiB at " +
                        std::to_string(dpi) + " dpi, beyond the library's budget of " + budgetText() +
                        " a page; not fed (the page cut into parts fits)";
        return finish(ZEV_IF_OK, "");
    }
    if (!rows.prepare()) {
        ZEV_IF_Close(nullptr, &job);
        seg.hostError = "cannot convert the page to 8-bit RGB";
        return finish(ZEV_IF_OK, "");
    }
    for (int y = 0; y < height; ++y) {
        status = ZEV_IF_InImg(rows.row(y), &job);
        if (status != ZEV_IF_OK) {
            ZEV_IF_Close(nullptr, &job);
            return finish(status, "ZEV_IF_InImg");
        }
    }
    // The library leaves the pointer of an empty list as it found it.
    ZEV_IF_Result result;
    std::memset(&result, 0, sizeof result);
    status = ZEV_IF_OutData(&result, &job);
    if (status != ZEV_IF_OK) {
        ZEV_IF_Close(nullptr, &job);
        return finish(status, "ZEV_IF_OutData");
    }
    seg.twoTone = copyAreas(result.areas12, result.count12, AreaKind::TwoTone);
    seg.continuousTone = copyAreas(result.areas1, result.count1, AreaKind::ContinuousTone);
    seg.flatTone = copyAreas(result.areas2, result.count2, AreaKind::FlatTone);
    ZEV_IF_Close(&result, &job);
    return finish(ZEV_IF_OK, "");
}

uint64_t leastPoolBytes(int width, int height) {
    // At 300 to 1200 dpi, blank pages from 2000 to 14000 pixels wide and 500
    // to 14000 rows peak 9-29 % above this count.
    constexpr uint64_t kBandBytesPerPixel = 3;
    constexpr uint64_t kBandRowsBeyondPage = 31;
    // The seam records of open (24 bytes a column) and, in the strips, the
    // copy of 15 carried rows (45), three link arrays over half the columns
    // (36) and the carried foreground and label rows (2.5), rounded down.
    constexpr uint64_t kRecordBytesPerColumn = 100;
    const uint64_t w = static_cast<uint64_t>(width);
    return kBandBytesPerPixel * w * (static_cast<uint64_t>(height) + kBandRowsBeyondPage) +
           kRecordBytesPerColumn * w;
}

std::string statusText(int32_t status) {
    switch (status) {
    case ZEV_IF_OK:
        return "ok";
    case ZEV_IF_ERR_STAGE_MEMORY:
        return "out of memory during the analysis, beyond the " + budgetText() + " budget of a page";
    case ZEV_IF_ERR_MEMORY:
        return "out of memory in open or output, a page too large for the " + budgetText() + " budget";
    case ZEV_IF_ERR_ARGUMENT:
        return "invalid argument";
    case ZEV_IF_ERR_TABLE_GROWTH:
        return "the region table could not grow";
    case ZEV_IF_ERR_NOT_INSIDE:
        return "inner box not inside its outer box";
    default:
        return "unknown status";
    }
}

} // namespace zevseg_tool
