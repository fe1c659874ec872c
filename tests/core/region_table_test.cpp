/*
 * Tests how the region table is compacted and grown, on entries planted by hand in an opened job.
 * Compaction moves entries from the end into free slots nearer the front, re-points parent links
 * to them and cuts regionCount; it is checked on small fixed tables, then on 200 pseudo-random
 * ones against a plain reference walk. Growth has to keep the old entries, mark the new ones free
 * and leave the table alone when the host refuses.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/region_table.h"
#include "support/counting_host.h"
#include "support/job_test.h"
#include "support/packed_fields.h"
#include "support/page_feeder.h"

namespace {

class RegionTable : public zevtest::JobTest {
protected:
    void SetUp() override { openJob(64, 64, 300); }

    // Entries with the given kinds; entry i gets parent parents[i] and left i
    // so that moved entries can be recognised.
    void plant(const std::vector<uint8_t>& kinds, const std::vector<int32_t>& parents) {
        // Writes straight into the table, so both vectors need the same length and must fit the
        // capacity, 1000 after opening. Entries past the new count keep their old contents.
        for (size_t i = 0; i < kinds.size(); ++i) {
            zev::Region& region = job().regions[i];
            zev::initRegion(&region, kinds[i], zev::kSubkindCandidate);
            region.parent = parents[i];
            region.left = static_cast<int32_t>(i);
        }
        job().regionCount = static_cast<int32_t>(kinds.size());
    }

    std::vector<uint8_t> kinds() {
        std::vector<uint8_t> result;
        for (int32_t i = 0; i < job().regionCount; ++i) {
            result.push_back(job().regions[i].kind);
        }
        return result;
    }
};

constexpr uint8_t kFree = zev::kKindFree;
constexpr uint8_t kBuilt = zev::kKindBuilt;
constexpr uint8_t kTwoTone = zev::kKindTwoTone;

// In the first case the two-tone entry at 4 moves to 1, entry 3 is skipped as free, and entry 2
// finds no hole below it, which ends the walk with three entries. Order is not kept: two holes at
// the front take the last entry first.
TEST_F(RegionTable, CompactionFillsHolesFromTheEnd) {
    struct Case {
        const char* what;
        std::vector<uint8_t> before;
        std::vector<uint8_t> after;
    };
    const Case cases[] = {
        {"walk stops at the first entry with no hole below",
         {kBuilt, kFree, kBuilt, kFree, kTwoTone},
         {kBuilt, kTwoTone, kBuilt}},
        {"no free entries", {kBuilt, kTwoTone, kBuilt}, {kBuilt, kTwoTone, kBuilt}},
        {"all free", {kFree, kFree, kFree}, {}},
        {"holes at the front", {kFree, kFree, kBuilt, kTwoTone}, {kTwoTone, kBuilt}},
        {"empty table", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plant(c.before, std::vector<int32_t>(c.before.size(), -1));
        zev::compactRegionTable(&job());
        EXPECT_EQ(kinds(), c.after);
    }
}

TEST_F(RegionTable, CompactionMovesEntriesWithTheirLinks) {
    // Entry 4 moves to index 1; entry 0 points at it and follows.
    plant({kBuilt, kFree, kBuilt, kFree, kTwoTone}, {4, -1, 4, -1, 0});
    uint8_t* movedMask = static_cast<uint8_t*>(zev::poolAlloc(job().pool, 4));
    job().regions[4].mask = movedMask;
    zev::compactRegionTable(&job());
    ASSERT_EQ(job().regionCount, 3);
    EXPECT_EQ(job().regions[1].left, 4);
    // The mask must move along with its entry and be cleared in the old one, or two entries would
    // hold the same block.
    EXPECT_EQ(zevtest::maskOf(job().regions[1]), movedMask);
    EXPECT_EQ(job().regions[1].parent, 0);
    EXPECT_EQ(job().regions[0].parent, 1);
    EXPECT_EQ(job().regions[2].parent, 1);
    EXPECT_EQ(job().regions[4].kind, kFree);
    EXPECT_EQ(zevtest::maskOf(job().regions[4]), nullptr);
    EXPECT_EQ(job().regions[3].kind, kFree);
}

// The walk as literally described: after every move, every link to the moved
// entry is re-pointed at once.
void compactByRepointingEachMove(std::vector<zev::Region>& regions, int32_t& count) {
    int32_t i = count - 1;
    for (; i >= 0; --i) {
        if (regions[i].kind == kFree) {
            continue;
        }
        int32_t j = 0;
        while (j < i && regions[j].kind != kFree) {
            ++j;
        }
        // With no hole below i, the entries up to i are all in use and those above it all free, so
        // the walk is done.
        if (j >= i) {
            break;
        }
        regions[j] = regions[i];
        regions[i].kind = kFree;
        regions[i].mask = nullptr;
        // The moved entry is searched as well, since its link may name itself.
        for (int32_t k = 0; k < count; ++k) {
            if (regions[k].parent == i) {
                regions[k].parent = j;
            }
        }
    }
    int32_t inUse = 0;
    while (inUse < count && regions[inUse].kind != kFree) {
        ++inUse;
    }
    count = inUse;
}

TEST_F(RegionTable, CompactionMatchesRepointingAfterEveryMove) {
    uint32_t seed = 12345;
    const auto next = [&seed](uint32_t range) {
        // The fixed seed gives the same tables on every run. The low 8 bits are dropped below
        // because in a generator modulo a power of two they repeat after short periods.
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % range;
    };
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const auto count = static_cast<int32_t>(1 + next(60));
        std::vector<uint8_t> kinds;
        std::vector<int32_t> parents;
        for (int32_t i = 0; i < count; ++i) {
            kinds.push_back(next(3) == 0 ? kFree : kBuilt);
            // Links to entries in use, free entries, none, and pending.
            parents.push_back(static_cast<int32_t>(next(static_cast<uint32_t>(count) + 2)) - 2);
        }
        plant(kinds, parents);
        std::vector<zev::Region> expected(job().regions, job().regions + count);
        int32_t expectedCount = count;
        compactByRepointingEachMove(expected, expectedCount);
        zev::compactRegionTable(&job());
        ASSERT_EQ(job().regionCount, expectedCount);
        for (int32_t i = 0; i < expectedCount; ++i) {
            // left still holds the index an entry was planted at, so it shows which entry ended up
            // here.
            EXPECT_EQ(job().regions[i].left, expected[i].left) << i;
            EXPECT_EQ(job().regions[i].parent, expected[i].parent) << i;
        }
    }
}

TEST_F(RegionTable, GrowsInStepsOfAThousand) {
    struct Case {
        uint32_t n;
        int32_t capacity;
    };
    // From 990 entries, 10 more just fill the 1000; 15 need 1005 and 1015 need 2005. The job stays
    // open between cases, so each starts from the capacity the previous one left and the order has
    // to be ascending.
    const Case cases[] = {{10, 1000}, {15, 2000}, {1015, 3000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        job().regionCount = 990;
        ASSERT_EQ(zev::growRegionTable(&job(), c.n), ZEV_IF_OK);
        EXPECT_EQ(job().regionCapacity, c.capacity);
    }
}

TEST_F(RegionTable, GrowthKeepsEntriesAndFreesTheNewOnes) {
    plant({kBuilt, kTwoTone}, {-1, 0});
    // Declares the table full without filling it, so that one more entry forces a step.
    job().regionCount = 1000;
    ASSERT_EQ(zev::growRegionTable(&job(), 1), ZEV_IF_OK);
    ASSERT_EQ(job().regionCapacity, 2000);
    EXPECT_EQ(job().regions[0].kind, kBuilt);
    EXPECT_EQ(job().regions[1].kind, kTwoTone);
    EXPECT_EQ(job().regions[1].parent, 0);
    for (int32_t i = 1000; i < 2000; ++i) {
        ASSERT_EQ(job().regions[i].kind, kFree);
    }
    EXPECT_EQ(host.reallocCalls(), 1);
}

TEST_F(RegionTable, RefusedGrowthLeavesTheTableAsItWas) {
    plant({kTwoTone}, {-1});
    job().regionCount = 1000;
    zev::Region* before = job().regions;
    // Opening the job has used up some request numbers, so the refusal starts at the next one.
    host.refuseFromRequest(host.requests() + 1);
    EXPECT_EQ(zev::growRegionTable(&job(), 1), ZEV_IF_ERR_TABLE_GROWTH);
    EXPECT_EQ(job().regions, before);
    EXPECT_EQ(job().regionCapacity, 1000);
    EXPECT_EQ(job().regions[0].kind, kTwoTone);
    host.refuseNothing();
}

} // namespace
