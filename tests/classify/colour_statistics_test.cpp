/*
 * Checks the pixel counts, coverage, mean colours and tone histograms that are measured for
 * planted regions. Most tests paint a page, plant masks over it, run zev::measureRegionColours on
 * the job and read the results from the region table; the counting tests call zev::countMaskPixels
 * alone. Expected values come from small hand-made scenes, from counting bits while planting, or
 * from measuring each region by itself with measureRegionStrips. The last test refuses each memory
 * request in turn and checks that nothing is left behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "classify/colour_statistics.h"
#include "classify/planted_table.h"

namespace {

using zev::kSubkindBackground;
using zev::kSubkindCandidate;
using zevtest::PlantedTable;
using zevtest::rgb;
using zevtest::sameColour;

// Every mask row of a region is added with exactly one strip, also when
// its box straddles a strip boundary.
TEST(ColourStatistics, BoxAcrossStripBoundaryCountsEveryRowOnce) {
    PlantedTable t(400, 400);
    t.paint(10, 70, 4, 10, {30, 0, 0});
    t.paint(10, 80, 4, 20, {60, 0, 0});
    // The mean shows a row read twice or missed. The sum per column is 10 x 30 + 20 x 60 = 1500,
    // over 30 rows 50; with the divisor unchanged, an extra row of 60 would give 52 and a missing
    // one 48.
    const int32_t area = t.plantSolid(kSubkindBackground, 10, 70, 4, 30);
    const int32_t candidate = t.plantSolid(kSubkindCandidate, 20, 70, 4, 30);
    t.paint(20, 70, 4, 30, {255, 255, 255});

    ASSERT_EQ(zev::measureRegionColours(t.job), ZEV_IF_OK);
    EXPECT_EQ(t.region(area).pixelCount, 120u);
    EXPECT_TRUE(sameColour(t.region(area).meanColour, rgb(50, 0, 0))); // (10 x 30 + 20 x 60) / 30
    const zev::ToneHistogram& luma = t.job->lumaHistograms[t.region(candidate).lumaHistogram];
    EXPECT_EQ(luma.count, 120u);
    // White falls into bin 127, and since that bin holds the whole count of 4 x 30 pixels, no
    // other bin was touched.
    EXPECT_EQ(luma.bins[127], 120u);
}

// Coverage follows three rules. A box smaller than 16 x 16 = 256 pixels counts whole, so 10 x 20
// gives 200 for a single bit. A larger candidate counts 256 for each 16 x 16 tile with a bit in
// it, and a larger background area counts just its set pixels.
TEST(ColourStatistics, PixelCountAndCoverage) {
    struct Case {
        const char* what;
        uint8_t subkind;
        int32_t width, height;
        std::vector<std::pair<int32_t, int32_t>> bits;
        uint32_t pixelCount, coverage;
    };
    // Full columns at the first bit of the first, second and third mask byte. Two bytes make the
    // width of a tile, so column 8 shares a tile with column 0, while column 16 opens the next
    // one.
    std::vector<std::pair<int32_t, int32_t>> column0, column8, column16;
    for (int32_t y = 0; y < 16; ++y) {
        column0.push_back({0, y});
        column8.push_back({8, y});
        column16.push_back({16, y});
    }
    const Case cases[] = {
        {"box below one tile's area counts the box", kSubkindCandidate, 10, 20, {{3, 3}}, 1, 200},
        {"one bit occupies its tile", kSubkindCandidate, 16, 16, {{15, 15}}, 1, 256},
        {"an odd last byte is a tile of its own", kSubkindCandidate, 17, 16, column16, 16, 256},
        {"leftmost column of the first byte", kSubkindCandidate, 16, 16, column0, 16, 256},
        {"leftmost column of a paired byte", kSubkindCandidate, 24, 16, column8, 16, 256},
        {"a 17th row opens a second tile row", kSubkindCandidate, 16, 17, {{0, 0}, {0, 16}}, 2, 512},
        {"bits in two column tiles", kSubkindCandidate, 32, 16, {{0, 0}, {16, 0}}, 2, 512},
        {"a background area's coverage is its pixel count",
         kSubkindBackground,
         32,
         32,
         {{0, 0}, {31, 31}},
         2,
         2},
        {"a small background box still counts the box", kSubkindBackground, 5, 5, {{0, 0}}, 1, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlantedTable t(400, 400);
        // The bits of a case are relative to the box, which sits at the origin.
        const int32_t i = t.plantEmpty(c.subkind, 0, 0, c.width, c.height);
        for (const auto& [x, y] : c.bits) {
            t.setBit(i, x, y);
        }
        ASSERT_EQ(zev::countMaskPixels(t.job), ZEV_IF_OK);
        EXPECT_EQ(t.region(i).pixelCount, c.pixelCount);
        EXPECT_EQ(t.region(i).coverage, c.coverage);
    }
}

// Pixel counts of random masks against counting bit by bit: sizes on both
// sides of whole words, densities from clear to full.
TEST(ColourStatistics, PixelCountsOfRandomMasks) {
    constexpr int32_t kCases = 100;
    std::mt19937 random(31);
    for (int32_t n = 0; n < kCases; ++n) {
        const auto width = static_cast<int32_t>(1 + random() % 200);
        const auto height = static_cast<int32_t>(1 + random() % 20);
        // Ranges from 0 to 100. The draw below is at most 99, so 0 leaves the mask clear and 100
        // fills it.
        const uint32_t density = random() % 101;
        SCOPED_TRACE(testing::Message() << width << " x " << height << ", density " << density);
        PlantedTable t(400, 400);
        const int32_t i = t.plantEmpty(kSubkindCandidate, 0, 0, width, height);
        uint32_t want = 0;
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                if (random() % 100 < density) {
                    t.setBit(i, x, y);
                    ++want;
                }
            }
        }
        ASSERT_EQ(zev::countMaskPixels(t.job), ZEV_IF_OK);
        EXPECT_EQ(t.region(i).pixelCount, want);
    }
}

// The stage reads the band strip by strip for all regions at once; region
// by region it must come to the same: boxes that start in later strips than
// others, span several, leave strips that no region meets, or overlap.
TEST(ColourStatistics, StripByStripMatchesRegionByRegion) {
    constexpr int32_t kLayouts = 6;
    constexpr int32_t kRegions = 12;
    constexpr int32_t kHalfWidth = 60;
    constexpr int32_t kHalfHeight = 600;
    std::mt19937 random(17);
    const auto next = [&random](uint32_t range) { return static_cast<int32_t>(random() % range); };
    for (int32_t n = 0; n < kLayouts; ++n) {
        SCOPED_TRACE(n);
        // The page is given in full resolution, while painting and planting use half of it, 60 x
        // 600.
        PlantedTable t(2 * kHalfWidth, 2 * kHalfHeight);
        for (int32_t y = 0; y < kHalfHeight; y += 4) {
            for (int32_t x = 0; x < kHalfWidth; x += 4) {
                // Each 4 x 4 block gets its own random colour, so reading a wrong row or column is
                // likely to change the sums.
                const auto level = [&next] { return static_cast<uint8_t>(next(256)); };
                t.paint(x, y, 4, 4, {level(), level(), level()});
            }
        }
        for (int32_t r = 0; r < kRegions; ++r) {
            const int32_t top = next(kHalfHeight);
            // Height and width are at least 1 and are cut to the room left below and to the right
            // of the corner, so no box leaves the page.
            const int32_t height = 1 + next(static_cast<uint32_t>(std::min(kHalfHeight - top, 250)));
            const int32_t left = next(kHalfWidth);
            const int32_t width = 1 + next(static_cast<uint32_t>(kHalfWidth - left));
            const int32_t i =
                t.plantEmpty(next(2) == 0 ? kSubkindCandidate : kSubkindBackground, left, top, width, height);
            for (int32_t y = 0; y < height; ++y) {
                for (int32_t x = 0; x < width; ++x) {
                    if (next(4) != 0) {
                        t.setBit(i, x, y);
                    }
                }
            }
        }
        ASSERT_EQ(zev::measureRegionColours(t.job), ZEV_IF_OK);
        for (int32_t i = 0; i < t.job->regionCount; ++i) {
            SCOPED_TRACE(i);
            const zev::Region& region = t.region(i);
            zev::ColourSums sums{};
            zev::CandidateTones tones;
            zev::clearCandidateTones(&tones);
            // Measures one region alone into fresh sums and tones, which are then compared with
            // what the joint pass stored in the table.
            ASSERT_EQ(zev::measureRegionStrips(t.job, region, &sums, &tones), ZEV_IF_OK);
            if (region.subkind == kSubkindCandidate) {
                const zev::ToneHistogram& luma = t.job->lumaHistograms[region.lumaHistogram];
                EXPECT_EQ(std::vector<uint32_t>(luma.bins, luma.bins + zev::kToneBins),
                          std::vector<uint32_t>(tones.luma.bins, tones.luma.bins + zev::kToneBins));
                // The spreads are worked out on a copy, so the values the stage left in the table
                // are still there to compare with.
                zev::Region spreads = region;
                zev::measureColourSpreads(&spreads, tones);
                EXPECT_EQ(region.crSpread, spreads.crSpread);
                EXPECT_EQ(region.cbSpread, spreads.cbSpread);
            } else {
                const uint32_t count = region.pixelCount;
                // Guards the divisions below, since a tiny random mask could come out without a
                // set bit.
                ASSERT_GT(count, 0u);
                // Integer division drops the fraction, and the stage has to truncate in the same
                // way.
                EXPECT_TRUE(sameColour(region.meanColour, rgb(static_cast<uint8_t>(sums.red / count),
                                                              static_cast<uint8_t>(sums.green / count),
                                                              static_cast<uint8_t>(sums.blue / count))));
            }
        }
    }
}

TEST(ColourStatistics, MeansOfBackgroundAreas) {
    PlantedTable t(400, 400);
    t.paint(0, 0, 6, 6, {30, 20, 10});
    const int32_t uniform = t.plantSolid(kSubkindBackground, 0, 0, 6, 6);
    t.paint(20, 0, 1, 1, {3, 3, 3});
    t.paint(21, 0, 1, 1, {4, 4, 4});
    // The samples 3 and 4 have the mean 3.5, which must come out as 3 and not be rounded to 4.
    const int32_t truncated = t.plantSolid(kSubkindBackground, 20, 0, 2, 1);
    // Only the samples under the mask count, not the whole box.
    t.paint(30, 0, 2, 1, {90, 90, 90});
    const int32_t partial = t.plant(kSubkindBackground, 30, 0, {"#.", ".."});
    const int32_t empty = t.plantEmpty(kSubkindBackground, 40, 0, 3, 3);
    // Planted so that an untouched mean would show. With no pixel under the mask there is nothing
    // to divide by, and the result must be black.
    t.region(empty).meanColour = rgb(9, 9, 9);

    ASSERT_EQ(zev::measureRegionColours(t.job), ZEV_IF_OK);
    EXPECT_TRUE(sameColour(t.region(uniform).meanColour, rgb(30, 20, 10)));
    EXPECT_TRUE(sameColour(t.region(truncated).meanColour, rgb(3, 3, 3)));
    EXPECT_TRUE(sameColour(t.region(partial).meanColour, rgb(90, 90, 90)));
    EXPECT_TRUE(sameColour(t.region(empty).meanColour, rgb(0, 0, 0)));
}

// The paper's mean comes from the same call, so it has to be ready before the candidate's
// background is filled in. Without a known parent, whether there is none or it is still pending,
// the background is white.
TEST(ColourStatistics, CandidateBackgroundIsItsParentsMean) {
    PlantedTable t(400, 400);
    t.paint(0, 0, 40, 40, {200, 180, 160});
    const int32_t paper = t.plantSolid(kSubkindBackground, 0, 0, 40, 40);
    const int32_t inside = t.plantSolid(kSubkindCandidate, 5, 5, 4, 4, paper);
    const int32_t topLevel = t.plantSolid(kSubkindCandidate, 50, 5, 4, 4, zev::kNoParent);
    const int32_t pending = t.plantSolid(kSubkindCandidate, 60, 5, 4, 4, zev::kParentPending);

    ASSERT_EQ(zev::measureRegionColours(t.job), ZEV_IF_OK);
    EXPECT_TRUE(sameColour(t.region(inside).bgColour, rgb(200, 180, 160)));
    EXPECT_TRUE(sameColour(t.region(topLevel).bgColour, rgb(255, 255, 255)));
    EXPECT_TRUE(sameColour(t.region(pending).bgColour, rgb(255, 255, 255)));
    // A candidate's own mean is left to the merges.
    EXPECT_TRUE(sameColour(t.region(inside).meanColour, rgb(0, 0, 0)));
}

// A 160-line page has a band of 96 half-resolution rows; the 16 rows below
// the page are white filler that a background area may cover. They are
// sampled like every other row, so the white area stays white.
TEST(ColourStatistics, FillerRowsBelowThePageAreSampled) {
    PlantedTable t(160, 160);
    ASSERT_EQ(t.job->bandRows, 192);
    // 8 x 96 = 768 pixels, of which the last 16 rows are filler. If those were counted but not
    // sampled, the mean would fall to 255 x 80 / 96, about 212.
    const int32_t area = t.plantSolid(kSubkindBackground, 0, 0, 8, 96);

    ASSERT_EQ(zev::measureRegionColours(t.job), ZEV_IF_OK);
    EXPECT_EQ(t.region(area).pixelCount, 768u);
    EXPECT_TRUE(sameColour(t.region(area).meanColour, rgb(255, 255, 255)));
}

TEST(ColourStatistics, FreeEntriesAreSkipped) {
    PlantedTable t(400, 400);
    const int32_t freed = t.plantSolid(kSubkindBackground, 0, 0, 4, 4);
    // The entry keeps its pointer to the freed mask during the call, so the stage must go by the
    // kind and not by whether a mask is there. The count of 77 is a marker that has to survive.
    zev::poolFree(t.job->pool, t.region(freed).mask);
    t.region(freed).kind = zev::kKindFree;
    t.region(freed).pixelCount = 77;
    const int32_t live = t.plantSolid(kSubkindBackground, 0, 0, 4, 4);

    ASSERT_EQ(zev::measureRegionColours(t.job), ZEV_IF_OK);
    EXPECT_EQ(t.region(freed).pixelCount, 77u);
    EXPECT_EQ(t.region(live).pixelCount, 16u);
    // Cleared before the table is torn down, so that no pointer to the freed mask is left in it.
    t.region(freed).mask = nullptr;
}

// Every request of the stage is refused in turn: each refusal ends the stage
// with 2 and leaves exactly the blocks held before it; success adds the
// candidates' luminance histograms, kept for the classification.
TEST(ColourStatistics, RefusalAtEveryRequest) {
    int64_t refusals = 0;
    // The loop ends at the first run that succeeds, when k lies beyond the last request. With 9
    // requests that is k = 10.
    for (int64_t k = 1;; ++k) {
        SCOPED_TRACE(k);
        PlantedTable t(400, 400);
        const int32_t paper = t.plantSolid(kSubkindBackground, 0, 0, 40, 100);
        const int32_t candidate = t.plantSolid(kSubkindCandidate, 5, 70, 20, 20, paper);
        // Taken after planting, so the masks are included and only what the stage itself holds can
        // make a difference.
        const size_t before = t.host.liveBlocks();
        t.host.refuseRequest(t.host.requests() + k);
        const int32_t status = zev::measureRegionColours(t.job);
        t.host.refuseNothing();
        EXPECT_EQ(t.region(candidate).kind, zev::kKindBuilt);
        if (status == ZEV_IF_OK) {
            // The one extra block holds the histograms. A refused run must have given it back as
            // well.
            EXPECT_EQ(t.host.liveBlocks(), before + 1);
            break;
        }
        EXPECT_EQ(t.host.liveBlocks(), before);
        EXPECT_EQ(status, ZEV_IF_ERR_STAGE_MEMORY);
        ++refusals;
    }
    // Luminance histograms, the working tones and sums, the order of the
    // regions, tile row, and per strip the candidate's two eroded masks.
    EXPECT_EQ(refusals, 5 + 2 * 2);
}

} // namespace
