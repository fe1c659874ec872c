/*
 * Labels one band of cells at a time and compares the result with drawn pictures. The band reads
 * the activity and labels of the cell row above it from two carried arrays, and on success
 * overwrites them with its own last row, renumbered from 0, so bands are chained by handing the
 * same arrays on. A counting host checks the size of the working memory and what a refused request
 * leaves behind.
 */
#include <gtest/gtest.h>

#include <vector>

#include "cell_grid_pictures.h"
#include "cells/cell_labels.h"
#include "core/pool.h"
#include "support/counting_host.h"

namespace {

using zevtest::CountingHost;
using zevtest::Picture;

struct LabelCase {
    const char* name;
    Picture activity;
    Picture expectedLabels;
    // The previous band's last cell row; empty: the first band (all 0).
    std::vector<uint8_t> carriedActivity;
    std::vector<int32_t> carriedLabels;
};

// Active cells connect in eight directions, inactive ones in four. The second arm of the U looks
// like a new component until the bottom row joins it to the first, so labels can be final only
// after merging: both arms read 1.
TEST(CellLabels, LabelsComponents) {
    // In the last case the carried cell 0 is active with label 0 and touches active cell 1
    // diagonally, which therefore takes 0. The flat cell 0 of the band joins nothing above and
    // takes 2, the next number after the carried labels 0 and 1.
    const LabelCase cases[] = {
        {"all inactive first band", {"....", "....", "...."}, {"0000", "0000", "0000"}, {}, {}},
        {"all active first band", {"####", "####", "####"}, {"0000", "0000", "0000"}, {}, {}},
        {"active cells touching at a corner join",
         {"....", ".#..", "..#.", "...."},
         {"0000", "0100", "0010", "0000"},
         {},
         {}},
        {"inactive cells touching at a corner stay apart",
         {"####", "#.##", "##.#", "####"},
         {"0000", "0100", "0020", "0000"},
         {},
         {}},
        {"the arms of a U join at its bottom",
         {".....", ".#.#.", ".#.#.", ".###.", "....."},
         {"00000", "01010", "01010", "01110", "00000"},
         {},
         {}},
        {"an enclosed pocket has its own label",
         {".....", ".###.", ".#.#.", ".###.", "....."},
         {"00000", "01110", "01210", "01110", "00000"},
         {},
         {}},
        {"a later band continues the carried components",
         {"..#.", "..#.", "...."},
         {"0010", "0010", "0000"},
         {0, 0, 1, 0},
         {0, 0, 1, 0}},
        // No cell of row 0 lies below a carried cell of its own value; the
        // active cells reach the carried label 0 only diagonally.
        {"a diagonal join to carried label 0 still gives labels from 0",
         {".##", "..."},
         {"200", "222"},
         {1, 0, 0},
         {0, 1, 1}},
    };
    for (const LabelCase& c : cases) {
        SCOPED_TRACE(c.name);
        CountingHost host;
        zev::MemPool pool{host.hooks(), 0};
        zevtest::CellGrids grids = zevtest::gridsFromActivity(c.activity);
        // An empty row in the table becomes inactive cells of label 0, so a flat cell in row 0
        // inherits 0 from above.
        std::vector<uint8_t> carriedActivity =
            c.carriedActivity.empty() ? std::vector<uint8_t>(grids.across, 0) : c.carriedActivity;
        std::vector<int32_t> carriedLabels =
            c.carriedLabels.empty() ? std::vector<int32_t>(grids.across, 0) : c.carriedLabels;
        const zev::ImageView activity = grids.activityView();
        const zev::ImageView labels = grids.labelView();

        ASSERT_EQ(zev::labelCells(&activity, &labels, &pool, carriedActivity.data(), carriedLabels.data()),
                  ZEV_IF_OK);
        EXPECT_EQ(zevtest::labelPicture(grids), c.expectedLabels);
        EXPECT_EQ(host.liveBlocks(), 0u);
        EXPECT_EQ(pool.total, 0u);
    }
}

TEST(CellLabels, CarriesTheLastRowRenumberedByFirstOccurrence) {
    const int32_t lastRow[] = {4, 4, 0, 0, 7, 4};
    // Both buffers start at 99, so the result cannot depend on zeroed memory. Label 4 is met first
    // and becomes 0, then 0 becomes 1 and 7 becomes 2; the final 4 gets 0 again.
    std::vector<int32_t> scratch(8, 99);
    std::vector<int32_t> carried(6, 99);
    zev::renumberByFirstOccurrence(lastRow, 6, scratch.data(), carried.data());
    EXPECT_EQ(carried, (std::vector<int32_t>{0, 0, 1, 1, 2, 0}));

    CountingHost host;
    zev::MemPool pool{host.hooks(), 0};
    zevtest::CellGrids grids = zevtest::gridsFromActivity({"#..#.#", "#..#.#"});
    std::vector<uint8_t> carriedActivity(6, 0);
    std::vector<int32_t> carriedLabels(6, 0);
    const zev::ImageView activity = grids.activityView();
    const zev::ImageView labels = grids.labelView();
    ASSERT_EQ(zev::labelCells(&activity, &labels, &pool, carriedActivity.data(), carriedLabels.data()),
              ZEV_IF_OK);
    EXPECT_EQ(zevtest::labelPicture(grids), (Picture{"100203", "100203"}));
    EXPECT_EQ(carriedActivity, (std::vector<uint8_t>{1, 0, 0, 1, 0, 1}));
    // The last row 1 0 0 2 0 3 is carried in a numbering of its own: 1 becomes 0, 0 becomes 1,
    // while 2 and 3 keep their values. Carried labels must not be compared with those in the
    // band's grid.
    EXPECT_EQ(carriedLabels, (std::vector<int32_t>{0, 1, 1, 2, 1, 3}));
}

TEST(CellLabels, EveryProvisionalLabelFitsTheTable) {
    // Isolated flat cells in an active sea take more provisional labels than
    // a quarter of the cells.
    CountingHost host;
    zev::MemPool pool{host.hooks(), 0};
    // The active cells of row 0 take 4 new labels, which row 1 joins into one, and the flat cells
    // of rows 2 and 4 take 4 each. That makes 12, above 42 / 4 = 10, though the finished picture
    // needs only labels 0 to 9.
    zevtest::CellGrids grids =
        zevtest::gridsFromActivity({"#.#.#.#", "#######", ".#.#.#.", "#######", ".#.#.#.", "#######"});
    std::vector<uint8_t> carriedActivity(7, 0);
    std::vector<int32_t> carriedLabels(7, 0);
    const zev::ImageView activity = grids.activityView();
    const zev::ImageView labels = grids.labelView();
    ASSERT_EQ(zev::labelCells(&activity, &labels, &pool, carriedActivity.data(), carriedLabels.data()),
              ZEV_IF_OK);
    EXPECT_EQ(zevtest::labelPicture(grids),
              (Picture{"1010101", "1111111", "2131415", "1111111", "6171819", "1111111"}));
    // The renumbering row, then one table entry per carried label and per cell.
    ASSERT_EQ(host.requestSizes().size(), 2u);
    EXPECT_EQ(host.requestSizes()[0], 7u * 4 + zev::kPoolHeaderBytes);
    EXPECT_EQ(host.requestSizes()[1], (1u + 42u) * 4 + zev::kPoolHeaderBytes);
}

TEST(CellLabels, RefusalWritesNothing) {
    for (int64_t refused = 1; refused <= 2; ++refused) {
        SCOPED_TRACE(refused);
        CountingHost host;
        host.refuseRequest(refused);
        zev::MemPool pool{host.hooks(), 0};
        zevtest::CellGrids grids = zevtest::gridsFromActivity({"#..", ".#."});
        // With 77 in the grid and mixed values in the carried rows, even a partial write shows.
        // Both blocks must be obtained before anything is changed, so the carried rows still hold
        // the previous band after a failure.
        std::fill(grids.labels.begin(), grids.labels.end(), 77);
        std::vector<uint8_t> carriedActivity = {1, 0, 1};
        std::vector<int32_t> carriedLabels = {0, 1, 2};
        const zev::ImageView activity = grids.activityView();
        const zev::ImageView labels = grids.labelView();

        EXPECT_EQ(zev::labelCells(&activity, &labels, &pool, carriedActivity.data(), carriedLabels.data()),
                  ZEV_IF_ERR_STAGE_MEMORY);
        EXPECT_EQ(grids.labels, std::vector<int32_t>(6, 77));
        EXPECT_EQ(carriedActivity, (std::vector<uint8_t>{1, 0, 1}));
        EXPECT_EQ(carriedLabels, (std::vector<int32_t>{0, 1, 2}));
        EXPECT_EQ(host.liveBlocks(), 0u);
        EXPECT_EQ(pool.total, 0u);
        EXPECT_TRUE(host.faults().empty());
    }
}

} // namespace
