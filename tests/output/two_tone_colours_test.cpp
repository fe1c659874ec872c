/*
 * Checks the colour measurements of page regions: first the region fields that analyseTwoToneAreas
 * fills in, then the colours that ZEV_IF_OutData reports from them. Tests paint samples on a small
 * page held by a PlantedTable, plant regions with known masks over them, and compare the outcome
 * with values worked out by hand or summed while painting. Paint and region positions are in
 * half-resolution pixels, so the 64 x 256 page is 32 x 128 of them. Other tests refuse a chosen
 * memory request to check the error code and that the blocks obtained are released, and one
 * compares addMaskedSamples with a plain pixel-by-pixel count.
 */
#include "output/two_tone_colours.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "classify/planted_table.h"
#include "core/region.h"
#include "support/masked_samples.h"
#include "zev_if.h"

namespace {

using zevtest::Rgb;

constexpr zev::RgbColour kWhiteRgb = {255, 255, 255};

// A white page of 64 x 256 lines: half-resolution rows 0 ... 127.
class TwoToneColours : public ::testing::Test {
protected:
    // A region of the given final kind whose mask is its whole box.
    zev::Region& plantArea(uint8_t kind, int32_t left, int32_t top, int32_t width, int32_t height,
                           int32_t parent = zev::kNoParent) {
        const int32_t i = table.plantSolid(zev::kSubkindCandidate, left, top, width, height, parent);
        zev::Region& region = table.region(i);
        region.kind = kind;
        region.bgColour = kWhiteRgb;
        return region;
    }
    zev::PageJob* job() { return table.job; }

    zevtest::PlantedTable table{64, 256};
};

// Compares field by field, since C++ gives a plain struct no equality operator unless one is
// declared.
bool sameTone(const zev::ToneInterval& a, const zev::ToneInterval& b) {
    return a.toneLow == b.toneLow && a.toneHigh == b.toneHigh && a.toneChannel == b.toneChannel;
}

// Each case paints a 10 x 10 area in up to two colours. With 70 % at 40 and 30 % at 200 the mean
// is (7 x 40 + 3 x 200) / 10 = 88, yet the foreground is the darker 40. With only 40 % at 20 and
// the rest at 100, the foreground equals the mean, (4 x 20 + 6 x 100) / 10 = 68. The interval
// starts at 0 for strokes on white and ends at 255 for light strokes on the dark parent.
TEST(TwoToneStrokes, ForegroundColourAndToneInterval) {
    struct Case {
        const char* what;
        Rgb upper; // the first upperRows of ten rows
        int32_t upperRows;
        Rgb lower;         // the remaining rows
        bool onDarkParent; // a parent of mean 30, 30, 30 instead of white paper
        zev::RgbColour mean;
        zev::RgbColour fg;
        // The third number is the channel: 0 blue, 1 green, 2 red. It is the one farthest from the
        // background, and a tie goes to the lower number. Against white, {20, 100, 100} differs by
        // 235, 155 and 155 and gives red, 2; {20, 20, 100} ties red with green and gives 1; grey
        // ties all three and gives 0.
        zev::ToneInterval tone;
    };
    const Case cases[] = {
        {"uniform dark strokes on white",
         {20, 20, 20},
         10,
         {},
         false,
         {20, 20, 20},
         {20, 20, 20},
         {0, 78, 0}},
        {"a darker 70 % and a lighter 30 %",
         {40, 40, 40},
         7,
         {200, 200, 200},
         false,
         {88, 88, 88},
         {40, 40, 40},
         {0, 116, 0}},
        {"light strokes on a dark parent",
         {230, 230, 230},
         10,
         {},
         true,
         {230, 230, 230},
         {230, 230, 230},
         {180, 255, 0}},
        {"the tone level takes a smaller share of the pixels than the colour",
         {20, 20, 20},
         4,
         {100, 100, 100},
         false,
         {68, 68, 68},
         {68, 68, 68},
         {0, 96, 0}},
        {"red differs most", {20, 100, 100}, 10, {}, false, {20, 100, 100}, {20, 100, 100}, {0, 78, 2}},
        {"red and green tie above blue",
         {20, 20, 100},
         10,
         {},
         false,
         {20, 20, 100},
         {20, 20, 100},
         {0, 78, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zevtest::PlantedTable planted(64, 256);
        planted.paint(4, 4, 10, c.upperRows, c.upper);
        // With upperRows at 10 this paints zero rows, which is why the one-colour cases can leave
        // their lower colour empty.
        planted.paint(4, 4 + c.upperRows, 10, 10 - c.upperRows, c.lower);
        int32_t parent = zev::kNoParent;
        if (c.onDarkParent) {
            // The parent's 32 x 32 box encloses the area planted at 4, 4, and its mean is set by
            // hand because no earlier stage has run to measure it.
            parent = planted.plantSolid(zev::kSubkindBackground, 0, 0, 32, 32);
            planted.region(parent).meanColour = {30, 30, 30};
        }
        zev::Region& region =
            planted.region(planted.plantSolid(zev::kSubkindCandidate, 4, 4, 10, 10, parent));
        region.kind = zev::kKindTwoTone;
        region.bgColour = c.onDarkParent ? zev::RgbColour{30, 30, 30} : kWhiteRgb;
        // A pixel count left over from before classification is not what
        // the analysis divides by.
        region.pixelCount = 1;
        ASSERT_EQ(zev::analyseTwoToneAreas(planted.job), ZEV_IF_OK);
        EXPECT_TRUE(zevtest::sameColour(region.meanColour, c.mean));
        EXPECT_TRUE(zevtest::sameColour(region.fgColour, c.fg));
        EXPECT_TRUE(sameTone(region.fgTone, c.tone))
            << int{region.fgTone.toneLow} << " " << int{region.fgTone.toneHigh} << " "
            << int{region.fgTone.toneChannel};
    }
}

TEST_F(TwoToneColours, RegionWithoutMaskPixelsGetsTheEmptyMeasures) {
    // Dark samples lie under the box although no mask pixel selects them, so a measurement that
    // used the box instead of the mask would give 20 rather than 0.
    table.paint(0, 0, 32, 32, {20, 20, 20});
    const int32_t i = table.plantEmpty(zev::kSubkindCandidate, 2, 2, 12, 12);
    zev::Region& region = table.region(i);
    region.kind = zev::kKindTwoTone;
    // Non-zero leftovers show that the zeros expected below are really written, not merely still
    // there from initialisation.
    region.fgColour = region.meanColour = {7, 7, 7};
    ASSERT_EQ(zev::analyseTwoToneAreas(job()), ZEV_IF_OK);
    EXPECT_TRUE(zevtest::sameColour(region.meanColour, {0, 0, 0}));
    EXPECT_TRUE(zevtest::sameColour(region.fgColour, {0, 0, 0}));
    EXPECT_TRUE(sameTone(region.fgTone, {0, 63, 0}));
}

TEST_F(TwoToneColours, RegionAcrossAStripSeamIsCountedOnce) {
    // Rows 70 ... 79 at one level, rows 80 ... 99 at another, each counted once.
    table.paint(5, 70, 10, 10, {40, 40, 40});
    table.paint(5, 80, 10, 20, {200, 200, 200});
    // The two levels have unequal pixel counts, so a repeated band moves the mean: counting rows
    // 80 ... 89 twice would give (4000 + 60000) / 400 = 160 instead of 146.
    zev::Region& region = plantArea(zev::kKindTwoTone, 5, 70, 10, 30);
    ASSERT_EQ(zev::analyseTwoToneAreas(job()), ZEV_IF_OK);
    // (100 x 40 + 200 x 200) / 300, truncated.
    EXPECT_TRUE(zevtest::sameColour(region.meanColour, {146, 146, 146}));
}

TEST_F(TwoToneColours, RefusedBufferChangesNoRegionAndReleasesEverything) {
    // The one request: the histograms.
    table.paint(0, 0, 32, 128, {20, 20, 20});
    plantArea(zev::kKindTwoTone, 2, 2, 8, 8);
    plantArea(zev::kKindFlatTone, 2, 90, 8, 8);
    for (int32_t i = 0; i < job()->regionCount; ++i) {
        zev::Region& region = table.region(i);
        // The marker 7 differs from what any measurement of these areas would give, so a region
        // written before the failure shows up below.
        region.meanColour = region.fgColour = {7, 7, 7};
        region.fgTone = {7, 7, 7};
    }
    // Taken after planting, so the blocks of the page and its regions are part of the baseline.
    const size_t liveBefore = table.host.liveBlocks();
    // The host counts requests from its start, so the count so far plus one names the very next
    // request.
    table.host.refuseRequest(table.host.requests() + 1);
    EXPECT_EQ(zev::analyseTwoToneAreas(job()), ZEV_IF_ERR_STAGE_MEMORY);
    EXPECT_EQ(table.host.liveBlocks(), liveBefore);
    for (int32_t i = 0; i < job()->regionCount; ++i) {
        const zev::Region& region = table.region(i);
        EXPECT_TRUE(zevtest::sameColour(region.meanColour, {7, 7, 7}));
        EXPECT_TRUE(zevtest::sameColour(region.fgColour, {7, 7, 7}));
        EXPECT_TRUE(sameTone(region.fgTone, {7, 7, 7}));
    }
    table.host.refuseNothing();
}

// The level histograms of random mask rows against the samples read pixel by
// pixel, entered twice so that the record must add to what it holds.
TEST(TwoToneHistograms, RandomMasksCountEverySelectedSample) {
    constexpr int32_t kCases = 300;
    // The fixed seed replays the same sequence of cases on each run, so the case number in a
    // failure message can be found again.
    std::mt19937 random(4049);
    for (int32_t n = 0; n < kCases; ++n) {
        const zevtest::MaskedSamples c(random);
        SCOPED_TRACE(testing::Message() << "case " << n << ": width " << c.rows.width << ", rows "
                                        << c.rows.rows << ", element bytes " << c.strip.elementBytes);
        zev::TwoToneHistograms want{};
        c.forEachSelected([&](int32_t, int32_t, uint8_t blue, uint8_t green, uint8_t red) {
            // Each selected sample weighs two because the same rows are entered twice below. A
            // record that overwrote its counts instead of adding would end at half of this.
            want.blue[blue] += 2;
            want.green[green] += 2;
            want.red[red] += 2;
            want.pixelCount += 2;
        });
        zev::TwoToneHistograms got{};
        zev::addMaskedSamples(&c.strip, &got, &c.rows, c.x0, c.y0);
        zev::addMaskedSamples(&c.strip, &got, &c.rows, c.x0, c.y0);
        // Copying the counters into vectors makes the assertion compare their contents; two bare
        // arrays would be compared by address.
        const auto levels = [](const uint32_t* h) { return std::vector<uint32_t>(h, h + zev::kToneLevels); };
        ASSERT_EQ(levels(got.blue), levels(want.blue));
        ASSERT_EQ(levels(got.green), levels(want.green));
        ASSERT_EQ(levels(got.red), levels(want.red));
        ASSERT_EQ(got.pixelCount, want.pixelCount);
    }
}

// The result reports measured colours for every kind.
class MeasuredResultColours : public TwoToneColours {
protected:
    // Puts the job in the analysed phase by hand, as the planted regions replace a real analysis
    // run, and then asks for the result. Each call sets the phase again, so a test of what a
    // failed call leaves behind must call ZEV_IF_OutData directly.
    int32_t outData() {
        job()->phase = zev::JobPhase::kAnalysed;
        return ZEV_IF_OutData(&result, &table.handle);
    }
    ZEV_IF_Result result{};
};

TEST_F(MeasuredResultColours, FlatToneAreaReportsTheColourOfItsBox) {
    table.paint(3, 3, 20, 12, {30, 120, 200});
    plantArea(zev::kKindFlatTone, 3, 3, 20, 12);
    ASSERT_EQ(outData(), ZEV_IF_OK);
    ASSERT_EQ(result.count2, 1);
    // The reported colour is ordered red, green, blue, unlike the tone channel numbers, which
    // begin with blue.
    EXPECT_NEAR(result.areas2[0].colour[0], 30, 1);
    EXPECT_NEAR(result.areas2[0].colour[1], 120, 1);
    EXPECT_NEAR(result.areas2[0].colour[2], 200, 1);
}

TEST_F(MeasuredResultColours, ContinuousToneAreaReportsItsMeanColour) {
    // A smooth picture: every sample a different colour.
    uint64_t sums[3] = {};
    for (int32_t y = 0; y < 16; ++y) {
        for (int32_t x = 0; x < 16; ++x) {
            // No cast wraps: red ends at 123, green falls to 120 and blue ends at 145.
            const Rgb colour{static_cast<uint8_t>(8 * x + 3), static_cast<uint8_t>(255 - 9 * y),
                             static_cast<uint8_t>(100 + x + 2 * y)};
            table.paint(10 + x, 20 + y, 1, 1, colour);
            sums[0] += colour.red;
            sums[1] += colour.green;
            sums[2] += colour.blue;
        }
    }
    plantArea(zev::kKindContinuousTone, 10, 20, 16, 16);
    // An empty mask has no colour to measure.
    const int32_t empty = table.plantEmpty(zev::kSubkindCandidate, 0, 0, 4, 4);
    table.region(empty).kind = zev::kKindContinuousTone;
    // The leftover colour must be replaced by zeros, and the area with the empty mask is still
    // reported, as the count of 2 shows.
    table.region(empty).fgColour = {7, 7, 7};
    ASSERT_EQ(outData(), ZEV_IF_OK);
    ASSERT_EQ(result.count1, 2);
    for (int c = 0; c < 3; ++c) {
        // The 16 x 16 area has 256 samples and the division truncates: green averages 187.5 and is
        // expected as 187.
        EXPECT_EQ(result.areas1[0].colour[c], static_cast<int32_t>(sums[c] / 256));
        EXPECT_EQ(result.areas1[1].colour[c], 0);
    }
}

// The mean colours of continuous- and flat-tone areas take only the samples
// under the mask: the clear pixels between the strokes are far lighter.
TEST_F(MeasuredResultColours, MeanColoursCountOnlyMaskedSamples) {
    // The mask selects 7 + 4 + 5 = 16 of the 30 pixels in the box.
    const std::vector<std::string> strokes = {"##..#.####", ".#.##...#.", "#....###.#"};
    struct Area {
        uint8_t kind;
        int32_t top;
        int32_t index = 0;
        uint64_t sums[3] = {};
        uint32_t pixels = 0;
    };
    Area areas[] = {{zev::kKindContinuousTone, 0}, {zev::kKindFlatTone, 10}};
    for (Area& area : areas) {
        // The whole box is made white first and only the stroke pixels are then repainted. For
        // blue the strokes sum to 4 x 3 + 5 x 6 = 42, a mean of 2, whereas the full box would
        // average (42 + 14 x 255) / 30 = 120.
        table.paint(0, area.top, 10, 3, {255, 255, 255});
        for (int32_t y = 0; y < 3; ++y) {
            for (int32_t x = 0; x < 10; ++x) {
                if (strokes[static_cast<size_t>(y)][static_cast<size_t>(x)] == '#') {
                    const Rgb colour{static_cast<uint8_t>(10 * x + y + area.top),
                                     static_cast<uint8_t>(90 - 7 * x), static_cast<uint8_t>(3 * y)};
                    table.paint(x, area.top + y, 1, 1, colour);
                    area.sums[0] += colour.red;
                    area.sums[1] += colour.green;
                    area.sums[2] += colour.blue;
                    ++area.pixels;
                }
            }
        }
        area.index = table.plant(zev::kSubkindCandidate, 0, area.top, strokes);
        table.region(area.index).kind = area.kind;
    }
    ASSERT_EQ(zev::analyseTwoToneAreas(job()), ZEV_IF_OK);
    for (const Area& area : areas) {
        SCOPED_TRACE(static_cast<int>(area.kind));
        const zev::Region& region = table.region(area.index);
        // The measured mean is read from a different field for each kind: the foreground colour
        // for continuous tone, the mean colour for flat tone.
        const zev::RgbColour got =
            area.kind == zev::kKindContinuousTone ? region.fgColour : region.meanColour;
        EXPECT_EQ(got.red, area.sums[0] / area.pixels);
        EXPECT_EQ(got.green, area.sums[1] / area.pixels);
        EXPECT_EQ(got.blue, area.sums[2] / area.pixels);
    }
}

// Strokes at 20 differ from the white background by 235 and are reported; those at 200 differ by
// only 55 and are left out, so one area of the two remains.
TEST_F(MeasuredResultColours, TwoToneAreasAreReportedWhenTheirStrokesStandOut) {
    table.paint(2, 2, 10, 10, {20, 20, 20});
    table.paint(2, 40, 10, 10, {200, 200, 200});
    plantArea(zev::kKindTwoTone, 2, 2, 10, 10);
    plantArea(zev::kKindTwoTone, 2, 40, 10, 10);
    ASSERT_EQ(outData(), ZEV_IF_OK);
    ASSERT_EQ(result.count12, 1);
    const ZEV_IF_Area& area = result.areas12[0];
    EXPECT_EQ(area.top, 4);
    EXPECT_EQ(area.colour[0], 20);
    EXPECT_EQ(area.colour[2], 20);
    EXPECT_EQ(area.colour[3], 255);
    EXPECT_EQ(area.toneLow, 0);
    EXPECT_EQ(area.toneHigh, 78);
    EXPECT_EQ(area.toneChannel, 0);
}

TEST_F(MeasuredResultColours, RefusedColourPassReleasesWhatTheCallObtained) {
    plantArea(zev::kKindTwoTone, 2, 2, 10, 10);
    plantArea(zev::kKindFlatTone, 3, 30, 20, 12);
    // Requests of the call: the two-tone array, then the colour pass's
    // histograms.
    const size_t liveBefore = table.host.liveBlocks();
    // The second request is refused so that the first has already succeeded and its block must be
    // given back on the way out.
    table.host.refuseRequest(table.host.requests() + 2);
    EXPECT_EQ(outData(), ZEV_IF_ERR_STAGE_MEMORY);
    EXPECT_EQ(table.host.liveBlocks(), liveBefore);
    table.host.refuseNothing();
    // Called directly, because outData() would put the job back in the analysed phase. After the
    // failure the job no longer accepts a request for the result.
    EXPECT_EQ(ZEV_IF_OutData(&result, &table.handle), ZEV_IF_ERR_ARGUMENT);
    table.close();
}

} // namespace
