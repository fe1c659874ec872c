// Colour statistics of every region: pixel counts, coverage, mean colours
// of background areas, and the tone histograms and colour spreads of
// candidates.
#pragma once

#include <cstdint>

#include "classify/mask_rows.h"
#include "classify/tone_histograms.h"
#include "core/image_view.h"
#include "core/page_job.h"
#include "core/vector_units.h"

namespace zev {

// The band is read in strips of this many half-resolution rows.
constexpr int32_t kStatisticsStripRows = 80;
// Coverage counts the occupied tiles of this edge; boxes smaller than one
// tile's area count their whole box.
constexpr int32_t kCoverageTileEdge = 16;
constexpr uint32_t kCoverageTileArea = kCoverageTileEdge * kCoverageTileEdge;

// Channel sums of the samples under one region's mask. 64-bit, so that no
// region is large enough to wrap them. Packed to 4 like every record that
// lives in a pool block.
#pragma pack(push, 4)
struct ColourSums {
    uint64_t red;
    uint64_t green;
    uint64_t blue;
};
#pragma pack(pop)

// The stage entry of the band pipeline. Returns 1, or 2 when the pool
// refuses a request. On success the job holds the candidates' luminance
// histograms for the classification.
int32_t measureRegionColours(PageJob* job);

// Releases the job's luminance histograms, if it holds any.
void releaseLumaHistograms(PageJob* job);

// pixelCount and coverage of every region in use. Returns 1, or 2 when the
// pool refuses the tile-counting row.
int32_t countMaskPixels(PageJob* job);

// Adds every strip of the band that region has rows in: a candidate's
// samples to tones, another region's to sums. Returns 1, or 2 when the pool
// refuses an eroded mask.
int32_t measureRegionStrips(PageJob* job, const Region& region, ColourSums* sums, CandidateTones* tones);

// Adds the strip sample at (x0 + x, y0 + y) to sums for every set pixel
// (x, y) of maskRows (y counted from its first row). Returns the number of
// samples added.
uint32_t sumMaskedColours(const ImageView* strip, const MaskRows* maskRows, ColourSums* sums, int32_t x0,
                          int32_t y0, VectorUnits units = VectorUnits::kWidest);

// The truncated mean of pixelCount samples' sums; black for none.
RgbColour meanColourOf(const ColourSums& sums, uint32_t pixelCount);

} // namespace zev
