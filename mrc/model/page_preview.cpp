/*
 * Builds the page by overwriting: each layer is painted over the ones before it with no blending,
 * so the order of the loops decides which colour a pixel ends with. Boxed layers go through one
 * clipped painter that asks a stencil whether to paint and a callback for the colour, both in
 * offsets from the box's corner. Text masks are instead walked directly in page coordinates.
 * Images and stencils coarser than the page are read by nearest-sample lookup, so cell edges stay
 * hard.
 */
#include "model/page_preview.h"

#include <algorithm>

#include "model/pixel_planes.h"

namespace zevseg::mrc {

namespace {

// Does no bounds check: callers must already have clipped x and y to the image.
void put(RgbImage& image, int x, int y, const uint8_t* colour) {
    uint8_t* p = image.pixels.data() + (static_cast<size_t>(y) * image.width + x) * 3;
    p[0] = colour[0];
    p[1] = colour[1];
    p[2] = colour[2];
}

// The pixel of `image` (which spans boxWidth × boxHeight page pixels) that
// covers page offset (dx, dy) inside the box.
const uint8_t* sample(const RgbImage& image, int dx, int dy, int boxWidth, int boxHeight) {
    // Scales by proportion, in 64 bits so that the product cannot overflow: offset 299 in a box
    // 300 wide over an image 100 wide gives 99. The clamp matters when the offset lies past the
    // box, as text can do beyond its colour image.
    const int x =
        std::min(image.width - 1, static_cast<int>(static_cast<int64_t>(dx) * image.width / boxWidth));
    const int y =
        std::min(image.height - 1, static_cast<int>(static_cast<int64_t>(dy) * image.height / boxHeight));
    return image.pixels.data() + (static_cast<size_t>(y) * image.width + x) * 3;
}

// A stencil without bits means the whole box is painted, which is how the background and unmasked
// layers pass through.
bool stencilAt(const Bitmap& stencil, int dx, int dy, int boxWidth, int boxHeight) {
    if (stencil.bits.empty()) {
        return true;
    }
    const int x =
        std::min(stencil.width - 1, static_cast<int>(static_cast<int64_t>(dx) * stencil.width / boxWidth));
    const int y =
        std::min(stencil.height - 1, static_cast<int>(static_cast<int64_t>(dy) * stencil.height / boxHeight));
    return bitAt(stencil, x, y);
}

// Only the loop bounds are clipped; offsets still count from the unclipped corner. With left = -5,
// page column 0 reads offset 5, so a box that overhangs the page keeps its content in place.
template <typename PixelOf>
void paintBox(RgbImage& out, int left, int top, int width, int height, const Bitmap& stencil,
              PixelOf pixelOf) {
    const int x0 = std::max(0, left);
    const int y0 = std::max(0, top);
    const int x1 = std::min(out.width, left + width);
    const int y1 = std::min(out.height, top + height);
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            if (stencilAt(stencil, x - left, y - top, width, height)) {
                put(out, x, y, pixelOf(x - left, y - top));
            }
        }
    }
}

} // namespace

RgbImage composePage(const MrcPage& page) {
    RgbImage out;
    out.width = page.width;
    out.height = page.height;
    // Starts white, so whatever no layer covers stays white.
    out.pixels.assign(static_cast<size_t>(page.width) * page.height * 3, 255);
    if (!page.background.pixels.empty()) {
        const Bitmap everywhere;
        // The box is whole cells and may overhang the page: 34 cells at scale 3 span 102 pixels,
        // and on a page 100 wide the last cell shows one column.
        paintBox(out, 0, 0, page.background.width * page.backgroundScale,
                 page.background.height * page.backgroundScale, everywhere, [&](int dx, int dy) {
                     return page.background.pixels.data() +
                            (static_cast<size_t>(dy / page.backgroundScale) * page.background.width +
                             dx / page.backgroundScale) *
                                3;
                 });
    }
    for (const PictureLayer& picture : page.pictures) {
        paintBox(
            out, picture.left, picture.top, picture.width, picture.height, picture.clip,
            [&](int dx, int dy) { return sample(picture.image, dx, dy, picture.width, picture.height); });
    }
    for (const FlatLayer& flat : page.flats) {
        const uint8_t colour[3] = {flat.colour.red, flat.colour.green, flat.colour.blue};
        paintBox(out, flat.left, flat.top, flat.width, flat.height, flat.mask,
                 [&](int, int) { return colour; });
    }
    for (const TextLayer& text : page.text) {
        const uint8_t colour[3] = {text.colour.red, text.colour.green, text.colour.blue};
        for (int y = 0; y < std::min(out.height, text.mask.height); ++y) {
            for (int x = 0; x < std::min(out.width, text.mask.width); ++x) {
                if (!bitAt(text.mask, x, y)) {
                    continue;
                }
                if (text.colours.pixels.empty()) {
                    put(out, x, y, colour);
                } else {
                    // The span is the colour image's size times its scale, not the mask's width.
                    // If 33 samples at scale 3 span 99 pixels, mask column 99 computes sample 33
                    // and is clamped to 32.
                    put(out, x, y,
                        sample(text.colours, x, y, text.colours.width * text.colourScale,
                               text.colours.height * text.colourScale));
                }
            }
        }
    }
    return out;
}

} // namespace zevseg::mrc
