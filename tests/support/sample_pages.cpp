/*
 * Draws a test page from clipped rectangles and single pixels, with sizes worked out from the page
 * size and from one unit derived from the dpi. makeMixedPage lays the parts out from top to
 * bottom. Everything irregular comes from mix, which hashes the seed with a position, so there is
 * no generator state and the order of drawing does not change the values.
 */
#include "support/sample_pages.h"

#include <algorithm>

namespace zevtest {
namespace {

constexpr int32_t kReferenceDpi = 300;

uint32_t mix(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 13;
    return h;
}

uint8_t clampByte(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Cuts the rectangle to the page and draws nothing when no pixel is left: left -3 with w 10
// becomes x 0 and width 7.
void fillClipped(TestPage& page, int32_t left, int32_t top, int32_t w, int32_t h, Rgb colour) {
    const int32_t x0 = std::max(left, 0);
    const int32_t y0 = std::max(top, 0);
    const int32_t x1 = std::min(left + w, page.width);
    const int32_t y1 = std::min(top + h, page.height);
    if (x1 > x0 && y1 > y0) {
        page.fillRect(x0, y0, x1 - x0, y1 - y0, colour);
    }
}

// Rows of words, each word a run of rectangular glyph strokes.
void drawWords(TestPage& page, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t unit,
               Rgb ink, uint32_t seed) {
    const int32_t linePitch = 5 * unit;
    const int32_t glyphHeight = 3 * unit;
    const int32_t stroke = std::max(1, unit / 3);
    // A line is drawn only if its glyphs fit above bottom, but a glyph that starts before right
    // may run past it.
    for (int32_t y = top, line = 0; y + glyphHeight <= bottom; y += linePitch, ++line) {
        int32_t x = left;
        for (uint32_t glyph = 0; x < right; ++glyph) {
            const uint32_t h = mix(seed, static_cast<uint32_t>(line), glyph);
            const int32_t w = unit + static_cast<int32_t>(h % static_cast<uint32_t>(unit + 1));
            fillClipped(page, x, y, stroke, glyphHeight, ink);
            // One hash serves three choices: its remainder set the width, bit 8 puts the bar at
            // the top or the bottom, and the bits from 12 up widen the gap after about one glyph
            // in five.
            fillClipped(page, x, y + ((h >> 8) % 2 == 0 ? 0 : glyphHeight - stroke), w, stroke, ink);
            fillClipped(page, x + w - stroke, y, stroke, glyphHeight, ink);
            x += w + stroke * 2;
            if ((h >> 12) % 5 == 0) {
                x += 2 * unit;
            }
        }
    }
}

void drawPicture(TestPage& page, int32_t left, int32_t top, int32_t w, int32_t h, uint32_t seed) {
    // Only the right and bottom edges are clipped here, so left and top must not be negative.
    for (int32_t y = top; y < std::min(top + h, page.height); ++y) {
        for (int32_t x = left; x < std::min(left + w, page.width); ++x) {
            const int32_t u = (x - left) * 255 / w;
            const int32_t v = (y - top) * 255 / h;
            const int32_t grain =
                static_cast<int32_t>(mix(seed, static_cast<uint32_t>(x), static_cast<uint32_t>(y)) % 31) - 15;
            page.set(x, y,
                     {clampByte(30 + u * 3 / 4 + grain), clampByte(60 + v / 2 + grain),
                      clampByte(210 - u / 2 - v / 4 + grain)});
        }
    }
}

} // namespace

TestPage makeMixedPage(int32_t width, int32_t height, int32_t resolution, uint32_t seed) {
    TestPage page(width, height);
    // 300 dpi gives 8 pixels, 150 gives 4, and anything below 75 is held at 2.
    const int32_t unit = std::max(2, 8 * resolution / kReferenceDpi);
    const int32_t margin = 4 * unit;
    drawWords(page, margin, margin, width - margin, height / 3, unit, {20, 20, 25}, seed);
    drawPicture(page, margin, height / 3 + unit, width / 2 - margin, height / 3, seed);
    fillClipped(page, width / 2 + unit, height / 3 + unit, width / 2 - margin - unit, height / 3,
                {40, 120, 200});
    const int32_t boxTop = 2 * height / 3 + 2 * unit;
    fillClipped(page, margin, boxTop, width - 2 * margin, height - boxTop - margin, {30, 30, 60});
    drawWords(page, margin + 2 * unit, boxTop + 2 * unit, width - margin - 2 * unit,
              height - margin - 2 * unit, unit, {245, 245, 245}, seed + 1);
    return page;
}

} // namespace zevtest
