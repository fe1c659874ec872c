// Pages drawn for the page-model tests: paper of one colour with lines of
// real glyphs (FreeType, anti-aliased) and filled boxes on it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "model/mrc_page.h"
#include "model/page_segmentation.h"

namespace zevtest {

using zevseg::mrc::Rgb;
using zevseg::mrc::RgbImage;

RgbImage blankPage(int width, int height, Rgb paper);
void fillBox(RgbImage& page, int left, int top, int width, int height, Rgb colour);

// Draws `text` with its baseline at `baseline`, glyphs `pixelSize` pixels
// high, blending `ink` by each glyph pixel's coverage; false when the font
// cannot be loaded.
bool drawText(RgbImage& page, const std::string& fontFile, int pixelSize, int left, int baseline,
              const std::u32string& text, Rgb ink);

// The DejaVu font of that name in the folder the project's tool renders with.
std::string fontPath(const std::string& name);

int luminance(const RgbImage& page, int x, int y);

// Paints the size × size square at (left, top) grey, each pixel the level
// `level` gives for its place inside the square.
void paintSquare(RgbImage& page, int left, int top, int size,
                 const std::function<uint8_t(int x, int y)>& level);

// An area of `kind` over the whole square, its mask on the half-resolution
// grid.
zevseg::mrc::SegmentedArea squareArea(zevseg::mrc::AreaKind kind, int left, int top, int size);

} // namespace zevtest
