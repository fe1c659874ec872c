/*
 * Checks the mean, noise level, tail mean and tone bounds of grey histograms, first against tables
 * worked out by hand. Then noiseLevel and tailMean are compared with plain reference versions on
 * random histograms made from a fixed seed. A histogram goes in as an array of counts together
 * with its number of pixels, and the noise level found for it is handed on to tailMean, as the
 * random test does.
 */
#include "output/tone_statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "output/two_tone_colours.h"

namespace {

using Histogram = std::array<uint32_t, zev::kToneLevels>;

// A histogram from (level, count) pairs.
Histogram histogramOf(std::initializer_list<std::pair<int, uint32_t>> levels) {
    Histogram hist{};
    // Levels not listed stay at 0, and a level listed twice keeps its last count.
    for (const auto& [level, count] : levels) {
        hist[level] = count;
    }
    return hist;
}

TEST(HistogramMean, IsTheTruncatedMeanLimitedTo255) {
    struct Case {
        Histogram hist;
        uint32_t count;
        uint8_t mean;
    };
    // The first row gives (40 × 70 + 200 × 30) / 100 = 88, the second 3 / 2 truncated to 1. A
    // count of 0 must give 0 and not divide, and 1020 / 2 = 510 is held at 255.
    const Case cases[] = {
        {histogramOf({{40, 70}, {200, 30}}), 100, 88},
        {histogramOf({{1, 1}, {2, 1}}), 2, 1},
        {histogramOf({{40, 70}}), 0, 0},
        // A count below the samples entered lets the quotient pass 255.
        {histogramOf({{255, 4}}), 2, 255},
        // Beyond 16,843,009 samples a 32-bit level sum would wrap.
        {histogramOf({{255, 20000000}}), 20000000, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(zev::histogramMean(c.hist.data(), c.count), c.mean);
    }
}

TEST(NoiseLevel, IsTheLargestCountOfTheLeastFilledFifth) {
    struct Case {
        const char* what;
        Histogram hist;
        uint32_t n;
        uint32_t noise;
    };
    // Counts are added from the smallest up, and the answer is the one before the count that takes
    // the sum past a fifth. For 5, 10 and 85 the sums are 5, 15 and 100 against 20, so 85 passes
    // it and 10 is the noise. With 104 pixels, 10 + 11 = 21 passes 20; a fifth rounded up to 21
    // would give 11.
    const Case cases[] = {
        {"one level holds every pixel", histogramOf({{50, 100}}), 100, 0},
        {"the two smallest counts stay below a fifth", histogramOf({{10, 5}, {20, 10}, {30, 85}}), 100, 10},
        {"a sum equal to a fifth does not exceed it", histogramOf({{10, 10}, {20, 10}, {30, 80}}), 100, 10},
        {"the count that passes a fifth is above the noise", histogramOf({{10, 15}, {20, 10}, {30, 75}}), 100,
         10},
        {"a fifth of 104 is truncated to 20", histogramOf({{1, 10}, {2, 11}, {3, 83}}), 104, 10},
        {"no pixels", Histogram{}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Histogram before = c.hist;
        EXPECT_EQ(zev::noiseLevel(c.hist.data(), c.n), c.noise);
        // The counts must come back in their own order, so any sorting has to work on a copy.
        EXPECT_EQ(c.hist, before);
    }
}

TEST(TailMean, WalksFromTheEndAwayFromTheBackground) {
    struct Case {
        const char* what;
        Histogram hist;
        uint32_t noise;
        uint32_t n;
        int32_t bg;
        double fraction;
        uint8_t mean;
    };
    const Histogram darkAndLight = histogramOf({{40, 70}, {200, 30}});
    const Histogram threeLevels = histogramOf({{0, 1}, {100, 50}, {200, 49}});
    // The walk starts at the end farther from the background and takes whole levels until their
    // sum passes fraction × n. With 10 at level 50 and 30 at 60 the sum 40 passes 30, and (500 +
    // 1800) / 40 is truncated to 57. In threeLevels the single pixel at 0 decides the direction:
    // at noise 1 the range is 100 to 200, and 140 is farther from 200, so the walk goes down; at
    // noise 0 it starts at 0 and gives 5000 / 51 = 98.
    const Case cases[] = {
        {"dark strokes on white walk up and stop at the first level past the target", darkAndLight, 0, 100,
         255, 0.3, 40},
        {"light strokes on a dark parent walk down", histogramOf({{230, 100}}), 0, 100, 30, 0.3, 230},
        {"the level that passes the target is included", histogramOf({{50, 10}, {60, 30}, {250, 60}}), 0, 100,
         255, 0.3, 57},
        {"a walk that never passes the target covers every level", darkAndLight, 0, 100, 255, 1.0, 88},
        {"a level at the noise count does not extend the occupied range", threeLevels, 1, 100, 140, 0.3, 200},
        {"the same level above the noise turns the walk upward", threeLevels, 0, 100, 140, 0.3, 98},
        {"no pixels", Histogram{}, 0, 0, 255, 0.4, 0},
        {"more than 16,843,009 pixels are scaled down before summing", histogramOf({{255, 17000000}}), 0,
         17000000, 0, 0.4, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(zev::tailMean(c.noise, c.n, c.hist.data(), c.bg, c.fraction), c.mean);
    }
}

TEST(ToneInterval, BoundLiesBetweenAQuarterAndThreeQuartersTowardsTheBackground) {
    struct Case {
        int32_t f;
        int32_t bg;
        int32_t m;
        uint8_t low;
        uint8_t high;
    };
    // The bound between the two tones may lie from a quarter to three quarters of the way from f
    // to bg. For 20 and 255 the distance is 235, so the limits are 78.75 and 196.25, truncated to
    // 78 and 196. A darker f owns the range from 0 up to the bound, a lighter one the range from
    // the bound up to 255.
    const Case cases[] = {
        {20, 255, 20, 0, 78},      // darker: held at a quarter of the way
        {40, 255, 88, 0, 116},     // darker: follows the mean
        {20, 255, 200, 0, 196},    // darker: held at three quarters
        {0, 255, 0, 0, 63},        // nothing measured, on white
        {230, 30, 230, 180, 255},  // lighter: held at a quarter
        {200, 100, 170, 160, 255}, // lighter: follows the mean
        {200, 100, 100, 125, 255}, // lighter: held at three quarters
        {100, 100, 0, 100, 255},   // equal levels count as lighter
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "f " << c.f << " bg " << c.bg << " m " << c.m);
        const zev::ToneBounds bounds = zev::toneInterval(c.f, c.bg, c.m);
        EXPECT_EQ(bounds.low, c.low);
        EXPECT_EQ(bounds.high, c.high);
    }
}

} // namespace

namespace {

// A share of n pixels, truncated, as the library works it out in double
// precision: built for the x87 unit, the test's own extended precision would
// truncate some products one lower.
uint32_t truncatedShare(double fraction, uint32_t n) {
    volatile double share = fraction * static_cast<double>(n);
    return static_cast<uint32_t>(share);
}

// The noise level and the tail mean as plainly as they are defined: all 256
// counts sorted, every count divided by the scale.
uint32_t referenceNoiseLevel(const Histogram& hist, uint32_t n) {
    Histogram sorted = hist;
    std::sort(sorted.begin(), sorted.end());
    const uint32_t threshold = truncatedShare(zev::kNoiseShare, n);
    uint32_t sum = 0;
    for (int32_t k = 0; k < zev::kToneLevels; ++k) {
        sum += sorted[k];
        if (sum > threshold) {
            // The smallest of 256 counts that add up to n cannot pass a fifth alone, so k == 0
            // just keeps the index in range.
            return k == 0 ? 0 : sorted[k - 1];
        }
    }
    // Reached when no sum passes the threshold, as with an empty histogram, where 0 > 0 is false.
    return 0;
}

uint8_t referenceTailMean(uint32_t noise, uint32_t n, const Histogram& hist, int32_t bg, double fraction) {
    // These values stand when no level exceeds the noise, which makes the whole range count as
    // occupied.
    int32_t lowest = 0;
    int32_t highest = 255;
    for (int32_t k = 0; k < zev::kToneLevels; ++k) {
        if (hist[k] > noise) {
            lowest = k;
            break;
        }
    }
    for (int32_t k = 255; k >= 0; --k) {
        if (hist[k] > noise) {
            highest = k;
            break;
        }
    }
    const uint32_t target = truncatedShare(fraction, n);
    // The scale is 1 below kTailScaleStep pixels and grows by one with each further step, which
    // keeps the sum of level × count within 32 bits.
    const uint32_t scale = n / zev::kTailScaleStep + 1;
    // A tie walks down from 255, as the comparison is strict.
    const bool fromDark = bg - lowest > highest - bg;
    uint32_t sum = 0;
    uint32_t total = 0;
    for (int32_t step = 0; step < zev::kToneLevels; ++step) {
        const auto k = static_cast<uint32_t>(fromDark ? step : 255 - step);
        sum += hist[k] / scale;
        total += k * (hist[k] / scale);
        // Tested after adding, so the level that passes the target is part of the mean.
        if (sum > target) {
            break;
        }
    }
    // No pixels counted means 0 and no division by zero.
    return sum == 0 ? 0 : static_cast<uint8_t>(std::min<uint32_t>(total / sum, 255));
}

// Random histograms from a few filled levels to all of them, small counts
// and counts past the scale step, against the references.
TEST(ToneStatistics, RandomHistogramsMatchTheReferences) {
    constexpr int32_t kCases = 2000;
    // The standard fixes this generator's sequence for a given seed, and plain remainders are used
    // instead of distributions, so the cases are the same with any standard library.
    std::mt19937 random(606);
    const uint32_t filledLevels[] = {1, 3, 20, 100, 256};
    const uint32_t largestCounts[] = {1, 40, 5000, 3000000};
    for (int32_t n = 0; n < kCases; ++n) {
        const uint32_t levels = filledLevels[random() % std::size(filledLevels)];
        const uint32_t largest = largestCounts[random() % std::size(largestCounts)];
        Histogram hist{};
        uint32_t pixels = 0;
        for (uint32_t k = 0; k < levels; ++k) {
            const uint32_t count = 1 + static_cast<uint32_t>(random() % largest);
            // Draws may hit the same level again, so counts add up and fewer levels than drawn may
            // be filled. At most 256 × 3,000,000 = 768,000,000 pixels arise, which fits 32 bits.
            hist[random() % zev::kToneLevels] += count;
            pixels += count;
        }
        const int32_t bg = static_cast<int32_t>(random() % zev::kToneLevels);
        SCOPED_TRACE(testing::Message() << "case " << n << ": " << pixels << " pixels, background " << bg);
        const uint32_t noise = zev::noiseLevel(hist.data(), pixels);
        ASSERT_EQ(noise, referenceNoiseLevel(hist, pixels));
        // A fraction of 1.0 sets the target to all pixels, which the sum cannot exceed, so the
        // walk runs through all the levels.
        for (const double fraction : {zev::kToneLevelShare, zev::kForegroundShare, 1.0}) {
            ASSERT_EQ(zev::tailMean(noise, pixels, hist.data(), bg, fraction),
                      referenceTailMean(noise, pixels, hist, bg, fraction));
        }
    }
}

} // namespace
