// The layers of one compressed page, as the page model builds them and the
// document writers code them: a background image, pictures, flat colour
// fills and text stencils, painted in that order. Coordinates are page
// pixels, origin at the top left; every image is 8-bit RGB and every bitmap
// has one bit per pixel, most significant bit first, a set bit marking ink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zevseg::mrc {

struct Rgb {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
};

// Rows of (width + 7) / 8 bytes, bits beyond the width clear.
struct Bitmap {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bits;

    int rowBytes() const { return (width + 7) / 8; }
};

// The bit of a bitmap at (x, y).
inline bool bitAt(const Bitmap& bitmap, int x, int y) {
    return (bitmap.bits[static_cast<size_t>(y) * bitmap.rowBytes() + static_cast<size_t>(x >> 3)] >>
            (7 - (x & 7))) &
           1;
}

// Rows of 3 × width bytes: red, green, blue.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// Text strokes of one colour group: a page-sized stencil painted either in
// one colour or, when `colours` is not empty, through a low-resolution
// foreground colour image that covers the page (each of its pixels spans
// `colourScale` page pixels along each axis).
struct TextLayer {
    Bitmap mask;
    Rgb colour;
    RgbImage colours;
    int colourScale = 0;
};

// A picture coded apart from the background, drawn into its box (page
// pixels); `clip`, when not empty, is a stencil over the box at any
// resolution that limits the picture to the area's shape.
struct PictureLayer {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    RgbImage image;
    Bitmap clip;
    // The mean squared error per channel that cutting the image at a lower
    // resolution than the box's already left (0: at full resolution, or not
    // measured); the picture's coder adds its own loss to it.
    double reductionMse = 0;
};

// A uniform area painted as a stencil in its colour; the stencil covers the
// box (page pixels) at any resolution.
struct FlatLayer {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    Bitmap mask;
    Rgb colour;
    // Set when the stencil is the ink of a picture of two tones (a bilevel
    // scan's halftone screen) painted over the paper the background shows:
    // the picture area's shape over the box, as a PictureLayer's clip.
    Bitmap pictureArea = {};
};

struct MrcPage {
    int width = 0; // page pixels
    int height = 0;
    int dpi = 0;
    RgbImage background; // ceil(width / backgroundScale) × ceil(height / backgroundScale)
    int backgroundScale = 1;
    std::vector<PictureLayer> pictures;
    std::vector<FlatLayer> flats;
    std::vector<TextLayer> text;
};

} // namespace zevseg::mrc
