// Hand-made pages with every kind of layer at known places, so that a
// rendering can be checked pixel by pixel.
#pragma once

#include <cstdlib>

#include "model/mrc_page.h"

namespace zevseg::mrc::testing {

inline RgbImage solidImage(int width, int height, Rgb colour) {
    RgbImage image{width, height, {}};
    for (int i = 0; i < width * height; ++i) {
        image.pixels.insert(image.pixels.end(), {colour.red, colour.green, colour.blue});
    }
    return image;
}

inline Bitmap emptyBitmap(int width, int height) {
    Bitmap bitmap{width, height, {}};
    bitmap.bits.assign(static_cast<size_t>(bitmap.rowBytes()) * height, 0);
    return bitmap;
}

inline void setBit(Bitmap& bitmap, int x, int y) {
    bitmap.bits[static_cast<size_t>(y) * bitmap.rowBytes() + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
}

inline void fillRect(Bitmap& bitmap, int left, int top, int width, int height) {
    for (int y = top; y < top + height; ++y) {
        for (int x = left; x < left + width; ++x) {
            setBit(bitmap, x, y);
        }
    }
}

// Strokes one pixel to a few pixels wide, lone dots (i-dots) and a frame
// touching the region's edges, inside the given region of a page-sized mask.
inline void drawStrokes(Bitmap& mask, int left, int top, int width, int height) {
    fillRect(mask, left, top, width, 1);
    fillRect(mask, left, top + height - 1, width, 1);
    fillRect(mask, left, top, 1, height);
    fillRect(mask, left + width - 1, top, 1, height);
    for (int x = left + 3; x < left + width - 3; x += 5) {
        fillRect(mask, x, top + 4, 1 + x % 3, height - 10);
        setBit(mask, x, top + 2);
    }
}

} // namespace zevseg::mrc::testing
