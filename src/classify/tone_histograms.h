// Tone histograms of candidate regions: luminance over the whole mask and the
// two colour differences over the twice-eroded mask, in 128 bins of the
// 8-bit YCbCr levels, and the colour spread derived from them.
#pragma once

#include <cstdint>

#include "classify/mask_rows.h"
#include "core/image_view.h"
#include "core/region.h"
#include "core/vector_units.h"

namespace zev {

// A spread is measured only while the eroded mask keeps at least one sample
// in this many of the whole mask.
constexpr uint32_t kMaxLumaPerChromaSample = 100;

// Bins either side of the mode that count as the dominant hue.
constexpr int32_t kSpreadHalfWidth = 5;

// Levels 0 ... 255 of a blue, green, red sample in 8-bit fixed point.
int32_t lumaLevel(int32_t blue, int32_t green, int32_t red);
int32_t redDifferenceLevel(int32_t blue, int32_t green, int32_t red);
int32_t blueDifferenceLevel(int32_t blue, int32_t green, int32_t red);

// Two levels share a bin.
constexpr int32_t toneBin(int32_t level) { return level / 2; }

// The luminance and both colour-difference bins of a sample, worked out
// together.
struct ToneBins {
    int32_t luma;
    int32_t cr;
    int32_t cb;
};
ToneBins toneBins(int32_t blue, int32_t green, int32_t red);

// The three histograms of one candidate while its colours are measured.
struct CandidateTones {
    ToneHistogram luma;
    ToneHistogram cr;
    ToneHistogram cb;
};

// All three empty.
void clearCandidateTones(CandidateTones* tones);

// For every set pixel (x, y) of maskRows (y counted from its first row),
// counts the strip sample at (x0 + x, y0 + y) into the luminance histogram.
void addLumaSamples(const MaskRows* maskRows, const ImageView* strip, int32_t x0, int32_t y0,
                    ToneHistogram* luma);

// The same, and where the pixel is also set in erodedMask (a mask of the same
// box) into both colour-difference histograms.
void addCandidateSamples(const MaskRows* maskRows, const uint8_t* erodedMask, const ImageView* strip,
                         int32_t x0, int32_t y0, CandidateTones* tones,
                         VectorUnits units = VectorUnits::kWidest);

// Percentage 0 ... 100 of the samples that lie more than five bins away from
// the histogram's first fullest bin; 0 for an empty histogram.
uint32_t histogramSpread(const ToneHistogram* histogram);

// crSpread and cbSpread of a candidate from its histograms; both 0 when the
// eroded mask kept too little of the region to judge its hue.
void measureColourSpreads(Region* region, const CandidateTones& tones);

} // namespace zev
