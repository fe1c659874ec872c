/*
 * Checks two steps that work on a labelled cell grid: absorbing flat pockets enclosed by one
 * active component, and filling a record per component with its state, parent and mean colour.
 * Absorption is tested on drawn label and activity pictures, with a host that counts memory
 * requests and refuses chosen ones. Two of the description tests go through a helper that labels,
 * absorbs and describes in that order, because absorption rewrites the labels in place and its
 * count sizes the record array that description fills.
 */
#include <gtest/gtest.h>

#include <vector>

#include "cell_grid_pictures.h"
#include "cells/cell_components.h"
#include "cells/cell_labels.h"
#include "core/pool.h"
#include "core/region.h"
#include "support/counting_host.h"

namespace {

using zevtest::CountingHost;
using zevtest::Picture;

struct PocketCase {
    const char* name;
    Picture labels;
    Picture activity;
    Picture expectedLabels;
    Picture expectedActivity;
    // One more than the highest label left in the expected picture, as labels start at 0: 2 when
    // pocket 2 merges into component 1, 3 when it stays.
    int32_t expectedCount;
};

// In these cases a flat pocket is absorbed when it touches neither the first nor the last cell row
// nor column 0, and borders a single component. The right edge does not protect it: in the last
// case cell (2, 3) turns active and takes label 1. An island does, since label 2 then borders both
// 1 and 3.
TEST(AbsorbInnerPockets, AbsorbsOnlyClosedPockets) {
    const PocketCase cases[] = {
        {"a hole inside a block is absorbed; its label vanishes",
         {"000000", "011110", "012210", "012210", "011110", "000000"},
         {"......", ".####.", ".#..#.", ".#..#.", ".####.", "......"},
         {"000000", "011110", "011110", "011110", "011110", "000000"},
         {"......", ".####.", ".####.", ".####.", ".####.", "......"},
         2},
        {"a hole touching the first cell row stays",
         {"012210", "012210", "011110", "000000"},
         {".#..#.", ".#..#.", ".####.", "......"},
         {"012210", "012210", "011110", "000000"},
         {".#..#.", ".#..#.", ".####.", "......"},
         3},
        {"a hole touching the last cell row stays",
         {"000000", "011110", "012210", "012210"},
         {"......", ".####.", ".#..#.", ".#..#."},
         {"000000", "011110", "012210", "012210"},
         {"......", ".####.", ".#..#.", ".#..#."},
         3},
        {"a hole holding an island stays",
         {"0000000", "0111110", "0122210", "0123210", "0122210", "0111110", "0000000"},
         {".......", ".#####.", ".#...#.", ".#.#.#.", ".#...#.", ".#####.", "......."},
         {"0000000", "0111110", "0122210", "0123210", "0122210", "0111110", "0000000"},
         {".......", ".#####.", ".#...#.", ".#.#.#.", ".#...#.", ".#####.", "......."},
         4},
        {"a hole reaching column 0 stays",
         {"1111", "2211", "1111", "0000"},
         {"####", "..##", "####", "...."},
         {"1111", "2211", "1111", "0000"},
         {"####", "..##", "####", "...."},
         3},
        {"a pocket touching only the right edge is absorbed",
         {"0000", "0111", "0112", "0111", "0000"},
         {"....", ".###", ".##.", ".###", "...."},
         {"0000", "0111", "0111", "0111", "0000"},
         {"....", ".###", ".###", ".###", "...."},
         2},
    };
    for (const PocketCase& c : cases) {
        SCOPED_TRACE(c.name);
        CountingHost host;
        zev::MemPool pool{host.hooks(), 0};
        zevtest::CellGrids grids = zevtest::gridsFromPictures(c.labels, c.activity);
        const zev::ImageView labels = grids.labelView();
        const zev::ImageView activity = grids.activityView();
        // Starts at -1, which is no valid count, so an output that was left unwritten cannot
        // match.
        int32_t count = -1;
        ASSERT_EQ(zev::absorbInnerPockets(&labels, &activity, &pool, &count), ZEV_IF_OK);
        EXPECT_EQ(zevtest::labelPicture(grids), c.expectedLabels);
        EXPECT_EQ(zevtest::activityPicture(grids), c.expectedActivity);
        EXPECT_EQ(count, c.expectedCount);
        EXPECT_EQ(host.liveBlocks(), 0u);
    }
}

TEST(AbsorbInnerPockets, TablesHoldEveryLabelPresent) {
    // Nine cells and labels up to 4: more labels than a quarter of the cells.
    CountingHost host;
    zev::MemPool pool{host.hooks(), 0};
    zevtest::CellGrids grids = zevtest::gridsFromPictures({"012", "111", "314"}, {".#.", "###", ".#."});
    const zev::ImageView labels = grids.labelView();
    const zev::ImageView activity = grids.activityView();
    int32_t count = -1;
    ASSERT_EQ(zev::absorbInnerPockets(&labels, &activity, &pool, &count), ZEV_IF_OK);
    EXPECT_EQ(count, 5);
    const uint32_t header = zev::kPoolHeaderBytes;
    // Three tables with one entry per label, of 4, 1 and 4 bytes, each plus the pool header. A
    // quarter of the nine cells would leave room for 2 labels, so the size has to follow the
    // highest label, 4, and not the grid's area.
    EXPECT_EQ(host.requestSizes(), (std::vector<uint32_t>{5 * 4 + header, 5 + header, 5 * 4 + header}));
}

// The grid holds a pocket that would be absorbed, so unchanged pictures show that neither grid is
// written until all three tables have been obtained.
TEST(AbsorbInnerPockets, RefusedTableChangesNothing) {
    const Picture labelRows = {"000000", "011110", "012210", "011110", "000000"};
    const Picture activityRows = {"......", ".####.", ".#..#.", ".####.", "......"};
    for (int64_t refused = 1; refused <= 3; ++refused) {
        SCOPED_TRACE(refused);
        CountingHost host;
        host.refuseRequest(refused);
        zev::MemPool pool{host.hooks(), 0};
        zevtest::CellGrids grids = zevtest::gridsFromPictures(labelRows, activityRows);
        const zev::ImageView labels = grids.labelView();
        const zev::ImageView activity = grids.activityView();
        int32_t count = -1;
        EXPECT_EQ(zev::absorbInnerPockets(&labels, &activity, &pool, &count), ZEV_IF_ERR_STAGE_MEMORY);
        EXPECT_EQ(zevtest::labelPicture(grids), labelRows);
        EXPECT_EQ(zevtest::activityPicture(grids), activityRows);
        EXPECT_EQ(count, -1);
        EXPECT_EQ(host.liveBlocks(), 0u);
        // The pool's total is back at its starting 0 as well, so neither the refused request nor
        // the tables obtained before it stay accounted.
        EXPECT_EQ(pool.total, 0u);
        EXPECT_TRUE(host.faults().empty());
    }
}

// The records as the strip driver prepares them before describing.
std::vector<zev::CellComponent> freshComponents(int32_t count) {
    std::vector<zev::CellComponent> components(count);
    for (int32_t k = 0; k < count; ++k) {
        // Record k carries label k. State and parent are placeholders until description settles
        // them, and a flat hole keeps the pending parent even then. The zeros are the three means,
        // the three sums and the cell count.
        components[k] = zev::CellComponent{zev::kComponentUnmet, k, zev::kParentPending, 0, 0, 0, 0, 0, 0, 0};
    }
    return components;
}

struct Described {
    int32_t count;
    std::vector<zev::CellComponent> components;
};

// Labels the activity picture as a first band, absorbs its pockets and
// describes the components.
Described describe(zevtest::CellGrids& grids) {
    CountingHost host;
    zev::MemPool pool{host.hooks(), 0};
    // Zeroed carried rows mean inactive cells of label 0 above the band, so flat cells in its top
    // row join component 0.
    std::vector<uint8_t> carriedActivity(grids.across, 0);
    std::vector<int32_t> carriedLabels(grids.across, 0);
    const zev::ImageView labels = grids.labelView();
    const zev::ImageView activity = grids.activityView();
    const zev::ImageView samples = grids.sampleView();
    // EXPECT and not ASSERT, because a fatal gtest assertion returns without a value and so cannot
    // be used in a function that returns Described.
    EXPECT_EQ(zev::labelCells(&activity, &labels, &pool, carriedActivity.data(), carriedLabels.data()),
              ZEV_IF_OK);
    int32_t count = 0;
    EXPECT_EQ(zev::absorbInnerPockets(&labels, &activity, &pool, &count), ZEV_IF_OK);
    Described out{0, freshComponents(count)};
    out.count = zev::describeComponents(nullptr, out.components.data(), &labels, &activity, &samples);
    EXPECT_EQ(host.liveBlocks(), 0u);
    return out;
}

// Colours are passed blue, green, red, as the samples store them. The sums and the cell count must
// be back at 0: they serve the means and are not a result.
void expectRecord(const zev::CellComponent& c, int32_t state, int32_t parent, int32_t blue, int32_t green,
                  int32_t red) {
    EXPECT_EQ(c.state, state);
    EXPECT_EQ(c.parent, parent);
    EXPECT_EQ(c.meanBlue, blue);
    EXPECT_EQ(c.meanGreen, green);
    EXPECT_EQ(c.meanRed, red);
    EXPECT_EQ(c.sumBlue, 0);
    EXPECT_EQ(c.sumGreen, 0);
    EXPECT_EQ(c.sumRed, 0);
    EXPECT_EQ(c.cellCount, 0);
}

TEST(DescribeComponents, TextOnWhite) {
    zevtest::CellGrids grids =
        zevtest::gridsFromActivity({"........", ".##..#..", ".##..##.", "........", "...###..", "........"});
    // Paper a little uneven: the background's mean is that of its flat cells
    // only, whatever the samples of the text cells.
    for (int32_t i = 0; i < grids.down; ++i) {
        for (int32_t j = 0; j < grids.across; ++j) {
            const bool text = grids.activity[static_cast<size_t>(i) * grids.across + j] != 0;
            // Text samples are 0 so that counting them would show: the red values of the 38 flat
            // cells add up to 9217, mean 242, but spread over all 48 cells the mean would drop to
            // 192.
            grids.setSample(i, j, text ? 0 : static_cast<uint8_t>(250 + (i + j) % 4), text ? 0 : 248,
                            text ? 0 : static_cast<uint8_t>(240 + i));
        }
    }
    uint32_t blue = 0, red = 0, cells = 0;
    for (int32_t i = 0; i < grids.down; ++i) {
        for (int32_t j = 0; j < grids.across; ++j) {
            if (grids.activity[static_cast<size_t>(i) * grids.across + j] == 0) {
                blue += 250 + (i + j) % 4;
                red += 240 + i;
                ++cells;
            }
        }
    }
    const Described d = describe(grids);
    ASSERT_EQ(d.count, 4);
    expectRecord(d.components[0], zev::kComponentInactive, zev::kNoParent, static_cast<int32_t>(blue / cells),
                 248, static_cast<int32_t>(red / cells));
    for (int32_t k = 1; k < 4; ++k) {
        SCOPED_TRACE(k);
        expectRecord(d.components[k], zev::kComponentActive, 0, 0, 0, 0);
        EXPECT_EQ(d.components[k].label, k);
    }
}

TEST(DescribeComponents, ParentsOfHolesIslandsAndEdges) {
    // Component 1 is a frame holding flat hole 2 with island 3; component 4
    // first appears away from column 0 but reaches it lower down.
    zevtest::CellGrids grids =
        zevtest::gridsFromActivity({"..........", ".#####....", ".#...#....", ".#.#.#..#.", ".#...#..#.",
                                    ".#####..#.", "........#.", "#########.", ".........."});
    const Described d = describe(grids);
    // Hole 2 survives absorption because island 3 lies in it; without the island it would merge
    // into frame 1 and leave no flat hole to describe.
    EXPECT_EQ(zevtest::labelPicture(grids),
              (Picture{"0000000000", "0111110000", "0122210000", "0123210040", "0122210040", "0111110040",
                       "0000000040", "4444444440", "0000000000"}));
    ASSERT_EQ(d.count, 5);
    EXPECT_EQ(d.components[0].state, zev::kComponentInactive);
    EXPECT_EQ(d.components[0].parent, zev::kNoParent);
    EXPECT_EQ(d.components[1].state, zev::kComponentActive);
    EXPECT_EQ(d.components[1].parent, 0);
    EXPECT_EQ(d.components[2].state, zev::kComponentInactive);
    EXPECT_EQ(d.components[2].parent, zev::kParentPending);
    EXPECT_EQ(d.components[3].state, zev::kComponentActive);
    EXPECT_EQ(d.components[3].parent, 2);
    EXPECT_EQ(d.components[4].state, zev::kComponentActive);
    // Label 4 is first met at row 3, column 8, with component 0 on its left, which taken alone
    // would suggest parent 0. Row 7 reaches column 0, so the first cell met cannot settle the
    // parent.
    EXPECT_EQ(d.components[4].parent, zev::kNoParent);
}

TEST(DescribeComponents, MeanOfThreeSamplesTruncates) {
    zevtest::CellGrids grids = zevtest::gridsFromPictures({"000", "111"}, {"###", "..."});
    grids.setSample(1, 0, 250, 250, 250);
    grids.setSample(1, 1, 240, 244, 248);
    grids.setSample(1, 2, 230, 236, 241);
    std::vector<zev::CellComponent> components = freshComponents(2);
    const zev::ImageView labels = grids.labelView();
    const zev::ImageView activity = grids.activityView();
    const zev::ImageView samples = grids.sampleView();
    ASSERT_EQ(zev::describeComponents(nullptr, components.data(), &labels, &activity, &samples), 2);
    // The samples of these cells are the default 255, so the zero means show that active
    // components are given no colour.
    expectRecord(components[0], zev::kComponentActive, zev::kNoParent, 0, 0, 0);
    // Integer division per channel: blue 720 / 3 = 240, green 730 / 3 = 243, red 739 / 3 = 246. A
    // flat component in column 0 ends with no parent, unlike an inner hole, which stays pending.
    expectRecord(components[1], zev::kComponentInactive, zev::kNoParent, 240, 243, 246);
}

} // namespace
