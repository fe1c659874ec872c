// A compressed page in the separated form the DjVu encoder (csepdjvu) reads:
// a foreground of coloured runs over a transparent page, holding the flat
// fills and the text stencils in palette colours (DjVu codes it as its
// bilevel mask, sharp and lossless, as the PDF's stencils are), followed by
// one background image with the pictures painted into it (DjVu has a single
// background).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/mrc_page.h"

namespace zevseg::mrc {

// The largest background reduction the encoder accepts; a page reduced
// further gets its background resampled to this factor.
inline constexpr int kMaxDjvuBackgroundScale = 12;

// Palette entries a text layer coloured through an image may take.
inline constexpr int kMaxColoursPerTextLayer = 16;

// The foreground: "R6" header, palette, then for each row runs of 32-bit
// big-endian words (palette index << 20 | length), index 0xfff transparent.
// The fills come first, one palette entry each, and the text layers paint
// over them, later ones over earlier ones. Empty when the palette would
// exceed what the format can index.
std::vector<uint8_t> foregroundRuns(const MrcPage& page);

// The background at a reduction of `scale` (1 to 12): the page's background
// with its pictures painted in, each reduced pixel the mean of the page
// pixels it covers (the fills are in the foreground).
RgbImage djvuBackground(const MrcPage& page, int scale);

// The page's separated data: foreground runs and the background at a
// reduction of `backgroundScale` as a PPM. An error text (and `out`
// unchanged) when the page cannot be separated.
std::string appendSeparatedPage(const MrcPage& page, int backgroundScale, std::vector<uint8_t>& out);

} // namespace zevseg::mrc
