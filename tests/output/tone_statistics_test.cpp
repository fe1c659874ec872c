/*
 * Checks tone arithmetic on hand-made histograms whose results can be worked out on paper: a mean,
 * a noise count, the mean of one end of the histogram and the tone interval of a foreground. The
 * functions are called directly, with no page or job behind them. SCOPED_TRACE identifies the
 * failing row of a table.
 */
#include "output/tone_statistics.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

using Histogram = std::array<uint32_t, zev::kToneLevels>;

// A histogram from (level, count) pairs.
Histogram histogramOf(std::initializer_list<std::pair<int, uint32_t>> levels) {
    // Levels not listed stay at zero; a level listed twice keeps the later count, since the loop
    // assigns and does not add.
    Histogram hist{};
    for (const auto& [level, count] : levels) {
        hist[level] = count;
    }
    return hist;
}

// In the first row (40 x 70 + 200 x 30) / 100 = 88. A count of zero gives 0 even though the
// histogram holds samples.
TEST(HistogramMean, IsTheTruncatedMeanLimitedTo255) {
    struct Case {
        Histogram hist;
        uint32_t count;
        uint8_t mean;
    };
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

// Counts are summed from the smallest up while the sum stays within n / 5. With 10, 15 and 75 of
// 100 pixels, 10 fits within 20 but 10 + 15 = 25 does not, so the noise is 10.
TEST(NoiseLevel, IsTheLargestCountOfTheLeastFilledFifth) {
    struct Case {
        const char* what;
        Histogram hist;
        uint32_t n;
        uint32_t noise;
    };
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
        // Ranking the counts must not reorder the caller's histogram, whose index is the level.
        const Histogram before = c.hist;
        EXPECT_EQ(zev::noiseLevel(c.hist.data(), c.n), c.noise);
        EXPECT_EQ(c.hist, before);
    }
}

// The target is fraction x n. With 10 pixels at 50, 30 at 60 and a target of 30, the walk collects
// 10, then 40, and the mean is (500 + 1800) / 40 = 57.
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
    // With noise 1, level 0 is ignored and the range is 100 to 200; background 140 is nearer to
    // 100, so the walk starts at 200. With noise 0 the range begins at 0, the end farther from
    // 140, and the upward walk gives 5000 / 51 = 98.
    const Histogram threeLevels = histogramOf({{0, 1}, {100, 50}, {200, 49}});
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

// For f 20 and bg 255 the distance is 235, so the bound stays between 20 + 58 = 78 and 20 + 176 =
// 196. A darker foreground gets the tones from 0 to the bound, a lighter one those from the bound
// to 255.
TEST(ToneInterval, BoundLiesBetweenAQuarterAndThreeQuartersTowardsTheBackground) {
    struct Case {
        int32_t f;
        int32_t bg;
        int32_t m;
        uint8_t low;
        uint8_t high;
    };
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
