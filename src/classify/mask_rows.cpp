/*
 * Expands packed mask rows, most significant bit first, into one element per pixel. Views with
 * one-byte elements take a path that copies eight pixels at a time from a table built at compile
 * time; wider elements are written bit by bit.
 */
#include "classify/mask_rows.h"

#include <array>
#include <cstring>

#include "core/region.h"
#include "zev_if.h"

namespace zev {
namespace {

constexpr int32_t kBitsPerByte = 8;

// The eight pixels (0 or 1, most significant bit first) of every mask byte.
constexpr std::array<std::array<uint8_t, kBitsPerByte>, 256> kUnpackedBytes = [] {
    std::array<std::array<uint8_t, kBitsPerByte>, 256> table{};
    for (unsigned value = 0; value < 256; ++value) {
        for (int32_t bit = 0; bit < kBitsPerByte; ++bit) {
            table[value][bit] = static_cast<uint8_t>((value >> (kBitsPerByte - 1 - bit)) & 1U);
        }
    }
    return table;
}();

// One row into contiguous bytes: whole mask bytes from the table, the last
// partial byte bit by bit.
void unpackRow(const uint8_t* __restrict maskRow, uint8_t* __restrict out, int32_t width) {
    const int32_t wholeBytes = width / kBitsPerByte;
    for (int32_t i = 0; i < wholeBytes; ++i) {
        std::memcpy(out + i * kBitsPerByte, kUnpackedBytes[maskRow[i]].data(), kBitsPerByte);
    }
    const int32_t rest = width % kBitsPerByte;
    // With a width that is a multiple of 8 there is no partial byte, and maskRow[wholeBytes] would
    // lie past this row. For width 10, one whole byte gives 8 pixels and the top two bits of the
    // next give the rest.
    if (rest > 0) {
        std::memcpy(out + wholeBytes * kBitsPerByte, kUnpackedBytes[maskRow[wholeBytes]].data(),
                    static_cast<size_t>(rest));
    }
}

} // namespace

int32_t unpackMaskRows(int32_t n, const uint8_t* mask, const ImageView* view, int32_t firstRow) {
    const intptr_t maskStride = maskRowBytes(view->width);
    const int32_t width = view->width;
    for (int32_t y = 0; y < n; ++y) {
        const uint8_t* maskRow = mask + (static_cast<intptr_t>(firstRow) + y) * maskStride;
        uint8_t* out = viewElement(*view, 0, y);
        if (view->elementBytes == 1) {
            unpackRow(maskRow, out, width);
            continue;
        }
        // Elements wider than one byte get the pixel in their first byte; their other bytes keep
        // what they held.
        for (int32_t x = 0; x < width; ++x) {
            *out = (maskRow[x >> 3] >> (7 - (x & 7))) & 1;
            out += view->elementBytes;
        }
    }
    return ZEV_IF_OK;
}

} // namespace zev
