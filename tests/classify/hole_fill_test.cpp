/*
 * Checks that filling sets the clear pixels enclosed by a mask and leaves those connected to the
 * outside clear. Masks are drawn as text, planted as candidate regions, filled in place through
 * the job's pool and read back as text or raw bytes. The later tests use masks with many separate
 * clear runs, so that the list of pending seeds has to grow, and then refuse the memory for it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classify/hole_fill.h"
#include "classify/planted_table.h"

namespace {

using zev::kSubkindCandidate;
using zevtest::PlantedTable;

// The fill changes the region's own mask, so the rows returned are read from the same entry that
// was planted. Each call adds an entry to the table of t.
std::vector<std::string> filled(PlantedTable& t, const std::vector<std::string>& rows) {
    const int32_t i = t.plant(kSubkindCandidate, 0, 0, rows);
    EXPECT_EQ(zev::fillMaskHoles(&t.region(i), t.job->pool), ZEV_IF_OK);
    return t.maskRows(i);
}

TEST(HoleFill, FillsWhatTheOutsideCannotReach) {
    struct Case {
        const char* what;
        std::vector<std::string> in, out;
    };
    // The outside is taken to surround the box, so a clear pixel on the border is never a hole.
    // This is why a mask one pixel wide cannot change.
    const Case cases[] = {
        {"square outline becomes solid",
         {"#####", "#...#", "#...#", "#####"},
         {"#####", "#####", "#####", "#####"}},
        {"C shape open to the border", {"####", "#...", "#...", "####"}, {"####", "#...", "#...", "####"}},
        {"a clear border pixel is reached from the margin", {"#.#", "###"}, {"#.#", "###"}},
        {"single enclosed pixel", {"###", "#.#", "###"}, {"###", "###", "###"}},
        {"an enclosed pixel next to a clear border pixel", {"###", "..#", "###"}, {"###", "..#", "###"}},
        // Only horizontal and vertical steps reach: an outline joined at its
        // corners still encloses.
        {"diagonal outline", {".#.", "#.#", ".#."}, {".#.", "###", ".#."}},
        {"width one", {"#", ".", "#"}, {"#", ".", "#"}},
        {"two holes, one reached through a gap",
         {"#######", "#.#.#.#", "###.###"},
         {"#######", "###.###", "###.###"}},
        {"spanning bytes",
         {"##########", "#........#", "##########"},
         {"##########", "##########", "##########"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlantedTable t(400, 400);
        EXPECT_EQ(filled(t, c.in), c.out);
    }
}

// A mask with no hole comes back byte for byte, pad bits included.
TEST(HoleFill, MaskWithoutHolesIsUnchanged) {
    PlantedTable t(400, 400);
    const int32_t i = t.plant(kSubkindCandidate, 0, 0,
                              {"#.#.#.#.#.#", "#.#.#.#.#.#", "###.###.###", "...........", "#########.#"});
    // Raw bytes are compared because maskRows stops at the width: these rows are 11 pixels wide,
    // and the bits after them would go unseen.
    const std::vector<uint8_t> before(t.region(i).mask, t.region(i).mask + t.maskBytes(i));
    ASSERT_EQ(zev::fillMaskHoles(&t.region(i), t.job->pool), ZEV_IF_OK);
    EXPECT_EQ(std::vector<uint8_t>(t.region(i).mask, t.region(i).mask + t.maskBytes(i)), before);
}

// A fence of one-pixel channels keeps far more runs waiting to be visited
// than the mask is wide; none may be lost, or the channels would be filled.
TEST(HoleFill, ManyPendingSeeds) {
    const int32_t width = 41;
    std::vector<std::string> rows;
    for (int32_t y = 0; y < 40; ++y) {
        std::string row;
        for (int32_t x = 0; x < width; ++x) {
            // Set pixels stand alone at even x and even y, so each even row has 20 separate clear
            // runs, all joined through the clear odd rows.
            row += (y % 2 == 0 && x % 2 == 0) ? '#' : '.';
        }
        rows.push_back(row);
    }
    std::vector<std::string> expected = rows;
    rows.push_back(std::string(width, '#'));
    // A closed frame below the fence holds a real hole of 39 pixels. It must become solid while
    // the fence above stays as drawn.
    rows.push_back("#" + std::string(width - 2, '.') + "#");
    rows.push_back(std::string(width, '#'));
    expected.push_back(std::string(width, '#'));
    expected.push_back(std::string(width, '#'));
    expected.push_back(std::string(width, '#'));

    PlantedTable t(400, 400);
    const int32_t i = t.plant(kSubkindCandidate, 0, 0, rows);
    const int64_t before = t.host.requests();
    ASSERT_EQ(zev::fillMaskHoles(&t.region(i), t.job->pool), ZEV_IF_OK);
    EXPECT_EQ(t.maskRows(i), expected);
    // The seeds outgrew their first block.
    EXPECT_GT(t.host.requests() - before, 2);
}

TEST(HoleFill, RefusalLeavesTheMaskUnchanged) {
    // All three refusals must hit a request, so the mask has to be one whose seeds need a further
    // block; with a small mask the third might never be asked for and the fill would succeed.
    for (int64_t k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        PlantedTable t(400, 400);
        std::vector<std::string> rows(40, std::string(41, '.'));
        for (int32_t y = 0; y < 40; y += 2) {
            for (int32_t x = 0; x < 41; x += 2) {
                rows[y][x] = '#';
            }
        }
        // The last three rows become a closed frame around 39 clear pixels. Without a hole to
        // fill, an unchanged mask would prove nothing about the refusal.
        rows.back() = std::string(41, '#');
        rows[38] = "#" + std::string(39, '.') + "#";
        rows[37] = std::string(41, '#');
        const int32_t i = t.plant(kSubkindCandidate, 0, 0, rows);
        const size_t blocks = t.host.liveBlocks();
        t.host.refuseRequest(t.host.requests() + k);
        EXPECT_EQ(zev::fillMaskHoles(&t.region(i), t.job->pool), ZEV_IF_ERR_STAGE_MEMORY);
        t.host.refuseNothing();
        EXPECT_EQ(t.maskRows(i), rows);
        EXPECT_EQ(t.host.liveBlocks(), blocks);
    }
}

} // namespace
