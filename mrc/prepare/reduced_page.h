// The page as the preparation sees it: a view of its full-resolution rows in
// any byte layout, and a sampled copy at about 100 dpi that every estimate is
// made on, so that only the final pass touches every page pixel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zevseg::mrc {

// Byte offsets of the three channels inside one pixel.
struct PixelLayout {
    int pixelBytes = 3;
    int red = 0;
    int green = 1;
    int blue = 2;
};

struct PageView {
    const uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    ptrdiff_t stride = 0;
    PixelLayout layout;

    const uint8_t* pixel(int x, int y) const {
        return data + static_cast<ptrdiff_t>(y) * stride + static_cast<ptrdiff_t>(x) * layout.pixelBytes;
    }
};

// Brightness as the eye weighs the channels, 0 to 255.
inline uint8_t luma(int red, int green, int blue) {
    return static_cast<uint8_t>((77 * red + 150 * green + 29 * blue + 128) >> 8);
}

// One sample per `factor` × `factor` block of the page, planes row by row.
struct ReducedPage {
    int width = 0;
    int height = 0;
    int factor = 1;
    int dpi = 0; // the copy's own resolution
    std::vector<uint8_t> red, green, blue, luma;

    size_t index(int x, int y) const { return static_cast<size_t>(y) * static_cast<size_t>(width) + x; }
};

ReducedPage sampleReducedPage(const PageView& page, int dpi);

// The paper's colour and brightness.
struct Paper {
    int rgb[3] = {255, 255, 255};
    int luma = 255;
};

// The most common brightness among the light half of the copy, and the mean
// colour of the pixels near it.
Paper estimatePaper(const ReducedPage& page);

} // namespace zevseg::mrc
