// A picture drawn as one ink over the paper the background shows: each of
// its pixels the paper darkened toward the ink by a share, its coverage.
// Thin anti-aliased lines (a form's grey ruling) take two tones but for their
// edge pixels, which lie between them; the coverage keeps those too.
#pragma once

#include <cstdint>
#include <vector>

#include "model/mrc_page.h"

namespace zevseg::mrc {

// The bits a coverage sample takes for a number of levels: 1, 2, 4 or 8,
// the widths an image's samples may take.
int coverageBits(int levels);

// One sample a page pixel of the picture's box, rows of `width` samples:
// how much ink the pixel takes, in (2^bits - 1)ths (0 none), 0 where the
// clip hides the box.
struct InkCoverage {
    Rgb ink;
    int width = 0;
    int height = 0;
    int bits = 8;
    std::vector<uint8_t> samples;
    double psnr = 0; // over the pixels the clip lets through
};

// The ink and the coverage that draw the picture closest to its pixels over
// `background` (each of its pixels spanning `scale` page pixels along each
// axis, drawn with bilinear interpolation as viewers draw it), each sample
// one of `levels` (2 … 256) spread evenly over the samples' range.
// `box` is the page over the picture's box at full resolution, which lies
// at (left, top) on the page; `clip` (over the box at any resolution;
// empty: all of it) says which pixels count. No samples when there is
// nothing to fit.
InkCoverage fitInkCoverage(const RgbImage& box, int left, int top, const Bitmap& clip,
                           const RgbImage& background, int scale, int levels);

// The samples as an image's rows (each row in whole bytes, `bits` a sample,
// the first in the high bits), Flate-coded as a document's /FlateDecode
// filter reads them; empty when there are none or zlib failed. Measured on
// a form's ruling at 8 levels: no PNG predictor (the rows are mostly 0)
// and 4 bits a sample (0.86 of the bytes at 8).
std::vector<uint8_t> codeCoverage(const InkCoverage& coverage);

} // namespace zevseg::mrc
