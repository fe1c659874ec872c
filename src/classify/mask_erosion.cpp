#include "classify/mask_erosion.h"

#include <cstring>

#include "core/region.h"

namespace zev {
namespace {

// Byte b of a mask row kept only where the pixel and both its horizontal
// neighbours are set. The neighbours outside the row are clear, and so are
// the bits beyond the width, so the last column never survives.
uint8_t horizontalErosion(const uint8_t* row, int32_t b, int32_t rowBytes) {
    const uint32_t here = row[b];
    const uint32_t before = b > 0 ? row[b - 1] : 0;
    const uint32_t after = b + 1 < rowBytes ? row[b + 1] : 0;
    const uint32_t leftNeighbours = (here >> 1) | (before << 7);
    const uint32_t rightNeighbours = (here << 1) | (after >> 7);
    return static_cast<uint8_t>(here & leftNeighbours & rightNeighbours);
}

} // namespace

void erodeMask(int32_t width, int32_t height, const uint8_t* mask, uint8_t* out) {
    const int32_t rowBytes = maskRowBytes(width);
    std::memset(out, 0, static_cast<size_t>(rowBytes) * static_cast<size_t>(height));
    for (int32_t y = 1; y + 1 < height; ++y) {
        const uint8_t* above = mask + static_cast<intptr_t>(y - 1) * rowBytes;
        const uint8_t* row = above + rowBytes;
        const uint8_t* below = row + rowBytes;
        uint8_t* outRow = out + static_cast<intptr_t>(y) * rowBytes;
        for (int32_t b = 0; b < rowBytes; ++b) {
            outRow[b] = horizontalErosion(above, b, rowBytes) & horizontalErosion(row, b, rowBytes) &
                        horizontalErosion(below, b, rowBytes);
        }
    }
}

} // namespace zev
