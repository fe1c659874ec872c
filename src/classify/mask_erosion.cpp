#include "classify/mask_erosion.h"

#include <algorithm>
#include <cstring>

#include "classify/mask_rows.h"
#include "core/region.h"

namespace zev {

namespace {

// Byte b of the rows above, at and below, kept only where all three are set.
uint32_t verticalByte(const uint8_t* above, const uint8_t* row, const uint8_t* below, int32_t b) {
    return static_cast<uint32_t>(above[b] & row[b] & below[b]);
}

// The 3 x 3 erosion is the horizontal erosion of the vertical one: a pixel
// is kept where it and both its horizontal neighbours are set in all three
// rows. The neighbours outside the row are clear, and so are the bits beyond
// the width, so the last column never survives.
void erodeRow(const uint8_t* above, const uint8_t* row, const uint8_t* below, uint8_t* out,
              int32_t rowBytes) {
    // The vertical erosion of the pixel left of the current byte or word.
    uint32_t before = 0;
    int32_t b = 0;
    for (; b + kMaskWordBytes <= rowBytes; b += kMaskWordBytes) {
        const uint64_t here = loadMaskWord(above + b) & loadMaskWord(row + b) & loadMaskWord(below + b);
        const uint64_t after =
            b + kMaskWordBytes < rowBytes
                ? verticalByte(above, row, below, b + kMaskWordBytes) >> (kMaskBitsPerByte - 1)
                : 0u;
        const uint64_t leftNeighbours = (here >> 1) | (uint64_t{before} << (kMaskWordPixels - 1));
        const uint64_t rightNeighbours = (here << 1) | after;
        storeMaskWord(out + b, here & leftNeighbours & rightNeighbours);
        before = static_cast<uint32_t>(here & 1u);
    }
    for (; b < rowBytes; ++b) {
        const uint32_t here = verticalByte(above, row, below, b);
        const uint32_t after =
            b + 1 < rowBytes ? verticalByte(above, row, below, b + 1) >> (kMaskBitsPerByte - 1) : 0u;
        const uint32_t leftNeighbours = (here >> 1) | (before << (kMaskBitsPerByte - 1));
        const uint32_t rightNeighbours = (here << 1) | after;
        out[b] = static_cast<uint8_t>(here & leftNeighbours & rightNeighbours);
        before = here & 1u;
    }
}

} // namespace

void erodeMaskRows(int32_t width, int32_t height, const uint8_t* mask, int32_t firstRow, int32_t rowCount,
                   uint8_t* out) {
    const int32_t rowBytes = maskRowBytes(width);
    const int32_t from = std::max(firstRow, 0);
    const int32_t to = std::min(firstRow + rowCount, height);
    for (int32_t y = from; y < to; ++y) {
        uint8_t* outRow = out + static_cast<intptr_t>(y) * rowBytes;
        if (y == 0 || y == height - 1) {
            std::memset(outRow, 0, static_cast<size_t>(rowBytes));
            continue;
        }
        const uint8_t* row = mask + static_cast<intptr_t>(y) * rowBytes;
        erodeRow(row - rowBytes, row, row + rowBytes, outRow, rowBytes);
    }
}

void erodeMask(int32_t width, int32_t height, const uint8_t* mask, uint8_t* out) {
    erodeMaskRows(width, height, mask, 0, height, out);
}

} // namespace zev
