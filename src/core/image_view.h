// A view of a byte image: strips of the band (three bytes per sample, blue,
// green, red), byte maps such as the foreground map (one byte per sample, 0
// or 1) and grids of 32-bit labels.
#pragma once

#include <cstdint>

namespace zev {

struct ImageView {
    int32_t width; // elements per row visited
    int32_t rows;
    int32_t rowStride;    // elements between row starts
    int32_t elementBytes; // bytes per element
    uint8_t* data;        // first element of row 0
};

// Element (x, y) of a view.
inline uint8_t* viewElement(const ImageView& view, int32_t x, int32_t y) {
    return view.data +
           (static_cast<intptr_t>(x) + static_cast<intptr_t>(y) * view.rowStride) * view.elementBytes;
}

} // namespace zev
