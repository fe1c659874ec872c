// Region construction seen through the public interface: pages fed line by
// line, the region table inspected after the last line.
#include <gtest/gtest.h>

#include <vector>

#include "core/page_job.h"
#include "core/region.h"
#include "support/counting_host.h"
#include "support/page_feeder.h"
#include "zev_if.h"

namespace {

using zevtest::CountingHost;
using zevtest::Rgb;
using zevtest::TestPage;

constexpr Rgb kInk{20, 20, 30};

// Words of four glyphs, 12 x 20 pixels with 6 pixels between them.
void drawWord(TestPage& page, int32_t left, int32_t top) {
    // Glyph starts lie 18 pixels apart, so a word spans 3 * 18 + 12 = 66 columns: one at left 80
    // covers 80 to 145. The gaps stay blank, so a word reaches the page as four separate
    // rectangles.
    for (int32_t glyph = 0; glyph < 4; ++glyph) {
        page.fillRect(left + glyph * 18, top, 12, 20, kInk);
    }
}

// Holds indices into the job's region table, in ascending order, rather than copies. They serve as
// long as the handle stays open.
struct Inspected {
    std::vector<int32_t> backgrounds;
    std::vector<int32_t> candidates;
};

Inspected regionsInUse(const zev::PageJob& job) {
    Inspected found;
    for (int32_t i = 0; i < job.regionCount; ++i) {
        const zev::Region& region = job.regions[i];
        // regionCount spans freed entries too, so these are skipped before the subkind is read.
        // Whatever is in use and not background counts as a candidate.
        if (region.kind == zev::kKindFree) {
            continue;
        }
        (region.subkind == zev::kSubkindBackground ? found.backgrounds : found.candidates).push_back(i);
    }
    return found;
}

// A test calls feed() once and then reads job(). The handle stays open until TearDown, because the
// region table is inspected through it.
class RegionConstruction : public testing::Test {
protected:
    int32_t feed(const TestPage& page) {
        const ZEV_IF_Param param = zevtest::makeParam(host, page.width, page.height, 300);
        // EXPECT is used because the ASSERT macros return without a value and would not compile in
        // a function that returns int32_t.
        EXPECT_EQ(ZEV_IF_Open(&param, &handle), ZEV_IF_OK);
        return zevtest::feedPage(&handle, page);
    }
    // The opaque handle points at the PageJob itself, so this cast is valid only after a
    // successful open.
    const zev::PageJob& job() const { return *static_cast<const zev::PageJob*>(handle); }

    void TearDown() override {
        // The close comes before the checks, since the open job still holds host blocks.
        // GoogleTest also runs TearDown after a failed ASSERT, so the job is released then too.
        ZEV_IF_Close(nullptr, &handle);
        EXPECT_EQ(host.liveBlocks(), 0u);
        EXPECT_TRUE(host.faults().empty());
    }

    CountingHost host;
    void* handle = nullptr;
};

TEST_F(RegionConstruction, EachWordOfDarkGlyphsBecomesOneCandidateOnThePaper) {
    TestPage page(640, 400);
    // The first two words share top 60 but stand 154 blank pixels apart, from column 146 to 299,
    // so they must remain two regions.
    const int32_t wordTops[] = {60, 60, 200, 300};
    const int32_t wordLefts[] = {80, 300, 120, 400};
    for (int32_t w = 0; w < 4; ++w) {
        drawWord(page, wordLefts[w], wordTops[w]);
    }
    ASSERT_EQ(feed(page), ZEV_IF_OK);

    const Inspected found = regionsInUse(job());
    // ASSERT stops the test here, as the next line indexes element 0.
    ASSERT_EQ(found.backgrounds.size(), 1u);
    const zev::Region& paper = job().regions[found.backgrounds[0]];
    EXPECT_EQ(paper.parent, zev::kNoParent);
    EXPECT_EQ(paper.left, 0);
    EXPECT_EQ(paper.top, 0);
    ASSERT_EQ(found.candidates.size(), 4u);
    for (int32_t index : found.candidates) {
        const zev::Region& word = job().regions[index];
        EXPECT_EQ(word.parent, found.backgrounds[0]);
        // The box of one word on the half-resolution grid: 4 glyphs, 66 x 20 pixels.
        bool matched = false;
        // Table order is not assumed: a box may match any of the words. The word drawn at (300,
        // 60) is expected at (150, 30).
        for (int32_t w = 0; w < 4; ++w) {
            matched = matched || (word.left == wordLefts[w] / 2 && word.top == wordTops[w] / 2);
        }
        EXPECT_TRUE(matched) << "box at " << word.left << "," << word.top;
        EXPECT_EQ(word.width, 33);
        EXPECT_EQ(word.height, 10);
        // One segment per glyph: the four rectangles were joined across their gaps.
        EXPECT_EQ(word.segmentCount, 4u);
    }
}

TEST_F(RegionConstruction, ABarCrossingTheStripSeamIsOneRegion) {
    // Strips are 1800 half-resolution rows: the seam lies at page row 3600.
    TestPage page(320, 4200);
    // On the half-resolution grid the bar covers rows 1650 to 1949, which puts 150 rows on each
    // side of the seam at 1800.
    page.fillRect(150, 3300, 10, 600, kInk);
    ASSERT_EQ(feed(page), ZEV_IF_OK);

    const Inspected found = regionsInUse(job());
    ASSERT_EQ(found.backgrounds.size(), 1u);
    ASSERT_EQ(found.candidates.size(), 1u);
    const zev::Region& bar = job().regions[found.candidates[0]];
    EXPECT_EQ(bar.left, 75);
    EXPECT_EQ(bar.width, 5);
    EXPECT_EQ(bar.top, 1650);
    EXPECT_EQ(bar.height, 300);
    EXPECT_EQ(bar.parent, found.backgrounds[0]);
    const zev::Region& paper = job().regions[found.backgrounds[0]];
    EXPECT_EQ(paper.top, 0);
    // The page has 4200 / 2 = 2100 half-resolution rows, so the paper's box is expected to reach
    // 12 rows beyond them.
    EXPECT_EQ(paper.height, 2112);
}

// Every block the analysis asks for on the last line, refused in turn: the
// call reports the stage's status, and closing without a result leaves the
// host holding nothing.
TEST(RegionConstructionRefusals, EveryRefusalOnTheLastLineIsReportedAndReleased) {
    TestPage page(320, 240);
    drawWord(page, 40, 40);
    drawWord(page, 160, 120);
    int64_t before = 0;
    int64_t after = 0;
    {
        // This unrefused run measures which requests belong to the last line: those numbered
        // before + 1 up to after.
        CountingHost host;
        const ZEV_IF_Param param = zevtest::makeParam(host, page.width, page.height, 300);
        void* handle = nullptr;
        ASSERT_EQ(ZEV_IF_Open(&param, &handle), ZEV_IF_OK);
        for (int32_t y = 0; y + 1 < page.height; ++y) {
            ASSERT_EQ(ZEV_IF_InImg(page.line(y), &handle), ZEV_IF_OK);
        }
        before = host.requests();
        ASSERT_EQ(ZEV_IF_InImg(page.line(page.height - 1), &handle), ZEV_IF_OK);
        after = host.requests();
        ZEV_IF_Close(nullptr, &handle);
    }
    // Without this check the loop below could run zero times and the test would pass having
    // refused nothing.
    ASSERT_GT(after, before);
    for (int64_t refused = before + 1; refused <= after; ++refused) {
        // A fresh host restarts the request numbering, so the same number meets the same request
        // as in the measuring run. Requests made by the open count as well.
        CountingHost host;
        const ZEV_IF_Param param = zevtest::makeParam(host, page.width, page.height, 300);
        void* handle = nullptr;
        ASSERT_EQ(ZEV_IF_Open(&param, &handle), ZEV_IF_OK);
        host.refuseRequest(refused);
        EXPECT_EQ(zevtest::feedPage(&handle, page), ZEV_IF_ERR_STAGE_MEMORY) << "request " << refused;
        EXPECT_EQ(ZEV_IF_Close(nullptr, &handle), ZEV_IF_OK);
        EXPECT_EQ(host.liveBlocks(), 0u) << "request " << refused;
        EXPECT_TRUE(host.faults().empty()) << "request " << refused;
    }
}

// More than 1000 separate marks in one strip make the table grow; refusing
// that growth fails the line with the table's status.
TEST(RegionConstructionRefusals, ARefusedTableGrowthIsReportedAndReleased) {
    TestPage page(2200, 2100);
    int32_t marks = 0;
    // The steps give 33 rows of 34 marks, 1122 in all, with 56 blank pixels between neighbours.
    // The page has 1050 half-resolution rows, so they fall into one strip.
    for (int32_t top = 20; top + 8 < page.height; top += 64) {
        for (int32_t left = 20; left + 8 < page.width; left += 64) {
            page.fillRect(left, top, 8, 8, kInk);
            ++marks;
        }
    }
    ASSERT_GT(marks, 1000);
    // The growth is recognised by the size the host is asked for: 2000 entries and four more
    // bytes.
    const uint32_t grownTableBytes = 2000 * sizeof(zev::Region) + 4;
    int64_t growth = 0;
    {
        CountingHost host;
        const ZEV_IF_Param param = zevtest::makeParam(host, page.width, page.height, 300);
        void* handle = nullptr;
        ASSERT_EQ(ZEV_IF_Open(&param, &handle), ZEV_IF_OK);
        ASSERT_EQ(zevtest::feedPage(&handle, page), ZEV_IF_OK);
        const std::vector<uint32_t>& sizes = host.requestSizes();
        for (size_t k = 0; k < sizes.size() && growth == 0; ++k) {
            // Request numbers start at one while the vector starts at zero, so index 0 is request
            // 1. The loop ends at the first match.
            growth = sizes[k] == grownTableBytes ? static_cast<int64_t>(k) + 1 : 0;
        }
        ZEV_IF_Close(nullptr, &handle);
    }
    ASSERT_GT(growth, 0) << "the table never grew";
    CountingHost host;
    const ZEV_IF_Param param = zevtest::makeParam(host, page.width, page.height, 300);
    void* handle = nullptr;
    ASSERT_EQ(ZEV_IF_Open(&param, &handle), ZEV_IF_OK);
    host.refuseRequest(growth);
    EXPECT_EQ(zevtest::feedPage(&handle, page), ZEV_IF_ERR_TABLE_GROWTH);
    EXPECT_EQ(ZEV_IF_Close(nullptr, &handle), ZEV_IF_OK);
    EXPECT_EQ(host.liveBlocks(), 0u);
    EXPECT_TRUE(host.faults().empty());
}

} // namespace
