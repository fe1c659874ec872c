/*
 * Counts the colours of a candidate region into three histograms of brightness and colour
 * difference, and turns the two colour-difference ones into a percentage of spread. Samples arrive
 * strip by strip: every call that adds samples accumulates, so the histograms must be cleared
 * before a candidate's first strip and the spread taken after its last. Brightness is counted over
 * the whole mask, the colour differences only where the eroded mask is set too. A sample's bins
 * come either from one packed 64-bit sum or, where the widest vectors are built in and chosen,
 * from 32 samples at a time. Both routes use the same weights and must give the same bins.
 */
#include "classify/tone_histograms.h"

#include <algorithm>

#include "classify/masked_histograms.h"
#include "core/page_job.h"

#ifdef ZEVSEG_WIDEST_VECTORS
#include <immintrin.h>
#endif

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
// Works as a mask because kToneBins is a power of two: after a field is shifted down by kBinShift
// its 7 top bits remain, and this cuts off the bits of the field above.
constexpr uint64_t kBinBits = kToneBins - 1;

// The factors are made unsigned before the shift so that negative ones wrap in a defined way. A
// negative factor borrows from the fields above it; the borrow cancels once the whole sum, offsets
// included, has every field back in 0 ... 65535.
constexpr uint64_t packedFactor(int64_t luma, int64_t redDifference, int64_t blueDifference) {
    return static_cast<uint64_t>(luma) + (static_cast<uint64_t>(redDifference) << kFieldBits) +
           (static_cast<uint64_t>(blueDifference) << (2 * kFieldBits));
}

// The weights of one channel in the luminance and the two differences.
struct ChannelWeights {
    int32_t luma;
    int32_t redDifference;
    int32_t blueDifference;
};
// Over the three channels the luminance weights add up to 256 and each set of difference weights
// to 0. A grey sample of value g therefore gets luminance level g and both differences at level
// 128, which is bin 64.
constexpr ChannelWeights kBlueWeights = {29, -21, 128};
constexpr ChannelWeights kGreenWeights = {150, -107, -85};
constexpr ChannelWeights kRedWeights = {77, 128, -43};

constexpr uint64_t packedFactor(const ChannelWeights& weights) {
    return packedFactor(weights.luma, weights.redDifference, weights.blueDifference);
}

constexpr uint64_t kPackedBlue = packedFactor(kBlueWeights);
constexpr uint64_t kPackedGreen = packedFactor(kGreenWeights);
constexpr uint64_t kPackedRed = packedFactor(kRedWeights);
// Lifts both differences so that their fields cannot end below zero: the lowest sum is -128 * 255
// + 32768 = 128, the highest 128 * 255 + 32768 = 65408.
constexpr uint64_t kPackedOffset = packedFactor(0, kDifferenceOffset, kDifferenceOffset);

// Keeps each count equal to the total of its histogram's bins, which histogramSpread divides by.
// Both differences are counted at the same pixels, so they share the inner count.
void addCounted(CandidateTones* tones, const NestedCounts& counted) {
    tones->luma.count += counted.outer;
    tones->cr.count += counted.inner;
    tones->cb.count += counted.inner;
}

#ifdef ZEVSEG_WIDEST_VECTORS
// A vector has 32 fields of 16 bits, so the 64 samples of a word are worked in two halves of 192
// bytes, three vectors each.
constexpr int32_t kHalfWordSamples = kMaskWordPixels / 2;
// A half word's samples lie in three vectors of 32 16-bit fields, sample j
// starting at field 3j. Fields up to 63 are picked from the first two
// vectors, the rest from the last two.
constexpr int32_t kFieldsPerSample = 3;
constexpr int32_t kFieldsPerVector = 32;
// Sample 21 has its blue and green in field 63 but its red in field 64, the first of the third
// vector, so from here on samples are taken from the last two vectors.
constexpr int32_t kFirstLateSample = 21;
constexpr uint32_t kLateSamples = ~((1u << kFirstLateSample) - 1);
constexpr uint32_t kEverySample = ~0u;
constexpr int32_t kByteBits = 8;
constexpr int16_t kLowByte = 0xFF;

// The bins of a mask word's 64 samples in the three histograms (luminance,
// red and blue difference), its first pixel's first, and which histograms
// have all 64 in one bin (bit h for histogram h).
constexpr int32_t kWordHistograms = 3;
// These indices must keep the order of the histogram pointers set up in addCandidateSamples and of
// halfBins in binWordSamples, since counts are stored by index.
constexpr int32_t kLumaHistogram = 0;
constexpr int32_t kRedDifferenceHistogram = 1;
constexpr int32_t kBlueDifferenceHistogram = 2;
constexpr uint32_t kBothDifferences = (1u << kRedDifferenceHistogram) | (1u << kBlueDifferenceHistogram);
struct WordBins {
    uint8_t bins[kWordHistograms][kMaskWordPixels];
    uint32_t oneBin;
};

// Words are worked whole from this many set pixels on, below pixel by pixel.
constexpr uint32_t kBinnedWordMinPixels = 8;

// One weighted sum for 32 samples, shifted straight to bins. Products and sums are kept modulo
// 65536, so negative weights and an offset of 32768, which turns negative as a 16-bit value, still
// end in the right bits. The shift must be the logical one, as sums above 32767 would otherwise be
// taken for negative.
__attribute__((target(ZEVSEG_WIDEST_TARGET))) __m512i weighted(__m512i blue, __m512i green, __m512i red,
                                                               int32_t blueWeight, int32_t greenWeight,
                                                               int32_t redWeight, int32_t offset) {
    const __m512i sum = _mm512_add_epi16(
        _mm512_add_epi16(_mm512_mullo_epi16(blue, _mm512_set1_epi16(static_cast<int16_t>(blueWeight))),
                         _mm512_mullo_epi16(green, _mm512_set1_epi16(static_cast<int16_t>(greenWeight)))),
        _mm512_mullo_epi16(red, _mm512_set1_epi16(static_cast<int16_t>(redWeight))));
    // Each sum lies in 0 ... 65535, so 16-bit fields that wrap hold it exactly.
    return _mm512_srli_epi16(_mm512_add_epi16(sum, _mm512_set1_epi16(static_cast<int16_t>(offset))),
                             kBinShift);
}

// The three bins of every sample of a word, all 64 read, six bytes apart.
__attribute__((target(ZEVSEG_WIDEST_TARGET))) void binWordSamples(const uint8_t* samples, WordBins* bins) {
    constexpr int32_t kVectorBytes = 64;
    alignas(kVectorBytes) int16_t fields[kFieldsPerVector];
    for (int32_t j = 0; j < kFieldsPerVector; ++j) {
        // Late samples are indexed relative to the second vector, hence 32 less: sample 21 gets 63
        // - 32 = 31, the last field of the second vector, and its red index 32 picks the first
        // field of the third.
        fields[j] = static_cast<int16_t>(j < kFirstLateSample ? kFieldsPerSample * j
                                                              : kFieldsPerSample * j - kFieldsPerVector);
    }
    const __m512i blueGreenAt = _mm512_load_si512(fields);
    const __m512i redAt = _mm512_add_epi16(blueGreenAt, _mm512_set1_epi16(1));
    const __m512i lowByte = _mm512_set1_epi16(kLowByte);
    __m512i firstBins[kWordHistograms];
    uint32_t sameBins[kWordHistograms] = {kEverySample, kEverySample, kEverySample};
    for (int32_t half = 0; half < 2; ++half) {
        const uint8_t* at = samples + half * kHalfWordSamples * kInPlaceSampleBytes;
        const __m512i first = _mm512_loadu_si512(at);
        const __m512i second = _mm512_loadu_si512(at + kVectorBytes);
        const __m512i third = _mm512_loadu_si512(at + 2 * kVectorBytes);
        const __mmask32 late = kLateSamples;
        const __m512i blueGreen =
            _mm512_mask_blend_epi16(late, _mm512_permutex2var_epi16(first, blueGreenAt, second),
                                    _mm512_permutex2var_epi16(second, blueGreenAt, third));
        const __m512i redNext = _mm512_mask_blend_epi16(late, _mm512_permutex2var_epi16(first, redAt, second),
                                                        _mm512_permutex2var_epi16(second, redAt, third));
        // Blue is the low and green the high byte of a sample's first field, red the low byte of
        // its second; the other byte of that field is masked away.
        const __m512i blue = _mm512_and_si512(blueGreen, lowByte);
        const __m512i green = _mm512_srli_epi16(blueGreen, kByteBits);
        const __m512i red = _mm512_and_si512(redNext, lowByte);
        const __m512i luma =
            weighted(blue, green, red, kBlueWeights.luma, kGreenWeights.luma, kRedWeights.luma, 0);
        const __m512i cr = weighted(blue, green, red, kBlueWeights.redDifference, kGreenWeights.redDifference,
                                    kRedWeights.redDifference, kDifferenceOffset);
        const __m512i cb =
            weighted(blue, green, red, kBlueWeights.blueDifference, kGreenWeights.blueDifference,
                     kRedWeights.blueDifference, kDifferenceOffset);
        const __m512i halfBins[kWordHistograms] = {luma, cr, cb};
        for (int32_t h = 0; h < kWordHistograms; ++h) {
            if (half == 0) {
                // Index 0 in every field spreads the bin of the word's first sample over the
                // vector. It is set in the first half only, so that the second half is compared
                // with the same sample and a full mask means all 64 agree.
                firstBins[h] = _mm512_permutexvar_epi16(_mm512_setzero_si512(), halfBins[h]);
            }
            sameBins[h] &= _mm512_cmpeq_epi16_mask(halfBins[h], firstBins[h]);
            // Bins are at most 127, so narrowing them to bytes loses nothing.
            _mm512_mask_cvtepi16_storeu_epi8(bins->bins[h] + half * kHalfWordSamples, kEverySample,
                                             halfBins[h]);
        }
    }
    bins->oneBin = 0;
    for (int32_t h = 0; h < kWordHistograms; ++h) {
        bins->oneBin |= sameBins[h] == kEverySample ? 1u << h : 0u;
    }
}

// addNestedMaskedBins for the candidate's three histograms over the band's
// samples, with the samples of words holding enough set pixels binned 32 at
// a time. count(l, h, bin, times) counts times into copy l of histogram h.
template <typename Count>
__attribute__((target(ZEVSEG_WIDEST_TARGET))) NestedCounts
walkBandCandidateSamples(const MaskRows& rows, const uint8_t* inner, const ImageView& strip, int32_t x0,
                         int32_t y0, Count count) {
    const int32_t rowBytes = maskRowBytes(rows.width);
    NestedCounts counted{0, 0};
    // Runs on from word to word, so that sparse words also spread their pixels over the copies.
    // The wrap by masking needs kHistogramLanes to be a power of two.
    uint32_t lane = 0;
    WordBins bins;
    forEachMaskWord(rows, strip, x0, y0, [&](uint64_t word, int32_t y, int32_t b, const uint8_t* samples) {
        // The inner mask is addressed from the top of the box, whereas y counts from the first row
        // of this band, so firstRow has to be added.
        const uint8_t* innerRow = inner + (static_cast<intptr_t>(rows.firstRow) + y) * rowBytes;
        // Pixels set only in the inner mask are dropped here, so the inner count can never exceed
        // the outer one.
        const uint64_t both = word & maskWordAt(innerRow, b, rows.width);
        const uint32_t outerPixels = setBitsOf(word);
        counted.outer += outerPixels;
        counted.inner += setBitsOf(both);
        // binWordSamples reads all 64 samples whether their pixels are set or not, so a word that
        // reaches past the width has to go pixel by pixel. With width 100, the word starting at
        // pixel 64 would need 128.
        if (outerPixels < kBinnedWordMinPixels || b * kMaskBitsPerByte + kMaskWordPixels > rows.width) {
            forEachSetPixel(word & ~both, samples, kInPlaceSampleBytes, [&](const uint8_t* sample) {
                count(lane, kLumaHistogram, toneBins(sample[0], sample[1], sample[2]).luma, 1);
                lane = (lane + 1) & (kHistogramLanes - 1);
            });
            forEachSetPixel(both, samples, kInPlaceSampleBytes, [&](const uint8_t* sample) {
                const ToneBins tone = toneBins(sample[0], sample[1], sample[2]);
                count(lane, kLumaHistogram, tone.luma, 1);
                count(lane, kRedDifferenceHistogram, tone.cr, 1);
                count(lane, kBlueDifferenceHistogram, tone.cb, 1);
                lane = (lane + 1) & (kHistogramLanes - 1);
            });
            return;
        }
        binWordSamples(samples, &bins);
        const uint8_t* luma = bins.bins[kLumaHistogram];
        const uint8_t* redDifference = bins.bins[kRedDifferenceHistogram];
        const uint8_t* blueDifference = bins.bins[kBlueDifferenceHistogram];
        // Where the colour differences of all samples share their bins (as
        // on grey), the pixels of both masks are counted there at once.
        if ((bins.oneBin & kBothDifferences) == kBothDifferences) {
            // The shared bin was tested over all 64 samples, set or not, so the first sample's bin
            // holds for any of them. With no inner pixels this adds 0.
            const uint32_t innerPixels = setBitsOf(both);
            count(0, kRedDifferenceHistogram, redDifference[0], innerPixels);
            count(0, kBlueDifferenceHistogram, blueDifference[0], innerPixels);
            if ((bins.oneBin & (1u << kLumaHistogram)) != 0) {
                count(0, kLumaHistogram, luma[0], outerPixels);
                return;
            }
            for (uint64_t rest = word; rest != 0; rest &= rest - 1) {
                // The first pixel lies in the top bit, so the lowest set bit is the last remaining
                // pixel: with 63 trailing zeros, 63 - 63 gives pixel 0.
                const int32_t pixel = kMaskWordPixels - 1 - std::countr_zero(rest);
                count(static_cast<uint32_t>(pixel) & (kHistogramLanes - 1), kLumaHistogram, luma[pixel], 1);
            }
            return;
        }
        // With all pixels set in both masks, no bits need searching and the pixels are simply
        // taken in order, one per copy.
        if (both == ~uint64_t{0}) {
            for (int32_t k = 0; k < kMaskWordPixels; k += kHistogramLanes) {
                for (uint32_t l = 0; l < kHistogramLanes; ++l) {
                    const int32_t pixel = k + static_cast<int32_t>(l);
                    count(l, kLumaHistogram, luma[pixel], 1);
                    count(l, kRedDifferenceHistogram, redDifference[pixel], 1);
                    count(l, kBlueDifferenceHistogram, blueDifference[pixel], 1);
                }
            }
            return;
        }
        // A pixel's copy is its place in the word, so that neighbours of one
        // level go to different copies.
        for (uint64_t rest = word & ~both; rest != 0; rest &= rest - 1) {
            const int32_t pixel = kMaskWordPixels - 1 - std::countr_zero(rest);
            count(static_cast<uint32_t>(pixel) & (kHistogramLanes - 1), kLumaHistogram, luma[pixel], 1);
        }
        for (uint64_t rest = both; rest != 0; rest &= rest - 1) {
            const int32_t pixel = kMaskWordPixels - 1 - std::countr_zero(rest);
            const uint32_t l = static_cast<uint32_t>(pixel) & (kHistogramLanes - 1);
            count(l, kLumaHistogram, luma[pixel], 1);
            count(l, kRedDifferenceHistogram, redDifference[pixel], 1);
            count(l, kBlueDifferenceHistogram, blueDifference[pixel], 1);
        }
    });
    return counted;
}

// Straight into the histograms below kLanesMinPixels pixels, else into
// copies of the bins.
__attribute__((target(ZEVSEG_WIDEST_TARGET), flatten)) NestedCounts
addBandCandidateSamples(const MaskRows& rows, const uint8_t* inner, const ImageView& strip, int32_t x0,
                        int32_t y0, uint32_t* const (&histograms)[kWordHistograms]) {
    // Clearing and adding up the copies costs the same for any size, which a small area does not
    // repay. The product is taken in 64 bits so that it cannot overflow.
    if (static_cast<int64_t>(rows.width) * rows.rows < kLanesMinPixels) {
        return walkBandCandidateSamples(
            rows, inner, strip, x0, y0,
            [&](uint32_t, int32_t h, int32_t bin, uint32_t times) { histograms[h][bin] += times; });
    }
    // Repeated additions to one counter each wait for the one before; with separate copies, runs
    // of equal tone do not hold each other up. The copies must start at zero and reach the
    // histograms through addLanes.
    uint32_t lanes[kHistogramLanes][kWordHistograms][kToneBins] = {};
    const NestedCounts counted = walkBandCandidateSamples(
        rows, inner, strip, x0, y0,
        [&](uint32_t l, int32_t h, int32_t bin, uint32_t times) { lanes[l][h][bin] += times; });
    addLanes(lanes, histograms);
    return counted;
}
#endif

} // namespace

// The weights here and in the two functions below repeat those of the packed factors. They have to
// change together, or addLumaSamples and toneBins would put the same sample into different bins.
int32_t lumaLevel(int32_t blue, int32_t green, int32_t red) {
    return (150 * green + 77 * red + 29 * blue) >> 8;
}

int32_t redDifferenceLevel(int32_t blue, int32_t green, int32_t red) {
    // The offset keeps the sum positive, so the shift gives 0 ... 255: pure red gives (32640 +
    // 32768) >> 8 = 255.
    return (128 * red - 107 * green - 21 * blue + kDifferenceOffset) >> 8;
}

int32_t blueDifferenceLevel(int32_t blue, int32_t green, int32_t red) {
    return (128 * blue - 85 * green - 43 * red + kDifferenceOffset) >> 8;
}

// One multiplication per channel yields all three sums. For pure red (0, 0, 255) the fields are 77
// * 255 = 19635, 65408 and 32768 - 10965 = 21803, which shifted by 9 give bins 38, 127 and 42.
// That equals toneBin of the separate levels, as dividing by 256 and then by 2 is one shift by 9.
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

// Adds one strip's share of the candidate. The choice of route may affect speed only, never the
// counts.
void addCandidateSamples(const MaskRows* maskRows, const uint8_t* erodedMask, const ImageView* strip,
                         int32_t x0, int32_t y0, CandidateTones* tones, VectorUnits units) {
    uint32_t* const histograms[] = {tones->luma.bins, tones->cr.bins, tones->cb.bins};
#ifdef ZEVSEG_WIDEST_VECTORS
    // The vector route has the spacing of the samples built into its field indices, so strips with
    // any other element size must take the general route.
    if (strip->elementBytes == kInPlaceSampleBytes && widestVectorsChosen(units)) {
        addCounted(tones, addBandCandidateSamples(*maskRows, erodedMask, *strip, x0, y0, histograms));
        return;
    }
#else
    static_cast<void>(units);
#endif
    // One histogram is filled over the whole mask and the next two over the eroded part, so
    // luminance has to stay first in histograms and in bins.
    const NestedCounts counted = addNestedMaskedBins<1, 2, kToneBins>(
        *maskRows, erodedMask, *strip, x0, y0, histograms, [](const uint8_t* sample, int32_t* bins) {
            const ToneBins tone = toneBins(sample[0], sample[1], sample[2]);
            bins[0] = tone.luma;
            bins[1] = tone.cr;
            bins[2] = tone.cb;
        });
    addCounted(tones, counted);
}

uint32_t histogramSpread(const ToneHistogram* histogram) {
    if (histogram->count == 0) {
        return 0;
    }
    int32_t mode = 0;
    for (int32_t k = 1; k < kToneBins; ++k) {
        // The strict comparison keeps the lowest bin among equally full ones.
        if (histogram->bins[k] > histogram->bins[mode]) {
            mode = k;
        }
    }
    uint64_t nearMode = 0;
    // The window is cut at the ends of the histogram, not moved: a mode in bin 2 takes bins 0 ...
    // 7.
    const int32_t last = std::min(mode + kSpreadHalfWidth, kToneBins - 1);
    for (int32_t k = std::max(mode - kSpreadHalfWidth, 0); k <= last; ++k) {
        nearMode += histogram->bins[k];
    }
    // The share near the mode is rounded down, so the spread is rounded up: 2 of 3 samples give
    // 100 - 66 = 34, and 0 comes out only when every sample is near the mode. The product is
    // 64-bit since 100 times a large count would overflow 32 bits.
    return 100 - static_cast<uint32_t>((100 * nearMode) / histogram->count);
}

void measureColourSpreads(Region* region, const CandidateTones& tones) {
    const uint32_t chromaCount = tones.cr.count;
    // The test for zero must come first, as it guards the division. The quotient is rounded down,
    // so 10099 luminance to 100 colour samples still passes and 10100 does not.
    if (chromaCount != 0 && tones.luma.count / chromaCount <= kMaxLumaPerChromaSample) {
        region->crSpread = histogramSpread(&tones.cr);
        region->cbSpread = histogramSpread(&tones.cb);
    } else {
        // Zero is also what a region of a single hue gets, so a reader of these fields cannot tell
        // the two cases apart.
        region->crSpread = 0;
        region->cbSpread = 0;
    }
}

} // namespace zev
