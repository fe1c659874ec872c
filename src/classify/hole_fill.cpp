#include "classify/hole_fill.h"

#include <bit>
#include <cstring>

#include "classify/mask_rows.h"
#include "core/pool_block.h"
#include "zev_if.h"

namespace zev {
namespace {

// The seed stack starts this much wider than the mask and grows when full.
constexpr int32_t kInitialSeedSlack = 14;
// x >> kWordShift is the word of pixel x, x & kLastPixel its place in it.
constexpr int32_t kWordShift = std::countr_zero(static_cast<uint32_t>(kMaskWordPixels));
constexpr int32_t kLastPixel = kMaskWordPixels - 1;

// A run of reached pixels whose rows above and below are still to be looked at.
struct SeedSpan {
    int32_t left;
    int32_t right;
    int32_t row;
};

// The clear pixels the outside has not reached yet, a row of whole mask
// words (the first pixel most significant) per mask row; pixels beyond the
// width count as reached.
struct FloodFill {
    uint8_t* open;
    int32_t rowWords;
    int32_t rows;
    PoolArray<SeedSpan> seeds;
    uint64_t pending;
};

// Pool blocks keep only 4-byte alignment: the words are copied in and out.
class OpenRow {
public:
    explicit OpenRow(uint8_t* bytes) : bytes_(bytes) {}
    uint64_t operator[](int32_t w) const {
        uint64_t word;
        std::memcpy(&word, bytes_ + static_cast<intptr_t>(w) * kMaskWordBytes, sizeof word);
        return word;
    }
    void store(int32_t w, uint64_t word) const {
        std::memcpy(bytes_ + static_cast<intptr_t>(w) * kMaskWordBytes, &word, sizeof word);
    }

private:
    uint8_t* bytes_;
};

OpenRow openRow(const FloodFill& fill, int32_t row) {
    return OpenRow(fill.open + static_cast<intptr_t>(row) * fill.rowWords * kMaskWordBytes);
}

// Pixel bit of x within its word.
uint64_t pixelBit(int32_t x) { return uint64_t{1} << (kLastPixel - (x & kLastPixel)); }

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

// The first pixel of the open run through x: one past the nearest pixel to
// its left that is not open, or 0.
int32_t runStart(const OpenRow& line, int32_t x) {
    int32_t w = x >> kWordShift;
    // The pixels before x in its word.
    uint64_t closed = ~line[w] & ~((pixelBit(x) << 1) - 1);
    while (closed == 0) {
        if (--w < 0) {
            return 0;
        }
        closed = ~line[w];
    }
    return (w << kWordShift) + kLastPixel - std::countr_zero(closed) + 1;
}

// The last pixel of the open run through x: one before the nearest pixel to
// its right that is not open. The row's bits beyond the width are not open;
// a row of whole words ends at its last word.
int32_t runEnd(const OpenRow& line, int32_t rowWords, int32_t x) {
    int32_t w = x >> kWordShift;
    // The pixels after x in its word.
    uint64_t closed = ~line[w] & (pixelBit(x) - 1);
    while (closed == 0) {
        if (++w == rowWords) {
            return (rowWords << kWordShift) - 1;
        }
        closed = ~line[w];
    }
    return (w << kWordShift) + std::countl_zero(closed) - 1;
}

// Clears pixels left ... right of the row's open bits.
void closeRun(const OpenRow& line, int32_t left, int32_t right) {
    const int32_t first = left >> kWordShift;
    const int32_t last = right >> kWordShift;
    const uint64_t fromLeft = ~uint64_t{0} >> (left & kLastPixel);
    const uint64_t toRight = ~uint64_t{0} << (kLastPixel - (right & kLastPixel));
    if (first == last) {
        line.store(first, line[first] & ~(fromLeft & toRight));
        return;
    }
    line.store(first, line[first] & ~fromLeft);
    for (int32_t w = first + 1; w < last; ++w) {
        line.store(w, 0);
    }
    line.store(last, line[last] & ~toRight);
}

// Marks the whole open run through (x, row) as reached and stacks it.
// Marking when stacking, not when taking, puts every run on the stack at
// most once, so no seed is ever dropped and the stack stays bounded by the
// number of runs.
bool reachRun(FloodFill* fill, MemPool* pool, int32_t x, int32_t row, int32_t* runRight) {
    const OpenRow line = openRow(*fill, row);
    const int32_t left = runStart(line, x);
    const int32_t right = runEnd(line, fill->rowWords, x);
    closeRun(line, left, right);
    *runRight = right;
    if (fill->pending == fill->seeds.size() && !growSeeds(fill, pool)) {
        return false;
    }
    fill->seeds[fill->pending++] = SeedSpan{left, right, row};
    return true;
}

// Stacks every open run of the row that meets columns left ... right.
bool reachRunsAlong(FloodFill* fill, MemPool* pool, int32_t row, int32_t left, int32_t right) {
    const OpenRow line = openRow(*fill, row);
    int32_t x = left;
    while (x <= right) {
        const int32_t w = x >> kWordShift;
        const uint64_t open = line[w] & (~uint64_t{0} >> (x & kLastPixel));
        if (open == 0) {
            x = (w + 1) << kWordShift;
            continue;
        }
        const int32_t first = (w << kWordShift) + std::countl_zero(open);
        if (first > right) {
            break;
        }
        int32_t runRight = first;
        if (!reachRun(fill, pool, first, row, &runRight)) {
            return false;
        }
        x = runRight + 1;
    }
    return true;
}

// The outside reaches every open pixel on the box border, and from there
// every open pixel joined to one by horizontal and vertical steps.
bool reachFromBorder(FloodFill* fill, MemPool* pool, int32_t width) {
    const int32_t lastRow = fill->rows - 1;
    for (int32_t row = 0; row <= lastRow; ++row) {
        const OpenRow line = openRow(*fill, row);
        if (row == 0 || row == lastRow) {
            if (!reachRunsAlong(fill, pool, row, 0, width - 1)) {
                return false;
            }
            continue;
        }
        int32_t runRight = 0;
        for (const int32_t x : {0, width - 1}) {
            if ((line[x >> kWordShift] & pixelBit(x)) != 0 && !reachRun(fill, pool, x, row, &runRight)) {
                return false;
            }
        }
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

} // namespace

int32_t fillMaskHoles(Region* region, MemPool* pool) {
    const int32_t width = region->width;
    const int32_t height = region->height;
    PoolArray<SeedSpan> seeds(pool, static_cast<uint64_t>(width) + kInitialSeedSlack);
    if (!seeds) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    const int32_t rowBytes = maskRowBytes(width);
    const int32_t rowWords = (rowBytes + kMaskWordBytes - 1) / kMaskWordBytes;
    PoolArray<uint8_t> open(pool,
                            static_cast<uint64_t>(rowWords) * kMaskWordBytes * static_cast<uint64_t>(height));
    if (!open) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    FloodFill fill{open.data(), rowWords, height, std::move(seeds), 0};
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* maskRow = region->mask + static_cast<intptr_t>(y) * rowBytes;
        const OpenRow line = openRow(fill, y);
        for (int32_t w = 0; w < rowWords; ++w) {
            const int32_t b = w * kMaskWordBytes;
            const int32_t pixels = width - b * kMaskBitsPerByte;
            const uint64_t inRow = pixels >= kMaskWordPixels ? ~uint64_t{0} : ~(~uint64_t{0} >> pixels);
            line.store(w, ~maskWordAt(maskRow, b, width) & inRow);
        }
    }

    if (!reachFromBorder(&fill, pool, width)) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }

    // Every pixel the outside did not reach is set, a word at a time where
    // it holds one; the bits beyond the width are cleared.
    const int32_t lastBytePixels = width % kMaskBitsPerByte;
    const auto lastByteInRow = static_cast<uint8_t>(0xFFu << (kMaskBitsPerByte - lastBytePixels));
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* maskRow = region->mask + static_cast<intptr_t>(y) * rowBytes;
        const OpenRow line = openRow(fill, y);
        for (int32_t w = 0; w < rowWords; ++w) {
            const uint64_t holes = line[w];
            if (holes == 0) {
                continue;
            }
            const int32_t b = w * kMaskWordBytes;
            if (b + kMaskWordBytes <= rowBytes) {
                storeMaskWord(maskRow + b, loadMaskWord(maskRow + b) | holes);
                continue;
            }
            for (int32_t k = b; k < rowBytes; ++k) {
                const int32_t shift = (kMaskWordBytes - 1 - (k - b)) * kMaskBitsPerByte;
                maskRow[k] = static_cast<uint8_t>(maskRow[k] | (holes >> shift));
            }
        }
        if (lastBytePixels != 0) {
            maskRow[rowBytes - 1] &= lastByteInRow;
        }
    }
    open.reset();
    fill.seeds.reset();
    return ZEV_IF_OK;
}

} // namespace zev
