#include "output/two_tone_colours.h"

#include <cstdlib>
#include <cstring>

#include "cells/strip_sampling.h"
#include "classify/colour_statistics.h"
#include "classify/masked_histograms.h"
#include "core/pool_block.h"
#include "zev_if.h"

namespace zev {
namespace {

// Must accept the same kinds as the switch in analyseTwoToneAreas: a kind handled there but
// skipped here would get its colour from an empty histogram, which yields black.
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
    // A region without a parent is measured against white, whatever its bgColour holds.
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
        // Negative when the foreground is lighter than the background; separatingChannel compares
        // magnitudes.
        d[c] = background[c] - f;
    }
    const uint8_t channel = separatingChannel(d[kToneRed], d[kToneGreen], d[kToneBlue]);
    region->fgTone = {bounds[channel].low, bounds[channel].high, channel};
    for (int c = 0; c < 3; ++c) {
        foreground[c] = tailMean(noise[c], n, hist[c], background[c], kForegroundShare);
    }
    // The array is indexed by tone code, blue first, while RgbColour takes red first.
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

int32_t analyseTwoToneAreas(PageJob* job) {
    // One region at a time, all its rows read in place from the band: the
    // regions lie within the page's half-resolution rows, whose page-row
    // pairs the band holds whole.
    PoolArray<TwoToneHistograms> histograms(job->pool, 1);
    if (!histograms) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    TwoToneHistograms& record = histograms[0];
    for (int32_t i = 0; i < job->regionCount; ++i) {
        Region& region = job->regions[i];
        if (!isAnalysed(region)) {
            continue;
        }
        const ImageView samples = bandSamples(*job, region.top, region.height);
        const MaskRows maskRows{region.mask, region.width, 0, region.height};
        if (region.kind == kKindTwoTone) {
            std::memset(&record, 0, sizeof record);
            addMaskedSamples(&samples, &record, &maskRows, region.left, 0);
            region.meanColour = meanColourOf(record);
            completeTwoToneRegion(&region, record);
            continue;
        }
        // The other kinds report only their mean colour, which the channel
        // sums give at less cost than the level histograms.
        ColourSums sums{};
        const uint32_t pixelCount = sumMaskedColours(&samples, &maskRows, &sums, region.left, 0);
        const RgbColour mean = meanColourOf(sums, pixelCount);
        if (region.kind == kKindContinuousTone) {
            region.fgColour = mean;
        } else {
            region.meanColour = mean;
        }
    }
    return ZEV_IF_OK;
}

} // namespace zev
