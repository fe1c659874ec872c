// Colour analysis of the areas the result reports: the foreground colour,
// background colour and separating tone interval of two-tone areas, and the
// measured colour of continuous-tone and flat-tone areas.
#pragma once

#include <cstdint>

#include "classify/mask_rows.h"
#include "core/image_view.h"
#include "core/page_job.h"
#include "output/tone_statistics.h"

namespace zev {

// Shares of a two-tone region's pixels, taken from the end of the level range
// away from the background, whose mean gives the tone interval's foreground
// level and the reported foreground colour.
constexpr double kToneLevelShare = 0.3;
constexpr double kForegroundShare = 0.4;

// Level histograms of the samples under one region's mask. Bin k counts the
// samples whose level in that channel is k.
struct TwoToneHistograms {
    uint32_t red[kToneLevels];
    uint32_t green[kToneLevels];
    uint32_t blue[kToneLevels];
    uint32_t pixelCount; // samples entered
};

// Completes every two-tone region (meanColour, fgColour, fgTone) and gives
// continuous-tone regions their fgColour and flat-tone regions their
// meanColour, all measured under the region's mask. Returns 1, or 2 when the
// pool refuses a buffer (no region is changed then).
int32_t analyseTwoToneAreas(PageJob* job);

// Adds the strip sample at (left + x, firstStripRow + y) to record for every
// set pixel (x, y) of maskRows (y counted from its first row).
void addMaskedSamples(const ImageView* strip, TwoToneHistograms* record, const MaskRows* maskRows,
                      int32_t left, int32_t firstStripRow);

} // namespace zev
