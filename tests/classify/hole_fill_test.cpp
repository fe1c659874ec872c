/*
 * Checks the in-place filling of mask holes, the clear pixels that no path of clear pixels joins
 * to the box border. Masks are drawn as rows of '#' and '.', planted into a page job's region
 * table, filled through the job's pool and read back. Hand-drawn shapes pin down single rules,
 * random masks are compared with a slow flood fill written out here, and a counting host shows
 * what the call requests and what remains when a request is refused. Planting allocates the mask
 * itself, so request and block counts are taken after it.
 */
#include <gtest/gtest.h>

#include <deque>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "classify/hole_fill.h"
#include "classify/planted_table.h"

namespace {

using zev::kSubkindCandidate;
using zevtest::PlantedTable;

// Plants the rows at the origin, fills and reads the mask back. It uses EXPECT because gtest's
// ASSERT needs a function returning void; after a failure the rows are still returned and compared
// by the caller.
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
    const Case cases[] = {
        {"square outline becomes solid",
         {"#####", "#...#", "#...#", "#####"},
         {"#####", "#####", "#####", "#####"}},
        {"C shape open to the border", {"####", "#...", "#...", "####"}, {"####", "#...", "#...", "####"}},
        {"a clear border pixel is reached from outside", {"#.#", "###"}, {"#.#", "###"}},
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
        {"nested holes",
         {"#######", "#.....#", "#.###.#", "#.#.#.#", "#.###.#", "#.....#", "#######"},
         {"#######", "#######", "#######", "#######", "#######", "#######", "#######"}},
        {"a hole spanning mask words",
         {std::string(130, '#'), "#" + std::string(128, '.') + "#", std::string(130, '#')},
         {std::string(130, '#'), std::string(130, '#'), std::string(130, '#')}},
        // Whole words leave no clear bit beyond the width to end the run.
        {"a run across words to the right border of a whole word",
         {std::string(128, '#'), "#" + std::string(127, '.'), std::string(128, '#')},
         {std::string(128, '#'), "#" + std::string(127, '.'), std::string(128, '#')}},
        {"a run across words from the left border",
         {std::string(65, '#'), std::string(64, '.') + "#", std::string(65, '#')},
         {std::string(65, '#'), std::string(64, '.') + "#", std::string(65, '#')}},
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
    // The raw bytes are compared, since maskRows reads only pixels inside the width: 11 columns
    // take two bytes a row and leave five pad bits that it would not show.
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
            // Even rows hold 21 lone set pixels with 20 gaps between them and odd rows are clear,
            // so every clear pixel of these 40 rows joins the border.
            row += (y % 2 == 0 && x % 2 == 0) ? '#' : '.';
        }
        rows.push_back(row);
    }
    // Copied before the box below is added: the fence must come back as drawn, while the 39 clear
    // pixels inside the box are a hole and must be set.
    std::vector<std::string> expected = rows;
    rows.push_back(std::string(width, '#'));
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

// Random masks against a plain flood fill from every clear pixel of the box
// border: widths on both sides of whole bytes, then each width on either
// side of whole mask words a few times, densities that leave holes of every
// size; the bits beyond the width must stay clear.
TEST(HoleFill, RandomMasksMatchAPlainFloodFill) {
    constexpr int32_t kCases = 200;
    const int32_t wordBorderWidths[] = {63, 64, 65, 127, 128, 129, 192};
    constexpr int32_t kRoundsOfWordBorders = 3;
    std::mt19937 random(99);
    const auto next = [&random](uint32_t range) { return static_cast<int32_t>(random() % range); };
    // First 200 free widths from 1 to 150, then 3 x 7 fixed ones: n = 200 takes width 63, n = 206
    // takes 192 and n = 207 starts again at 63.
    for (int32_t n = 0; n < kCases + kRoundsOfWordBorders * static_cast<int32_t>(std::size(wordBorderWidths));
         ++n) {
        const int32_t width =
            n < kCases ? 1 + next(150)
                       : wordBorderWidths[static_cast<size_t>(n - kCases) % std::size(wordBorderWidths)];
        const int32_t height = 1 + next(40);
        const int32_t density = 30 + next(60);
        std::vector<std::string> rows(static_cast<size_t>(height),
                                      std::string(static_cast<size_t>(width), '.'));
        for (std::string& row : rows) {
            for (char& pixel : row) {
                pixel = next(100) < density ? '#' : '.';
            }
        }
        std::vector<std::string> want = rows;
        std::deque<std::pair<int32_t, int32_t>> reached;
        // A pixel is marked when it is queued, not when it is visited, so it enters the queue at
        // most once and the loop below ends. The test for '.' rejects set and already marked
        // pixels alike, so the corners can be offered twice.
        const auto reach = [&](int32_t x, int32_t y) {
            if (x >= 0 && x < width && y >= 0 && y < height && want[y][x] == '.') {
                want[y][x] = 'o';
                reached.emplace_back(x, y);
            }
        };
        for (int32_t y = 0; y < height; ++y) {
            reach(0, y);
            reach(width - 1, y);
        }
        for (int32_t x = 0; x < width; ++x) {
            reach(x, 0);
            reach(x, height - 1);
        }
        while (!reached.empty()) {
            const auto [x, y] = reached.front();
            reached.pop_front();
            reach(x - 1, y);
            reach(x + 1, y);
            reach(x, y - 1);
            reach(x, y + 1);
        }
        for (std::string& row : want) {
            for (char& pixel : row) {
                // Only marked pixels stay clear; set pixels and the clear ones never reached, the
                // holes, both become '#'.
                pixel = pixel == 'o' ? '.' : '#';
            }
        }
        SCOPED_TRACE(testing::Message() << width << " x " << height << ", density " << density);
        PlantedTable t(400, 400);
        const int32_t i = t.plant(kSubkindCandidate, 0, 0, rows);
        ASSERT_EQ(zev::fillMaskHoles(&t.region(i), t.job->pool), ZEV_IF_OK);
        ASSERT_EQ(t.maskRows(i), want);
        const int32_t rowBytes = zev::maskRowBytes(width);
        const uint8_t* mask = t.region(i).mask;
        // At width 65 the last byte holds one pixel and 0xFF >> 1 covers its seven pad bits.
        // Widths in whole bytes have none, and a shift by zero would test real pixels, so the loop
        // is skipped for them.
        for (int32_t y = 0; y < height && width % 8 != 0; ++y) {
            ASSERT_EQ(mask[y * rowBytes + rowBytes - 1] & (0xFFu >> (width % 8)), 0u) << "row " << y;
        }
    }
}

// Refuses in turn the first, second and third request made during the fill. Each time the call
// must report the memory error, leave the mask as it was and hold as many blocks as before.
TEST(HoleFill, RefusalLeavesTheMaskUnchanged) {
    for (int64_t k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        PlantedTable t(400, 400);
        std::vector<std::string> rows(40, std::string(41, '.'));
        for (int32_t y = 0; y < 40; y += 2) {
            for (int32_t x = 0; x < 41; x += 2) {
                rows[y][x] = '#';
            }
        }
        // The last three rows enclose a hole of 39 pixels, so a fill that had already begun would
        // show in the mask; the fence above supplies the many waiting runs.
        rows.back() = std::string(41, '#');
        rows[38] = "#" + std::string(39, '.') + "#";
        rows[37] = std::string(41, '#');
        const int32_t i = t.plant(kSubkindCandidate, 0, 0, rows);
        const size_t blocks = t.host.liveBlocks();
        // The host counts requests from its start, so k is added to those already made by opening
        // and planting.
        t.host.refuseRequest(t.host.requests() + k);
        EXPECT_EQ(zev::fillMaskHoles(&t.region(i), t.job->pool), ZEV_IF_ERR_STAGE_MEMORY);
        t.host.refuseNothing();
        EXPECT_EQ(t.maskRows(i), rows);
        EXPECT_EQ(t.host.liveBlocks(), blocks);
    }
}

} // namespace
