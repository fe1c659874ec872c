/*
 * Checks two levels of merging: zev::mergeMask, which ORs one packed bit mask into another at the
 * offset between their boxes, and zev::mergeRegions, which folds region from into region into. The
 * mask tests work on plain buffers and look at single bits or bytes. The region tests plant both
 * regions in a PlantedTable, note the mask addresses or live block count they need before merging,
 * then check the surviving region and what the host still holds. Those notes must be taken after
 * planting, since every planted mask is itself a pool allocation.
 */
#include "regions/region_merge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <vector>

#include "planted_regions.h"

namespace {

using zev::RegionBox;
using zevtest::DrawnMask;
using zevtest::PlantedTable;
using zevtest::solidMask;

// Pixels are packed with the leftmost in the highest bit, and rows start on whole bytes: x = 10 is
// bit 0x20 of the row's second byte.
bool bitAt(const std::vector<uint8_t>& mask, int32_t width, int32_t x, int32_t y) {
    return (mask[static_cast<size_t>(y) * zev::maskRowBytes(width) + x / 8] & (0x80u >> (x % 8))) != 0;
}

// Starts from a zeroed buffer and only sets bits inside the width, so padding bits at the end of a
// row stay clear.
std::vector<uint8_t> randomMask(RegionBox box, std::mt19937& random) {
    const int32_t rowBytes = zev::maskRowBytes(box.width);
    std::vector<uint8_t> mask(static_cast<size_t>(rowBytes) * box.height);
    for (int32_t y = 0; y < box.height; ++y) {
        for (int32_t x = 0; x < box.width; ++x) {
            if (random() % 2 == 0) {
                mask[static_cast<size_t>(y) * rowBytes + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
            }
        }
    }
    return mask;
}

struct PlacementCase {
    int32_t dx;
    int32_t dy;
    int32_t innerWidth;
    int32_t outerSlack; // outer columns right of the inner box
};

// GoogleTest finds this by argument lookup and prints it for a failing case in place of the raw
// bytes of the struct.
void PrintTo(const PlacementCase& c, std::ostream* out) {
    *out << "dx " << c.dx << " dy " << c.dy << " inner width " << c.innerWidth;
}

class MaskPlacement : public testing::TestWithParam<PlacementCase> {};

// Every inner bit lands at (dx + x, dy + y), every other outer bit keeps its
// value: checked bit by bit against random masks, across the word-wise part of
// a row, its byte-wise tail and the carry into the last byte.
TEST_P(MaskPlacement, OrsEveryInnerBitAtItsOffsetAndNothingElse) {
    const PlacementCase c = GetParam();
    // The seed depends only on the case, so a failure repeats with the same masks when that case
    // runs alone.
    std::mt19937 random(static_cast<uint32_t>(c.dx * 1000 + c.innerWidth));
    // The origin is not zero, so a merge that used the inner box's own left and top instead of
    // their difference from the outer box would fail. The inner box always ends on the outer box's
    // last row, and on its last column when outerSlack is 0.
    const RegionBox outer{5, 9, c.dx + c.innerWidth + c.outerSlack, c.dy + 4};
    const RegionBox inner{outer.left + c.dx, outer.top + c.dy, c.innerWidth, 4};
    std::vector<uint8_t> outerMask = randomMask(outer, random);
    // mergeMask writes in place, so the old outer bits have to be copied first to compute the
    // expected ones.
    const std::vector<uint8_t> before = outerMask;
    const std::vector<uint8_t> innerMask = randomMask(inner, random);

    ASSERT_EQ(zev::mergeMask(outer, inner, outerMask.data(), innerMask.data()), ZEV_IF_OK);

    for (int32_t y = 0; y < outer.height; ++y) {
        for (int32_t x = 0; x < outer.width; ++x) {
            const int32_t ix = x - c.dx;
            const int32_t iy = y - c.dy;
            const bool inside = ix >= 0 && ix < inner.width && iy >= 0 && iy < inner.height;
            // The inside test must come before bitAt, because outside the inner box ix and iy
            // would index beyond innerMask.
            const bool expected =
                bitAt(before, outer.width, x, y) || (inside && bitAt(innerMask, inner.width, ix, iy));
            ASSERT_EQ(bitAt(outerMask, outer.width, x, y), expected) << "x " << x << " y " << y;
        }
    }
}

// Offsets 0, 8 and 16 keep the inner bytes aligned with the outer ones, while the others need a
// shift within the byte; 13 also skips a whole byte first.
INSTANTIATE_TEST_SUITE_P(Offsets, MaskPlacement,
                         testing::Values(PlacementCase{0, 0, 64, 0}, PlacementCase{3, 1, 4, 1},
                                         PlacementCase{7, 0, 9, 0}, PlacementCase{5, 2, 70, 3},
                                         PlacementCase{13, 1, 33, 0}, PlacementCase{8, 0, 40, 7},
                                         PlacementCase{1, 3, 31, 0}, PlacementCase{3, 1, 150, 2},
                                         PlacementCase{16, 0, 130, 1}));

TEST(MergeMask, PlacesTheDrawnBitsOnTheRightOuterColumns) {
    // dx = 3 and inner row 1011: outer columns 3, 5 and 6.
    uint8_t outerRow[1] = {0};
    const uint8_t innerRow[1] = {0xB0};
    ASSERT_EQ(zev::mergeMask({0, 0, 8, 1}, {3, 0, 4, 1}, outerRow, innerRow), ZEV_IF_OK);
    EXPECT_EQ(outerRow[0], 0x16);

    // dx = 7 and a row of 9 pixels: bits spread over three outer bytes.
    uint8_t wideRow[3] = {0, 0, 0};
    const uint8_t nine[2] = {0xFF, 0x80};
    ASSERT_EQ(zev::mergeMask({0, 0, 16 + 1, 1}, {7, 0, 9, 1}, wideRow, nine), ZEV_IF_OK);
    // Nine pixels from column 7 cover columns 7 to 15: the last bit of the first byte, then the
    // whole second byte.
    EXPECT_EQ(wideRow[0], 0x01);
    EXPECT_EQ(wideRow[1], 0xFF);
    EXPECT_EQ(wideRow[2], 0x00);
    uint8_t rightRow[3] = {0, 0, 0};
    ASSERT_EQ(zev::mergeMask({0, 0, 24, 1}, {7, 0, 9, 1}, rightRow, nine), ZEV_IF_OK);
    EXPECT_EQ(rightRow[0], 0x01);
    EXPECT_EQ(rightRow[1], 0xFF);
}

TEST(MergeMask, RefusesAnInnerBoxThatDoesNotFitAndChangesNothing) {
    const RegionBox outer{10, 10, 8, 4};
    const struct {
        RegionBox inner;
    } cases[] = {{{10, 10, 9, 4}}, {{10, 10, 8, 5}}, {{9, 10, 4, 4}}, {{10, 9, 4, 4}}, {{15, 10, 4, 1}}};
    for (const auto& c : cases) {
        uint8_t outerMask[4] = {0x12, 0x34, 0x56, 0x78};
        const uint8_t innerMask[10] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
        EXPECT_EQ(zev::mergeMask(outer, c.inner, outerMask, innerMask), ZEV_IF_ERR_NOT_INSIDE);
        EXPECT_EQ(outerMask[0], 0x12);
        EXPECT_EQ(outerMask[1], 0x34);
        EXPECT_EQ(outerMask[2], 0x56);
        EXPECT_EQ(outerMask[3], 0x78);
    }
}

TEST(MergeRegions, OverlappingBoxesGetTheUnionBoxAndANewMask) {
    PlantedTable table;
    const int32_t into = table.plant(zev::kSubkindCandidate, 4, 4, solidMask(8, 8));
    DrawnMask corner = solidMask(8, 8);
    // The rest of this row is clear, so the merge must copy the drawn bits rather than fill the
    // box of from.
    corner[0] = "#.......";
    const int32_t from = table.plant(zev::kSubkindCandidate, 0, 0, corner);
    const uint8_t* intoMask = table.at(into).mask;
    const uint8_t* fromMask = table.at(from).mask;
    const size_t liveBefore = table.host().liveBlocks();

    ASSERT_EQ(zev::mergeRegions(table.regions(), from, into, table.pool()), ZEV_IF_OK);

    const zev::Region& survivor = table.at(into);
    EXPECT_EQ(survivor.left, 0);
    EXPECT_EQ(survivor.top, 0);
    EXPECT_EQ(survivor.width, 12);
    EXPECT_EQ(survivor.height, 12);
    const uint8_t* unionMask = survivor.mask; // packed field: read by value
    EXPECT_NE(unionMask, intoMask);
    EXPECT_NE(unionMask, fromMask);
    // The table's destructor frees the mask of every region not marked free, so an unmarked from
    // would have its mask released twice.
    EXPECT_EQ(table.at(from).kind, zev::kKindFree);
    EXPECT_EQ(table.host().liveBlocks(), liveBefore - 1); // two old masks out, one new in
    const DrawnMask expected = {"#...........", "########....", "########....", "########....",
                                "############", "############", "############", "############",
                                "....########", "....########", "....########", "....########"};
    EXPECT_EQ(table.drawn(into), expected);
    EXPECT_TRUE(table.host().faults().empty());
}

TEST(MergeRegions, ReusesTheContainerMaskWhicheverRegionIsTheContainer) {
    const DrawnMask frame = {"########", "#......#", "#......#", "########"};
    const DrawnMask dot = {"##"};
    const DrawnMask framedDot = {"########", "#..##..#", "#......#", "########"};

    {
        PlantedTable table;
        const int32_t into = table.plant(zev::kSubkindCandidate, 10, 20, frame);
        const int32_t from = table.plant(zev::kSubkindCandidate, 13, 21, dot);
        const uint8_t* containerMask = table.at(into).mask;
        const size_t liveBefore = table.host().liveBlocks();
        ASSERT_EQ(zev::mergeRegions(table.regions(), from, into, table.pool()), ZEV_IF_OK);
        const uint8_t* survivorMask = table.at(into).mask;
        // The block count alone cannot show reuse, since one new mask and two freed ones also give
        // one block fewer. The address settles it.
        EXPECT_EQ(survivorMask, containerMask);
        EXPECT_EQ(table.host().liveBlocks(), liveBefore - 1);
        EXPECT_EQ(table.drawn(into), framedDot);
    }
    {
        PlantedTable table;
        // Now the survivor is the smaller region, so it must take over the mask and the box of
        // from, and its own mask is the one released.
        const int32_t into = table.plant(zev::kSubkindCandidate, 13, 21, dot);
        const int32_t from = table.plant(zev::kSubkindCandidate, 10, 20, frame);
        const uint8_t* containerMask = table.at(from).mask;
        const size_t liveBefore = table.host().liveBlocks();
        ASSERT_EQ(zev::mergeRegions(table.regions(), from, into, table.pool()), ZEV_IF_OK);
        const uint8_t* survivorMask = table.at(into).mask;
        EXPECT_EQ(survivorMask, containerMask);
        EXPECT_EQ(table.at(into).left, 10);
        EXPECT_EQ(table.at(into).top, 20);
        EXPECT_EQ(table.at(into).width, 8);
        EXPECT_EQ(table.at(into).height, 4);
        EXPECT_EQ(table.host().liveBlocks(), liveBefore - 1);
        EXPECT_EQ(table.drawn(into), framedDot);
    }
}

TEST(MergeRegions, CombinesColoursAndCounts) {
    // The mean is weighted by pixel count: (100 * 3 + 200 * 1) / 4 = 125. With no pixels on either
    // side it is 0, whatever the old colours. In the 2^24 case the weighted sum, 300 * 2^24, no
    // longer fits 32 bits; wrapped, it would give 22 instead of 150.
    const struct {
        uint8_t intoRed;
        uint32_t intoPixels;
        uint8_t fromRed;
        uint32_t fromPixels;
        uint8_t red;
        uint32_t pixels;
    } cases[] = {
        {100, 3, 200, 1, 125, 4},
        {0, 0, 0, 0, 0, 0},
        {90, 0, 77, 0, 0, 0},
        {101, 7, 0, 2, 78, 9},                                     // 707 / 9, truncated
        {100, 1u << 24, 200, 1u << 24, 150, 1u << 25},             // floating point above 2^24 pixels
        {255, 3u << 23, 254, (1u << 23) + 1, 254, (1u << 25) + 1}, // 254.99..., truncated
    };
    for (const auto& c : cases) {
        PlantedTable table;
        const int32_t into = table.plant(zev::kSubkindCandidate, 0, 0, solidMask(4, 4));
        const int32_t from = table.plant(zev::kSubkindCandidate, 0, 0, solidMask(4, 4));
        table.at(into).meanColour = {c.intoRed, 0, 0};
        // The counts are set by hand and do not match the 16 pixels of the masks, so the merge has
        // to add the fields and not recount bits.
        table.at(into).pixelCount = c.intoPixels;
        table.at(from).meanColour = {c.fromRed, 0, 0};
        table.at(from).pixelCount = c.fromPixels;
        ASSERT_EQ(zev::mergeRegions(table.regions(), from, into, table.pool()), ZEV_IF_OK);
        EXPECT_EQ(table.at(into).meanColour.red, c.red) << int{c.intoRed} << " " << c.intoPixels;
        EXPECT_EQ(table.at(into).meanColour.green, 0);
        EXPECT_EQ(table.at(into).pixelCount, c.pixels);
    }

    PlantedTable table;
    const int32_t into = table.plant(zev::kSubkindCandidate, 0, 0, solidMask(4, 4));
    // The boxes share 2 x 2 pixels, yet coverage is expected as the plain sum 30 + 12, with
    // nothing taken off for the overlap.
    const int32_t from = table.plant(zev::kSubkindCandidate, 2, 2, solidMask(4, 4));
    table.at(into).segmentCount = 2;
    table.at(into).maxSegmentSize = 900;
    table.at(into).coverage = 30;
    table.at(from).segmentCount = 3;
    table.at(from).maxSegmentSize = 1200;
    table.at(from).coverage = 12;
    ASSERT_EQ(zev::mergeRegions(table.regions(), from, into, table.pool()), ZEV_IF_OK);
    EXPECT_EQ(table.at(into).segmentCount, 5u);
    EXPECT_EQ(table.at(into).maxSegmentSize, 1200u);
    EXPECT_EQ(table.at(into).coverage, 42u);
}

TEST(MergeRegions, ARefusedUnionMaskLeavesBothRegionsAsTheyWere) {
    PlantedTable table;
    // Neither box contains the other, so the merge cannot reuse a mask and has to ask for a new
    // one.
    const int32_t into = table.plant(zev::kSubkindCandidate, 4, 4, solidMask(8, 8));
    const int32_t from = table.plant(zev::kSubkindBackground, 0, 0, solidMask(8, 8));
    const zev::Region intoBefore = table.at(into);
    const zev::Region fromBefore = table.at(from);
    const size_t liveBefore = table.host().liveBlocks();
    // Counted from the requests already made for the table and the two masks, so the refusal hits
    // the first request of the merge.
    table.host().refuseRequest(table.host().requests() + 1);

    EXPECT_EQ(zev::mergeRegions(table.regions(), from, into, table.pool()), ZEV_IF_ERR_STAGE_MEMORY);

    // The comparison includes the mask pointers, so both regions must still own their old masks,
    // which the table then frees.
    EXPECT_EQ(std::memcmp(&table.at(into), &intoBefore, sizeof(zev::Region)), 0);
    EXPECT_EQ(std::memcmp(&table.at(from), &fromBefore, sizeof(zev::Region)), 0);
    EXPECT_EQ(table.host().liveBlocks(), liveBefore);
}

} // namespace
