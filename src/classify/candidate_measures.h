// The numbers a candidate's kind is decided from, taken on a working copy of
// the candidate combined with those children whose colour stands apart from
// the surroundings.
#pragma once

#include <cstdint>

#include "core/region.h"

namespace zev {

// Pixel counts from this size on are weighted in double precision, so that
// channel x count cannot wrap 32 bits.
constexpr uint32_t kExactWeightLimit = 16777216;
// Merged luminance histograms keep scale 1 below this pixel count.
constexpr uint32_t kUnscaledMergeLimit = 65536;
// Colour differences this far apart make a child's hue count as different.
constexpr int32_t kHueStep = 10;
// Windows of this many luminance bins are compared for evenness.
constexpr int32_t kEvennessWindow = 5;
// A window must hold more than this percentage of the coverage to count.
constexpr uint32_t kEvennessMinSharePercent = 4;
// Transitions are counted per this many units of coverage.
constexpr int64_t kEdgeDensityUnit = 512;

struct CandidateMeasures {
    int32_t lumaEvenness;
    int32_t chromaSpread;
    int32_t fillRatio;
    int32_t edgeDensity;
    uint32_t maxSegmentSize;
};

// Pulls working's spreads towards 100 in proportion to child's size when the
// child's hue differs; the child's own contribution is left in its crSpread
// and cbSpread.
void mergeChildSpread(Region* working, Region* child);

// mergeChildSpread, then the child's mask, colour and areas join the working
// copy and its luminance histogram joins the working one. Returns 1, or 6
// when the child's box does not lie inside the working box (only the spread
// was merged then).
int32_t mergeChildStatistics(Region* working, ToneHistogram* workingLuma, Region* child,
                             const ToneHistogram& childLuma);

// 512 x (pixels that differ from their left or upper neighbour) / coverage;
// 0 when coverage is 0. Pixels outside the box count as clear.
int32_t edgeDensity(int32_t width, int32_t height, const uint8_t* mask, uint32_t coverage);

// 0 ... 100: how evenly the best-populated five-bin window that holds more
// than 4 % of the coverage is filled; 20 for a single tone.
int32_t lumaEvenness(const ToneHistogram* histogram, uint32_t coverage);

// The measures of a working copy and its luminance histogram once its
// children have been merged.
CandidateMeasures takeMeasures(const Region& working, const ToneHistogram& workingLuma);

} // namespace zev
