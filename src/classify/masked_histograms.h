// Histograms of the samples under mask rows, counted so that runs of samples
// of one level do not make every count wait for the one before it.
#pragma once

#include <cstdint>

#include "classify/mask_rows.h"
#include "core/image_view.h"

namespace zev {

// A count waits for the last count of the same bin to be stored. Runs of one
// level are common (paper, solid strokes), so consecutive samples are counted
// into this many copies of the bins in turn, summed at the end.
constexpr int32_t kHistogramLanes = 4;
static_assert(kMaskWordPixels % kHistogramLanes == 0, "a full word fills every copy in turn");
// Below this many pixels in the rows, summing the copies costs more than
// the counting gains, and the samples go straight into the histograms.
constexpr int64_t kLanesMinPixels = 4096;
// A word with this many set pixels costs less counted whole, its clear
// pixels zero times, than pixel by pixel.
constexpr uint32_t kWholeWordMinPixels = 44;

// Adds the copies of the bins to the histograms.
template <int32_t Histograms, int32_t Bins>
void addLanes(const uint32_t (&lanes)[kHistogramLanes][Histograms][Bins],
              uint32_t* const (&histograms)[Histograms]) {
    for (int32_t h = 0; h < Histograms; ++h) {
        for (int32_t b = 0; b < Bins; ++b) {
            uint32_t sum = histograms[h][b];
            for (int32_t l = 0; l < kHistogramLanes; ++l) {
                sum += lanes[l][h][b];
            }
            histograms[h][b] = sum;
        }
    }
}

// For every set pixel of rows, binsOf(sample, bins) gives the sample's bin in
// each of the histograms, and each of them counts it. Returns the number of
// samples counted.
template <int32_t Histograms, int32_t Bins, typename BinsOf>
uint32_t addMaskedBins(const MaskRows& rows, const ImageView& strip, int32_t x0, int32_t y0,
                       uint32_t* const (&histograms)[Histograms], BinsOf binsOf) {
    uint32_t added = 0;
    int32_t bins[Histograms];
    if (static_cast<int64_t>(rows.width) * rows.rows < kLanesMinPixels) {
        forEachMaskedSample(rows, strip, x0, y0, [&](const uint8_t* sample) {
            binsOf(sample, bins);
            for (int32_t h = 0; h < Histograms; ++h) {
                ++histograms[h][bins[h]];
            }
            ++added;
        });
        return added;
    }
    uint32_t lanes[kHistogramLanes][Histograms][Bins] = {};
    uint32_t lane = 0;
    const auto visit = [&](const uint8_t* sample) {
        binsOf(sample, bins);
        for (int32_t h = 0; h < Histograms; ++h) {
            ++lanes[lane][h][bins[h]];
        }
        lane = (lane + 1) & (kHistogramLanes - 1);
        ++added;
    };
    // A full word's samples go to the copies in a fixed turn, so that no
    // count waits for the choice of its copy.
    const auto visitWord = [&](const uint8_t* samples, intptr_t step) {
        for (int32_t k = 0; k < kMaskWordPixels; k += kHistogramLanes) {
            for (int32_t l = 0; l < kHistogramLanes; ++l) {
                binsOf(samples + (k + l) * step, bins);
                for (int32_t h = 0; h < Histograms; ++h) {
                    ++lanes[l][h][bins[h]];
                }
            }
        }
        added += kMaskWordPixels;
    };
    forEachMaskedWord(rows, strip, x0, y0, visit, visitWord);
    addLanes(lanes, histograms);
    return added;
}

// Pixels counted by addNestedMaskedBins: all set ones, and those also set in
// the inner mask.
struct NestedCounts {
    uint32_t outer;
    uint32_t inner;
};

// For every set pixel of rows, binsOf(sample, bins) gives the sample's bin in
// each of the Outer + Inner histograms: the first Outer count it, and the
// other Inner count it too where the pixel is also set in inner, a mask of
// the same box. Both masks' words are read side by side, so that each sample
// is read and binned once.
template <int32_t Outer, int32_t Inner, int32_t Bins, typename BinsOf>
NestedCounts addNestedMaskedBins(const MaskRows& rows, const uint8_t* inner, const ImageView& strip,
                                 int32_t x0, int32_t y0, uint32_t* const (&histograms)[Outer + Inner],
                                 BinsOf binsOf) {
    constexpr int32_t kAll = Outer + Inner;
    const int32_t rowBytes = maskRowBytes(rows.width);
    const intptr_t step = strip.elementBytes;
    NestedCounts counted{0, 0};
    // count(l, h, bin, times) counts times into copy l of histogram h, or
    // into the histogram itself below kLanesMinPixels.
    const auto walk = [&](auto&& count) {
        int32_t bins[kAll];
        uint32_t lane = 0;
        const auto visit = [&](const uint8_t* sample, int32_t histogramCount) {
            binsOf(sample, bins);
            for (int32_t h = 0; h < histogramCount; ++h) {
                count(lane, h, bins[h], 1);
            }
            lane = (lane + 1) & (kHistogramLanes - 1);
        };
        // Every pixel of a dense word, each counted as often as its bit in
        // the outer and in the inner word says (samples of clear pixels are
        // read too, so the word must lie within the rows).
        const auto countWord = [&](const uint8_t* samples, uint64_t outerBits, uint64_t innerBits) {
            for (int32_t k = 0; k < kMaskWordPixels; k += kHistogramLanes) {
                for (uint32_t l = 0; l < kHistogramLanes; ++l) {
                    const int32_t pixel = k + static_cast<int32_t>(l);
                    const int32_t bit = kMaskWordPixels - 1 - pixel;
                    const auto inOuter = static_cast<uint32_t>((outerBits >> bit) & 1);
                    const auto inInner = static_cast<uint32_t>((innerBits >> bit) & 1);
                    binsOf(samples + pixel * step, bins);
                    for (int32_t h = 0; h < kAll; ++h) {
                        count(l, h, bins[h], h < Outer ? inOuter : inInner);
                    }
                }
            }
            counted.outer += setBitsOf(outerBits);
            counted.inner += setBitsOf(innerBits);
        };
        forEachMaskWord(
            rows, strip, x0, y0, [&](uint64_t word, int32_t y, int32_t b, const uint8_t* samples) {
                const uint8_t* innerRow = inner + (static_cast<intptr_t>(rows.firstRow) + y) * rowBytes;
                const uint64_t both = word & maskWordAt(innerRow, b, rows.width);
                if (both == ~uint64_t{0}) {
                    for (int32_t k = 0; k < kMaskWordPixels; k += kHistogramLanes) {
                        for (uint32_t l = 0; l < kHistogramLanes; ++l) {
                            binsOf(samples + (k + static_cast<int32_t>(l)) * step, bins);
                            for (int32_t h = 0; h < kAll; ++h) {
                                count(l, h, bins[h], 1);
                            }
                        }
                    }
                    counted.outer += kMaskWordPixels;
                    counted.inner += kMaskWordPixels;
                    return;
                }
                if (setBitsOf(word) >= kWholeWordMinPixels &&
                    b * kMaskBitsPerByte + kMaskWordPixels <= rows.width) {
                    countWord(samples, word, both);
                    return;
                }
                forEachSetPixel(word & ~both, samples, step, [&](const uint8_t* sample) {
                    visit(sample, Outer);
                    ++counted.outer;
                });
                forEachSetPixel(both, samples, step, [&](const uint8_t* sample) {
                    visit(sample, kAll);
                    ++counted.outer;
                    ++counted.inner;
                });
            });
    };
    if (static_cast<int64_t>(rows.width) * rows.rows < kLanesMinPixels) {
        walk([&](uint32_t, int32_t h, int32_t bin, uint32_t times) { histograms[h][bin] += times; });
        return counted;
    }
    uint32_t lanes[kHistogramLanes][kAll][Bins] = {};
    walk([&](uint32_t l, int32_t h, int32_t bin, uint32_t times) { lanes[l][h][bin] += times; });
    addLanes(lanes, histograms);
    return counted;
}

} // namespace zev
