/*
 * Checks the pool's accounting against a host that counts requests and can refuse them. Each test
 * starts with a fresh host and a pool at total 0, then compares the returned pointer, the gross
 * bytes in pool.total and what the host was asked. A request can fail at the pool's budget, before
 * the host hears of it, or at the host itself.
 */
#include "core/pool.h"

#include <gtest/gtest.h>

#include "support/counting_host.h"

namespace {

using zev::MemPool;
using zevtest::CountingHost;

class PoolTest : public ::testing::Test {
protected:
    // Declared before the pool because members are built in declaration order and the pool's
    // initialiser calls host.hooks().
    CountingHost host;
    MemPool pool{host.hooks(), 0};
};

// Five bytes asked plus a four-byte header make 9, stored most significant byte first right before
// the returned pointer.
TEST_F(PoolTest, BlockCarriesItsGrossSizeBigEndian) {
    auto* p = static_cast<uint8_t*>(zev::poolAlloc(&pool, 5));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[-4], 0x00);
    EXPECT_EQ(p[-3], 0x00);
    EXPECT_EQ(p[-2], 0x00);
    EXPECT_EQ(p[-1], 0x09);
    EXPECT_EQ(pool.total, 9u);
    EXPECT_EQ(host.requestSizes().back(), 9u);
    zev::poolFree(&pool, p);
    EXPECT_EQ(pool.total, 0u);
    EXPECT_EQ(host.liveBlocks(), 0u);
    EXPECT_EQ(host.unheaderedFrees(), 0);
}

TEST_F(PoolTest, ZeroByteRequestIsAHeaderOnlyBlock) {
    void* p = zev::poolAlloc(&pool, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(pool.total, 4u);
    zev::poolFree(&pool, p);
    EXPECT_EQ(pool.total, 0u);
}

TEST_F(PoolTest, BudgetBoundaryIsTestedBeforeTheHostIsCalled) {
    struct Case {
        // 64 bits wide on purpose: 0xFFFFFFFD plus the 4 header bytes is 0x100000001, of which 32
        // bits would keep only 1. Adding 4 to the last case wraps even 64 bits, to 3.
        uint64_t request;
        bool reachesHost;
    };
    const Case cases[] = {
        {zev::kPoolBudget - zev::kPoolHeaderBytes, true},
        {zev::kPoolBudget - zev::kPoolHeaderBytes + 1, false},
        // A size that a 32-bit sum would wrap into a tiny block.
        {0xFFFFFFFDull, false},
        {0xFFFFFFFFFFFFFFFFull, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        // The host is told to refuse, so the exact-budget case costs nothing.
        host.refuseFromRequest(1);
        // Refused requests count too, and the counter runs on from case to case, so only the
        // difference tells whether this one got through.
        const int64_t before = host.requests();
        EXPECT_EQ(zev::poolAlloc(&pool, c.request), nullptr);
        EXPECT_EQ(host.requests() - before, c.reachesHost ? 1 : 0);
        EXPECT_EQ(pool.total, 0u);
    }
}

TEST_F(PoolTest, FreeOfNullMakesNoHostCall) {
    zev::poolFree(&pool, nullptr);
    EXPECT_EQ(host.freeCalls(), 0);
    EXPECT_EQ(pool.total, 0u);
}

TEST_F(PoolTest, HostRefusalLeavesTotalUnchanged) {
    void* held = zev::poolAlloc(&pool, 100);
    // Request 1 was the held block, so this refuses the one that follows.
    host.refuseRequest(2);
    EXPECT_EQ(zev::poolAlloc(&pool, 10), nullptr);
    EXPECT_EQ(pool.total, 104u);
    zev::poolFree(&pool, held);
}

TEST_F(PoolTest, ResizeKeepsContentsAndAccountsTheDifference) {
    auto* p = static_cast<uint8_t*>(zev::poolAlloc(&pool, 8));
    for (uint8_t i = 0; i < 8; ++i) {
        p[i] = i;
    }
    auto* q = static_cast<uint8_t*>(zev::poolRealloc(&pool, p, 1000));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(pool.total, 1004u);
    EXPECT_EQ(zev::poolBlockGrossSize(q), 1004u);
    for (uint8_t i = 0; i < 8; ++i) {
        EXPECT_EQ(q[i], i);
    }
    zev::poolFree(&pool, q);
    EXPECT_EQ(pool.total, 0u);
    EXPECT_TRUE(host.faults().empty());
}

// The old block still counts while a resize is tested, so even a shrink
// needs room for the new gross size on top of everything held.
TEST_F(PoolTest, ResizeIsRefusedByTheBudgetWithTheOldBlockCounted) {
    const uint64_t big = zev::kPoolBudget / 2;
    void* p = zev::poolAlloc(&pool, big);
    ASSERT_NE(p, nullptr);
    const int64_t before = host.requests();
    // Half the budget plus 4 fits once, but twice that is at least 7 bytes over, so even a resize
    // to the same size is refused.
    EXPECT_EQ(zev::poolRealloc(&pool, p, big), nullptr);
    EXPECT_EQ(host.requests(), before);
    EXPECT_EQ(pool.total, big + 4);
    EXPECT_EQ(zev::poolBlockGrossSize(p), big + 4);
    zev::poolFree(&pool, p);
}

TEST_F(PoolTest, RefusedResizeLeavesTheOldBlockValid) {
    auto* p = static_cast<uint8_t*>(zev::poolAlloc(&pool, 4));
    p[0] = 42;
    host.refuseRequest(2);
    EXPECT_EQ(zev::poolRealloc(&pool, p, 64), nullptr);
    EXPECT_EQ(p[0], 42);
    EXPECT_EQ(pool.total, 8u);
    zev::poolFree(&pool, p);
    EXPECT_EQ(host.liveBlocks(), 0u);
}

} // namespace
