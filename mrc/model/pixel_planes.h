// Byte planes over the page (one byte per page pixel) that the page model
// marks areas, strokes and exclusions in, and the moves between them and the
// one-bit masks of the segmentation and of the layers.
#pragma once

#include <cstdint>
#include <vector>

#include "model/mrc_page.h"
#include "model/page_segmentation.h"

namespace zevseg::mrc {

struct Plane {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> values;

    Plane() = default;
    Plane(int w, int h) : width(w), height(h), values(static_cast<size_t>(w) * h, 0) {}
    uint8_t* row(int y) { return values.data() + static_cast<size_t>(y) * width; }
    const uint8_t* row(int y) const { return values.data() + static_cast<size_t>(y) * width; }
};

// The part of an area's box that lies on a page of pageWidth × pageHeight,
// with the area's mask unpacked to one byte (0 or 1) per page pixel.
struct AreaPlane {
    int left = 0;
    int top = 0;
    Plane plane;
};

// The part of a box that lies on the page, all 0.
AreaPlane clearBox(int left, int top, int width, int height, int pageWidth, int pageHeight);

AreaPlane unpackArea(const SegmentedArea& area, int pageWidth, int pageHeight);

// Sets every pixel within `radius` (a square) of a pixel that is not 0 to 1.
void growPlane(Plane& plane, int radius);

// A bitmap of the plane's size with a bit set where the plane holds `value`.
Bitmap bitmapWhere(const Plane& plane, uint8_t value);

} // namespace zevseg::mrc
