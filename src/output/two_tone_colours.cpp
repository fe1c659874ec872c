#include "output/two_tone_colours.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cells/strip_sampling.h"
#include "classify/masked_histograms.h"
#include "core/pool_block.h"
#include "zev_if.h"

namespace zev {
namespace {

bool isAnalysed(const Region& region) {
    return region.kind == kKindTwoTone || region.kind == kKindContinuousTone || region.kind == kKindFlatTone;
}

RgbColour meanColourOf(const TwoToneHistograms& record) {
    return {histogramMean(record.red, record.pixelCount), histogramMean(record.green, record.pixelCount),
            histogramMean(record.blue, record.pixelCount)};
}

// The codes of the tone channel are the byte positions of a band pixel.
enum ToneChannel : uint8_t { kToneBlue = 0, kToneGreen = 1, kToneRed = 2 };

// Red must beat both other channels and green must beat blue, so ties go to
// blue before green and to green before red.
uint8_t separatingChannel(int32_t dRed, int32_t dGreen, int32_t dBlue) {
    const int32_t red = std::abs(dRed);
    const int32_t green = std::abs(dGreen);
    const int32_t blue = std::abs(dBlue);
    if (red > blue && red > green) {
        return kToneRed;
    }
    return green > blue ? kToneGreen : kToneBlue;
}

// Channels are indexed by their tone channel code: blue, green, red.
void completeTwoToneRegion(Region* region, const TwoToneHistograms& record) {
    const uint32_t n = record.pixelCount;
    const RgbColour bg = region->parent < 0 ? RgbColour{kWhite, kWhite, kWhite} : region->bgColour;
    const int32_t background[3] = {bg.blue, bg.green, bg.red};
    const int32_t mean[3] = {region->meanColour.blue, region->meanColour.green, region->meanColour.red};
    const uint32_t* hist[3] = {record.blue, record.green, record.red};
    uint32_t noise[3];
    ToneBounds bounds[3];
    int32_t d[3];
    uint8_t foreground[3];
    for (int c = 0; c < 3; ++c) {
        noise[c] = noiseLevel(hist[c], n);
        const int32_t f = tailMean(noise[c], n, hist[c], background[c], kToneLevelShare);
        bounds[c] = toneInterval(f, background[c], mean[c]);
        d[c] = background[c] - f;
    }
    const uint8_t channel = separatingChannel(d[kToneRed], d[kToneGreen], d[kToneBlue]);
    region->fgTone = {bounds[channel].low, bounds[channel].high, channel};
    for (int c = 0; c < 3; ++c) {
        foreground[c] = tailMean(noise[c], n, hist[c], background[c], kForegroundShare);
    }
    region->fgColour = {foreground[kToneRed], foreground[kToneGreen], foreground[kToneBlue]};
}

} // namespace

void addMaskedSamples(const ImageView* strip, TwoToneHistograms* record, const MaskRows* maskRows,
                      int32_t left, int32_t firstStripRow) {
    uint32_t* const histograms[] = {record->blue, record->green, record->red};
    record->pixelCount += addMaskedBins<3, kToneLevels>(*maskRows, *strip, left, firstStripRow, histograms,
                                                        [](const uint8_t* sample, int32_t* bins) {
                                                            bins[0] = sample[0];
                                                            bins[1] = sample[1];
                                                            bins[2] = sample[2];
                                                        });
}

void accumulateTwoToneStrip(PageJob* job, const ImageView* strip, int32_t s, TwoToneHistograms* histograms) {
    const auto stripTop = static_cast<uint32_t>(s);
    for (int32_t i = 0; i < job->regionCount; ++i) {
        const Region& region = job->regions[i];
        if (!isAnalysed(region)) {
            continue;
        }
        const auto top = static_cast<uint32_t>(region.top);
        const auto h = static_cast<uint32_t>(region.height);
        if (top > stripTop + (kColourStripRows - 1) || top + h - 1 < stripTop) {
            continue;
        }
        int32_t rows = 0;
        int32_t firstMaskRow = 0;
        int32_t firstStripRow = 0;
        if (region.top < s) {
            rows = std::min(region.top + region.height - s, kColourStripRows);
            firstMaskRow = s - region.top;
        } else {
            rows = std::min(s + kColourStripRows - region.top, region.height);
            firstStripRow = region.top - s;
        }
        const MaskRows maskRows{region.mask, region.width, firstMaskRow, rows};
        addMaskedSamples(strip, &histograms[i], &maskRows, region.left, firstStripRow);
    }
}

int32_t analyseTwoToneAreas(PageJob* job) {
    PoolArray<TwoToneHistograms> histograms(job->pool, static_cast<uint64_t>(std::max(job->regionCount, 0)));
    if (!histograms) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    std::memset(histograms.data(), 0, histograms.size() * sizeof(TwoToneHistograms));
    const int32_t stripWidth = job->width / 2;
    PoolArray<uint8_t> stripSamples(job->pool, static_cast<uint64_t>(stripWidth) * kColourStripRows *
                                                   static_cast<uint64_t>(job->pixelBytes));
    if (!stripSamples) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    const ImageView strip{stripWidth, kColourStripRows, stripWidth, job->pixelBytes, stripSamples.data()};
    for (int32_t s = 0; s < job->height / 2; s += kColourStripRows) {
        sampleStrip(job, &strip, s);
        accumulateTwoToneStrip(job, &strip, s, histograms.data());
    }
    stripSamples.reset();

    for (int32_t i = 0; i < job->regionCount; ++i) {
        Region& region = job->regions[i];
        switch (region.kind) {
        case kKindTwoTone:
            region.meanColour = meanColourOf(histograms[i]);
            completeTwoToneRegion(&region, histograms[i]);
            break;
        case kKindContinuousTone:
            region.fgColour = meanColourOf(histograms[i]);
            break;
        case kKindFlatTone:
            region.meanColour = meanColourOf(histograms[i]);
            break;
        default:
            break;
        }
    }
    return ZEV_IF_OK;
}

} // namespace zev
