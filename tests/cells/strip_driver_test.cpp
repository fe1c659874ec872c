#include "cells/strip_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/page_geometry.h"
#include "support/job_test.h"
#include "support/page_feeder.h"

namespace {

using zev::CellComponent;
using zev::StripSpan;

// Sets sizes only; the rest of the job is zero or null, so it suits functions that work from the
// geometry and not those that need the job's buffers.
zev::PageJob jobFor(int32_t width, int32_t height, int32_t resolution) {
    const zev::PageGeometry geometry = zev::derivePageGeometry(width, height, resolution);
    zev::PageJob job{};
    job.width = width;
    job.height = height;
    job.blockSize = geometry.blockSize;
    job.paddedWidth = static_cast<int32_t>(geometry.paddedWidth);
    job.bandRows = static_cast<int32_t>(geometry.bandRows);
    return job;
}

// A cell is 8 sample rows high here. Height 4200 gives 264 cell rows: 225 in the first strip, 1800
// rows, and 39 in the second, 312 rows, of which the page's 2100 half-resolution rows reach only
// 300. Height 1 halves to 0 rows and so yields no strip.
TEST(StripSpans, CoverHalfThePageHeightInStripsOf225CellRows) {
    const struct {
        int32_t height;
        std::vector<StripSpan> spans;
    } cases[] = {
        // bandRows 3520: 220 cell rows; rows 1754 ... 1759 lie below the page.
        {3508, {{0, 0, 220, 1760, 1754}}},
        // bandRows 4224: 264 cell rows; rows 300 ... 311 of strip 2 lie below.
        {4200, {{0, 0, 225, 1800, 1800}, {1800, 225, 39, 312, 300}}},
        {1, {}},
    };
    for (const auto& c : cases) {
        const zev::PageJob job = jobFor(2480, c.height, 300);
        int32_t index = 0;
        StripSpan span{};
        for (; zev::stripSpan(job, index, &span); ++index) {
            // Fatal, so that a surplus strip ends the test before it indexes past the expected
            // spans.
            ASSERT_LT(static_cast<size_t>(index), c.spans.size()) << c.height;
            const StripSpan& expected = c.spans[static_cast<size_t>(index)];
            EXPECT_EQ(span.firstRow, expected.firstRow);
            EXPECT_EQ(span.firstCellRow, expected.firstCellRow);
            EXPECT_EQ(span.cellRows, expected.cellRows);
            EXPECT_EQ(span.rows, expected.rows);
            EXPECT_EQ(span.foregroundRows, expected.foregroundRows);
        }
        // The loop leaves index at the number of strips produced, so this catches missing strips.
        EXPECT_EQ(static_cast<size_t>(index), c.spans.size()) << c.height;
    }
}

struct Rgb {
    int32_t red;
    int32_t green;
    int32_t blue;
};

// One active cell of 2 x 2 samples, all of one colour, on a background
// component of the given colour (or with no background: parent -1).
bool isForeground(Rgb background, Rgb sample, bool hasBackground = true) {
    constexpr int32_t q = 2;
    std::vector<uint8_t> strip;
    for (int32_t i = 0; i < q * q; ++i) {
        strip.insert(strip.end(), {static_cast<uint8_t>(sample.blue), static_cast<uint8_t>(sample.green),
                                   static_cast<uint8_t>(sample.red)});
    }
    std::vector<int32_t> cellLabels = {1};
    std::vector<CellComponent> components(2);
    // The order is state, label, parent, then mean blue, green and red, the reverse of Rgb; the
    // last four are the sums and the cell count.
    components[0] = {zev::kComponentInactive,
                     0,
                     zev::kNoParent,
                     background.blue,
                     background.green,
                     background.red,
                     0,
                     0,
                     0,
                     0};
    components[1] = {zev::kComponentActive, 1, hasBackground ? 0 : zev::kNoParent, 0, 0, 0, 0, 0, 0, 0};
    // 7 is neither of the two marks, so a sample left unwritten cannot pass as foreground.
    std::vector<uint8_t> map(q * q, 7);
    const zev::ImageView stripView{q, q, q, 3, strip.data()};
    const zev::ImageView labelView{1, 1, 1, 4, reinterpret_cast<uint8_t*>(cellLabels.data())};
    const zev::ImageView mapView{q, q, q, 1, map.data()};
    zev::buildForegroundMap(&stripView, &labelView, components.data(), q, &mapView);
    for (uint8_t mark : map) {
        EXPECT_EQ(mark, map[0]);
    }
    return map[0] == 1;
}

// The limit is 30 per channel, still tolerated at exactly 30, and one channel is enough. When all
// three means are at least 225, only darker samples count: against 255, a value of 225 is
// background and 224 is foreground. With a lower mean in any channel brighter samples count too,
// so red 255 against 224, a difference of 31, is marked.
TEST(ForegroundMap, MarksSamplesThatDifferFromTheirCellsBackground) {
    const struct {
        Rgb background;
        Rgb sample;
        bool foreground;
    } cases[] = {
        // White-like paper: only darker samples count.
        {{255, 255, 255}, {225, 255, 255}, false},
        {{255, 255, 255}, {224, 255, 255}, true},
        {{255, 255, 255}, {255, 255, 224}, true},
        {{240, 250, 230}, {210, 220, 200}, false},
        {{240, 250, 230}, {209, 255, 255}, true},
        {{240, 250, 230}, {255, 219, 255}, true},
        {{240, 250, 230}, {255, 255, 199}, true},
        {{225, 225, 225}, {255, 255, 255}, false},
        // Any other background: out of range on either side, bounds exclusive.
        {{200, 200, 200}, {170, 230, 170}, false},
        {{200, 200, 200}, {169, 200, 200}, true},
        {{200, 200, 200}, {200, 231, 200}, true},
        {{200, 200, 200}, {240, 240, 240}, true},
        {{224, 255, 255}, {255, 255, 255}, true}, // not paper: brighter counts too
        {{10, 100, 100}, {0, 100, 100}, false},
        {{10, 100, 100}, {40, 100, 100}, false},
        {{10, 100, 100}, {41, 100, 100}, true},
        {{100, 100, 250}, {100, 100, 255}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isForeground(c.background, c.sample), c.foreground)
            << "background " << c.background.red << "," << c.background.green << "," << c.background.blue
            << " sample " << c.sample.red << "," << c.sample.green << "," << c.sample.blue;
    }
}

// Against white, 224 is 31 darker and marked, while 225 is 30 darker and not. Against the grey
// parent 224 differs by only 24, so the first two checks differ in nothing but the parent.
TEST(ForegroundMap, ComparesCellsWithoutBackgroundWithWhite) {
    // The background component is grey 200, but the active one reaches column 0.
    EXPECT_TRUE(isForeground({200, 200, 200}, {224, 224, 224}, false));
    EXPECT_FALSE(isForeground({200, 200, 200}, {224, 224, 224}, true));
    EXPECT_FALSE(isForeground({200, 200, 200}, {225, 225, 225}, false));
}

// A black strip of 8 rows, every cell of the first row active on white,
// except cell 1, which belongs to the inactive paper.
std::vector<uint8_t> blackStripMap(int32_t pageWidth) {
    zev::PageJob job = jobFor(pageWidth, 3508, 300);
    // The side of a cell in half-resolution samples, 8 for these pages; u need not be a multiple
    // of it.
    const int32_t q = job.blockSize / 4;
    const int32_t u = pageWidth / 2;
    const int32_t across = zev::cellsAcross(job);
    std::vector<uint8_t> strip(static_cast<size_t>(u) * q * 3, 0);
    std::vector<int32_t> cellLabels(static_cast<size_t>(across), 1);
    // The samples of this cell are black as well, so only its inactive component keeps them out of
    // the map.
    cellLabels[1] = 0;
    std::vector<CellComponent> components(2);
    components[0] = {zev::kComponentInactive, 0, zev::kNoParent, 255, 255, 255, 0, 0, 0, 0};
    components[1] = {zev::kComponentActive, 1, zev::kNoParent, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> map(static_cast<size_t>(u) * q, 7);
    const zev::ImageView stripView{u, q, u, 3, strip.data()};
    const zev::ImageView labelView{across, 1, across, 4, reinterpret_cast<uint8_t*>(cellLabels.data())};
    const zev::ImageView mapView{u, q, u, 1, map.data()};
    zev::buildForegroundMap(&stripView, &labelView, components.data(), q, &mapView);
    return map;
}

// Width 2480 gives 1240 samples, exactly 155 cells of 8, so column 1239 is still marked. Width
// 2470 gives 1235: its 154 whole cells end at column 1231, and the 3 black samples after that stay
// 0.
TEST(ForegroundMap, OnlyWholeCellColumnsOfActiveCellsAreForeground) {
    const struct {
        int32_t pageWidth;
        int32_t lastForegroundColumn;
    } cases[] = {{2480, 1239}, {2470, 1231}};
    for (const auto& c : cases) {
        const std::vector<uint8_t> map = blackStripMap(c.pageWidth);
        const int32_t u = c.pageWidth / 2;
        for (int32_t y = 0; y < 8; ++y) {
            for (int32_t x = 0; x < u; ++x) {
                const bool inactiveCell = x >= 8 && x < 16;
                const bool expected = !inactiveCell && x <= c.lastForegroundColumn;
                ASSERT_EQ(map[static_cast<size_t>(y) * u + x], expected ? 1 : 0)
                    << "width " << c.pageWidth << " x " << x << " y " << y;
            }
        }
    }
}

// The foreground map against its definition on random strips: samples read
// in place (six bytes apart) and packed, every cell size from 1 to 9
// samples, odd strip widths, cells active and inactive, backgrounds of paper,
// of any colour, at the extremes and none; then strips whose cells are all
// active, so that a cell row is one run as long as the strip, whose blocks
// meet backgrounds of every kind; each in every build.
TEST(ForegroundMap, RandomStripsMatchTheDefinition) {
    uint32_t state = 12345;
    const auto next = [&state](uint32_t bound) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % bound;
    };
    constexpr int32_t kComponents = 6;
    constexpr uint8_t kLevels[] = {0, 1, 29, 30, 31, 194, 195, 224, 225, 226, 254, 255};
    const auto level = [&] {
        return next(2) == 0 ? kLevels[next(std::size(kLevels))] : static_cast<uint8_t>(next(256));
    };
    constexpr int32_t kMixedTrials = 60;
    constexpr int32_t kTrials = 90;
    for (int32_t trial = 0; trial < kTrials; ++trial) {
        const int32_t q = 1 + trial % 9;
        const int32_t across = 1 + static_cast<int32_t>(next(100));
        const int32_t cellRows = 1 + static_cast<int32_t>(next(3));
        const int32_t width = across * q + static_cast<int32_t>(next(static_cast<uint32_t>(2 * q + 1))) -
                              q; // a part cell column or one cell short
        const int32_t rows = cellRows * q;
        const int32_t elementBytes = trial % 3 == 0 ? 3 : 6;
        SCOPED_TRACE(testing::Message()
                     << "q " << q << ", " << width << " x " << rows << ", element bytes " << elementBytes);
        std::vector<uint8_t> strip(static_cast<size_t>(width) * rows * elementBytes);
        // Mostly one colour near a background, so that runs of both marks occur.
        const uint8_t base[3] = {level(), level(), level()};
        for (size_t k = 0; k < strip.size(); ++k) {
            const int32_t c = static_cast<int32_t>(k % static_cast<size_t>(elementBytes));
            strip[k] = c < 3 && next(3) != 0 ? static_cast<uint8_t>(std::clamp<int32_t>(
                                                   base[c] + static_cast<int32_t>(next(81)) - 40, 0, 255))
                                             : level();
        }
        std::vector<CellComponent> components(kComponents);
        for (int32_t k = 0; k < kComponents; ++k) {
            const bool active = trial >= kMixedTrials || next(3) != 0;
            const int32_t parent = next(4) == 0 ? zev::kNoParent : static_cast<int32_t>(next(kComponents));
            components[static_cast<size_t>(k)] = {active ? zev::kComponentActive : zev::kComponentInactive,
                                                  k,
                                                  parent,
                                                  next(2) == 0 ? base[0] : level(),
                                                  next(2) == 0 ? base[1] : level(),
                                                  next(2) == 0 ? base[2] : level(),
                                                  0,
                                                  0,
                                                  0,
                                                  0};
        }
        std::vector<int32_t> cellLabels(static_cast<size_t>(across) * cellRows);
        for (int32_t& label : cellLabels) {
            label = static_cast<int32_t>(next(kComponents));
        }
        const zev::ImageView stripView{width, rows, width, elementBytes, strip.data()};
        const zev::ImageView labelView{across, cellRows, across, 4,
                                       reinterpret_cast<uint8_t*>(cellLabels.data())};

        std::vector<uint8_t> want(static_cast<size_t>(width) * rows, 0);
        for (int32_t i = 0; i < cellRows; ++i) {
            for (int32_t j = 0; j < across && (j + 1) * q <= width; ++j) {
                // A run of active cells takes the background of its first cell.
                int32_t first = j;
                while (
                    first > 0 &&
                    components[static_cast<size_t>(cellLabels[static_cast<size_t>(i * across + first - 1)])]
                            .state == zev::kComponentActive) {
                    --first;
                }
                const CellComponent& cell =
                    components[static_cast<size_t>(cellLabels[static_cast<size_t>(i * across + first)])];
                if (components[static_cast<size_t>(cellLabels[static_cast<size_t>(i * across + j)])].state !=
                    zev::kComponentActive) {
                    continue;
                }
                const CellComponent* paper =
                    cell.parent < 0 ? nullptr : &components[static_cast<size_t>(cell.parent)];
                const int32_t bg[3] = {paper ? paper->meanBlue : 255, paper ? paper->meanGreen : 255,
                                       paper ? paper->meanRed : 255};
                const bool whiteLike = bg[0] >= 225 && bg[1] >= 225 && bg[2] >= 225;
                for (int32_t y = i * q; y < (i + 1) * q; ++y) {
                    for (int32_t x = j * q; x < (j + 1) * q; ++x) {
                        bool foreground = false;
                        for (int32_t c = 0; c < 3; ++c) {
                            const int32_t v = strip[(static_cast<size_t>(y) * width + x) * elementBytes + c];
                            foreground = foreground || v < bg[c] - 30 || (!whiteLike && v > bg[c] + 30);
                        }
                        want[static_cast<size_t>(y) * width + x] = foreground ? 1 : 0;
                    }
                }
            }
        }
        for (const zev::VectorUnits units : zev::kEveryVectorUnits) {
            std::vector<uint8_t> map(want.size(), 7);
            const zev::ImageView mapView{width, rows, width, 1, map.data()};
            zev::buildForegroundMap(&stripView, &labelView, components.data(), q, &mapView, units);
            ASSERT_EQ(map, want) << zev::vectorUnitsName(units);
        }
    }
}

} // namespace

namespace {

class StripLabels : public zevtest::JobTest {};

// A page of 4 x 4 black and white squares leaves every white square a
// component of its own, more than two-byte labels hold, so the strip is
// labelled again with four-byte labels. At 200 dpi a padded width of 2079
// gives band rows of an odd byte count, where those cannot be aligned, and
// the strip takes a block of its own for them, as tall as the strip; a
// padded width of 2100 keeps them in the band's rows.
TEST_F(StripLabels, StripBeyondTwoByteLabelsTakesABlockOnlyWhereTheBandCannotHoldThem) {
    struct Case {
        int32_t width;
        bool oddRowBytes;
    };
    constexpr int32_t kHeight = 1200;
    for (const Case& c : {Case{2060, true}, Case{2080, false}}) {
        SCOPED_TRACE(c.width);
        openJob(c.width, kHeight, 200);
        ASSERT_EQ(job().bufWidth % 2 == 1, c.oddRowBytes);
        zevtest::TestPage page(c.width, kHeight);
        for (int32_t y = 0; y < kHeight; ++y) {
            for (int32_t x = 0; x < c.width; ++x) {
                if ((x / 4 + y / 4) % 2 == 0) {
                    page.set(x, y, {0, 0, 0});
                }
            }
        }
        ASSERT_EQ(zevtest::feedPage(&handle, page), ZEV_IF_OK);
        StripSpan first{};
        ASSERT_TRUE(zev::stripSpan(job(), 0, &first));
        const uint32_t blockBytes = static_cast<uint32_t>(c.width / 2 * first.rows * 4 + 4);
        const std::vector<uint32_t>& sizes = host.requestSizes();
        EXPECT_EQ(std::find(sizes.begin(), sizes.end(), blockBytes) != sizes.end(), c.oddRowBytes);
        EXPECT_GT(job().regionCount, 0);
    }
}

} // namespace
