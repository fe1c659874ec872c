/*
 * Checks how a band's grid of active and flat cells is split into labelled components, and which
 * row is handed on to the next band. The tests pass views of a CellGrids to labelCells, with a
 * pool on a counting host, and read the labels back from the same grids. The carried activity and
 * labels are both input and output: they enter as the row above the band and leave as the band's
 * own last row, so anything that needs the old values must use them before the call. The picture
 * tests pin exact label numbers, while the random test compares only the grouping with a flood
 * fill.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "cell_grid_pictures.h"
#include "cells/cell_labels.h"
#include "core/pool.h"
#include "support/counting_host.h"

namespace {

using zevtest::CountingHost;
using zevtest::Picture;

// A picture has one string per cell row and one character per cell: '#' is active, '.' is flat,
// and a digit in expectedLabels is the label itself. The carried rows need one value per column of
// the picture.
struct LabelCase {
    const char* name;
    Picture activity;
    Picture expectedLabels;
    // The previous band's last cell row; empty: the first band (all 0).
    std::vector<uint8_t> carriedActivity;
    std::vector<int32_t> carriedLabels;
};

TEST(CellLabels, LabelsComponents) {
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
        // Copies are needed because labelCells overwrites both carried rows and the cases are
        // const. An all-zero row stands for flat cells of label 0, so flat cells in row 0 continue
        // label 0 and the first new component gets 1.
        std::vector<uint8_t> carriedActivity =
            c.carriedActivity.empty() ? std::vector<uint8_t>(grids.across, 0) : c.carriedActivity;
        std::vector<int32_t> carriedLabels =
            c.carriedLabels.empty() ? std::vector<int32_t>(grids.across, 0) : c.carriedLabels;
        const zev::ImageView activity = grids.activityView();
        const zev::ImageView labels = grids.labelView();

        ASSERT_EQ(zev::labelCells(&activity, &labels, &pool, carriedActivity.data(), carriedLabels.data()),
                  ZEV_IF_OK);
        // The numbers themselves must match, gaps included. In the last case the carried labels
        // are 0 and 1, and no cell continues 1, yet the new flat component is numbered 2.
        EXPECT_EQ(zevtest::labelPicture(grids), c.expectedLabels);
        EXPECT_EQ(host.liveBlocks(), 0u);
        EXPECT_EQ(pool.total, 0u);
    }
}

TEST(CellLabels, CarriesTheLastRowRenumberedByFirstOccurrence) {
    const int32_t lastRow[] = {4, 4, 0, 0, 7, 4};
    // Eight entries cover the label values 0 to 7 found in lastRow. The 99s show that neither
    // array has to be cleared by the caller. Reading from the left, 4 becomes 0, 0 becomes 1 and 7
    // becomes 2.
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
    // The last row's labels are 1 0 0 2 0 3. In order of first occurrence 1 becomes 0, 0 becomes
    // 1, and 2 and 3 keep their numbers, so label 0 in the carried row need not be label 0 of the
    // band.
    EXPECT_EQ(carriedLabels, (std::vector<int32_t>{0, 1, 1, 2, 1, 3}));
}

TEST(CellLabels, EveryProvisionalLabelFitsTheTable) {
    // Isolated flat cells in an active sea take more provisional labels than
    // a quarter of the cells.
    CountingHost host;
    zev::MemPool pool{host.hooks(), 0};
    // The four active cells of row 0 meet only through row 1, and the eight flat cells of rows 2
    // and 4 touch no other flat cell. That makes twelve separate starts in 42 cells, where a
    // quarter would be 10.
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

// The components of a band's cells, and of the carried row above it, by
// their definition: active cells join their eight neighbours that are
// active, flat cells their four flat ones, and carried cells of one label
// are one component. Numbered by flooding from each cell in turn.
std::vector<int32_t> referenceComponents(const std::vector<uint8_t>& activity, int32_t across, int32_t down,
                                         const std::vector<uint8_t>& carriedActivity,
                                         const std::vector<int32_t>& carriedLabels) {
    const int32_t rows = down + 1; // row 0 is the carried row
    const auto active = [&](int32_t r, int32_t j) {
        return r == 0 ? carriedActivity[static_cast<size_t>(j)]
                      : activity[static_cast<size_t>(r - 1) * across + j];
    };
    // -1 marks a cell that no flood has reached yet.
    std::vector<int32_t> component(static_cast<size_t>(rows) * across, -1);
    int32_t count = 0;
    for (int32_t start = 0; start < rows * across; ++start) {
        if (component[static_cast<size_t>(start)] >= 0) {
            continue;
        }
        std::vector<int32_t> pending = {start};
        component[static_cast<size_t>(start)] = count;
        while (!pending.empty()) {
            const int32_t at = pending.back();
            pending.pop_back();
            const int32_t r = at / across;
            const int32_t j = at % across;
            const uint8_t v = active(r, j);
            std::vector<int32_t> neighbours;
            for (int32_t dr = -1; dr <= 1; ++dr) {
                for (int32_t dj = -1; dj <= 1; ++dj) {
                    const int32_t nr = r + dr;
                    const int32_t nj = j + dj;
                    // True for neighbours that share a side; the four corner neighbours count only
                    // when the cell is active.
                    const bool edge = dr == 0 || dj == 0;
                    if ((dr != 0 || dj != 0) && nr >= 0 && nr < rows && nj >= 0 && nj < across &&
                        (edge || v != 0) && active(nr, nj) == v) {
                        neighbours.push_back(nr * across + nj);
                    }
                }
            }
            // Carried cells of one label may have been joined further up in the previous band, so
            // they are linked here even when they do not touch. The test on r keeps this to the
            // carried row.
            for (int32_t k = 0; r == 0 && k < across; ++k) {
                if (carriedLabels[static_cast<size_t>(k)] == carriedLabels[static_cast<size_t>(j)]) {
                    neighbours.push_back(k);
                }
            }
            // Cells are marked when they are queued, not when they are taken out, so none is
            // queued twice.
            for (const int32_t n : neighbours) {
                if (component[static_cast<size_t>(n)] < 0) {
                    component[static_cast<size_t>(n)] = count;
                    pending.push_back(n);
                }
            }
        }
        ++count;
    }
    // The carried row is dropped, and with it any component that lies only there. The remaining
    // numbers can therefore have gaps and are good only for comparing cells with each other.
    return std::vector<int32_t>(component.begin() + across, component.end());
}

// Random grids of every density, each labelled as a first band and then as
// the band after it: two cells share a label exactly when they share a
// component of the definition.
TEST(CellLabels, RandomGridsLabelTheirComponents) {
    constexpr uint32_t kActivePercents[] = {5, 30, 50, 70, 95};
    std::mt19937 random(2024);
    for (int32_t trial = 0; trial < 90; ++trial) {
        const auto across = static_cast<int32_t>(1 + random() % 40);
        const auto down = static_cast<int32_t>(1 + random() % 30);
        const uint32_t activePercent = kActivePercents[trial % 5];
        // Declared outside the band loop so that band 1 starts from the rows labelCells left after
        // band 0.
        std::vector<uint8_t> carriedActivity(static_cast<size_t>(across), 0);
        std::vector<int32_t> carriedLabels(static_cast<size_t>(across), 0);
        for (int32_t band = 0; band < 2; ++band) {
            SCOPED_TRACE(testing::Message()
                         << "trial " << trial << ", " << across << " x " << down << ", band " << band);
            zevtest::CellGrids grids(across, down);
            for (uint8_t& cell : grids.activity) {
                cell = random() % 100 < activePercent ? 1 : 0;
            }
            // Must come before labelCells, which replaces the carried rows this reads.
            const std::vector<int32_t> want =
                referenceComponents(grids.activity, across, down, carriedActivity, carriedLabels);
            CountingHost host;
            zev::MemPool pool{host.hooks(), 0};
            const zev::ImageView activity = grids.activityView();
            const zev::ImageView labels = grids.labelView();
            ASSERT_EQ(
                zev::labelCells(&activity, &labels, &pool, carriedActivity.data(), carriedLabels.data()),
                ZEV_IF_OK);
            // emplace keeps the entry already present, so each cell is compared with the first one
            // that had the same key. One map catches a label spread over two components, the other
            // a component split between two labels.
            std::map<int32_t, int32_t> componentOfLabel;
            std::map<int32_t, int32_t> labelOfComponent;
            for (size_t k = 0; k < want.size(); ++k) {
                const int32_t label = grids.labels[k];
                ASSERT_EQ(componentOfLabel.emplace(label, want[k]).first->second, want[k]) << "cell " << k;
                ASSERT_EQ(labelOfComponent.emplace(want[k], label).first->second, label) << "cell " << k;
            }
        }
    }
}

// labelCells makes two requests, so each is refused in turn. When the second is refused the first
// block is already held and has to be given back.
TEST(CellLabels, RefusalWritesNothing) {
    for (int64_t refused = 1; refused <= 2; ++refused) {
        SCOPED_TRACE(refused);
        CountingHost host;
        host.refuseRequest(refused);
        zev::MemPool pool{host.hooks(), 0};
        zevtest::CellGrids grids = zevtest::gridsFromActivity({"#..", ".#."});
        std::fill(grids.labels.begin(), grids.labels.end(), 77);
        // Differs in every column from the grid's last row, .#., so a carry made despite the
        // refusal would show.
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
