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
    for (int32_t h = 0; h < Histograms; ++h) {
        for (int32_t b = 0; b < Bins; ++b) {
            uint32_t sum = histograms[h][b];
            for (int32_t l = 0; l < kHistogramLanes; ++l) {
                sum += lanes[l][h][b];
            }
            histograms[h][b] = sum;
        }
    }
    return added;
}

} // namespace zev
