// A picture drawn as one ink over the paper the background shows: each of
// its pixels the paper darkened toward the ink by a share, its coverage.
// Thin anti-aliased lines (a form's grey ruling) take two tones but for their
// edge pixels, which lie between them; the coverage keeps those too.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "model/mrc_page.h"

namespace zevseg::mrc {

// The bits a coverage sample takes for a number of levels: 1, 2, 4 or 8,
// the widths an image's samples may take.
int coverageBits(int levels);

// The page pixels of a picture's box that its clip lets through, each with
// the paper the background shows under it.
struct InkSamples {
    int width = 0; // the box
    int height = 0;
    std::vector<uint32_t> at;                // offset in the box, row by row
    std::vector<std::array<float, 3>> page;  // colour
    std::vector<std::array<float, 3>> paper; // under it
};

// Which of the box's pixels the samples take: all, or those of the sampled
// tiles (sampled_tiles.h; all when the box has too few), which a choice is
// measured on.
enum class InkSampling { Whole, Tiles };

// `box` is the page over the picture's box at full resolution, which lies
// at (left, top) on the page; `clip` (over the box at any resolution;
// empty: all of it) says which pixels count; `background` spans the page,
// each of its pixels `scale` page pixels along each axis, drawn with
// bilinear interpolation as viewers draw it. No samples when the box, the
// clip or the background leave none.
InkSamples inkSamplesOf(const RgbImage& box, int left, int top, const Bitmap& clip,
                        const RgbImage& background, int scale, InkSampling sampling = InkSampling::Whole);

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

// The ink a fit starts from: the mean colour of the darkest hundredth of
// the samples, a line's core. From its lighter edge pixels the fit would
// hardly get there: every pixel lighter than the ink is met by its
// coverage, and only those darker pull the ink on.
Rgb startingInk(const InkSamples& samples);

// The ink and the coverage that draw the samples closest to the page, each
// coverage sample one of `levels` (2 … 256) spread evenly over the samples'
// range; the fit starts from `ink`. No samples when there are none to fit.
InkCoverage fitInkCoverage(const InkSamples& samples, int levels, Rgb ink);

// The samples as an image's rows (each row in whole bytes, `bits` a sample,
// the first in the high bits), Flate-coded as a document's /FlateDecode
// filter reads them; empty when there are none or zlib failed. Measured on
// a form's ruling at 7 levels: no PNG predictor pays (the rows are mostly
// 0; Up took 1.44 times the bytes, the best predictor per row 1.20), and 4
// bits a sample take 0.86 of the bytes of the same levels at 8.
std::vector<uint8_t> codeCoverage(const InkCoverage& coverage);

} // namespace zevseg::mrc
