/*
 * Builds synthetic pages in memory for the page-model tests, and the segmentation areas that go
 * with them. A page starts as paper of one colour; boxes, squares and FreeType glyphs are then
 * painted straight into its packed RGB rows, three bytes a pixel. The order of calls matters,
 * since boxes and squares replace what is there while text blends with it.
 */
#include "drawn_pages.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>

namespace zevtest {

RgbImage blankPage(int width, int height, Rgb paper) {
    RgbImage page;
    page.width = width;
    page.height = height;
    page.pixels.resize(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < page.pixels.size(); i += 3) {
        page.pixels[i] = paper.red;
        page.pixels[i + 1] = paper.green;
        page.pixels[i + 2] = paper.blue;
    }
    return page;
}

void fillBox(RgbImage& page, int left, int top, int width, int height, Rgb colour) {
    // The loops are clipped to the page, so a box may hang over any edge: left -5 and width 50
    // paint columns 0 to 44.
    for (int y = std::max(0, top); y < std::min(page.height, top + height); ++y) {
        for (int x = std::max(0, left); x < std::min(page.width, left + width); ++x) {
            uint8_t* p = page.pixels.data() + (static_cast<size_t>(y) * page.width + x) * 3;
            p[0] = colour.red;
            p[1] = colour.green;
            p[2] = colour.blue;
        }
    }
}

bool drawText(RgbImage& page, const std::string& fontFile, int pixelSize, int left, int baseline,
              const std::u32string& text, Rgb ink) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) {
        return false;
    }
    FT_Face face = nullptr;
    // The && keeps the pixel size from being set on a face that did not open.
    bool ok =
        FT_New_Face(library, fontFile.c_str(), 0, &face) == 0 && FT_Set_Pixel_Sizes(face, 0, pixelSize) == 0;
    int pen = left;
    for (size_t i = 0; ok && i < text.size(); ++i) {
        // A glyph that fails to load ends the text with false, but the glyphs before it stay on
        // the page.
        if (FT_Load_Char(face, text[i], FT_LOAD_RENDER) != 0) {
            ok = false;
            break;
        }
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        for (unsigned row = 0; row < bitmap.rows; ++row) {
            for (unsigned column = 0; column < bitmap.width; ++column) {
                const int x = pen + slot->bitmap_left + static_cast<int>(column);
                // FreeType measures bitmap_top upwards from the baseline while page rows count
                // downwards, hence the subtraction.
                const int y = baseline - slot->bitmap_top + static_cast<int>(row);
                // Rows are pitch bytes apart, which can be more than the glyph's width.
                const int a = bitmap.buffer[row * static_cast<unsigned>(bitmap.pitch) + column];
                if (x < 0 || y < 0 || x >= page.width || y >= page.height || a == 0) {
                    continue;
                }
                uint8_t* p = page.pixels.data() + (static_cast<size_t>(y) * page.width + x) * 3;
                // Moves the channel towards the ink by a / 255. Paper 236 under ink 25 at coverage
                // 128 becomes 236 - 105 = 131.
                p[0] = static_cast<uint8_t>(p[0] + (ink.red - p[0]) * a / 255);
                p[1] = static_cast<uint8_t>(p[1] + (ink.green - p[1]) * a / 255);
                p[2] = static_cast<uint8_t>(p[2] + (ink.blue - p[2]) * a / 255);
            }
        }
        // The advance is in 64ths of a pixel, so the shift leaves whole pixels: 1472 moves the pen
        // by 23. No kerning is applied.
        pen += static_cast<int>(slot->advance.x >> 6);
    }
    // Failures inside the loop also come through here, so the face and then the library are
    // released on those paths too.
    if (face != nullptr) {
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return ok;
}

std::string fontPath(const std::string& name) { return std::string(ZEVSEG_TEST_FONT_DIR) + "/" + name; }

int luminance(const RgbImage& page, int x, int y) {
    const uint8_t* p = page.pixels.data() + (static_cast<size_t>(y) * page.width + x) * 3;
    // The weights add up to 1000 and the 500 rounds to nearest, so a grey pixel keeps its exact
    // level.
    return (299 * p[0] + 587 * p[1] + 114 * p[2] + 500) / 1000;
}

void paintSquare(RgbImage& page, int left, int top, int size,
                 const std::function<uint8_t(int x, int y)>& level) {
    // Nothing is clipped here, unlike in fillBox: the square must lie wholly on the page.
    for (int y = top; y < top + size; ++y) {
        for (int x = left; x < left + size; ++x) {
            uint8_t* p = page.pixels.data() + (static_cast<size_t>(y) * page.width + x) * 3;
            p[0] = p[1] = p[2] = level(x - left, y - top);
        }
    }
}

zevseg::mrc::SegmentedArea squareArea(zevseg::mrc::AreaKind kind, int left, int top, int size) {
    zevseg::mrc::SegmentedArea area;
    area.kind = kind;
    area.left = left;
    area.top = top;
    area.width = size;
    area.height = size;
    area.maskScale = 2;
    // The size should be even, because halving an odd one leaves the last row and column without a
    // mask pixel. A square of 120 gets a 60 x 60 mask.
    area.mask.width = size / 2;
    area.mask.height = size / 2;
    area.mask.bits.assign(static_cast<size_t>(area.mask.rowBytes()) * area.mask.height, 0xff);
    return area;
}

} // namespace zevtest
