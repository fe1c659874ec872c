#include "classify/tone_histograms.h"

#include <algorithm>

#include "classify/masked_histograms.h"

namespace zev {
namespace {

// Colour-difference levels are centred on 128.
constexpr int32_t kDifferenceOffset = 32768;

// The luminance sum and both colour-difference sums (before the shift to
// levels) lie in 0 ... 65535, so one 64-bit sum of three products holds them
// side by side in 16-bit fields, exact although single products are
// negative: the luminance lowest, then the red and the blue difference.
constexpr int32_t kFieldBits = 16;
// A level is a sum over 256, a bin two levels.
constexpr int32_t kBinShift = 9;
constexpr uint64_t kBinBits = kToneBins - 1;

constexpr uint64_t packedFactor(int64_t luma, int64_t redDifference, int64_t blueDifference) {
    return static_cast<uint64_t>(luma) + (static_cast<uint64_t>(redDifference) << kFieldBits) +
           (static_cast<uint64_t>(blueDifference) << (2 * kFieldBits));
}

constexpr uint64_t kPackedBlue = packedFactor(29, -21, 128);
constexpr uint64_t kPackedGreen = packedFactor(150, -107, -85);
constexpr uint64_t kPackedRed = packedFactor(77, 128, -43);
constexpr uint64_t kPackedOffset = packedFactor(0, kDifferenceOffset, kDifferenceOffset);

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

ToneBins toneBins(int32_t blue, int32_t green, int32_t red) {
    const uint64_t sums = static_cast<uint64_t>(blue) * kPackedBlue +
                          static_cast<uint64_t>(green) * kPackedGreen +
                          static_cast<uint64_t>(red) * kPackedRed + kPackedOffset;
    return {static_cast<int32_t>((sums >> kBinShift) & kBinBits),
            static_cast<int32_t>((sums >> (kFieldBits + kBinShift)) & kBinBits),
            static_cast<int32_t>((sums >> (2 * kFieldBits + kBinShift)) & kBinBits)};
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

void addCandidateSamples(const MaskRows* maskRows, const uint8_t* erodedMask, const ImageView* strip,
                         int32_t x0, int32_t y0, CandidateTones* tones) {
    uint32_t* const histograms[] = {tones->luma.bins, tones->cr.bins, tones->cb.bins};
    const NestedCounts counted = addNestedMaskedBins<1, 2, kToneBins>(
        *maskRows, erodedMask, *strip, x0, y0, histograms, [](const uint8_t* sample, int32_t* bins) {
            const ToneBins tone = toneBins(sample[0], sample[1], sample[2]);
            bins[0] = tone.luma;
            bins[1] = tone.cr;
            bins[2] = tone.cb;
        });
    tones->luma.count += counted.outer;
    tones->cr.count += counted.inner;
    tones->cb.count += counted.inner;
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
