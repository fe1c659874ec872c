// Pages drawn for the page-model tests: paper of one colour with lines of
// real glyphs (FreeType, anti-aliased) and filled boxes on it.
#pragma once

#include <cstdint>
#include <string>

#include "model/mrc_page.h"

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

} // namespace zevtest
