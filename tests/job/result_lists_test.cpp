/*
 * Plants regions with known boxes, colours and masks in a job whose page has already been fed,
 * then checks how they turn into the area records the host receives. The fixture clears what the
 * analysis found, so a test knows the table index of each region it plants. Some tests call the
 * mask doubling or the record filling directly, others go through ZEV_IF_OutData. Teardown closes
 * the job and compares the host's allocation counts, so a leak or a double release fails the test
 * even when its own checks pass.
 */
#include "job/result_lists.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/pool_block.h"
#include "support/counting_host.h"
#include "support/packed_fields.h"
#include "support/page_feeder.h"

namespace {

using zevtest::CountingHost;

// A job whose page has been fed, with regions planted after the analysis.
class ResultLists : public ::testing::Test {
protected:
    // ZEV_IF_OutData is refused until the last line has been fed, so the whole 64 x 64 page goes
    // in first.
    void SetUp() override {
        const ZEV_IF_Param param = zevtest::makeParam(host, 64, 64, 300);
        ASSERT_EQ(ZEV_IF_Open(&param, &handle), ZEV_IF_OK);
        ASSERT_EQ(zevtest::feedPage(&handle, zevtest::TestPage(64, 64)), ZEV_IF_OK);
        // The masks go back to the pool before the count is reset: once regionCount is 0 nothing
        // here would reach them again, and they would show up as live blocks in TearDown.
        for (int32_t i = 0; i < job().regionCount; ++i) {
            job().regions[i].kind = zev::kKindFree;
            zev::poolFree(job().pool, job().regions[i].mask);
        }
        // Planting starts at index 0 again, which lets the tests address regions by planting
        // order.
        job().regionCount = 0;
    }
    // One test also calls this in the middle of its body to finish one job before SetUp opens the
    // next, so it accepts a handle that is already null and then runs only the block checks.
    void TearDown() override {
        if (handle != nullptr) {
            ZEV_IF_Close(closeWithResult ? &result : nullptr, &handle);
        }
        EXPECT_EQ(host.liveBlocks(), 0u);
        // A refused request hands out no block, so it is taken off the number of frees expected.
        EXPECT_EQ(host.freeCalls(), host.allocCalls() - host.refusals());
        EXPECT_TRUE(host.faults().empty());
    }
    zev::PageJob& job() { return *static_cast<zev::PageJob*>(handle); }

    // Appends a region at the end of the table with a mask from the job's own pool, since the job
    // releases or replaces that block through the same pool. Rows are whole bytes: a width of 7
    // and a height of 2 take 2 bytes. With the default maskByte the padding bits past the width
    // are set as well.
    zev::Region& plant(uint8_t kind, int32_t left, int32_t top, int32_t width, int32_t height,
                       uint8_t maskByte = 0xFF) {
        zev::Region& region = job().regions[job().regionCount++];
        zev::initRegion(&region, kind, zev::kSubkindCandidate);
        region.left = left;
        region.top = top;
        region.width = width;
        region.height = height;
        const auto bytes = static_cast<size_t>(zev::maskRowBytes(width) * height);
        region.mask = static_cast<uint8_t*>(zev::poolAlloc(job().pool, bytes));
        std::memset(region.mask, maskByte, bytes);
        return region;
    }
    // The box is 8 x 1, so the mask is a single byte; only the colours matter to the tests that
    // use it.
    zev::Region& plantTwoTone(zev::RgbColour fg, zev::RgbColour bg) {
        zev::Region& region = plant(zev::kKindTwoTone, 1, 1, 8, 1);
        region.fgColour = fg;
        region.bgColour = bg;
        return region;
    }

    CountingHost host;
    void* handle = nullptr;
    ZEV_IF_Result result{};
    // Set once ZEV_IF_OutData has succeeded, so that TearDown passes the filled record to the
    // close; otherwise the close gets null.
    bool closeWithResult = false;
};

// With no area of a kind its pointer is left as the caller set it. The sentinel was never
// allocated by the host, so closing with this record also shows that a zero count keeps the close
// from freeing the pointer.
TEST_F(ResultLists, PageWithoutRegions) {
    ZEV_IF_Area sentinel{};
    result.areas12 = result.areas1 = result.areas2 = &sentinel;
    ASSERT_EQ(ZEV_IF_OutData(&result, &handle), ZEV_IF_OK);
    EXPECT_EQ(result.count12, 0);
    EXPECT_EQ(result.count1, 0);
    EXPECT_EQ(result.count2, 0);
    EXPECT_EQ(result.areas12, &sentinel);
    EXPECT_EQ(result.areas1, &sentinel);
    EXPECT_EQ(result.areas2, &sentinel);
    // Only the job and pool records are left.
    EXPECT_EQ(host.liveBlocks(), 2u);
    closeWithResult = true;
}

// One channel is enough, in either direction, but the difference must exceed 80: 90 - 10 = 80 in
// all three channels is dropped, while 91 - 10 = 81 in red alone is reported.
TEST_F(ResultLists, TwoToneAreaIsReportedOnlyWhenItStandsOut) {
    struct Case {
        zev::RgbColour fg;
        zev::RgbColour bg;
        bool reported;
    };
    const Case cases[] = {
        {{10, 10, 10}, {90, 90, 90}, false},     {{10, 10, 10}, {91, 10, 10}, true},
        {{200, 10, 10}, {200, 10, 91}, true},    {{100, 100, 100}, {20, 20, 20}, false},
        {{100, 100, 100}, {19, 100, 100}, true},
    };
    for (const Case& c : cases) {
        plantTwoTone(c.fg, c.bg);
    }
    // On entry the count covers all five candidates; the call lowers it to the three that are
    // reported.
    result.count12 = static_cast<int32_t>(std::size(cases));
    zev::PoolArray<ZEV_IF_Area> areas(job().pool, std::size(cases));
    ASSERT_EQ(zev::fillResultAreas(&job(), &result, areas.data(), nullptr, nullptr), ZEV_IF_OK);
    int32_t record = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const zev::Region& region = job().regions[i];
        if (cases[i].reported) {
            // Reported areas keep their (doubled) mask, now named by the record.
            EXPECT_EQ(zevtest::maskOf(areas[record]), zevtest::maskOf(region));
            EXPECT_EQ(areas[record].colour[3], cases[i].bg.red);
            ++record;
        } else {
            // A dropped region loses its mask during the call, so nothing is left to free for it.
            EXPECT_EQ(zevtest::maskOf(region), nullptr);
        }
    }
    EXPECT_EQ(result.count12, record);
    // Record and region name the same mask block. It is freed once, through the record, and the
    // region pointers are then cleared so that the close in TearDown does not meet a freed block.
    for (int32_t i = 0; i < record; ++i) {
        zev::poolFree(job().pool, areas[i].mask);
        job().regions[i].mask = nullptr;
    }
    for (int32_t i = 0; i < job().regionCount; ++i) {
        job().regions[i].mask = nullptr;
    }
}

// Both leading regions differ by exactly 80 and are dropped, so the third region has to land in
// record 0. Its left of 3 becomes 6 because the mask is doubled on the way.
TEST_F(ResultLists, DroppedAreasLeaveNoGapInTheRecords) {
    plantTwoTone({10, 10, 10}, {90, 90, 90});
    plantTwoTone({10, 10, 10}, {90, 90, 90});
    zev::Region& third = plantTwoTone({0, 0, 0}, {255, 255, 255});
    third.fgTone = {0, 120, 2};
    third.left = 3;
    result.count12 = 3;
    zev::PoolArray<ZEV_IF_Area> areas(job().pool, 3);
    ASSERT_EQ(zev::fillResultAreas(&job(), &result, areas.data(), nullptr, nullptr), ZEV_IF_OK);
    EXPECT_EQ(result.count12, 1);
    EXPECT_EQ(areas[0].left, 6);
    EXPECT_EQ(areas[0].colour[0], 0);
    EXPECT_EQ(areas[0].colour[5], 255);
    EXPECT_EQ(areas[0].toneLow, 0);
    EXPECT_EQ(areas[0].toneHigh, 120);
    EXPECT_EQ(areas[0].toneChannel, 2);
    zev::poolFree(job().pool, areas[0].mask);
    third.mask = nullptr;
}

// Each source bit becomes two bits in two equal rows. For width 7, 0xA6 starts with 1010011, which
// gives 11001100 001111 and two zero padding bits: 0xCC, 0x3C. Row bytes follow the new width
// rather than doubling: 12 pixels take 2 bytes, 24 take 3.
TEST_F(ResultLists, DoublingTheMaskDoublesBoxAndBits) {
    struct Case {
        int32_t width;
        std::vector<uint8_t> sourceRow;
        std::vector<uint8_t> doubledRow;
    };
    const Case cases[] = {
        {7, {0xA6}, {0xCC, 0x3C}},
        {4, {0xA0}, {0xCC}},
        {12, {0xFF, 0xF0}, {0xFF, 0xFF, 0xFF}},
        {13, {0x81, 0x88}, {0xC0, 0x03, 0xC0, 0xC0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        zev::Region& region = plant(zev::kKindTwoTone, 3, 5, c.width, 2);
        for (int32_t y = 0; y < 2; ++y) {
            std::memcpy(region.mask + y * c.sourceRow.size(), c.sourceRow.data(), c.sourceRow.size());
        }
        ASSERT_EQ(zev::upscaleMask2x(&region, job().pool), ZEV_IF_OK);
        EXPECT_EQ(region.left, 6);
        EXPECT_EQ(region.top, 10);
        EXPECT_EQ(region.width, 2 * c.width);
        EXPECT_EQ(region.height, 4);
        // Four rows plus 4 bytes, so 4 * 2 + 4 = 12 for width 7. This is asserted because the
        // comparison below reads all four rows and would run past a smaller block.
        ASSERT_EQ(zev::poolBlockGrossSize(region.mask), 4 * c.doubledRow.size() + 4);
        for (int32_t y = 0; y < 4; ++y) {
            EXPECT_EQ(std::vector<uint8_t>(region.mask + y * c.doubledRow.size(),
                                           region.mask + (y + 1) * c.doubledRow.size()),
                      c.doubledRow);
        }
    }
}

// The next host request is the one for the doubled mask. When it fails, the old mask, its bits and
// the box must all still fit together.
TEST_F(ResultLists, RefusedDoublingLeavesTheRegionUnchanged) {
    zev::Region& region = plant(zev::kKindTwoTone, 3, 5, 7, 2, 0xA6);
    uint8_t* before = region.mask;
    host.refuseRequest(host.requests() + 1);
    EXPECT_EQ(zev::upscaleMask2x(&region, job().pool), ZEV_IF_ERR_MEMORY);
    EXPECT_EQ(zevtest::maskOf(region), before);
    EXPECT_EQ(region.width, 7);
    EXPECT_EQ(region.left, 3);
    EXPECT_EQ(region.mask[0], 0xA6);
}

// Built and free regions give no record, and the others keep their table order within each kind.
// Unlike two-tone areas, these boxes are not doubled: a left of 1 stays 1, counted in cells of 2 x
// 2 page pixels.
TEST_F(ResultLists, AreasOfEveryKindInTableOrder) {
    plant(zev::kKindBuilt, 0, 0, 4, 4);
    plant(zev::kKindContinuousTone, 1, 2, 3, 4);
    plant(zev::kKindFlatTone, 5, 6, 7, 8);
    plant(zev::kKindFree, 0, 0, 1, 1);
    zev::poolFree(job().pool, job().regions[3].mask);
    job().regions[3].mask = nullptr;
    plant(zev::kKindContinuousTone, 9, 10, 11, 12);
    ASSERT_EQ(ZEV_IF_OutData(&result, &handle), ZEV_IF_OK);
    ASSERT_EQ(result.count12, 0);
    ASSERT_EQ(result.count1, 2);
    ASSERT_EQ(result.count2, 1);
    EXPECT_EQ(result.areas1[0].left, 1);
    EXPECT_EQ(result.areas1[0].height, 4);
    EXPECT_EQ(result.areas1[1].left, 9);
    EXPECT_EQ(result.areas2[0].top, 6);
    EXPECT_EQ(result.areas2[0].width, 7);
    EXPECT_EQ(result.areas2[0].mask[0], 0xFF);
    // The arrays and the three masks are all the job has besides its records.
    EXPECT_EQ(host.liveBlocks(), 2u + 2u + 3u);
    closeWithResult = true;
}

// A first, successful run finds at which requests the two arrays are asked for; each is then
// refused in a fresh job planted the same way, so the positions still apply.
TEST_F(ResultLists, RefusedArraysAreReleasedAndTheJobClosesWithoutResult) {
    const auto plantOneOfEach = [this] {
        plant(zev::kKindContinuousTone, 1, 2, 3, 4);
        plant(zev::kKindFlatTone, 5, 6, 7, 8);
        plant(zev::kKindBuilt, 0, 0, 4, 4);
    };
    // Find the two one-record arrays (kind 1, then kind 2) among the call's
    // requests; the colour analysis asks for its own blocks around them.
    plantOneOfEach();
    const size_t before = host.requestSizes().size();
    ASSERT_EQ(ZEV_IF_OutData(&result, &handle), ZEV_IF_OK);
    std::vector<int64_t> arrayRequests;
    for (size_t i = before; i < host.requestSizes().size(); ++i) {
        if (host.requestSizes()[i] == sizeof(ZEV_IF_Area) + zev::kPoolHeaderBytes) {
            // Stored as a 1-based distance from the start of the call, because the host's request
            // count keeps growing from one job to the next.
            arrayRequests.push_back(static_cast<int64_t>(i - before) + 1);
        }
    }
    ASSERT_EQ(arrayRequests.size(), 2u);
    closeWithResult = true;
    for (int64_t offset : arrayRequests) {
        SCOPED_TRACE(offset);
        // Closes the previous job and checks its blocks. In the second round the handle is already
        // null, so this checks what the failed job left behind.
        TearDown();
        host.refuseNothing();
        closeWithResult = false;
        SetUp();
        plantOneOfEach();
        host.refuseRequest(host.requests() + offset);
        EXPECT_EQ(ZEV_IF_OutData(&result, &handle), ZEV_IF_ERR_MEMORY);
        // Region 2 is the built one; its mask is released even though the call fails.
        EXPECT_EQ(zevtest::maskOf(job().regions[2]), nullptr);
        // A failed call cannot be repeated; only closing is left.
        EXPECT_EQ(ZEV_IF_OutData(&result, &handle), ZEV_IF_ERR_ARGUMENT);
        ZEV_IF_Close(&result, &handle);
        handle = nullptr;
    }
}

// Calls with a null argument do not use up the single permitted call, so the valid one still
// succeeds; the repeat after it is refused, and the record stays fit for the close.
TEST_F(ResultLists, OutDataOutOfSequenceChangesNothing) {
    EXPECT_EQ(ZEV_IF_OutData(nullptr, &handle), ZEV_IF_ERR_ARGUMENT);
    EXPECT_EQ(ZEV_IF_OutData(&result, nullptr), ZEV_IF_ERR_ARGUMENT);
    ASSERT_EQ(ZEV_IF_OutData(&result, &handle), ZEV_IF_OK);
    EXPECT_EQ(ZEV_IF_OutData(&result, &handle), ZEV_IF_ERR_ARGUMENT);
    closeWithResult = true;
}

TEST(ResultListsBeforeTheLastLine, AreRefused) {
    CountingHost host;
    const ZEV_IF_Param param = zevtest::makeParam(host, 16, 4, 300);
    void* handle = nullptr;
    ASSERT_EQ(ZEV_IF_Open(&param, &handle), ZEV_IF_OK);
    const zevtest::TestPage page(16, 4);
    ZEV_IF_Result result{};
    EXPECT_EQ(ZEV_IF_OutData(&result, &handle), ZEV_IF_ERR_ARGUMENT);
    ASSERT_EQ(ZEV_IF_InImg(page.line(0), &handle), ZEV_IF_OK);
    EXPECT_EQ(ZEV_IF_OutData(&result, &handle), ZEV_IF_ERR_ARGUMENT);
    // The refused calls did not count: the page can still be finished and read.
    for (int32_t y = 1; y < 4; ++y) {
        ASSERT_EQ(ZEV_IF_InImg(page.line(y), &handle), ZEV_IF_OK);
    }
    EXPECT_EQ(ZEV_IF_OutData(&result, &handle), ZEV_IF_OK);
    ZEV_IF_Close(&result, &handle);
    EXPECT_EQ(host.liveBlocks(), 0u);
}

// Closing releases what the result handed out exactly once, whichever
// result record the host passes back.
TEST(ResultListsClose, ReleasesTheHandedOutAreasWithOrWithoutTheRecord) {
    for (bool passResult : {true, false}) {
        SCOPED_TRACE(passResult);
        CountingHost host;
        const ZEV_IF_Param param = zevtest::makeParam(host, 16, 4, 300);
        void* handle = nullptr;
        ASSERT_EQ(ZEV_IF_Open(&param, &handle), ZEV_IF_OK);
        ASSERT_EQ(zevtest::feedPage(&handle, zevtest::TestPage(16, 4)), ZEV_IF_OK);
        auto* job = static_cast<zev::PageJob*>(handle);
        zev::Region& region = job->regions[job->regionCount++];
        zev::initRegion(&region, zev::kKindFlatTone, zev::kSubkindCandidate);
        region.width = region.height = 1;
        // The mask must come from the job's pool because closing the job releases it there. A 1 x
        // 1 mask still takes a whole byte, with its pixel in the highest bit.
        region.mask = static_cast<uint8_t*>(zev::poolAlloc(job->pool, 1));
        region.mask[0] = 0x80;
        ZEV_IF_Result result{};
        ASSERT_EQ(ZEV_IF_OutData(&result, &handle), ZEV_IF_OK);
        ASSERT_EQ(result.count2, 1);
        ZEV_IF_Close(passResult ? &result : nullptr, &handle);
        EXPECT_EQ(host.liveBlocks(), 0u);
        // No request is refused here, so frees and allocations must match exactly.
        EXPECT_EQ(host.freeCalls(), host.allocCalls());
        EXPECT_TRUE(host.faults().empty());
    }
}

} // namespace
