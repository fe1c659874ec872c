// Colour statistics of every region: pixel counts, coverage, mean colours
// of background areas, and the tone histograms of candidates.
#pragma once

#include <cstdint>

#include "core/image_view.h"
#include "core/page_job.h"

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
// refuses a request.
int32_t measureRegionColours(PageJob* job);

// pixelCount and coverage of every region in use. Returns 1, or 2 when the
// pool refuses the tile-counting row.
int32_t countMaskPixels(PageJob* job);

// Adds the strip of half-resolution rows stripStart ... stripStart + 79 to
// every region in use that has rows in it: candidates to their histograms,
// other regions to their entry of sums (one per table entry). Returns 1, or
// 2 when the pool refuses a working buffer.
int32_t accumulateStrip(ColourSums* sums, PageJob* job, const ImageView* strip, int32_t stripStart);

// Adds the strip sample at (x0 + x, y0 + y) to sums for every element of
// maskRows equal to 1 at (x, y).
void sumMaskedColours(const ImageView* strip, const ImageView* maskRows, ColourSums* sums, int32_t x0,
                      int32_t y0);

} // namespace zev
