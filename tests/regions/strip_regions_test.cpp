/*
 * Checks createStripRegions, which turns a strip's grid of label numbers into regions appended to
 * a job's table, each with a box, a parent and a bit mask, and which also writes per-column links
 * for small segments near the strip's top or bottom edge. Label k becomes the region at the
 * table's old count plus k, so on an empty table label and region index agree. Labels below b are
 * expected as background, the others as candidates. Drawn grids pin single rules with exact
 * numbers, a host that refuses a chosen memory request drives the failure paths, and random grids
 * are compared with a slow reading of the pixels.
 */
#include "regions/strip_regions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "planted_regions.h"

namespace {

using zev::Segment;
using zev::StripLink;
using zevtest::DrawnMask;
using zevtest::PlantedTable;

// A strip's label grid drawn with one digit per pixel.
struct LabelGrid {
    std::vector<int32_t> labels;
    zev::ImageView view{};

    // Needs at least one row, and rows of equal length, because the width is taken from the first.
    // One digit per pixel limits a drawing to the labels 0 to 9.
    explicit LabelGrid(const std::vector<std::string>& rows) {
        const auto width = static_cast<int32_t>(rows.front().size());
        for (const std::string& row : rows) {
            for (char c : row) {
                labels.push_back(c - '0');
            }
        }
        // Set only after the last push_back, since a growing vector moves its storage. The view
        // borrows that storage, so the grid has to outlive each use of its view.
        view = {width, static_cast<int32_t>(rows.size()), width, sizeof(int32_t),
                reinterpret_cast<uint8_t*>(labels.data())};
    }
};

// The box is inclusive on all four sides: top 3 and bottom 9 span seven rows. It is not checked
// against any drawing, so tests can pass boxes and pixel counts that the grid does not show.
Segment segmentOf(int32_t group, int32_t top, int32_t bottom, int32_t left, int32_t right,
                  int32_t pixelCount) {
    Segment segment{};
    segment.group = group;
    segment.top = top;
    segment.bottom = bottom;
    segment.left = left;
    segment.right = right;
    segment.pixelCount = pixelCount;
    // Three different values, so that a mixed-up colour channel shows in the links.
    segment.meanBlue = 10;
    segment.meanGreen = 20;
    segment.meanRed = 30;
    return segment;
}

class StripRegions : public testing::Test {
protected:
    void SetUp() override {
        table.job().width = 2 * kColumns;
        // Taller than any strip the fixture's tests place, the lowest ending at 1800 + 20, so the
        // page height cuts no rows unless a test lowers it.
        table.job().height = 3000;
        // Stale values in every link, so that a kNoLink found afterwards was written by the call
        // and not left over from the setup.
        for (StripLink& link : topLinks) {
            link = {99, 99, 99, 99, 99, 77};
        }
        // Also gives bottomLinks its size; until here it is empty, while the call gets a bare
        // pointer to one link per column.
        bottomLinks = topLinks;
    }

    // Runs the call on the fixture's table and links. n is the number of labels in the grid, and b
    // the first label that becomes a candidate: n = 4 and b = 2 make labels 0 and 1 background, 2
    // and 3 candidates.
    int32_t create(const LabelGrid& grid, int32_t n, int32_t b, const std::vector<Segment>& segments,
                   int32_t stripTop = 0) {
        return zev::createStripRegions(&table.job(), &grid.view, n, b, segments.data(),
                                       static_cast<int32_t>(segments.size()), stripTop, topLinks.data(),
                                       bottomLinks.data());
    }

    static constexpr int32_t kColumns = 12;
    // Room for 64 regions, far more than these tests create, so the table has no need to grow
    // here. The growth test builds its own table with room for 2.
    PlantedTable table{64, 2 * kColumns + 4};
    // Parentheses are not allowed directly in a member's default initialiser, so the element count
    // goes through a spelled-out constructor call.
    std::vector<StripLink> topLinks = std::vector<StripLink>(kColumns);
    std::vector<StripLink> bottomLinks;
};

TEST_F(StripRegions, ABackgroundOnlyStripBecomesOneBackgroundAreaWithoutParent) {
    const LabelGrid grid(std::vector<std::string>(5, std::string(kColumns, '0')));
    ASSERT_EQ(create(grid, 1, 1, {}), ZEV_IF_OK);

    ASSERT_EQ(table.job().regionCount, 1);
    const zev::Region& area = table.at(0);
    EXPECT_EQ(area.kind, zev::kKindBuilt);
    EXPECT_EQ(area.subkind, zev::kSubkindBackground);
    EXPECT_EQ(area.parent, zev::kNoParent);
    EXPECT_EQ(area.left, 0);
    EXPECT_EQ(area.top, 0);
    EXPECT_EQ(area.width, kColumns);
    EXPECT_EQ(area.height, 5);
    EXPECT_EQ(table.drawn(0), zevtest::solidMask(kColumns, 5));
    // The area covers 12 x 5 = 60 pixels, yet the count stays 0: without segments the call does
    // not derive it from the grid.
    EXPECT_EQ(area.pixelCount, 0u);
    EXPECT_EQ(area.segmentCount, 0u);
    // A new region starts with no colour and no histogram.
    EXPECT_EQ(area.meanColour.red + area.fgColour.green + area.bgColour.blue, 0);
    EXPECT_EQ(area.crSpread + area.cbSpread, 0u);
    EXPECT_EQ(area.fgTone.toneHigh, 0);
    EXPECT_EQ(area.lumaHistogram, zev::kNoLumaHistogram);
    for (const StripLink& link : topLinks) {
        EXPECT_EQ(link.region, zev::kNoLink);
    }
    for (const StripLink& link : bottomLinks) {
        EXPECT_EQ(link.region, zev::kNoLink);
    }
}

TEST_F(StripRegions, GlyphsSitOnTheBackgroundAndSurvivingHolesInTheirGlyph) {
    // One region from an earlier strip, so that the strip's regions start at 1.
    table.plant(zev::kSubkindBackground, 0, 0, {"#"});
    // 0: paper, 1: the hole of the ring, 2: the ring, 3: a bar in column 0.
    const LabelGrid grid({
        "300000000000",
        "300222220000",
        "300211120000",
        "300211120000",
        "300222220000",
    });
    // The group is the label the segment belongs to. Three segments share the ring, with the
    // largest in the middle, so taking the first or the last one's size would not give the
    // expected maximum of 900.
    const std::vector<Segment> segments = {segmentOf(2, 1, 4, 3, 7, 100), segmentOf(2, 1, 4, 3, 7, 900),
                                           segmentOf(2, 1, 4, 3, 7, 40), segmentOf(3, 0, 4, 0, 0, 5)};
    ASSERT_EQ(create(grid, 4, 2, segments), ZEV_IF_OK);

    ASSERT_EQ(table.job().regionCount, 5);
    const zev::Region& paper = table.at(1);
    const zev::Region& hole = table.at(2);
    const zev::Region& ring = table.at(3);
    const zev::Region& bar = table.at(4);
    EXPECT_EQ(paper.subkind, zev::kSubkindBackground);
    EXPECT_EQ(hole.subkind, zev::kSubkindBackground);
    EXPECT_EQ(ring.subkind, zev::kSubkindCandidate);
    EXPECT_EQ(bar.subkind, zev::kSubkindCandidate);
    EXPECT_EQ(paper.parent, 4); // the paper's first pixel has the bar on its left
    // The parent is the region left of the first pixel in reading order. The ring starts at column
    // 3 of row 1 with paper, label 0, on its left, which is region 1 + 0 = 1.
    EXPECT_EQ(ring.parent, 1);
    // The hole starts at column 4 of row 2, next to the ring's label 2, hence region 1 + 2 = 3.
    EXPECT_EQ(hole.parent, 3);
    EXPECT_EQ(bar.parent, zev::kNoParent);

    EXPECT_EQ(ring.left, 3);
    EXPECT_EQ(ring.top, 1);
    EXPECT_EQ(ring.width, 5);
    EXPECT_EQ(ring.height, 4);
    const DrawnMask ringMask = {"#####", "#...#", "#...#", "#####"};
    EXPECT_EQ(table.drawn(3), ringMask);
    const DrawnMask holeMask = {"###", "###"};
    EXPECT_EQ(table.drawn(2), holeMask);
    // The box starts at column 1 because the bar fills column 0. Columns 3 to 7 appear as offsets
    // 2 to 6, and the hole is missing here as well as the ring, since a mask holds only its own
    // label's pixels.
    const DrawnMask paperMask = {"###########", "##.....####", "##.....####", "##.....####", "##.....####"};
    EXPECT_EQ(table.drawn(1), paperMask);

    EXPECT_EQ(ring.segmentCount, 3u);
    EXPECT_EQ(ring.maxSegmentSize, 900u);
    EXPECT_EQ(bar.segmentCount, 1u);
    EXPECT_EQ(bar.maxSegmentSize, 5u);
    EXPECT_EQ(paper.segmentCount, 0u);
}

TEST_F(StripRegions, SmallSegmentsNearAStripEdgeLeaveLinks) {
    const int32_t rows = 100;
    // The top distance is the segment's top row and links below 25, negative rows included. The
    // bottom distance is rows - bottom: 24 links, but 25 is too far and 1 too near. A segment of
    // 2500 pixels links on neither side, while 2499 links on both. The marker for no link is -1000
    // because -7 is a real distance.
    const struct {
        int32_t top;
        int32_t bottom;
        int32_t pixelCount;
        int32_t topDistance; // -1000: no top link
        int32_t bottomDistance;
    } cases[] = {
        {50, rows - 10, 40, -1000, 10},    {50, rows - 25, 40, -1000, -1000},
        {50, rows - 24, 40, -1000, 24},    {50, rows - 1, 40, -1000, -1000},
        {24, 60, 40, 24, -1000},           {25, 60, 40, -1000, -1000},
        {-7, 10, 40, -7, -1000},           {3, rows - 3, 2499, 3, 3},
        {3, rows - 3, 2500, -1000, -1000},
    };
    constexpr int32_t kColumn = 6;
    for (const auto& c : cases) {
        // A new table for each case keeps label 1 at region index 1, the value expected in the
        // links.
        PlantedTable fresh{64, 2 * kColumns + 4};
        fresh.job().width = 2 * kColumns;
        fresh.job().height = 3000;
        std::vector<std::string> drawing(rows, std::string(kColumns, '0'));
        // One pixel is enough for label 1 to have a region. The segment's box alone decides the
        // links, which is why column 7 is expected to have one although nothing is drawn there.
        drawing[60][kColumn] = '1';
        const LabelGrid grid(drawing);
        const std::vector<Segment> segments = {
            segmentOf(1, c.top, c.bottom, kColumn, kColumn + 1, c.pixelCount)};
        std::vector<StripLink> top(kColumns, StripLink{0, 0, 0, 0, 0, 5});
        std::vector<StripLink> bottom = top;
        ASSERT_EQ(zev::createStripRegions(&fresh.job(), &grid.view, 2, 1, segments.data(), 1, 0, top.data(),
                                          bottom.data()),
                  ZEV_IF_OK);
        for (int32_t x = 0; x < kColumns; ++x) {
            const bool inSegment = x == kColumn || x == kColumn + 1;
            const bool topLink = inSegment && c.topDistance != -1000;
            const bool bottomLink = inSegment && c.bottomDistance != -1000;
            ASSERT_EQ(top[x].region, topLink ? 1 : zev::kNoLink) << "top " << c.top << " x " << x;
            ASSERT_EQ(bottom[x].region, bottomLink ? 1 : zev::kNoLink) << "bottom " << c.bottom << " x " << x;
            if (topLink) {
                EXPECT_EQ(top[x].distance, c.topDistance);
                EXPECT_EQ(top[x].pixelCount, c.pixelCount);
                EXPECT_EQ(top[x].meanBlue, 10);
                EXPECT_EQ(top[x].meanGreen, 20);
                EXPECT_EQ(top[x].meanRed, 30);
            }
            if (bottomLink) {
                EXPECT_EQ(bottom[x].distance, c.bottomDistance);
                EXPECT_EQ(bottom[x].pixelCount, c.pixelCount);
            }
        }
    }
}

TEST_F(StripRegions, ALaterSegmentOverwritesTheLinksOfAnEarlierOne) {
    const LabelGrid grid({"011220000000", "000000000000"});
    // Both segments cover column 2, the first with columns 1 to 2 and the second with 2 to 4.
    std::vector<Segment> segments = {segmentOf(1, 0, 0, 1, 2, 4), segmentOf(2, 0, 0, 2, 4, 4)};
    // Different top rows tell by distance which segment wrote a link. Both are beyond the two
    // drawn rows, which is fine as the distance comes from the segment.
    segments[0].top = 5;
    segments[1].top = 7;
    ASSERT_EQ(create(grid, 3, 1, segments), ZEV_IF_OK);
    EXPECT_EQ(topLinks[1].region, 1);
    EXPECT_EQ(topLinks[1].distance, 5);
    EXPECT_EQ(topLinks[2].region, 2);
    EXPECT_EQ(topLinks[2].distance, 7);
    // The right column of a segment is included.
    EXPECT_EQ(topLinks[4].region, 2);
}

TEST_F(StripRegions, BoxesOfALaterStripCountRowsFromTheBandTop) {
    std::vector<std::string> drawing(20, std::string(kColumns, '0'));
    for (int32_t y = 3; y <= 9; ++y) {
        drawing[y][5] = '1';
    }
    const LabelGrid grid(drawing);
    // Segment rows count from the strip's top. With the strip at 1800, the bar drawn in rows 3 to
    // 9 must get a box top of 1800 + 3 = 1803.
    ASSERT_EQ(create(grid, 2, 1, {segmentOf(1, 3, 9, 5, 5, 7)}, 1800), ZEV_IF_OK);
    EXPECT_EQ(table.at(0).top, 1800);
    EXPECT_EQ(table.at(0).height, 20);
    EXPECT_EQ(table.at(1).top, 1803);
    EXPECT_EQ(table.at(1).height, 7);
    EXPECT_EQ(table.at(1).left, 5);
    EXPECT_EQ(table.at(1).width, 1);
    EXPECT_EQ(topLinks[5].distance, 3); // links keep rows within the strip
}

TEST_F(StripRegions, OnlyRowsWithinThePageHeightAreScanned) {
    table.job().height = 3;
    // The last row lies below the page height of 3. Its label 2 is outside the n = 2 labels
    // announced, so reading that row would meet a label that has no region.
    const LabelGrid grid({"000000000000", "000110000000", "000000000000", "222222222222"});
    ASSERT_EQ(create(grid, 2, 1, {segmentOf(1, 1, 1, 3, 4, 2)}), ZEV_IF_OK);
    EXPECT_EQ(table.at(0).height, 3);
    EXPECT_EQ(table.at(1).height, 1);
}

TEST_F(StripRegions, ARefusedGrowthOrMaskAddsNoRegionAndKeepsNoMask) {
    const LabelGrid grid({"000000000000", "011000220000", "000000000000"});
    const std::vector<Segment> segments = {segmentOf(1, 1, 1, 1, 2, 2), segmentOf(2, 1, 1, 6, 7, 2)};

    // Three labels need three regions, but the table holds 2, so the call has to ask for growth
    // first.
    PlantedTable small{2, 2 * kColumns + 4};
    small.job().width = 2 * kColumns;
    small.job().height = 3000;
    const zev::Region* before = small.regions();
    // Requests are counted from the table's creation, so the current count plus one names the next
    // request, here the growth.
    small.host().refuseRequest(small.host().requests() + 1);
    EXPECT_EQ(zev::createStripRegions(&small.job(), &grid.view, 3, 1, segments.data(), 2, 0, topLinks.data(),
                                      bottomLinks.data()),
              ZEV_IF_ERR_TABLE_GROWTH);
    EXPECT_EQ(small.job().regionCount, 0);
    EXPECT_EQ(small.job().regionCapacity, 2);
    // The old array must still be in place, since a failed growth leaves the table as it was.
    EXPECT_EQ(small.regions(), before);

    // With room for 64 regions there is no growth, so the three requests are the masks. Refusing
    // the third means two masks already exist and must be given back.
    for (int32_t refused = 1; refused <= 3; ++refused) {
        PlantedTable fresh{64, 2 * kColumns + 4};
        fresh.job().width = 2 * kColumns;
        fresh.job().height = 3000;
        const size_t liveBefore = fresh.host().liveBlocks();
        fresh.host().refuseRequest(fresh.host().requests() + refused);
        EXPECT_EQ(zev::createStripRegions(&fresh.job(), &grid.view, 3, 1, segments.data(), 2, 0,
                                          topLinks.data(), bottomLinks.data()),
                  ZEV_IF_ERR_STAGE_MEMORY)
            << "mask " << refused;
        EXPECT_EQ(fresh.job().regionCount, 0);
        // An equal number of live blocks shows that the masks obtained before the refusal were
        // released.
        EXPECT_EQ(fresh.host().liveBlocks(), liveBefore);
        EXPECT_TRUE(fresh.host().faults().empty());
    }
}

// Random label grids against a pixel-by-pixel reading of the rules: every
// region's box, first parent and mask bit, with boxes that overlap and
// widths on both sides of whole mask bytes.
TEST(StripRegionsByRuns, RandomGridsMatchThePixelDefinitions) {
    constexpr int32_t kCases = 40;
    // A fixed seed repeats the same grids in every run. The standard fixes this generator's output
    // but not that of its distributions, hence the plain remainder below, whose range must not be
    // 0.
    std::mt19937 random(7);
    const auto next = [&random](uint32_t range) { return static_cast<uint32_t>(random() % range); };
    for (int32_t c = 0; c < kCases; ++c) {
        const int32_t width = 1 + static_cast<int32_t>(next(60));
        const int32_t rows = 1 + static_cast<int32_t>(next(25));
        // Rectangles painted over each other, then labels numbered in order of
        // first appearance, so that every label 0 ... n - 1 has pixels.
        std::vector<int32_t> paint(static_cast<size_t>(width * rows), 0);
        const int32_t rectangles = static_cast<int32_t>(next(12));
        for (int32_t r = 1; r <= rectangles; ++r) {
            const int32_t left = static_cast<int32_t>(next(static_cast<uint32_t>(width)));
            const int32_t top = static_cast<int32_t>(next(static_cast<uint32_t>(rows)));
            // The right edge is drawn from the columns left over, so it stays inside the grid:
            // width 10 and left 7 give 7 to 9. The bottom edge works the same way.
            const int32_t right = left + static_cast<int32_t>(next(static_cast<uint32_t>(width - left)));
            const int32_t bottom = top + static_cast<int32_t>(next(static_cast<uint32_t>(rows - top)));
            for (int32_t y = top; y <= bottom; ++y) {
                for (int32_t x = left; x <= right; ++x) {
                    paint[static_cast<size_t>(y * width + x)] = r;
                }
            }
        }
        // Indexed by paint value, with 0 for unpainted pixels. A rectangle that is completely
        // covered keeps -1 and uses up no label.
        std::vector<int32_t> numberOf(static_cast<size_t>(rectangles) + 1, -1);
        std::vector<int32_t> grid(paint.size());
        int32_t n = 0;
        for (size_t i = 0; i < paint.size(); ++i) {
            // A reference, so that the first sight of a paint value stores its label for later
            // pixels. Paint 0 0 3 1 3 becomes 0 0 1 2 1, with n ending at 3.
            int32_t& number = numberOf[static_cast<size_t>(paint[i])];
            number = number < 0 ? n++ : number;
            grid[i] = number;
        }
        // From 0 to n inclusive, which covers strips with no background and strips with no
        // candidates.
        const int32_t b = static_cast<int32_t>(next(static_cast<uint32_t>(n) + 1));
        SCOPED_TRACE(testing::Message() << width << " x " << rows << ", " << n << " labels");

        PlantedTable table{64, width + 4};
        table.job().width = 2 * width;
        table.job().height = 3000;
        std::vector<StripLink> topLinks(static_cast<size_t>(width));
        std::vector<StripLink> bottomLinks(static_cast<size_t>(width));
        const zev::ImageView view{width, rows, width, sizeof(int32_t),
                                  reinterpret_cast<uint8_t*>(grid.data())};
        constexpr int32_t kStripTop = 100;
        // No segments here, so a null pointer with a count of 0 must be accepted.
        ASSERT_EQ(zev::createStripRegions(&table.job(), &view, n, b, nullptr, 0, kStripTop, topLinks.data(),
                                          bottomLinks.data()),
                  ZEV_IF_OK);
        ASSERT_EQ(table.job().regionCount, n);
        const auto labelAt = [&](int32_t x, int32_t y) { return grid[static_cast<size_t>(y * width + x)]; };
        for (int32_t k = 0; k < n; ++k) {
            SCOPED_TRACE(testing::Message() << "label " << k);
            // Extremes start outside the grid so that the first pixel sets them all. For the
            // parent, -2 means not found yet and -1 means none.
            int32_t left = width, right = -1, top = rows, bottom = -1, parent = -2;
            for (int32_t y = 0; y < rows; ++y) {
                for (int32_t x = 0; x < width; ++x) {
                    if (labelAt(x, y) != k) {
                        continue;
                    }
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                    // A pixel in column 0 settles it, even if a lower row than the first: a label
                    // that starts beside another one and later touches column 0 ends with no
                    // parent.
                    if (x == 0) {
                        parent = -1;
                    } else if (parent == -2 && labelAt(x - 1, y) != k) {
                        // The table started empty, so the neighbour's label is also its region
                        // index.
                        parent = labelAt(x - 1, y);
                    }
                }
            }
            const zev::Region& region = table.at(k);
            EXPECT_EQ(region.subkind, k >= b ? zev::kSubkindCandidate : zev::kSubkindBackground);
            ASSERT_EQ(region.left, left);
            ASSERT_EQ(region.top, top + kStripTop);
            ASSERT_EQ(region.width, right + 1 - left);
            ASSERT_EQ(region.height, bottom + 1 - top);
            ASSERT_EQ(region.parent, parent);
            const int32_t rowBytes = zev::maskRowBytes(region.width);
            for (int32_t y = 0; y < region.height; ++y) {
                for (int32_t byte = 0; byte < rowBytes; ++byte) {
                    // Whole bytes are compared, so the unused bits after the region's last column
                    // must be 0 too.
                    uint8_t want = 0;
                    for (int32_t bit = 0; bit < 8; ++bit) {
                        const int32_t x = byte * 8 + bit;
                        if (x < region.width && labelAt(left + x, top + y) == k) {
                            // The leftmost pixel is the highest bit: column 9 is byte 1, bit 1, or
                            // 0x40.
                            want = static_cast<uint8_t>(want | (0x80u >> bit));
                        }
                    }
                    ASSERT_EQ(region.mask[y * rowBytes + byte], want)
                        << "mask row " << y << ", byte " << byte;
                }
            }
        }
    }
}

} // namespace
