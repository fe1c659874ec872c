/*
 * Checks how candidate regions get their final kind and how the region tree changes around them.
 * The tests plant masks in a PlantedTable, use decideAs to steer the kind a candidate will get,
 * run zev::classifyCandidates on the job and read kinds, parents and mask bits back from the same
 * table. Other tests refuse memory requests one by one while counting live blocks, or run random
 * trees through the plain scanning model in namespace reference, whose table must match. Colours
 * matter because children are sorted by their distance from the surroundings and from the
 * candidate, with 30 as the boundary.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "classify/candidate_measures.h"
#include "classify/classification.h"
#include "classify/colour_statistics.h"
#include "classify/hole_fill.h"
#include "classify/kind_decision.h"
#include "classify/parent_carve.h"
#include "classify/planted_table.h"
#include "regions/region_merge.h"

namespace {

using zev::kKindBuilt;
using zev::kKindContinuousTone;
using zev::kKindFlatTone;
using zev::kKindFree;
using zev::kKindTwoTone;
using zev::kSubkindBackground;
using zev::kSubkindCandidate;
using zevtest::PlantedTable;
using zevtest::rgb;

// A closed outline one pixel thick, 36 set pixels around 8 x 8 clear ones. Planted at (10, 10),
// its own pixel (2, 2) is (12, 12) in the coordinates the children use.
const std::vector<std::string> kRing = {"##########", "#........#", "#........#", "#........#", "#........#",
                                        "#........#", "#........#", "#........#", "#........#", "##########"};

// Gives a candidate measures that decide the kind: one luminance tone
// (uneven) or five equal ones (even), with or without colour, and far more
// outline than its coverage holds.
void decideAs(PlantedTable& t, int32_t i, uint8_t kind) {
    zev::Region& region = t.region(i);
    zev::ToneHistogram& luma = t.lumaHistogram(i);
    uint32_t pixels = 0;
    // The count is read from the mask, so the region needs its final bits before this is called.
    // For kRing it gives 36 pixels and a coverage of 72.
    const size_t bytes = static_cast<size_t>(zev::maskRowBytes(region.width)) * region.height;
    for (size_t b = 0; b < bytes; ++b) {
        pixels += static_cast<uint32_t>(__builtin_popcount(region.mask[b]));
    }
    region.pixelCount = pixels;
    region.coverage = 2 * pixels;
    zev::clearToneHistogram(&luma);
    if (kind == kKindContinuousTone) {
        // Each of the five bins gets the full pixel count, so together they hold five times the
        // mask. Only the shape of the histogram matters here, it is no true tally.
        for (int32_t k = 60; k < 65; ++k) {
            luma.bins[k] = pixels;
        }
    } else {
        luma.bins[64] = pixels;
    }
    // Both uneven cases share the single bin, and the spread tells them apart: 0 for two tone, 100
    // for flat tone.
    region.crSpread = region.cbSpread = kind == kKindTwoTone ? 0 : 100;
}

// A region of the given colour and size weight that the measures hardly see.
int32_t plantChild(PlantedTable& t, int32_t left, int32_t top, int32_t parent, zev::RgbColour colour,
                   uint8_t kind = kKindBuilt) {
    // The position is given in the candidate's coordinate system, not relative to the parent. The
    // square has four pixels, but its count is set to 1 so that merging it barely moves the
    // measures decideAs planted.
    const int32_t i = t.plantSolid(kSubkindBackground, left, top, 2, 2, parent);
    t.region(i).meanColour = colour;
    t.region(i).pixelCount = 1;
    t.region(i).kind = kind;
    return i;
}

// Blocks held by the job itself plus one for every mask of an entry in use:
// nothing else may be left after the stage, whatever its status.
size_t blocksOwnedByTheTable(PlantedTable& t, size_t jobBlocks) {
    size_t blocks = jobBlocks;
    // Masks are added here, so jobBlocks must be taken before anything is planted. Paper,
    // candidate and child in use give jobBlocks + 3, and jobBlocks + 2 once the child is freed.
    for (int32_t i = 0; i < t.job->regionCount; ++i) {
        if (t.region(i).kind != kKindFree && t.region(i).mask != nullptr) {
            ++blocks;
        }
    }
    return blocks;
}

// Walks the colour limits of a two-tone candidate with black strokes on paper of (250, 250, 250).
// nearPaper is 20 away in red and returns to the paper, paperAt30 is exactly 30 away and stays.
// Against the strokes, 29 vanishes and 30 stays.
TEST(Classification, TwoToneReturnsSurroundingChildrenAndDropsStrokeColouredOnes) {
    PlantedTable t(400, 400);
    std::vector<std::string> paperRows(40, std::string(40, '#'));
    // The paper starts with a clear 10 x 10 window under the candidate, so a paper bit set there
    // afterwards was put there by the stage.
    for (int32_t y = 10; y < 20; ++y) {
        paperRows[y].replace(10, 10, 10, '.');
    }
    const int32_t paper = t.plant(kSubkindBackground, 0, 0, paperRows);
    t.region(paper).meanColour = rgb(250, 250, 250);
    const int32_t r = t.plant(kSubkindCandidate, 10, 10, kRing, paper);
    decideAs(t, r, kKindTwoTone);
    const int32_t nearPaper = plantChild(t, 12, 12, r, rgb(230, 250, 250));
    const int32_t nearStroke = plantChild(t, 15, 12, r, rgb(29, 0, 0));
    const int32_t paperAt30 = plantChild(t, 12, 15, r, rgb(220, 250, 250));
    const int32_t flatNearPaper = plantChild(t, 15, 15, r, rgb(250, 250, 250), kKindFlatTone);
    const int32_t strokeAt30 = plantChild(t, 17, 17, r, rgb(30, 0, 0));
    // One grandchild under each outcome shows where the links go: up to the paper, up to the
    // candidate, or nowhere.
    const int32_t underNearPaper = t.plantSolid(kSubkindBackground, 12, 12, 1, 1, nearPaper);
    const int32_t underNearStroke = t.plantSolid(kSubkindBackground, 15, 12, 1, 1, nearStroke);
    const int32_t underKept = t.plantSolid(kSubkindBackground, 12, 15, 1, 1, paperAt30);

    ASSERT_EQ(zev::classifyCandidates(t.job), ZEV_IF_OK);
    EXPECT_EQ(t.region(r).kind, kKindTwoTone);
    EXPECT_EQ(t.region(nearPaper).kind, kKindFree);
    EXPECT_TRUE(t.region(nearPaper).mask == nullptr);
    EXPECT_EQ(t.region(flatNearPaper).kind, kKindFree);
    EXPECT_EQ(t.region(nearStroke).kind, kKindFree);
    EXPECT_EQ(t.region(paperAt30).kind, kKindBuilt);
    EXPECT_EQ(t.region(paperAt30).parent, r);
    EXPECT_EQ(t.region(strokeAt30).kind, kKindBuilt);
    EXPECT_EQ(t.region(underNearPaper).parent, paper);
    EXPECT_EQ(t.region(underNearStroke).parent, r);
    EXPECT_EQ(t.region(underKept).parent, paperAt30);
    // The children returned to the paper are in its mask again.
    EXPECT_TRUE(t.bit(paper, 12, 12) && t.bit(paper, 13, 13));
    EXPECT_TRUE(t.bit(paper, 15, 15) && t.bit(paper, 16, 16));
    EXPECT_FALSE(t.bit(paper, 12, 15));
    // The candidate keeps the children that stood apart from the paper.
    EXPECT_TRUE(t.bit(r, 5, 2) && t.bit(r, 7, 7));
    // paperAt30 falls between the two limits: merging takes a distance above 30, returning takes
    // one below 30. It survives as a region, and its pixels enter neither mask.
    EXPECT_FALSE(t.bit(r, 2, 5));
    EXPECT_FALSE(t.bit(r, 2, 2));
}

// The surroundings count as white here, but there is no region to hand a child to, so the children
// are not sorted by colour. Even the pure white and pure black ones stay, and the links below them
// do not move.
TEST(Classification, TwoToneWithoutParentKeepsItsChildren) {
    PlantedTable t(400, 400);
    const int32_t r = t.plant(kSubkindCandidate, 10, 10, kRing);
    decideAs(t, r, kKindTwoTone);
    const int32_t white = plantChild(t, 12, 12, r, rgb(255, 255, 255));
    const int32_t black = plantChild(t, 15, 12, r, rgb(0, 0, 0));
    const int32_t under = t.plantSolid(kSubkindBackground, 12, 12, 1, 1, white);

    ASSERT_EQ(zev::classifyCandidates(t.job), ZEV_IF_OK);
    EXPECT_EQ(t.region(r).kind, kKindTwoTone);
    EXPECT_EQ(t.region(white).kind, kKindBuilt);
    EXPECT_EQ(t.region(white).parent, r);
    EXPECT_EQ(t.region(black).kind, kKindBuilt);
    EXPECT_EQ(t.region(black).parent, r);
    EXPECT_EQ(t.region(under).parent, white);
}

// A child is measured with the candidate only when some channel lies more
// than 30 from the surroundings; a measured child's hue contribution is
// left in its own spread fields.
TEST(Classification, ChildrenMeasuredOnlyWhenApartFromTheSurroundings) {
    PlantedTable t(400, 400);
    const int32_t paper = t.plantSolid(kSubkindBackground, 0, 0, 40, 40);
    t.region(paper).meanColour = rgb(200, 200, 200);
    const int32_t r = t.plant(kSubkindCandidate, 10, 10, kRing, paper);
    decideAs(t, r, kKindTwoTone);
    const int32_t at30 = plantChild(t, 12, 12, r, rgb(230, 200, 200));
    const int32_t at31 = plantChild(t, 15, 12, r, rgb(231, 200, 200));
    // 7 is a marker. Nothing in the setup gives these children another spread, so finding it again
    // shows that the child was not measured.
    t.region(at30).crSpread = t.region(at31).crSpread = 7;

    ASSERT_EQ(zev::classifyCandidates(t.job), ZEV_IF_OK);
    EXPECT_EQ(t.region(at30).crSpread, 7u);
    EXPECT_EQ(t.region(at31).crSpread, 100u);
    EXPECT_FALSE(t.bit(r, 2, 2));
    EXPECT_TRUE(t.bit(r, 5, 2));
}

// Children leave by two routes, as the reference model further down spells out. inner is still
// kKindBuilt and goes while k is classified; a, b and flat already have a kind and go in the pass
// over the table that follows. What lay below them moves up to k in both cases.
TEST(Classification, ContinuousToneTakesInChildrenAndSwallowsTwoAndTwelve) {
    PlantedTable t(400, 400);
    const int32_t k = t.plant(kSubkindCandidate, 10, 10, kRing);
    decideAs(t, k, kKindContinuousTone);
    const int32_t a = plantChild(t, 12, 12, k, rgb(0, 0, 0), kKindTwoTone);
    const int32_t b = plantChild(t, 15, 12, k, rgb(0, 0, 0), kKindTwoTone);
    const int32_t flat = plantChild(t, 12, 15, k, rgb(0, 0, 0), kKindFlatTone);
    // A candidate of a later index is taken in before it is classified.
    const int32_t inner = t.plantSolid(kSubkindCandidate, 15, 15, 2, 2, k);
    decideAs(t, inner, kKindTwoTone);
    const int32_t underA = t.plantSolid(kSubkindBackground, 12, 12, 1, 1, a);
    const int32_t underB = t.plantSolid(kSubkindBackground, 15, 12, 1, 1, b);
    const int32_t underInner = t.plantSolid(kSubkindBackground, 15, 15, 1, 1, inner);
    // Kind 12 directly inside kind 2 stays.
    const int32_t flatOutside = t.plantSolid(kSubkindBackground, 30, 30, 6, 6);
    t.region(flatOutside).kind = kKindFlatTone;
    const int32_t strokeInFlat = plantChild(t, 31, 31, flatOutside, rgb(0, 0, 0), kKindTwoTone);

    ASSERT_EQ(zev::classifyCandidates(t.job), ZEV_IF_OK);
    EXPECT_EQ(t.region(k).kind, kKindContinuousTone);
    // The ring is closed, so filling its holes makes the mask solid, also where no child lay, such
    // as (1, 1).
    EXPECT_EQ(t.maskRows(k), std::vector<std::string>(10, std::string(10, '#')));
    for (const int32_t gone : {a, b, flat, inner}) {
        SCOPED_TRACE(gone);
        EXPECT_EQ(t.region(gone).kind, kKindFree);
        EXPECT_TRUE(t.region(gone).mask == nullptr);
    }
    EXPECT_EQ(t.region(underA).parent, k);
    EXPECT_EQ(t.region(underB).parent, k);
    EXPECT_EQ(t.region(underInner).parent, k);
    // Swallowing depends on a continuous-tone parent, and flatOutside is flat tone.
    EXPECT_EQ(t.region(strokeInFlat).kind, kKindTwoTone);
}

// The candidate covers 15 to 24 in both directions and the paper ends at 19, so it cannot be
// carved out. It still becomes flat tone, but gains no pixels inside its ring.
TEST(Classification, FlatToneOutsideItsParentLeavesTheParentAlone) {
    PlantedTable t(400, 400);
    const int32_t paper = t.plantSolid(kSubkindBackground, 0, 0, 20, 20);
    const int32_t r = t.plant(kSubkindCandidate, 15, 15, kRing, paper);
    decideAs(t, r, kKindFlatTone);
    const std::vector<std::string> paperBefore = t.maskRows(paper);

    ASSERT_EQ(zev::classifyCandidates(t.job), ZEV_IF_OK);
    EXPECT_EQ(t.region(r).kind, kKindFlatTone);
    EXPECT_EQ(t.maskRows(paper), paperBefore);
    EXPECT_EQ(t.maskRows(r), kRing);
}

// The flat-tone region keeps its own pixels; its filled outline leaves the
// parent, and the part of it the parent did not own stays a hole.
TEST(Classification, FlatToneIsCarvedOutOfItsParent) {
    PlantedTable t(400, 400);
    const int32_t paper = t.plantSolid(kSubkindBackground, 0, 0, 30, 30);
    // A row of 30 pixels takes 4 bytes with the leftmost pixel in the highest bit. Byte 15 * 4 + 1
    // therefore holds x = 8 to 15 of row 15, and its lowest bit is x = 15.
    t.region(paper).mask[15 * 4 + 1] &= static_cast<uint8_t>(~0x01u); // pixel (15, 15) is someone else's
    t.region(paper).meanColour = rgb(255, 255, 255);
    const int32_t r = t.plant(kSubkindCandidate, 10, 10, kRing, paper);
    decideAs(t, r, kKindFlatTone);
    const int32_t inner = plantChild(t, 12, 12, r, rgb(0, 0, 0));

    ASSERT_EQ(zev::classifyCandidates(t.job), ZEV_IF_OK);
    EXPECT_EQ(t.region(r).kind, kKindFlatTone);
    EXPECT_EQ(t.region(inner).kind, kKindFree);
    std::vector<std::string> expected(10, std::string(10, '#'));
    // This is (15, 15) in the paper. Neither the ring nor the paper owned it, so it ends up in
    // neither mask.
    expected[5][5] = '.';
    EXPECT_EQ(t.maskRows(r), expected);
    for (int32_t y = 0; y < 30; ++y) {
        for (int32_t x = 0; x < 30; ++x) {
            const bool insideCandidate = x >= 10 && x < 20 && y >= 10 && y < 20;
            EXPECT_EQ(t.bit(paper, x, y), !insideCandidate) << x << ", " << y;
        }
    }
}

TEST(Classification, CandidatesReachingTheBandEdgeWait) {
    PlantedTable t(400, 400);
    // reaching ends exactly at the edge and stays kKindBuilt; above ends one row earlier and is
    // decided.
    const int32_t edge = t.job->bandTop + t.job->bandRows;
    const int32_t reaching = t.plantSolid(kSubkindCandidate, 0, edge - 10, 10, 10);
    const int32_t above = t.plantSolid(kSubkindCandidate, 20, edge - 11, 10, 10);
    decideAs(t, reaching, kKindTwoTone);
    decideAs(t, above, kKindTwoTone);

    ASSERT_EQ(zev::classifyCandidates(t.job), ZEV_IF_OK);
    EXPECT_EQ(t.region(reaching).kind, kKindBuilt);
    EXPECT_EQ(t.region(above).kind, kKindTwoTone);
}

// A band with nothing to classify asks for no memory, so it cannot fail.
TEST(Classification, NothingToClassifyNeedsNoMemory) {
    PlantedTable t(400, 400);
    t.plantSolid(kSubkindBackground, 0, 0, 200, 200, -1);
    // Every request from the next one on is refused, so the OK status and the unchanged count
    // together show that the stage got by without allocating.
    const int64_t before = t.host.requests();
    t.host.refuseFromRequest(before + 1);
    EXPECT_EQ(zev::classifyCandidates(t.job), ZEV_IF_OK);
    EXPECT_EQ(t.host.requests(), before);
    t.host.refuseNothing();
}

// One scene of the refusal test: a label for failure messages, the kind to plant and the expected
// number of requests. Changing what the stage allocates for a kind means changing its number.
struct RefusalScene {
    const char* what;
    uint8_t kind;
    int64_t refusals; // requests of the stage
};

// Each request of the stage is refused in turn: the stage returns 2, the
// candidate stays kind 8 and no block is left that the table does not own.
TEST(Classification, RefusalAtEveryRequest) {
    const RefusalScene scenes[] = {
        {"flat tone carved from its parent", kKindFlatTone, 6},
        {"continuous tone filled", kKindContinuousTone, 5},
        {"two tone", kKindTwoTone, 3},
    };
    for (const RefusalScene& scene : scenes) {
        SCOPED_TRACE(scene.what);
        int64_t refusals = 0;
        // k is the request to refuse, counted from 1. The loop ends at the first run in which k
        // lies beyond the last request: for two tone, k = 1, 2 and 3 fail, k = 4 succeeds and
        // refusals is 3.
        for (int64_t k = 1;; ++k) {
            SCOPED_TRACE(k);
            PlantedTable t(400, 400);
            const size_t jobBlocks = t.host.liveBlocks();
            const int32_t paper = t.plantSolid(kSubkindBackground, 0, 0, 30, 30);
            const int32_t r = t.plant(kSubkindCandidate, 10, 10, kRing, paper);
            decideAs(t, r, scene.kind);
            plantChild(t, 12, 12, r, rgb(0, 0, 0));
            // The host numbers requests over its whole life, so those made while planting are
            // added to k.
            t.host.refuseRequest(t.host.requests() + k);
            const int32_t status = zev::classifyCandidates(t.job);
            t.host.refuseNothing();
            EXPECT_EQ(t.host.liveBlocks(), blocksOwnedByTheTable(t, jobBlocks));
            if (status == ZEV_IF_OK) {
                EXPECT_EQ(t.region(r).kind, scene.kind);
                break;
            }
            EXPECT_EQ(status, ZEV_IF_ERR_STAGE_MEMORY);
            EXPECT_EQ(t.region(r).kind, kKindBuilt);
            ++refusals;
        }
        EXPECT_EQ(refusals, scene.refusals);
    }
}

TEST(Classification, CarveOfABoxOutsideTheParentChangesNothing) {
    PlantedTable t(400, 400);
    const int32_t paper = t.plantSolid(kSubkindBackground, 0, 0, 20, 20);
    // Columns 11 to 20 reach one past the paper's last column, 19. The carve reports this before
    // it asks for memory and leaves both masks alone, which is why the reference can ignore its
    // status.
    const int32_t r = t.plant(kSubkindCandidate, 11, 10, kRing, paper);
    const std::vector<std::string> ring = t.maskRows(r);
    const int64_t requests = t.host.requests();
    EXPECT_EQ(zev::carveFromParent(&t.region(paper), &t.region(r), t.region(paper).mask, t.job->pool),
              ZEV_IF_ERR_NOT_INSIDE);
    EXPECT_EQ(t.host.requests(), requests);
    EXPECT_EQ(t.maskRows(r), ring);
    EXPECT_EQ(t.maskRows(paper), std::vector<std::string>(20, std::string(20, '#')));
}

// The classification as the table scans describe it, child searches and
// re-links going over every entry, kept to show that the child index gives
// the same table.
namespace reference {

const zev::RgbColour kWhiteColour = {255, 255, 255};

// One channel more than 30 away is enough here, while close needs every channel less than 30 away.
// They are not opposites: (220, 250, 250) against (250, 250, 250) is neither.
bool apart(const zev::RgbColour& a, const zev::RgbColour& b) {
    return std::abs(a.red - b.red) > 30 || std::abs(a.green - b.green) > 30 || std::abs(a.blue - b.blue) > 30;
}
bool close(const zev::RgbColour& a, const zev::RgbColour& b) {
    return std::abs(a.red - b.red) < 30 && std::abs(a.green - b.green) < 30 && std::abs(a.blue - b.blue) < 30;
}

// Reads the links from the table but writes them to the map. If the table changed at once, a
// grandchild moved up to the candidate would be met later in the same loop and treated as one of
// its children.
void relink(zev::Region* table, int32_t count, std::vector<int32_t>& parentMap, int32_t from, int32_t to) {
    for (int32_t k = 0; k < count; ++k) {
        if (table[k].parent == from) {
            parentMap[k] = to;
        }
    }
}

// The caller must be done with the child's mask, which goes back to the pool here. The entry keeps
// its own parent link, and kKindFree is what stops later scans from handling it again.
void removeChild(zev::Region* table, int32_t count, std::vector<int32_t>& parentMap, int32_t j, int32_t to,
                 zev::MemPool* pool) {
    table[j].kind = kKindFree;
    zev::poolFree(pool, table[j].mask);
    table[j].mask = nullptr;
    relink(table, count, parentMap, j, to);
}

// The map began as a copy of the links, so entries that relink did not touch get their old value
// back. Run it only after the loop over the children has ended.
void writeBack(zev::Region* table, int32_t count, const std::vector<int32_t>& parentMap) {
    for (int32_t k = 0; k < count; ++k) {
        table[k].parent = parentMap[k];
    }
}

// Merges the children that stand apart from the surroundings, takes the measures, decides the kind
// and then settles the children and the mask to suit. The kind goes out through the pointer and is
// stored by the caller. Failing to merge a child ends the call with *kind unwritten, unless the
// child merely lies outside.
int32_t classifyRegion(zev::Region* table, const zev::ToneHistogram* luma, int32_t count, int32_t i,
                       zev::MemPool* pool, uint8_t* kind) {
    zev::Region& region = table[i];
    zev::ToneHistogram noHistogram;
    // Used for a region that has no histogram of its own, marked by a negative lumaHistogram.
    zev::clearToneHistogram(&noHistogram);
    const auto lumaOf = [&](const zev::Region& r) -> const zev::ToneHistogram& {
        return luma != nullptr && r.lumaHistogram >= 0 ? luma[r.lumaHistogram] : noHistogram;
    };
    const size_t bytes = static_cast<size_t>(zev::maskRowBytes(region.width)) * region.height;
    // working below shares the mask pointer with the region, so merging children writes into the
    // candidate's real mask. Flat tone needs the pixels from before.
    std::vector<uint8_t> saved(region.mask, region.mask + bytes);
    std::vector<int32_t> parentMap(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) {
        parentMap[k] = table[k].parent;
    }
    // Without a parent this is a copy of the region with white as its mean. Only the colour is
    // used then, because returning and carving both need a parent.
    zev::Region parentView = region.parent >= 0 ? table[region.parent] : region;
    if (region.parent < 0) {
        parentView.meanColour = kWhiteColour;
    }
    // Merged numbers collect in these copies, so region.meanColour is still the candidate's own
    // colour when children are compared with it below.
    zev::Region working = region;
    zev::ToneHistogram workingLuma = lumaOf(region);
    for (int32_t j = 0; j < count; ++j) {
        if (table[j].parent == i && table[j].kind == kKindBuilt &&
            apart(table[j].meanColour, parentView.meanColour)) {
            const int32_t status =
                zev::mergeChildStatistics(&working, &workingLuma, &table[j], lumaOf(table[j]));
            if (status != ZEV_IF_OK && status != ZEV_IF_ERR_NOT_INSIDE) {
                return status;
            }
        }
    }
    const uint8_t decided = zev::decideKind(zev::takeMeasures(working, workingLuma));
    if (decided == kKindTwoTone) {
        if (region.parent >= 0) {
            zev::Region& parent = table[region.parent];
            for (int32_t j = 0; j < count; ++j) {
                zev::Region& child = table[j];
                if (child.parent != i || (child.kind != kKindBuilt && child.kind != kKindFlatTone)) {
                    continue;
                }
                // The paper is tried first, so a child close to both colours goes there. Its
                // pixels must reach the parent's mask before removeChild frees them.
                if (close(child.meanColour, parentView.meanColour)) {
                    zev::mergeMask(zev::regionBox(parent), zev::regionBox(child), parent.mask, child.mask);
                    removeChild(table, count, parentMap, j, region.parent, pool);
                } else if (close(child.meanColour, region.meanColour)) {
                    removeChild(table, count, parentMap, j, i, pool);
                }
            }
            writeBack(table, count, parentMap);
        }
    } else {
        // Only kKindBuilt children go here. Those already decided stay, and inside continuous tone
        // the last pass of classifyCandidates deals with them.
        for (int32_t j = 0; j < count; ++j) {
            if (table[j].parent == i && table[j].kind == kKindBuilt) {
                removeChild(table, count, parentMap, j, i, pool);
            }
        }
        writeBack(table, count, parentMap);
        if (decided == kKindFlatTone) {
            // The candidate's own pixels must be back before the carve, which takes its outline
            // from this mask. In the other branch the merged children stay and the remaining holes
            // are filled.
            std::copy(saved.begin(), saved.end(), region.mask);
            if (region.parent >= 0) {
                zev::carveFromParent(&parentView, &region, table[region.parent].mask, pool);
            }
        } else {
            zev::fillMaskHoles(&region, pool);
        }
    }
    *kind = decided;
    return ZEV_IF_OK;
}

void classifyCandidates(zev::PageJob* job) {
    zev::Region* table = job->regions;
    const int32_t count = job->regionCount;
    // Index order shapes the result. A candidate taken in by an earlier one is already kKindFree
    // when the loop reaches it, while one with a lower index than its parent is decided first. The
    // band edge is not looked at; the random trees stay within the first 64 rows.
    for (int32_t i = 0; i < count; ++i) {
        if (table[i].kind == kKindBuilt && table[i].subkind == kSubkindCandidate) {
            uint8_t kind = kKindBuilt;
            ASSERT_EQ(classifyRegion(table, job->lumaHistograms, count, i, job->pool, &kind), ZEV_IF_OK);
            table[i].kind = kind;
        }
    }
    // Links change in the table at once here. If entry 3 is swallowed and its child 7 is two tone,
    // 7 now hangs under the continuous-tone region and is swallowed in its turn. A child with
    // index 1 has already been passed and stays.
    for (int32_t j = 0; j < count; ++j) {
        const int32_t p = table[j].parent;
        if ((table[j].kind == kKindTwoTone || table[j].kind == kKindFlatTone) && p >= 0 &&
            table[p].kind == kKindContinuousTone) {
            table[j].kind = kKindFree;
            for (int32_t k = 0; k < count; ++k) {
                if (table[k].parent == j) {
                    table[k].parent = p;
                }
            }
            zev::poolFree(job->pool, table[j].mask);
            table[j].mask = nullptr;
        }
    }
    zev::releaseLumaHistograms(job);
}

} // namespace reference

// A random region tree: parents may come before or after their children in
// the table, boxes mostly inside their parent's, colours near the 30 and
// hue boundaries, measures that give every kind.
void plantRandomTree(PlantedTable& t, uint32_t seed, int32_t regions) {
    std::mt19937 random(seed);
    // n must be at least 1. The same seed gives the same draws, so two tables can be planted with
    // the same tree.
    const auto pick = [&](int32_t n) { return static_cast<int32_t>(random() % static_cast<uint32_t>(n)); };
    // Against the first colour the second is 25 away and close, the third exactly 30 and neither
    // close nor apart. The next three do the same around black with 29 and 30.
    const zev::RgbColour palette[] = {rgb(250, 250, 250), rgb(225, 250, 250), rgb(220, 250, 250),
                                      rgb(0, 0, 0),       rgb(29, 0, 0),      rgb(30, 0, 0),
                                      rgb(200, 40, 40),   rgb(40, 40, 200)};
    std::vector<int32_t> order(static_cast<size_t>(regions));
    for (int32_t k = 0; k < regions; ++k) {
        order[k] = k;
    }
    std::shuffle(order.begin(), order.end(), random);
    struct Box {
        int32_t left, top, width, height;
    };
    std::vector<Box> boxes(static_cast<size_t>(regions));
    std::vector<int32_t> parents(static_cast<size_t>(regions), zev::kNoParent);
    // order[n] is the table index of the n-th region made; parents are made
    // before their children, so the tree has no cycles.
    for (int32_t n = 0; n < regions; ++n) {
        Box box{0, 0, 64, 64};
        // The first region has nothing to hang under. About one in eight of the others also goes
        // without a parent and keeps the full 64 x 64 box.
        if (n > 0 && pick(8) != 0) {
            const int32_t parentMade = pick(n);
            parents[order[n]] = order[parentMade];
            const Box& outer = boxes[order[parentMade]];
            box.width = 1 + pick(outer.width);
            box.height = 1 + pick(outer.height);
            // The + 1 keeps the range at 1 or more when the box is as wide as its parent.
            box.left = outer.left + pick(outer.width - box.width + 1);
            box.top = outer.top + pick(outer.height - box.height + 1);
            if (pick(10) == 0) {
                box.left += 1; // sticks out of the parent's box
            }
        }
        boxes[order[n]] = box;
    }
    // Planting follows the table index, not the order of making, so that parents[i] names the
    // right entry even if that entry is planted later.
    for (int32_t i = 0; i < regions; ++i) {
        const Box& box = boxes[i];
        const uint8_t subkind = pick(2) == 0 ? kSubkindBackground : kSubkindCandidate;
        const int32_t r = t.plantEmpty(subkind, box.left, box.top, box.width, box.height, parents[i]);
        for (int32_t y = 0; y < box.height; ++y) {
            for (int32_t x = 0; x < box.width; ++x) {
                if (pick(10) < 6) {
                    t.setBit(r, x, y);
                }
            }
        }
        zev::Region& region = t.region(r);
        const int32_t kindRoll = pick(10);
        region.kind = kindRoll == 0 ? kKindFlatTone : kindRoll == 1 ? kKindTwoTone : kKindBuilt;
        region.meanColour = palette[pick(8)];
        decideAs(t, r, static_cast<uint8_t>(pick(3) == 0 ? kKindContinuousTone : kKindTwoTone));
        // Overrides part of decideAs: coverage lies between one and two times pixelCount, the
        // spreads are 0, 50 or 100. One tone with spread 100 is what decideAs plants for flat
        // tone, so that kind can arise without being asked for.
        region.coverage =
            region.pixelCount + static_cast<uint32_t>(pick(static_cast<int32_t>(region.pixelCount) + 1));
        region.crSpread = region.cbSpread = static_cast<uint32_t>(50 * pick(3));
        region.maxSegmentSize = pick(4) == 0 ? 5000 : 0;
    }
}

TEST(Classification, ChildIndexGivesTheSameTableAsScanningIt) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE(seed);
        // Classifying changes masks and links in place, so each side needs its own table.
        PlantedTable fast(400, 400);
        PlantedTable scanned(400, 400);
        plantRandomTree(fast, seed, 60);
        plantRandomTree(scanned, seed, 60);
        ASSERT_EQ(zev::classifyCandidates(fast.job), ZEV_IF_OK);
        reference::classifyCandidates(scanned.job);
        // Starts anew for each seed, so the checks at seed 40 speak for that tree alone. The kind
        // is the index and must stay below 16.
        int32_t kinds[16] = {};
        for (int32_t i = 0; i < fast.job->regionCount; ++i) {
            SCOPED_TRACE(i);
            const zev::Region& a = fast.region(i);
            const zev::Region& b = scanned.region(i);
            ASSERT_EQ(a.kind, b.kind);
            ++kinds[a.kind];
            // A freed entry has no mask, and its link no longer matters, so only its kind is
            // compared.
            if (a.kind == kKindFree) {
                continue;
            }
            EXPECT_EQ(a.parent, b.parent);
            EXPECT_EQ(fast.maskRows(i), scanned.maskRows(i));
        }
        EXPECT_EQ(fast.host.liveBlocks(), scanned.host.liveBlocks());
        // The trees exercise every resolution.
        if (seed == 40) {
            EXPECT_GT(kinds[kKindFree], 0);
            EXPECT_GT(kinds[kKindContinuousTone], 0);
            EXPECT_GT(kinds[kKindFlatTone], 0);
            EXPECT_GT(kinds[kKindTwoTone], 0);
        }
    }
}

} // namespace
