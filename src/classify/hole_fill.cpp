#include "classify/hole_fill.h"

#include <bit>
#include <cstring>

#include "classify/mask_rows.h"
#include "core/pool_block.h"
#include "zev_if.h"

namespace zev {
namespace {

// A clear margin this wide around the mask lets the outside reach every
// clear pixel on the box border.
constexpr int32_t kFillMargin = 5;
// The seed stack starts this much wider than the mask and grows when full.
constexpr int32_t kInitialSeedSlack = 14;

enum WorkPixel : uint8_t {
    kWorkClear = 0,
    kWorkSet = 1,
    kWorkReached = 2,
};

// A run of reached pixels whose rows above and below are still to be looked at.
struct SeedSpan {
    int32_t left;
    int32_t right;
    int32_t row;
};

struct FloodFill {
    uint8_t* image;
    int32_t width;
    int32_t rows;
    PoolArray<SeedSpan> seeds;
    uint64_t pending;
};

// Grows the stack to twice its size, keeping its entries.
bool growSeeds(FloodFill* fill, MemPool* pool) {
    const uint64_t capacity = 2 * fill->seeds.size();
    PoolArray<SeedSpan> grown(pool, capacity);
    if (!grown) {
        return false;
    }
    std::memcpy(grown.data(), fill->seeds.data(), fill->pending * sizeof(SeedSpan));
    fill->seeds = std::move(grown);
    return true;
}

// Marks the whole run of clear pixels through (x, row) as reached and stacks
// it. Marking when stacking, not when taking, puts every run on the stack at
// most once, so no seed is ever dropped and the stack stays bounded by the
// number of runs.
bool reachRun(FloodFill* fill, MemPool* pool, int32_t x, int32_t row, int32_t* runRight) {
    uint8_t* line = fill->image + static_cast<intptr_t>(row) * fill->width;
    int32_t left = x;
    while (left > 0 && line[left - 1] == kWorkClear) {
        --left;
    }
    int32_t right = x;
    while (right + 1 < fill->width && line[right + 1] == kWorkClear) {
        ++right;
    }
    std::memset(line + left, kWorkReached, static_cast<size_t>(right - left + 1));
    *runRight = right;
    if (fill->pending == fill->seeds.size() && !growSeeds(fill, pool)) {
        return false;
    }
    fill->seeds[fill->pending++] = SeedSpan{left, right, row};
    return true;
}

// Stacks every clear run of the row that meets columns left ... right.
bool reachRunsAlong(FloodFill* fill, MemPool* pool, int32_t row, int32_t left, int32_t right) {
    const uint8_t* line = fill->image + static_cast<intptr_t>(row) * fill->width;
    for (int32_t x = left; x <= right; ++x) {
        if (line[x] == kWorkClear) {
            int32_t runRight = x;
            if (!reachRun(fill, pool, x, row, &runRight)) {
                return false;
            }
            x = runRight;
        }
    }
    return true;
}

bool reachFromCorner(FloodFill* fill, MemPool* pool) {
    int32_t runRight = 0;
    if (!reachRun(fill, pool, 0, 0, &runRight)) {
        return false;
    }
    while (fill->pending > 0) {
        const SeedSpan span = fill->seeds[--fill->pending];
        if (span.row > 0 && !reachRunsAlong(fill, pool, span.row - 1, span.left, span.right)) {
            return false;
        }
        if (span.row + 1 < fill->rows && !reachRunsAlong(fill, pool, span.row + 1, span.left, span.right)) {
            return false;
        }
    }
    return true;
}

// Eight work pixels as a word, the first in the lowest byte.
uint64_t firstByteLowest(const uint8_t* pixels) {
    uint64_t word;
    std::memcpy(&word, pixels, sizeof word);
    return std::endian::native == std::endian::big ? byteReversed(word) : word;
}

// Mask row bits from a row of the work image: set for every pixel the
// outside did not reach, clear beyond the width.
void packUnreached(const uint8_t* line, int32_t width, uint8_t* maskRow) {
    // Of the three work values only a reached pixel has bit 1 set; a
    // multiply gathers the low bit of eight bytes into one byte, the first
    // byte's bit most significant.
    constexpr uint64_t kLowBitOfEveryByte = 0x0101010101010101u;
    constexpr uint64_t kGatherMultiplier = 0x8040201008040201u;
    constexpr int32_t kGatheredShift = 56;
    const auto gathered = [](uint64_t unreached) {
        return static_cast<uint8_t>((unreached * kGatherMultiplier) >> kGatheredShift);
    };
    const int32_t wholeBytes = width / kMaskBitsPerByte;
    for (int32_t b = 0; b < wholeBytes; ++b) {
        maskRow[b] = gathered(~(firstByteLowest(line + b * kMaskBitsPerByte) >> 1) & kLowBitOfEveryByte);
    }
    const int32_t rest = width % kMaskBitsPerByte;
    if (rest > 0) {
        uint64_t pixels = 0;
        for (int32_t k = 0; k < rest; ++k) {
            pixels |= uint64_t{line[wholeBytes * kMaskBitsPerByte + k]} << (k * kMaskBitsPerByte);
        }
        const uint64_t inRow = kLowBitOfEveryByte >> ((kMaskBitsPerByte - rest) * kMaskBitsPerByte);
        maskRow[wholeBytes] = gathered(~(pixels >> 1) & inRow);
    }
}

} // namespace

int32_t fillMaskHoles(Region* region, MemPool* pool) {
    const int32_t width = region->width;
    const int32_t height = region->height;
    PoolArray<SeedSpan> seeds(pool, static_cast<uint64_t>(width) + kInitialSeedSlack);
    if (!seeds) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    const int32_t workWidth = width + 2 * kFillMargin;
    const int32_t workRows = height + 2 * kFillMargin;
    PoolArray<uint8_t> image(pool, static_cast<uint64_t>(workWidth) * static_cast<uint64_t>(workRows));
    if (!image) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    // The mask is unpacked into the inside; only the margin needs clearing.
    const ImageView inside{width, height, workWidth, 1,
                           image.data() + static_cast<intptr_t>(kFillMargin) * workWidth + kFillMargin};
    const auto marginRowBytes = static_cast<size_t>(kFillMargin) * static_cast<size_t>(workWidth);
    std::memset(image.data(), kWorkClear, marginRowBytes);
    std::memset(image.data() + image.size() - marginRowBytes, kWorkClear, marginRowBytes);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* line = viewElement(inside, 0, y);
        std::memset(line - kFillMargin, kWorkClear, kFillMargin);
        std::memset(line + width, kWorkClear, kFillMargin);
    }
    unpackMaskRows(height, region->mask, &inside, 0);

    FloodFill fill{image.data(), workWidth, workRows, std::move(seeds), 0};
    if (!reachFromCorner(&fill, pool)) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }

    const int32_t rowBytes = maskRowBytes(width);
    for (int32_t y = 0; y < height; ++y) {
        packUnreached(viewElement(inside, 0, y), width, region->mask + static_cast<intptr_t>(y) * rowBytes);
    }
    image.reset();
    fill.seeds.reset();
    return ZEV_IF_OK;
}

} // namespace zev
