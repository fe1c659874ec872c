/*
 * Folds children into a working copy of a candidate and then reduces that copy to a handful of
 * numbers. mergeChildStatistics is called once per child and updates spread, mask, colour, areas
 * and histogram in that order, because the earlier steps still need the counts from before the
 * child joined. takeMeasures comes last and reads the accumulated copy without changing it.
 * Histogram bins are stored divided by a scale, so code that needs real counts has to multiply it
 * back.
 */
#include "classify/candidate_measures.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "classify/mask_rows.h"
#include "classify/tone_histograms.h"
#include "regions/region_merge.h"
#include "zev_if.h"

namespace zev {
namespace {

constexpr int32_t kMaxLevel = 255;
constexpr uint32_t kFullSpread = 100;

// (a x weightA + b x weightB) / (weightA + weightB), truncated; exact
// integers while the products cannot wrap, double precision beyond. Two
// empty operands weigh nothing and give 0.
uint32_t weightedMean(uint32_t a, uint32_t weightA, uint32_t b, uint32_t weightB) {
    const uint32_t total = weightA + weightB;
    if (total == 0) {
        return 0;
    }
    // For levels up to 255 the sum of products then stays below 255 x 16777216, which fits 32
    // bits.
    if (total < kExactWeightLimit) {
        return (a * weightA + b * weightB) / total;
    }
    return static_cast<uint32_t>((static_cast<double>(a) * weightA + static_cast<double>(b) * weightB) /
                                 total);
}

int32_t clampLevel(int32_t level) { return std::clamp(level, 0, kMaxLevel); }

// All or nothing: levels 120 and 129 give 0, levels 120 and 130 give 100.
uint32_t hueContribution(int32_t ownLevel, int32_t childLevel) {
    return std::abs(ownLevel - childLevel) >= kHueStep ? kFullSpread : 0;
}

void mergeLumaHistograms(ToneHistogram* into, const ToneHistogram& from, uint32_t pixelTotal) {
    uint32_t merged[kToneBins];
    uint32_t fullest = 0;
    for (int32_t k = 0; k < kToneBins; ++k) {
        // Each histogram has its own scale, so both sides are multiplied out to counts before they
        // are added.
        merged[k] = into->bins[k] * into->scale + from.bins[k] * from.scale;
        fullest = std::max(fullest, merged[k]);
    }
    // The scale is a 16-bit field: a bin of 0xFFFF0000 or more would make it
    // wrap to 0, so it stops at the largest scale it can hold.
    const uint32_t wideScale = pixelTotal < kUnscaledMergeLimit ? 1 : (fullest >> 16) + 1;
    const auto scale = static_cast<uint16_t>(std::min<uint32_t>(wideScale, UINT16_MAX));
    for (int32_t k = 0; k < kToneBins; ++k) {
        // With a fullest bin of 200000 in a large merge the scale is (200000 >> 16) + 1 = 4, and
        // that bin is stored as 50000. Remainders are dropped.
        into->bins[k] = merged[k] / scale;
    }
    into->scale = scale;
}

} // namespace

void mergeChildSpread(Region* working, Region* child) {
    const RgbColour& own = working->meanColour;
    const RgbColour& other = child->meanColour;
    const int32_t ownRed = clampLevel(redDifferenceLevel(own.blue, own.green, own.red));
    const int32_t ownBlue = clampLevel(blueDifferenceLevel(own.blue, own.green, own.red));
    const int32_t childRed = clampLevel(redDifferenceLevel(other.blue, other.green, other.red));
    const int32_t childBlue = clampLevel(blueDifferenceLevel(other.blue, other.green, other.red));
    child->crSpread = hueContribution(ownRed, childRed);
    child->cbSpread = hueContribution(ownBlue, childBlue);
    // A spread of 0 over 300 pixels, joined by a differing child of 100 pixels, becomes 100 x 100
    // / 400 = 25.
    working->crSpread =
        weightedMean(working->crSpread, working->pixelCount, child->crSpread, child->pixelCount);
    working->cbSpread =
        weightedMean(working->cbSpread, working->pixelCount, child->cbSpread, child->pixelCount);
}

int32_t mergeChildStatistics(Region* working, ToneHistogram* workingLuma, Region* child,
                             const ToneHistogram& childLuma) {
    // This must come first: it compares and weighs with working's mean colour and pixel count from
    // before this child joins. The next child is compared with the mixed colour, so the order of
    // the children can affect the result.
    mergeChildSpread(working, child);
    const int32_t status = mergeMask(regionBox(*working), regionBox(*child), working->mask, child->mask);
    if (status != ZEV_IF_OK) {
        return status;
    }
    const uint32_t total = working->pixelCount + child->pixelCount;
    RgbColour& mean = working->meanColour;
    const RgbColour& other = child->meanColour;
    const auto channel = [&](uint8_t own, uint8_t theirs) {
        return static_cast<uint8_t>(
            std::min<uint32_t>(weightedMean(own, working->pixelCount, theirs, child->pixelCount), kMaxLevel));
    };
    // The channel means are weighted with the old pixelCount, so the new total may be stored only
    // after this line.
    mean = {channel(mean.red, other.red), channel(mean.green, other.green), channel(mean.blue, other.blue)};
    working->coverage += child->coverage;
    working->pixelCount = total;
    mergeLumaHistograms(workingLuma, childLuma, total);
    return ZEV_IF_OK;
}

int32_t edgeDensity(int32_t width, int32_t height, const uint8_t* mask, uint32_t coverage) {
    const int32_t rowBytes = maskRowBytes(width);
    int64_t transitions = 0;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = mask + static_cast<intptr_t>(y) * rowBytes;
        const uint8_t* above = y > 0 ? row - rowBytes : nullptr;
        uint64_t carried = 0; // the pixel left of this word's first
        for (int32_t b = 0; b < rowBytes; b += kMaskWordBytes) {
            // Words read only box pixels, but the pixel just past the last
            // column would differ from a set last pixel: keep box pixels.
            const int32_t pixels = width - b * kMaskBitsPerByte;
            // The leftmost pixel is the top bit of a word. At width 70 the second word holds 6 box
            // pixels, so only its top 6 bits are kept. Full words are handled apart because
            // shifting by the whole word width is undefined.
            const uint64_t inBox = pixels >= kMaskWordPixels ? ~uint64_t{0} : ~(~uint64_t{0} >> pixels);
            const uint64_t here = maskWordAt(row, b, width);
            const uint64_t leftNeighbours = (here >> 1) | (carried << (kMaskWordPixels - 1));
            const uint64_t upper = above != nullptr ? maskWordAt(above, b, width) : 0;
            // A pixel that differs from both neighbours counts once. A fully set 3 x 3 box gives 3
            // in its first row and 1 in each other row, 5 in all; with coverage 9 the density is 5
            // x 512 / 9 = 284.
            transitions += setBitsOf(((here ^ leftNeighbours) | (here ^ upper)) & inBox);
            carried = here & 1;
        }
    }
    if (coverage == 0) {
        return 0;
    }
    const int64_t density = transitions * kEdgeDensityUnit / coverage;
    return static_cast<int32_t>(std::min<int64_t>(density, std::numeric_limits<int32_t>::max()));
}

int32_t lumaEvenness(const ToneHistogram* histogram, uint32_t coverage) {
    uint32_t best = 0;
    const uint32_t minShare = (kEvennessMinSharePercent * coverage) / 100;
    // Only whole windows are looked at: the top bins that do not fill one
    // are never part of a window.
    for (int32_t w = 0; w + kEvennessWindow <= kToneBins; w += kEvennessWindow) {
        uint64_t sum = 0;
        uint32_t top = 0;
        for (int32_t k = w; k < w + kEvennessWindow; ++k) {
            sum += histogram->bins[k];
            top = std::max(top, histogram->bins[k]);
        }
        if (top == 0) {
            continue;
        }
        // Bins of 10, 10, 5, 5 and 10 give 100 x 40 / (5 x 10) = 80. The histogram's scale cancels
        // out in this ratio.
        const auto evenness = static_cast<uint32_t>((100 * sum) / (uint64_t{kEvennessWindow} * top));
        // The share test compares real counts, so the scale is multiplied back here. With coverage
        // 1000 a window needs more than 40; if no window qualifies, the result stays 0.
        if (evenness > best && minShare < static_cast<uint32_t>(sum) * histogram->scale) {
            best = evenness;
        }
    }
    return static_cast<int32_t>(best);
}

CandidateMeasures takeMeasures(const Region& working, const ToneHistogram& workingLuma) {
    CandidateMeasures measures{};
    measures.chromaSpread = static_cast<int32_t>(std::max(working.crSpread, working.cbSpread));
    // The product is formed in 64 bits so that a large pixel count cannot wrap: 3000 pixels over a
    // coverage of 4000 give 75.
    measures.fillRatio = working.coverage == 0
                             ? 0
                             : static_cast<int32_t>(uint64_t{working.pixelCount} * 100 / working.coverage);
    measures.lumaEvenness = lumaEvenness(&workingLuma, working.coverage);
    measures.edgeDensity = edgeDensity(working.width, working.height, working.mask, working.coverage);
    // Merging children does not touch this field, so it is the candidate's own value.
    measures.maxSegmentSize = working.maxSegmentSize;
    return measures;
}

} // namespace zev
