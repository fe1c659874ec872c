#include <gtest/gtest.h>

#include <vector>

#include "cells/cell_analysis.h"
#include "core/page_job.h"
#include "core/pool.h"
#include "open_job.h"

namespace {

using zevtest::OpenJob;

// The first of the stage's own blocks, which the labelling has not yet
// consumed when any of them is refused.
constexpr int64_t kStageRequests = 9;

TEST(AnalyseCells, ObtainsItsBlocksInOrderAndReleasesThem) {
    OpenJob open(2480, 3508, 300);
    ASSERT_EQ(zev::analyseCells(open.job), ZEV_IF_OK);
    const uint32_t header = zev::kPoolHeaderBytes;
    const uint32_t cells = 156 * 220;
    const std::vector<uint32_t> expected = {cells + header,            // activity map
                                            3 * cells + header,        // colour samples
                                            2496 * 3 + header,         // an odd window's extra edge row
                                            2496 * 3 + header,         // room for the other edge rows
                                            2496 * 3 * 4 + header,     // its column sums over a cell row
                                            3 * 313 * 3 * 4 + header,  // cell sums of three rows
                                            4 * cells + header,        // cell label grid
                                            4 * 156 + header,          // renumbering row
                                            4 * (1 + cells) + header}; // equivalence table
    const std::vector<uint32_t>& sizes = open.host.requestSizes();
    const auto first = sizes.begin() + open.requestsAfterOpen;
    ASSERT_GE(sizes.end() - first, static_cast<std::ptrdiff_t>(expected.size()));
    EXPECT_EQ(std::vector<uint32_t>(first, first + static_cast<std::ptrdiff_t>(expected.size())), expected);
    EXPECT_EQ(open.host.liveBlocks(), open.blocksAfterOpen + open.regionMasks());
    EXPECT_TRUE(open.host.faults().empty());
}

// Black text on white: every stage block holds something worth computing.
void drawText(const OpenJob& open) {
    for (int32_t line = 0; line < 4; ++line) {
        for (int32_t word = 0; word < 5; ++word) {
            open.fillGrey(20 + 45 * word, 30 + 50 * line, 30, 4, 0);
            open.fillGrey(20 + 45 * word, 30 + 50 * line, 3, 20, 0);
        }
    }
}

TEST(AnalyseCells, EveryRefusalReleasesWhatWasObtained) {
    for (int64_t refused = 1; refused <= kStageRequests; ++refused) {
        SCOPED_TRACE(refused);
        OpenJob open(256, 256, 300);
        drawText(open);
        open.job->carriedActivity[3] = 1;
        open.job->carriedLabels[3] = 1;
        open.host.refuseRequest(open.requestsAfterOpen + refused);
        EXPECT_EQ(zev::analyseCells(open.job), ZEV_IF_ERR_STAGE_MEMORY);
        EXPECT_EQ(open.host.refusals(), 1);
        EXPECT_EQ(open.host.liveBlocks(), open.blocksAfterOpen);
        EXPECT_TRUE(open.host.faults().empty());
        // The labelling did not finish, so the next band would see the same row.
        EXPECT_EQ(open.job->carriedActivity[3], 1);
        EXPECT_EQ(open.job->carriedLabels[3], 1);
    }
}

TEST(AnalyseCells, MismatchedBufferEndsTheStage) {
    OpenJob open(256, 256, 300);
    ++open.job->bufWidth;
    EXPECT_EQ(zev::analyseCells(open.job), ZEV_IF_ERR_NOT_INSIDE);
    --open.job->bufWidth;
    EXPECT_EQ(open.host.liveBlocks(), open.blocksAfterOpen);
    EXPECT_EQ(open.host.requests(), open.requestsAfterOpen + 2); // the two grids
}

TEST(AnalyseCells, CarriesTheLastCellRowOfTheBand) {
    // An arch of strokes standing on the band's bottom edge: below the bar its
    // inside is a flat component of its own, apart from the paper outside.
    OpenJob open(256, 200, 300);
    open.fillGrey(100, 100, 104, 4, 0);
    open.fillGrey(100, 100, 4, 132, 0);
    open.fillGrey(200, 100, 4, 132, 0);
    ASSERT_EQ(zev::analyseCells(open.job), ZEV_IF_OK);
    const int32_t across = zev::cellsAcross(*open.job);
    const std::vector<uint8_t> activity(open.job->carriedActivity, open.job->carriedActivity + across);
    const std::vector<int32_t> labels(open.job->carriedLabels, open.job->carriedLabels + across);
    EXPECT_EQ(activity, (std::vector<uint8_t>{0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 0}));
    EXPECT_EQ(labels, (std::vector<int32_t>{0, 0, 0, 0, 0, 1, 1, 1, 2, 2, 2, 1, 1, 1, 0, 0}));
}

} // namespace
