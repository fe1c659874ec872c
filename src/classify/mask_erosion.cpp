#include "classify/mask_erosion.h"

#include <algorithm>
#include <cstring>

#include "core/region.h"

namespace zev {

namespace {

constexpr int32_t kWordBytes = 8;
constexpr int32_t kBitsPerByte = 8;

// Eight mask bytes as one word, the first byte most significant, so that the
// pixels keep their order along the word.
uint64_t loadWord(const uint8_t* bytes) {
    uint64_t word = 0;
    for (int32_t k = 0; k < kWordBytes; ++k) {
        word = (word << kBitsPerByte) | bytes[k];
    }
    return word;
}

void storeWord(uint8_t* bytes, uint64_t word) {
    for (int32_t k = 0; k < kWordBytes; ++k) {
        bytes[k] = static_cast<uint8_t>(word >> ((kWordBytes - 1 - k) * kBitsPerByte));
    }
}

// The pixel left of byte b's first pixel and the pixel right of the last
// pixel of the `span` bytes from b, as bits; clear outside the row.
uint32_t bitBefore(const uint8_t* row, int32_t b) { return b > 0 ? row[b - 1] & 1u : 0u; }
uint32_t bitAfter(const uint8_t* row, int32_t b, int32_t span, int32_t rowBytes) {
    return b + span < rowBytes ? static_cast<uint32_t>(row[b + span] >> (kBitsPerByte - 1)) : 0u;
}

// Word from byte b of a mask row kept only where the pixel and both its
// horizontal neighbours are set. The neighbours outside the row are clear,
// and so are the bits beyond the width, so the last column never survives.
uint64_t horizontalErosionWord(const uint8_t* row, int32_t b, int32_t rowBytes) {
    const uint64_t here = loadWord(row + b);
    const uint64_t leftNeighbours =
        (here >> 1) | (uint64_t{bitBefore(row, b)} << (kWordBytes * kBitsPerByte - 1));
    const uint64_t rightNeighbours = (here << 1) | bitAfter(row, b, kWordBytes, rowBytes);
    return here & leftNeighbours & rightNeighbours;
}

uint8_t horizontalErosionByte(const uint8_t* row, int32_t b, int32_t rowBytes) {
    const uint32_t here = row[b];
    const uint32_t leftNeighbours = (here >> 1) | (bitBefore(row, b) << (kBitsPerByte - 1));
    const uint32_t rightNeighbours = (here << 1) | bitAfter(row, b, 1, rowBytes);
    return static_cast<uint8_t>(here & leftNeighbours & rightNeighbours);
}

void erodeRow(const uint8_t* above, const uint8_t* row, const uint8_t* below, uint8_t* out,
              int32_t rowBytes) {
    int32_t b = 0;
    for (; b + kWordBytes <= rowBytes; b += kWordBytes) {
        storeWord(out + b, horizontalErosionWord(above, b, rowBytes) &
                               horizontalErosionWord(row, b, rowBytes) &
                               horizontalErosionWord(below, b, rowBytes));
    }
    for (; b < rowBytes; ++b) {
        out[b] = horizontalErosionByte(above, b, rowBytes) & horizontalErosionByte(row, b, rowBytes) &
                 horizontalErosionByte(below, b, rowBytes);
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
