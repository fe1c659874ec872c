/*
 * Tests how a candidate region's measures are gathered and how they decide its kind. Regions are
 * drawn as strings into a planted table; a child's hue spread, pixels, mask and luminance
 * histogram are merged into a working copy of its candidate. Edge density is then measured on
 * masks and evenness on histograms, and the kind decision is tried on measures written by hand.
 * Pixel counts, coverage and bins are often set apart from the drawn masks, so each expected value
 * follows from the numbers in its case.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "classify/candidate_measures.h"
#include "classify/kind_decision.h"
#include "classify/planted_table.h"

namespace {

using zev::kSubkindBackground;
using zev::kSubkindCandidate;
using zevtest::PlantedTable;
using zevtest::rgb;
using zevtest::sameColour;

// Tests write only the bins they need afterwards; the scale, the count and the other bins keep
// their cleared values.
zev::ToneHistogram emptyHistogram() {
    zev::ToneHistogram h;
    zev::clearToneHistogram(&h);
    return h;
}

TEST(CandidateMeasures, ChildSpreadCountsHueDifferences) {
    // The child's spread is 100 in each colour difference where its mean is ten or more levels
    // from the candidate's, else 0. The merged spread is the mean weighted by pixels: 3 pixels at
    // 0 and 1 at 100 give 25, and 1 at 40 with 1 at 0 gives 20. With no pixels at all the result
    // is 0, not a division by zero.
    struct Case {
        const char* what;
        zev::RgbColour own, child;
        uint32_t ownPixels, childPixels, ownSpread;
        uint32_t childCr, childCb, mergedCr, mergedCb;
    };
    // Red difference of (231, 200, 200) is 143, blue difference 122; of
    // black both are 128.
    const Case cases[] = {
        {"hue apart in red difference only", rgb(0, 0, 0), rgb(231, 200, 200), 3, 1, 0, 100, 0, 25, 0},
        {"same hue", rgb(50, 50, 50), rgb(200, 200, 200), 1, 1, 40, 0, 0, 20, 20},
        {"weights by pixel count", rgb(0, 0, 0), rgb(0, 0, 255), 1, 3, 0, 100, 100, 75, 75},
        {"nine levels apart is the same hue", rgb(128, 128, 128), rgb(146, 128, 128), 1, 1, 0, 0, 0, 0, 0},
        {"ten levels apart is not", rgb(128, 128, 128), rgb(148, 128, 128), 1, 1, 0, 100, 0, 50, 0},
        {"no pixels on either side", rgb(0, 0, 0), rgb(0, 0, 255), 0, 0, 0, 100, 100, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zev::Region working;
        zev::Region child;
        zev::initRegion(&working, zev::kKindBuilt, kSubkindCandidate);
        zev::initRegion(&child, zev::kKindBuilt, kSubkindBackground);
        working.meanColour = c.own;
        working.pixelCount = c.ownPixels;
        working.crSpread = working.cbSpread = c.ownSpread;
        child.meanColour = c.child;
        child.pixelCount = c.childPixels;
        zev::mergeChildSpread(&working, &child);
        EXPECT_EQ(child.crSpread, c.childCr);
        EXPECT_EQ(child.cbSpread, c.childCb);
        EXPECT_EQ(working.crSpread, c.mergedCr);
        EXPECT_EQ(working.cbSpread, c.mergedCb);
    }
}

TEST(CandidateMeasures, ChildStatisticsJoinTheWorkingCopy) {
    PlantedTable t(400, 400);
    const int32_t r = t.plant(kSubkindCandidate, 10, 10, {"####", "#..#", "#..#", "####"});
    const int32_t c = t.plant(kSubkindBackground, 11, 11, {"##", "##"}, r);
    // The copy duplicates the mask pointer, not the mask, so merging into it changes the planted
    // candidate's mask while the table's other fields for it stay as they were.
    zev::Region working = t.region(r);
    // The weights come from these fields, not from the 12 pixels drawn: red becomes (3 * 100 + 1 *
    // 200) / 4 = 125 and green (3 * 0 + 1 * 40) / 4 = 10.
    working.pixelCount = 3;
    working.coverage = 16;
    working.meanColour = rgb(100, 0, 0);
    zev::ToneHistogram workingLuma = emptyHistogram();
    workingLuma.bins[5] = 3;
    t.region(c).pixelCount = 1;
    t.region(c).coverage = 4;
    t.region(c).meanColour = rgb(200, 40, 0);
    zev::ToneHistogram childLuma = emptyHistogram();
    childLuma.bins[5] = 2;
    childLuma.bins[9] = 1;

    ASSERT_EQ(zev::mergeChildStatistics(&working, &workingLuma, &t.region(c), childLuma), ZEV_IF_OK);
    EXPECT_TRUE(sameColour(working.meanColour, rgb(125, 10, 0)));
    EXPECT_EQ(working.pixelCount, 4u);
    EXPECT_EQ(working.coverage, 20u);
    EXPECT_EQ(workingLuma.bins[5], 5u);
    EXPECT_EQ(workingLuma.bins[9], 1u);
    // Merging adds up the bins but leaves the sample count alone.
    EXPECT_EQ(workingLuma.count, 0u);
    // The working copy's mask is the candidate's own buffer.
    EXPECT_EQ(t.maskRows(r), (std::vector<std::string>{"####", "####", "####", "####"}));
}

// A child sticking out of the candidate's box has its spread counted, and
// nothing else.
TEST(CandidateMeasures, ChildOutsideTheBoxMergesOnlyItsSpread) {
    PlantedTable t(400, 400);
    const int32_t r = t.plantSolid(kSubkindCandidate, 0, 0, 8, 8);
    // The child covers columns and rows 4 to 11, while the candidate ends at 7.
    const int32_t c = t.plantSolid(kSubkindBackground, 4, 4, 8, 8, r);
    zev::Region working = t.region(r);
    working.pixelCount = 64;
    working.coverage = 64;
    zev::ToneHistogram workingLuma = emptyHistogram();
    workingLuma.bins[3] = 64;
    t.region(c).pixelCount = 64;
    t.region(c).coverage = 64;
    t.region(c).meanColour = rgb(0, 0, 255);
    zev::ToneHistogram childLuma = emptyHistogram();
    childLuma.bins[9] = 64;
    const std::vector<std::string> maskBefore = t.maskRows(r);

    EXPECT_EQ(zev::mergeChildStatistics(&working, &workingLuma, &t.region(c), childLuma),
              ZEV_IF_ERR_NOT_INSIDE);
    EXPECT_EQ(t.region(c).cbSpread, 100u);
    // Equal weights of 64 pixels average 0 and 100 to 50, so the spread is merged even though the
    // call reports an error.
    EXPECT_EQ(working.cbSpread, 50u);
    EXPECT_EQ(working.pixelCount, 64u);
    EXPECT_EQ(working.coverage, 64u);
    EXPECT_TRUE(sameColour(working.meanColour, rgb(0, 0, 0)));
    EXPECT_EQ(workingLuma.bins[9], 0u);
    EXPECT_EQ(t.maskRows(r), maskBefore);
}

TEST(CandidateMeasures, LuminanceScaleOfMergedHistograms) {
    // The scale depends on the merged pixel count first and the fullest merged bin second. The
    // child adds one pixel, so 65534 becomes 65535 and even a bin of 70001 is left alone; 65535
    // becomes 65536 and the bin limit applies. Halving rounds down, which turns 7 into 3.
    struct Case {
        const char* what;
        uint32_t ownPixels, ownFullest, childFullest;
        uint16_t scale;
        uint32_t fullest, other;
    };
    const Case cases[] = {
        {"below 65,536 pixels the scale stays 1", 65534, 70000, 1, 1, 70001, 7},
        {"a fullest bin of 65,535 keeps scale 1", 65535, 65534, 1, 1, 65535, 7},
        {"a fullest bin of 65,536 halves every bin", 65535, 65535, 1, 2, 32768, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlantedTable t(400, 400);
        const int32_t r = t.plantSolid(kSubkindCandidate, 0, 0, 4, 4);
        const int32_t child = t.plantSolid(kSubkindBackground, 0, 0, 2, 2, r);
        zev::Region working = t.region(r);
        working.pixelCount = c.ownPixels;
        zev::ToneHistogram workingLuma = emptyHistogram();
        workingLuma.bins[20] = c.ownFullest;
        workingLuma.bins[21] = 7;
        t.region(child).pixelCount = 1;
        zev::ToneHistogram childLuma = emptyHistogram();
        childLuma.bins[20] = c.childFullest;
        ASSERT_EQ(zev::mergeChildStatistics(&working, &workingLuma, &t.region(child), childLuma), ZEV_IF_OK);
        EXPECT_EQ(workingLuma.scale, c.scale);
        EXPECT_EQ(workingLuma.bins[20], c.fullest);
        EXPECT_EQ(workingLuma.bins[21], c.other);
    }
}

TEST(CandidateMeasures, EdgeDensity) {
    // A pixel counts once if it differs from its left or upper neighbour, with everything outside
    // the box clear. The density is that count times 512 over the coverage, rounded down: 39 * 512
    // / 400 = 49 for the solid square. A coverage of 512 therefore yields the bare count, and a
    // coverage of 0 yields 0.
    struct Case {
        const char* what;
        std::vector<std::string> rows;
        uint32_t coverage;
        int32_t density;
    };
    const std::vector<std::string> solid20(20, std::string(20, '#'));
    const Case cases[] = {
        // The 20 pixels of the first row and the first of every other row.
        {"solid 20 x 20", solid20, 400, 49},
        {"clear pixels next to set ones count too", {"#.#"}, 512, 3},
        {"diagonal pair", {"#.", ".#"}, 512, 4},
        // The column past the last one is not part of the box.
        {"a set last column of an odd width", {"#########", "#########"}, 512, 10},
        {"no coverage", {"#"}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlantedTable t(400, 400);
        const int32_t i = t.plant(kSubkindCandidate, 0, 0, c.rows);
        const zev::Region& region = t.region(i);
        EXPECT_EQ(zev::edgeDensity(region.width, region.height, region.mask, c.coverage), c.density);
    }
}

// Random masks against the definition, pixel by pixel: widths on both sides
// of whole bytes and words, densities from clear to full.
TEST(CandidateMeasures, EdgeDensityOfRandomMasks) {
    constexpr int32_t kCases = 200;
    constexpr uint32_t kCoverage = 512;
    std::mt19937 random(8);
    for (int32_t n = 0; n < kCases; ++n) {
        const auto width = static_cast<int32_t>(1 + random() % 200);
        const auto height = static_cast<int32_t>(1 + random() % 12);
        // From 0 to 100 inclusive, so that wholly clear and wholly set masks can both occur.
        const uint32_t density = random() % 101;
        std::vector<std::string> rows(static_cast<size_t>(height),
                                      std::string(static_cast<size_t>(width), '.'));
        for (std::string& row : rows) {
            for (char& pixel : row) {
                pixel = random() % 100 < density ? '#' : '.';
            }
        }
        // Pixels left of and above the box read as clear. There is no check against the height
        // because the loop asks only for the current row and the one above.
        const auto set = [&rows, width](int32_t x, int32_t y) {
            return x >= 0 && x < width && y >= 0 && rows[y][x] == '#';
        };
        int32_t transitions = 0;
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                // The two comparisons are joined before counting, so a pixel that differs from
                // both neighbours still adds 1.
                transitions += set(x, y) != set(x - 1, y) || set(x, y) != set(x, y - 1) ? 1 : 0;
            }
        }
        SCOPED_TRACE(testing::Message() << width << " x " << height << ", density " << density);
        PlantedTable t(400, 400);
        const int32_t i = t.plant(kSubkindCandidate, 0, 0, rows);
        const zev::Region& region = t.region(i);
        EXPECT_EQ(zev::edgeDensity(region.width, region.height, region.mask, kCoverage), transitions);
    }
}

TEST(CandidateMeasures, LumaEvenness) {
    // Bins are taken in windows of five, and a window's evenness is its sum as a percentage of
    // five times its fullest bin: one tone gives 20, two equal bins 40, five equal bins 100. A
    // window qualifies only if its sum times the scale exceeds 4 % of the coverage, so 2 samples
    // of 1002 do not. The last window ends at bin 124, and 0 means that none qualified.
    struct Case {
        const char* what;
        std::vector<std::pair<int32_t, uint32_t>> bins;
        uint16_t scale;
        uint32_t coverage;
        int32_t evenness;
    };
    const Case cases[] = {
        {"one tone", {{64, 1000}}, 1, 1000, 20},
        {"one tone just above 4 % of the coverage", {{64, 1000}}, 1, 24999, 20},
        {"one tone at 4 % of the coverage", {{64, 1000}}, 1, 25000, 0},
        {"the scale counts towards the share", {{64, 1000}}, 2, 49999, 20},
        {"five equal bins", {{60, 10}, {61, 10}, {62, 10}, {63, 10}, {64, 10}}, 1, 50, 100},
        {"windows start at multiples of five", {{64, 10}, {65, 10}}, 1, 20, 20},
        {"the best qualifying window wins", {{0, 100}, {1, 100}, {10, 1000}}, 1, 1100, 40},
        {"an even window too small to qualify", {{0, 1}, {1, 1}, {10, 1000}}, 1, 1002, 20},
        {"the top three bins are never looked at", {{125, 10}, {126, 10}, {127, 10}}, 1, 30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zev::ToneHistogram h;
        zev::clearToneHistogram(&h);
        h.scale = c.scale;
        for (const auto& [bin, samples] : c.bins) {
            h.bins[bin] = samples;
        }
        EXPECT_EQ(zev::lumaEvenness(&h, c.coverage), c.evenness);
    }
}

TEST(KindDecision, EveryRowAndBoundary) {
    // Above an evenness of 70, two-tone needs a spread of at most 40, a fill of at most 80 and an
    // edge density above 20; otherwise the kind is continuous tone. At 70 or below, only the edge
    // density separates two-tone from flat tone. A largest segment above 3000 then turns two-tone
    // into flat tone, but leaves continuous tone as it is.
    struct Case {
        int32_t evenness, spread, fill, edge;
        uint32_t largestSegment;
        uint8_t kind;
    };
    const Case cases[] = {
        {71, 40, 80, 21, 0, zev::kKindTwoTone},          {71, 41, 0, 99, 0, zev::kKindContinuousTone},
        {71, 0, 81, 99, 0, zev::kKindContinuousTone},    {71, 0, 0, 20, 0, zev::kKindContinuousTone},
        {70, 41, 100, 99, 0, zev::kKindFlatTone},        {70, 0, 100, 20, 0, zev::kKindFlatTone},
        {70, 0, 100, 21, 0, zev::kKindTwoTone},          {70, 0, 100, 21, 3000, zev::kKindTwoTone},
        {70, 0, 100, 21, 3001, zev::kKindFlatTone},      {71, 40, 80, 21, 3001, zev::kKindFlatTone},
        {71, 41, 0, 99, 3001, zev::kKindContinuousTone}, {-5, 0, 0, 21, 0, zev::kKindTwoTone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.evenness << " " << c.spread << " " << c.fill << " " << c.edge
                                        << " " << c.largestSegment);
        // Filled by position, so the order here must follow the member order of CandidateMeasures;
        // four of the values share a type, and a swap among them would still compile.
        const zev::CandidateMeasures measures{c.evenness, c.spread, c.fill, c.edge, c.largestSegment};
        EXPECT_EQ(zev::decideKind(measures), c.kind);
    }
}

} // namespace
