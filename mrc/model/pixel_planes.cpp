/*
 * Moves page areas between one-bit masks and byte planes, and widens the marks in a plane. An
 * area's box is first cut to the page, then its mask is expanded into that cut box. The stroke
 * extraction copies such an unpacked mask into a wider clear box and grows it there, so the
 * offsets kept with each plane must stay in page pixels. No state is held between calls.
 */
#include "model/pixel_planes.h"

#include <algorithm>

namespace zevseg::mrc {

AreaPlane clearBox(int left, int top, int width, int height, int pageWidth, int pageHeight) {
    AreaPlane out;
    out.left = std::clamp(left, 0, pageWidth);
    out.top = std::clamp(top, 0, pageHeight);
    // Clamping from out.left, not 0, keeps the width from going negative: a box wholly off the
    // page gives an empty plane. With left -4 and width 10, columns 0 to 5 remain.
    const int right = std::clamp(left + width, out.left, pageWidth);
    const int bottom = std::clamp(top + height, out.top, pageHeight);
    out.plane = Plane(right - out.left, bottom - out.top);
    return out;
}

AreaPlane unpackArea(const SegmentedArea& area, int pageWidth, int pageHeight) {
    AreaPlane out = clearBox(area.left, area.top, area.width, area.height, pageWidth, pageHeight);
    const int scale = area.maskScale;
    const int skipX = out.left - area.left; // page columns of the box left of the page
    const int rowBytes = area.mask.rowBytes();
    for (int y = 0; y < out.plane.height; ++y) {
        // The row is counted from the uncut box top, so rows above the page are skipped; the box
        // height must not exceed the mask height times the scale.
        const uint8_t* maskRow =
            area.mask.bits.data() + static_cast<size_t>((out.top + y - area.top) / scale) * rowBytes;
        uint8_t* row = out.plane.row(y);
        // One mask bit covers `scale` page columns: fill them as a run.
        for (int maskX = skipX / scale; maskX < area.mask.width; ++maskX) {
            // Blank mask bytes are passed whole.
            if ((maskX & 7) == 0 && maskRow[maskX >> 3] == 0) {
                // The loop's own increment adds the eighth step, landing on the next byte.
                maskX += 7;
                continue;
            }
            if (((maskRow[maskX >> 3] >> (7 - (maskX & 7))) & 1) == 0) {
                continue;
            }
            // Clipped at both ends, as a mask bit can straddle a page edge: at scale 2 with skipX
            // 3, bit 1 covers columns -1 and 0, and only 0 is filled.
            const int first = std::max(0, maskX * scale - skipX);
            const int last = std::min(out.plane.width, (maskX + 1) * scale - skipX);
            for (int x = first; x < last; ++x) {
                row[x] = 1;
            }
        }
    }
    return out;
}

void growPlane(Plane& plane, int radius) {
    if (radius <= 0 || plane.width == 0 || plane.height == 0) {
        return;
    }
    // Rows first, into a second plane, then columns back into this one: each
    // pass ORs the neighbours within the radius, whole rows at a time so
    // that the loops run along memory.
    const int w = plane.width;
    // Reading from one buffer and writing to the other stops a freshly set pixel from spreading
    // further than the radius.
    std::vector<uint8_t> grownRows(plane.values.size());
    for (int y = 0; y < plane.height; ++y) {
        const uint8_t* __restrict in = plane.row(y);
        uint8_t* __restrict out = grownRows.data() + static_cast<size_t>(y) * w;
        std::copy_n(in, w, out);
        for (int dx = 1; dx <= radius; ++dx) {
            for (int x = 0; x + dx < w; ++x) {
                out[x] |= in[x + dx];
            }
            for (int x = dx; x < w; ++x) {
                out[x] |= in[x - dx];
            }
        }
    }
    for (int y = 0; y < plane.height; ++y) {
        uint8_t* __restrict out = plane.row(y);
        const int first = std::max(0, y - radius);
        const int last = std::min(plane.height - 1, y + radius);
        std::copy_n(grownRows.data() + static_cast<size_t>(first) * w, w, out);
        for (int from = first + 1; from <= last; ++from) {
            const uint8_t* __restrict in = grownRows.data() + static_cast<size_t>(from) * w;
            for (int x = 0; x < w; ++x) {
                out[x] |= in[x];
            }
        }
        // ORed values can exceed 1, such as 2 | 4 = 6, so they are reduced to 0 or 1.
        for (int x = 0; x < w; ++x) {
            out[x] = out[x] != 0 ? 1 : 0;
        }
    }
}

Bitmap bitmapWhere(const Plane& plane, uint8_t value) {
    Bitmap bitmap;
    bitmap.width = plane.width;
    bitmap.height = plane.height;
    const int rowBytes = bitmap.rowBytes();
    bitmap.bits.assign(static_cast<size_t>(rowBytes) * plane.height, 0);
    constexpr int kBitsPerByte = 8;
    const int wholeBytes = plane.width / kBitsPerByte;
    for (int y = 0; y < plane.height; ++y) {
        const uint8_t* row = plane.row(y);
        uint8_t* out = bitmap.bits.data() + static_cast<size_t>(y) * rowBytes;
        // Eight pixels to a byte, without a branch for each pixel.
        for (int b = 0; b < wholeBytes; ++b) {
            const uint8_t* eight = row + b * kBitsPerByte;
            unsigned byte = 0;
            for (int i = 0; i < kBitsPerByte; ++i) {
                byte = (byte << 1) | (eight[i] == value ? 1u : 0u);
            }
            out[b] = static_cast<uint8_t>(byte);
        }
        // The last width % 8 pixels go in from the top bit down, leaving padding bits 0: at width
        // 10, pixels 8 and 9 set 0x80 and 0x40 of byte 1.
        for (int x = wholeBytes * kBitsPerByte; x < plane.width; ++x) {
            if (row[x] == value) {
                out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            }
        }
    }
    return bitmap;
}

} // namespace zevseg::mrc
