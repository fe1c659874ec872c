#include "classify/tone_histograms.h"

#include <algorithm>

#include "classify/masked_histograms.h"

namespace zev {
namespace {

// Colour-difference levels are centred on 128.
constexpr int32_t kDifferenceOffset = 32768;

// Both colour-difference sums (before the shift to levels) lie in 0 ...
// 65535, so one 64-bit sum of three products holds them side by side, the
// red difference in the low half.
constexpr int32_t kHalfBits = 32;
constexpr int32_t kLevelShift = 8;
constexpr uint32_t kLowHalf = 0xFFFFFFFFu;

constexpr uint64_t packedFactor(int64_t redDifference, int64_t blueDifference) {
    return static_cast<uint64_t>(redDifference) + (static_cast<uint64_t>(blueDifference) << kHalfBits);
}

constexpr uint64_t kPackedBlue = packedFactor(-21, 128);
constexpr uint64_t kPackedGreen = packedFactor(-107, -85);
constexpr uint64_t kPackedRed = packedFactor(128, -43);
constexpr uint64_t kPackedOffset = packedFactor(kDifferenceOffset, kDifferenceOffset);

} // namespace

int32_t lumaLevel(int32_t blue, int32_t green, int32_t red) {
    return (150 * green + 77 * red + 29 * blue) >> 8;
}

int32_t redDifferenceLevel(int32_t blue, int32_t green, int32_t red) {
    return (128 * red - 107 * green - 21 * blue + kDifferenceOffset) >> 8;
}

int32_t blueDifferenceLevel(int32_t blue, int32_t green, int32_t red) {
    return (128 * blue - 85 * green - 43 * red + kDifferenceOffset) >> 8;
}

DifferenceBins differenceBins(int32_t blue, int32_t green, int32_t red) {
    const uint64_t sums = static_cast<uint64_t>(blue) * kPackedBlue +
                          static_cast<uint64_t>(green) * kPackedGreen +
                          static_cast<uint64_t>(red) * kPackedRed + kPackedOffset;
    return {toneBin(static_cast<int32_t>((sums & kLowHalf) >> kLevelShift)),
            toneBin(static_cast<int32_t>(sums >> (kHalfBits + kLevelShift)))};
}

void clearCandidateTones(CandidateTones* tones) {
    clearToneHistogram(&tones->luma);
    clearToneHistogram(&tones->cr);
    clearToneHistogram(&tones->cb);
}

void addLumaSamples(const MaskRows* maskRows, const ImageView* strip, int32_t x0, int32_t y0,
                    ToneHistogram* luma) {
    uint32_t* const histograms[] = {luma->bins};
    luma->count += addMaskedBins<1, kToneBins>(
        *maskRows, *strip, x0, y0, histograms, [](const uint8_t* sample, int32_t* bins) {
            bins[0] = toneBin(lumaLevel(sample[0], sample[1], sample[2]));
        });
}

void addChromaSamples(const MaskRows* maskRows, const ImageView* strip, int32_t x0, int32_t y0,
                      ToneHistogram* cr, ToneHistogram* cb) {
    uint32_t* const histograms[] = {cr->bins, cb->bins};
    const uint32_t added = addMaskedBins<2, kToneBins>(
        *maskRows, *strip, x0, y0, histograms, [](const uint8_t* sample, int32_t* bins) {
            const DifferenceBins differences = differenceBins(sample[0], sample[1], sample[2]);
            bins[0] = differences.cr;
            bins[1] = differences.cb;
        });
    cr->count += added;
    cb->count += added;
}

uint32_t histogramSpread(const ToneHistogram* histogram) {
    if (histogram->count == 0) {
        return 0;
    }
    int32_t mode = 0;
    for (int32_t k = 1; k < kToneBins; ++k) {
        if (histogram->bins[k] > histogram->bins[mode]) {
            mode = k;
        }
    }
    uint64_t nearMode = 0;
    const int32_t last = std::min(mode + kSpreadHalfWidth, kToneBins - 1);
    for (int32_t k = std::max(mode - kSpreadHalfWidth, 0); k <= last; ++k) {
        nearMode += histogram->bins[k];
    }
    return 100 - static_cast<uint32_t>((100 * nearMode) / histogram->count);
}

void measureColourSpreads(Region* region, const CandidateTones& tones) {
    const uint32_t chromaCount = tones.cr.count;
    if (chromaCount != 0 && tones.luma.count / chromaCount <= kMaxLumaPerChromaSample) {
        region->crSpread = histogramSpread(&tones.cr);
        region->cbSpread = histogramSpread(&tones.cb);
    } else {
        region->crSpread = 0;
        region->cbSpread = 0;
    }
}

} // namespace zev
