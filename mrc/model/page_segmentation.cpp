#include "model/page_segmentation.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "zev_if.h"

namespace zevseg::mrc {

namespace {

// Peak pool bytes over the bytes of the band buffer, as measured: 1.10 to
// 1.15 on the real test pages (144 to 350 dpi), 1.09 to 1.11 on A4 and A3
// pages at 300, 400 and 600 dpi and up to 1.20 on small blank pages; the
// largest ratio seen, rounded up, is the margin: the prediction only
// spares a page the attempt that would fail, and a page that is refused
// after all is retried at half resolution, so a larger margin would only
// send pages that fit (A3 at 600 dpi) to half resolution. For the same
// reason the rare page that takes a third more is not predicted: one whose
// band rows have an odd byte count and whose strip needs more than 65,535
// labels (a block of four-byte labels).
constexpr double kPeakPerBandBufferByte = 1.25;

constexpr int kBufferMarginRows = 30;
constexpr int kBufferMarginColumns = 2;
constexpr int kPixelBytes = 3;

// Each job has its own meter, so pages analysed on different threads share
// nothing; malloc itself is thread-safe.
struct PoolMeter {
    uint64_t live = 0;
    uint64_t peak = 0;
};

// The size of each block sits in a prefix, so that a release knows how many
// bytes it gives back; 16 bytes keep malloc's alignment for the block.
constexpr size_t kPrefix = 16;

void note(PoolMeter& meter, uint32_t released, uint32_t obtained) {
    meter.live = meter.live - released + obtained;
    meter.peak = std::max(meter.peak, meter.live);
}

void* heapAlloc(void* userData, uint32_t size) {
    auto* base = static_cast<uint8_t*>(std::malloc(kPrefix + size));
    if (base == nullptr) {
        return nullptr;
    }
    std::memcpy(base, &size, sizeof size);
    note(*static_cast<PoolMeter*>(userData), 0, size);
    return base + kPrefix;
}

void* heapRealloc(void* userData, void* block, uint32_t size) {
    uint8_t* base = static_cast<uint8_t*>(block) - kPrefix;
    uint32_t old = 0;
    std::memcpy(&old, base, sizeof old);
    auto* moved = static_cast<uint8_t*>(std::realloc(base, kPrefix + size));
    if (moved == nullptr) {
        return nullptr;
    }
    std::memcpy(moved, &size, sizeof size);
    note(*static_cast<PoolMeter*>(userData), old, size);
    return moved + kPrefix;
}

void heapFree(void* userData, void* block) {
    if (block == nullptr) {
        return;
    }
    uint8_t* base = static_cast<uint8_t*>(block) - kPrefix;
    uint32_t size = 0;
    std::memcpy(&size, base, sizeof size);
    note(*static_cast<PoolMeter*>(userData), size, 0);
    std::free(base);
}

Rgb rgbOf(const int32_t* colour) {
    auto level = [](int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); };
    return {level(colour[0]), level(colour[1]), level(colour[2])};
}

// `scale` page pixels per unit of the library's box and mask.
std::vector<SegmentedArea> copyAreas(const ZEV_IF_Area* areas, int32_t count, AreaKind kind, int scale) {
    std::vector<SegmentedArea> out;
    out.reserve(static_cast<size_t>(std::max(count, 0)));
    for (int32_t i = 0; i < count; ++i) {
        const ZEV_IF_Area& src = areas[i];
        SegmentedArea area;
        area.kind = kind;
        area.left = src.left * scale;
        area.top = src.top * scale;
        area.width = src.width * scale;
        area.height = src.height * scale;
        area.maskScale = scale;
        area.colour = rgbOf(src.colour);
        if (kind == AreaKind::TwoTone) {
            area.background = rgbOf(src.colour + 3);
            area.toneLow = src.toneLow;
            area.toneHigh = src.toneHigh;
            area.toneRgbIndex = 2 - src.toneChannel;
        }
        area.mask.width = src.width;
        area.mask.height = src.height;
        const size_t bytes = static_cast<size_t>(area.mask.rowBytes()) * static_cast<size_t>(src.height);
        if (src.mask != nullptr) {
            area.mask.bits.assign(src.mask, src.mask + bytes);
        } else {
            area.mask.bits.assign(bytes, 0);
        }
        out.push_back(std::move(area));
    }
    return out;
}

// One attempt at the library; `scale` is the page pixels per pixel of `page`.
PageSegmentation runLibrary(const RgbImage& page, int dpi, int scale) {
    PageSegmentation seg;
    seg.analysisScale = scale;
    PoolMeter meter;
    ZEV_IF_MemHooks hooks = {&meter, heapAlloc, heapRealloc, heapFree};
    ZEV_IF_Param param = {&hooks, page.width, page.height, 0, kPixelBytes, 0, dpi};
    auto fail = [&](int32_t status, const char* call) {
        seg.status = status;
        seg.failedCall = call;
        seg.peakPoolBytes = meter.peak;
        return seg;
    };
    void* job = nullptr;
    int32_t status = ZEV_IF_Open(&param, &job);
    if (status != ZEV_IF_OK) {
        return fail(status, "ZEV_IF_Open");
    }
    const size_t stride = static_cast<size_t>(page.width) * kPixelBytes;
    for (int y = 0; y < page.height; ++y) {
        status = ZEV_IF_InImg(page.pixels.data() + static_cast<size_t>(y) * stride, &job);
        if (status != ZEV_IF_OK) {
            ZEV_IF_Close(nullptr, &job);
            return fail(status, "ZEV_IF_InImg");
        }
    }
    // The library leaves the pointer of an empty list as it found it.
    ZEV_IF_Result result;
    std::memset(&result, 0, sizeof result);
    status = ZEV_IF_OutData(&result, &job);
    if (status != ZEV_IF_OK) {
        ZEV_IF_Close(nullptr, &job);
        return fail(status, "ZEV_IF_OutData");
    }
    seg.twoTone = copyAreas(result.areas12, result.count12, AreaKind::TwoTone, scale);
    seg.continuousTone = copyAreas(result.areas1, result.count1, AreaKind::ContinuousTone, 2 * scale);
    seg.flatTone = copyAreas(result.areas2, result.count2, AreaKind::FlatTone, 2 * scale);
    ZEV_IF_Close(&result, &job);
    seg.peakPoolBytes = meter.peak;
    return seg;
}

// A copy of `page` at half its size, each pixel the mean of a 2 × 2 block; an
// odd last row or column is left out, so that boxes scaled back stay inside
// the page.
RgbImage halve(const RgbImage& page) {
    RgbImage half;
    half.width = page.width / 2;
    half.height = page.height / 2;
    half.pixels.resize(static_cast<size_t>(half.width) * half.height * kPixelBytes);
    const size_t stride = static_cast<size_t>(page.width) * kPixelBytes;
    for (int y = 0; y < half.height; ++y) {
        const uint8_t* upper = page.pixels.data() + static_cast<size_t>(2 * y) * stride;
        const uint8_t* lower = upper + stride;
        uint8_t* out = half.pixels.data() + static_cast<size_t>(y) * half.width * kPixelBytes;
        for (int x = 0; x < half.width * kPixelBytes; ++x) {
            const int c = x % kPixelBytes;
            const int left = (x - c) * 2 + c;
            const int sum = upper[left] + upper[left + kPixelBytes] + lower[left] + lower[left + kPixelBytes];
            out[x] = static_cast<uint8_t>((sum + 2) / 4);
        }
    }
    return half;
}

bool memoryRefused(int32_t status) {
    return status == ZEV_IF_ERR_STAGE_MEMORY || status == ZEV_IF_ERR_MEMORY;
}

} // namespace

uint64_t predictedPeakPoolBytes(int width, int height, int dpi) {
    // The library's block: 32 pixels at 300 dpi, brought down to an even
    // cell edge.
    int64_t blockSize = 32LL * dpi / 300;
    if ((blockSize / 2) % 2 != 0) {
        blockSize -= 2;
    }
    blockSize = std::max<int64_t>(1, blockSize);
    const int64_t paddedWidth = (width + blockSize - 1) / blockSize * blockSize;
    const int64_t bandRows = height + blockSize - height % blockSize;
    const double bufferBytes = static_cast<double>(bandRows + kBufferMarginRows) *
                               static_cast<double>((paddedWidth + kBufferMarginColumns) * kPixelBytes);
    return static_cast<uint64_t>(bufferBytes * kPeakPerBandBufferByte);
}

PageSegmentation segmentPageFrom(const RgbImage& page, int dpi, int firstScale) {
    RgbImage reduced;
    const RgbImage* analysed = &page;
    int scale = 1;
    for (;;) {
        const bool canHalve =
            dpi / (2 * scale) >= kLowestAnalysisDpi && analysed->width >= 2 && analysed->height >= 2;
        const bool predictedTooLarge =
            predictedPeakPoolBytes(analysed->width, analysed->height, dpi / scale) > ZEV_IF_MEMORY_BUDGET;
        const bool skip = canHalve && (scale < firstScale || predictedTooLarge);
        if (!skip) {
            PageSegmentation seg = runLibrary(*analysed, dpi / scale, scale);
            if (!memoryRefused(seg.status) || !canHalve) {
                return seg;
            }
        }
        reduced = halve(*analysed);
        analysed = &reduced;
        scale *= 2;
    }
}

PageSegmentation segmentPage(const RgbImage& page, int dpi) { return segmentPageFrom(page, dpi, 1); }

} // namespace zevseg::mrc
