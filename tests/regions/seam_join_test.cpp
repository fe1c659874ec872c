/*
 * Checks how regions cut by the border between two strips are joined, and how the per-column links
 * follow them. joinAtSeam merges regions of one subkind that touch vertically across the row
 * bandTop, works out the survivors' parents and renames links to merged regions. joinLinks merges
 * regions that lie apart, when a column's bottom link above and top link below are close and alike
 * in colour. compactWithLinks then closes gaps in the table and renumbers the bottom links. The
 * tests plant regions by hand around row 20 and read back the table, the links and the host's
 * block counts.
 */
#include "regions/seam_join.h"

#include <gtest/gtest.h>

#include <vector>

#include "planted_regions.h"

namespace {

using zev::StripLink;
using zevtest::DrawnMask;
using zevtest::PlantedTable;

constexpr int32_t kColumns = 30;
// The first row of the lower strip: regions above end at row 19, and those below start at 20.
constexpr int32_t kSeam = 20;

class SeamJoin : public testing::Test {
protected:
    SeamJoin() {
        // The job's width counts page pixels, two for each half-resolution column.
        table.job().width = 2 * kColumns;
        table.job().bandTop = kSeam;
        // Columns start without a region, so a test fills in just the links it looks at.
        for (std::vector<StripLink>* links : {&previousBottomLinks, &topLinks, &bottomLinks}) {
            links->assign(kColumns, StripLink{0, 0, 0, 0, 0, zev::kNoLink});
        }
    }

    int32_t joinStrip() {
        // The struct borrows pointers to the fixture's vectors, so links rewritten by the join can
        // be read from the vectors afterwards.
        const zev::SeamLinks links{previousBottomLinks.data(), topLinks.data(), bottomLinks.data()};
        return zev::joinAtSeam(&table.job(), &links);
    }

    int32_t inUse() {
        int32_t count = 0;
        for (int32_t i = 0; i < table.job().regionCount; ++i) {
            count += table.job().regions[i].kind != zev::kKindFree ? 1 : 0;
        }
        return count;
    }

    PlantedTable table{64, kColumns + 2};
    std::vector<StripLink> previousBottomLinks;
    std::vector<StripLink> topLinks;
    std::vector<StripLink> bottomLinks;
};

// A bar at columns 10 ... 12 cut by the seam, standing on paper that is cut
// as well; a hole in the lower part of the bar hangs below it.
TEST_F(SeamJoin, ABarCrossingTheSeamBecomesOneRegionOnThePaper) {
    DrawnMask upperPaper = zevtest::solidMask(kColumns, 5);
    DrawnMask lowerPaper = zevtest::solidMask(kColumns, 5);
    for (int32_t y = 0; y < 5; ++y) {
        upperPaper[y].replace(10, 3, "...");
        lowerPaper[y].replace(10, 3, "...");
    }
    // The order of planting matters: the literal parents 0 and 2 below are the indices of the
    // upper and lower paper.
    const int32_t paperAbove = table.plant(zev::kSubkindBackground, 0, 15, upperPaper);
    const int32_t barAbove = table.plant(zev::kSubkindCandidate, 10, 15, zevtest::solidMask(3, 5), 0);
    const int32_t paperBelow = table.plant(zev::kSubkindBackground, 0, kSeam, lowerPaper);
    const int32_t barBelow = table.plant(zev::kSubkindCandidate, 10, kSeam, {"###", "#.#", "###"}, 2);
    // The hole sits at row 21, the second row of the lower bar. Its parent is about to be freed,
    // so the join has to redirect it.
    const int32_t holeInBar = table.plant(zev::kSubkindBackground, 11, 21, {"#"}, barBelow);
    topLinks[11] = {2, 40, 0, 0, 0, barBelow};
    bottomLinks[12] = {3, 40, 0, 0, 0, barBelow};
    previousBottomLinks[4] = {1, 40, 0, 0, 0, paperBelow};

    ASSERT_EQ(joinStrip(), ZEV_IF_OK);

    EXPECT_EQ(table.at(paperBelow).kind, zev::kKindFree);
    EXPECT_EQ(table.at(barBelow).kind, zev::kKindFree);
    // The upper paper, the upper bar and the hole remain; both lower parts were merged upwards.
    EXPECT_EQ(inUse(), 3);
    const zev::Region& bar = table.at(barAbove);
    EXPECT_EQ(bar.top, 15);
    EXPECT_EQ(bar.height, 8);
    const DrawnMask barMask = {"###", "###", "###", "###", "###", "###", "#.#", "###"};
    EXPECT_EQ(table.drawn(barAbove), barMask);
    EXPECT_EQ(bar.parent, paperAbove); // the region left of the bar along the seam row
    EXPECT_EQ(table.at(paperAbove).parent, zev::kNoParent);
    EXPECT_EQ(table.at(paperAbove).height, 10);
    EXPECT_EQ(table.at(holeInBar).parent, barAbove);

    // Links name the survivor; a column that named the lower part measures
    // its top link from the survivor's top, above the seam.
    EXPECT_EQ(topLinks[11].region, barAbove);
    // The survivor starts at row 15 and the seam is row 20, so the distance becomes -5. A negative
    // value marks a region that began in an earlier strip.
    EXPECT_EQ(topLinks[11].distance, 15 - kSeam);
    EXPECT_EQ(bottomLinks[12].region, barAbove);
    // Column 12 named the lower bar in its bottom link alone, yet its top distance is set as well.
    EXPECT_EQ(topLinks[12].distance, 15 - kSeam);
    EXPECT_EQ(previousBottomLinks[4].region, paperAbove);
    EXPECT_TRUE(table.host().faults().empty());
}

TEST_F(SeamJoin, ASurvivorWithNothingOnItsLeftHasNoParent) {
    // Just entries 0 and 1 exist, so parent 7 is a stale index. The expected kNoParent shows that
    // the survivor's parent is worked out anew from the seam row and not carried over.
    const int32_t barAbove = table.plant(zev::kSubkindCandidate, 10, 15, zevtest::solidMask(3, 5), 7);
    table.plant(zev::kSubkindCandidate, 10, kSeam, zevtest::solidMask(3, 5), 7);
    ASSERT_EQ(joinStrip(), ZEV_IF_OK);
    EXPECT_EQ(inUse(), 1);
    EXPECT_EQ(table.at(barAbove).parent, zev::kNoParent);
}

TEST_F(SeamJoin, OnlyVerticallyTouchingRegionsOfOneSubkindJoin) {
    // Paper above meeting a glyph below, and a stroke meeting the seam only
    // corner to corner.
    table.plant(zev::kSubkindBackground, 0, 18, {"######", "######"});
    // The glyph lies directly under the paper in columns 2 and 3, so the differing subkinds alone
    // keep them apart.
    table.plant(zev::kSubkindCandidate, 2, kSeam, {"##", "##"}, 0);
    table.plant(zev::kSubkindCandidate, 10, 18, {"#.", ".#"});
    // The upper stroke ends at column 11 of row 19 and this one starts at column 12 of row 20: a
    // diagonal contact, which does not join.
    table.plant(zev::kSubkindCandidate, 12, kSeam, {"#.", ".#"});
    ASSERT_EQ(joinStrip(), ZEV_IF_OK);
    EXPECT_EQ(inUse(), 4);
}

// The arms of a U end at the seam, its bowl lies below: the bowl joins the
// left arm, then the left arm joins the right one, which survives.
TEST_F(SeamJoin, AUShapeEndsAsOneRegion) {
    const int32_t leftArm = table.plant(zev::kSubkindCandidate, 2, 17, {"##", "##", "##"});
    const int32_t rightArm = table.plant(zev::kSubkindCandidate, 8, 17, {"##", "##", "##"});
    // The bowl meets the seam in columns 2 and 3 and again in 8 and 9, so it touches both arms.
    const int32_t bowl = table.plant(zev::kSubkindCandidate, 2, kSeam, {"##....##", "########"});
    bottomLinks[5] = {4, 40, 0, 0, 0, bowl};

    ASSERT_EQ(joinStrip(), ZEV_IF_OK);

    EXPECT_EQ(table.at(leftArm).kind, zev::kKindFree);
    EXPECT_EQ(table.at(bowl).kind, zev::kKindFree);
    ASSERT_EQ(table.at(rightArm).kind, zev::kKindBuilt);
    const DrawnMask u = {"##....##", "##....##", "##....##", "##....##", "########"};
    EXPECT_EQ(table.drawn(rightArm), u);
    EXPECT_EQ(table.at(rightArm).left, 2);
    // The link has to follow two merges, from the bowl to the left arm and on to the right arm.
    EXPECT_EQ(bottomLinks[5].region, rightArm);
    EXPECT_EQ(table.at(rightArm).parent, zev::kNoParent); // nothing left of it in the seam row
}

TEST_F(SeamJoin, TheBandStageMergesNothingAndChangesNoParent) {
    // With bandTop 0 there is no strip above and so no seam, and the call below can pass null for
    // the links.
    table.job().bandTop = 0;
    table.plant(zev::kSubkindBackground, 0, 0, zevtest::solidMask(kColumns, 4));
    table.plant(zev::kSubkindCandidate, 3, 0, {"##"}, 0);
    // This region lies right under the previous one and shares its subkind. They would join across
    // a seam, but here both belong to the same strip.
    table.plant(zev::kSubkindCandidate, 3, 1, {"##"}, 0);
    table.plant(zev::kSubkindBackground, 5, 0, {"#"}, 1);
    const size_t liveBefore = table.host().liveBlocks();
    const int64_t requestsBefore = table.host().requests();

    ASSERT_EQ(zev::joinAtSeam(&table.job(), nullptr), ZEV_IF_OK);

    EXPECT_EQ(inUse(), 4);
    EXPECT_EQ(table.at(0).parent, zev::kNoParent);
    EXPECT_EQ(table.at(1).parent, 0);
    EXPECT_EQ(table.at(2).parent, 0);
    EXPECT_EQ(table.at(3).parent, 1);
    EXPECT_EQ(table.host().requests(), requestsBefore + 2); // the two column arrays
    EXPECT_EQ(table.host().liveBlocks(), liveBefore);
}

TEST_F(SeamJoin, ARefusedColumnArrayOrUnionMaskIsReportedWithNothingKept) {
    table.plant(zev::kSubkindCandidate, 10, 18, {"###.", "###."});
    // The upper box covers columns 8 + 2 = 10 to 13 and this one 8 to 12. Neither contains the
    // other, so the merge needs a new mask and makes a third request.
    table.plant(zev::kSubkindCandidate, 8, kSeam, {"#####"});
    // The two column arrays, then the union mask of the merge.
    for (int64_t refused = 1; refused <= 3; ++refused) {
        const size_t liveBefore = table.host().liveBlocks();
        // A failed join leaves both regions unmerged, so the next pass and the final successful
        // join can use the same table.
        table.host().refuseRequest(table.host().requests() + refused);
        EXPECT_EQ(joinStrip(), ZEV_IF_ERR_STAGE_MEMORY) << "request " << refused;
        table.host().refuseNothing();
        EXPECT_EQ(table.host().liveBlocks(), liveBefore);
        EXPECT_EQ(inUse(), 2);
    }
    ASSERT_EQ(joinStrip(), ZEV_IF_OK);
    EXPECT_EQ(inUse(), 1);
    EXPECT_TRUE(table.host().faults().empty());
}

// Adds nothing to the fixture; it gives the link tests a suite name of their own.
class LinkJoin : public SeamJoin {};

TEST_F(LinkJoin, MergesSmallSegmentsCloseAcrossTheSeamInOneColour) {
    // The two distances add up to the gap. Sums of 1, 11 and 24 merge, while 0, 25 and 26 do not.
    // The red above is 0, so redBelow is the colour difference: 43 is still accepted and 45 is
    // not.
    const struct {
        int32_t bottomDistance;
        int32_t topDistance;
        int32_t redBelow;
        bool merged;
    } cases[] = {
        {5, 6, 0, true},   {20, 6, 0, false}, {18, 6, 0, true},  {19, 6, 0, false},
        {5, 6, 45, false}, {5, 6, 43, true},  {3, -3, 0, false}, {4, -3, 0, true},
    };
    for (const auto& c : cases) {
        // A merge changes the table and the links, so each case starts from new ones.
        PlantedTable fresh{64, kColumns + 2};
        fresh.job().width = 2 * kColumns;
        std::vector<StripLink> previous(kColumns, StripLink{0, 0, 0, 0, 0, zev::kNoLink});
        std::vector<StripLink> top = previous;
        std::vector<StripLink> bottom = previous;
        const int32_t upper = fresh.plant(zev::kSubkindCandidate, 4, 10, {"##"}, 3);
        const int32_t lower = fresh.plant(zev::kSubkindCandidate, 4, 30, {"##"}, 9);
        const int32_t child = fresh.plant(zev::kSubkindBackground, 0, 40, {"#"}, lower);
        // Column 4 is the one with a link on both sides, so it decides the merge. Columns 9 and 6
        // name the lower region merely to show what happens to other links.
        previous[4] = {c.bottomDistance, 2, 0, 0, 0, upper};
        top[4] = {c.topDistance, 2, 0, 0, c.redBelow, lower};
        top[9] = {1, 2, 0, 0, 0, lower};
        bottom[6] = {1, 2, 0, 0, 0, lower};

        ASSERT_EQ(zev::joinLinks(&fresh.job(), previous.data(), top.data(), bottom.data()), ZEV_IF_OK);

        const std::string what = std::to_string(c.bottomDistance) + " + " + std::to_string(c.topDistance) +
                                 " red " + std::to_string(c.redBelow);
        if (c.merged) {
            EXPECT_EQ(fresh.at(lower).kind, zev::kKindFree) << what;
            // The union runs from row 10 to row 30, blank rows included: 21 rows.
            EXPECT_EQ(fresh.at(upper).height, 21) << what;
            EXPECT_EQ(fresh.at(upper).parent, 3) << what; // the upper region keeps its parent
            EXPECT_EQ(fresh.at(child).parent, upper) << what;
            // Top links to the merged region are cleared, whereas bottom links are renamed to the
            // survivor.
            EXPECT_EQ(top[4].region, zev::kNoLink) << what;
            EXPECT_EQ(top[9].region, zev::kNoLink) << what;
            EXPECT_EQ(bottom[6].region, upper) << what;
        } else {
            EXPECT_EQ(fresh.at(lower).kind, zev::kKindBuilt) << what;
            EXPECT_EQ(top[9].region, lower) << what;
        }
    }
}

TEST_F(LinkJoin, CompactionKeepsTheBottomLinksOnTheirRegions) {
    // Kinds 8, 9, 8, 9, 8: the last entry moves to index 1.
    for (int32_t i = 0; i < 5; ++i) {
        // Each region's left edge equals its index, which identifies it after it has moved.
        table.plant(zev::kSubkindCandidate, i, 0, {"#"});
    }
    for (int32_t freed : {1, 3}) {
        // The table's destructor passes over free entries, so the mask must be released here
        // before the kind changes.
        zev::poolFree(table.pool(), table.at(freed).mask);
        table.at(freed).mask = nullptr;
        table.at(freed).kind = zev::kKindFree;
    }
    // A parent at the moving index shows that compaction renumbers parents as well as links.
    table.at(2).parent = 4;
    bottomLinks[0].region = 4;
    bottomLinks[1].region = 2;
    bottomLinks[2].region = 0;
    bottomLinks[7].region = 4;

    zev::compactWithLinks(&table.job(), bottomLinks.data());

    // Entry 4 fills the hole at 1, and the free entry 3 drops off the end, leaving indices 0 to 2.
    EXPECT_EQ(table.job().regionCount, 3);
    EXPECT_EQ(table.at(1).left, 4);
    EXPECT_EQ(table.at(2).parent, 1);
    EXPECT_EQ(bottomLinks[0].region, 1);
    EXPECT_EQ(bottomLinks[1].region, 2);
    EXPECT_EQ(bottomLinks[2].region, 0);
    EXPECT_EQ(bottomLinks[7].region, 1);
    EXPECT_EQ(bottomLinks[3].region, zev::kNoLink);
}

} // namespace
