/*
 * Exercises a page job from the inside: the geometry derived from page size and resolution, the
 * state that ZEV_IF_Open leaves, its refusals, and the memory that ZEV_IF_Close gives back. The
 * tests that open a job hand it the hooks of their own CountingHost, then compare that host's
 * requests, frees and live blocks with what the job should hold at that point. Some of them reach
 * through the opaque handle to the job record, to read or fill its fields between Open and Close.
 */
#include <gtest/gtest.h>

#include <climits>

#include "cells/cell_analysis.h"
#include "core/page_geometry.h"
#include "core/page_job.h"
#include "support/counting_host.h"
#include "support/page_feeder.h"

namespace {

using zevtest::CountingHost;
using zevtest::makeParam;

// The cast holds for a handle that ZEV_IF_Open has filled in and ZEV_IF_Close has not yet taken
// back.
zev::PageJob* asJob(void* handle) { return static_cast<zev::PageJob*>(handle); }

// In these cases the width is rounded up to whole blocks, while the height gets a further block
// even when it already fits: at 72 dpi the block is 5, so width 100 stays 100 but height 100
// becomes 105.
TEST(PageGeometry, FollowsTheResolution) {
    struct Case {
        int32_t width, height, dpi;
        int32_t blockSize, minArea, minArea4;
        int64_t paddedWidth, bandRows;
    };
    // An odd cell edge (72, 100, 144, 400 dpi) is brought down to an even
    // one, so that a cell is a whole number of half-resolution samples.
    const Case cases[] = {
        {2480, 3508, 300, 32, 50, 4, 2496, 3520},
        {2480, 3508, 600, 64, 200, 16, 2496, 3520},
        {2480, 3508, 200, 21, 22, 1, 2499, 3528},
        {64, 64, 300, 32, 50, 4, 64, 96},
        {100, 100, 100, 8, 5, 0, 104, 104},
        {100, 100, 144, 13, 11, 0, 104, 104},
        {100, 100, 400, 40, 88, 7, 120, 120},
        {100, 100, 72, 5, 2, 0, 100, 105},
        {1, 1, 38, 4, 0, 0, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        const zev::PageGeometry g = zev::derivePageGeometry(c.width, c.height, c.dpi);
        EXPECT_EQ(g.blockSize, c.blockSize);
        EXPECT_EQ(g.minArea, c.minArea);
        EXPECT_EQ(g.minArea4, c.minArea4);
        EXPECT_EQ(g.paddedWidth, c.paddedWidth);
        EXPECT_EQ(g.bandRows, c.bandRows);
        EXPECT_EQ(g.bufWidth, c.paddedWidth + 2);
        // The 30 extra rows are 15 context rows above the band and as many again; the 2 extra
        // columns leave one pixel at either side.
        EXPECT_EQ(g.bufRows, c.bandRows + 30);
        // The cell edge in page pixels is twice the cell edge in samples.
        EXPECT_EQ(g.blockSize / 2, 2 * (g.blockSize / 4));
    }
}

// At 300 dpi the block is 32, so INT32_MAX rounds up to 2147483648, one more than an int32_t
// holds. Both fields have to be computed in 64 bits from the start, not widened afterwards.
TEST(PageGeometry, HugePagesDoNotWrap) {
    const zev::PageGeometry g = zev::derivePageGeometry(INT32_MAX, INT32_MAX, 300);
    EXPECT_GT(g.paddedWidth, int64_t{INT32_MAX});
    EXPECT_GT(g.bandRows, int64_t{INT32_MAX});
}

TEST(PageJobOpen, StateAfterOpen) {
    CountingHost host;
    const ZEV_IF_Param param = makeParam(host, 2480, 3508, 300, 1);
    void* handle = nullptr;
    ASSERT_EQ(ZEV_IF_Open(&param, &handle), ZEV_IF_OK);
    zev::PageJob* job = asJob(handle);
    EXPECT_EQ(job->width, 2480);
    EXPECT_EQ(job->height, 3508);
    EXPECT_EQ(job->bgrOrder, 1);
    EXPECT_EQ(job->paddedWidth, 2496);
    EXPECT_EQ(job->bandRows, 3520);
    EXPECT_EQ(job->bufWidth, 2498);
    EXPECT_EQ(job->bufRows, 3550);
    // A cell is half a block, 16 page pixels here, and 2496 / 16 = 156.
    EXPECT_EQ(zev::cellsAcross(*job), 156);
    // The job's record is packed: its pointers are read by value.
    const uint8_t* bandBuffer = job->bandBuffer;
    const uint8_t* bandOrigin = job->bandOrigin;
    // The origin lies 15 context rows down and one margin pixel in, at three bytes a pixel; a row
    // steps by bufWidth (2498), not by paddedWidth.
    EXPECT_EQ(bandOrigin, bandBuffer + (15 * 2498 + 1) * 3);
    EXPECT_EQ(job->nextRow, 15);
    EXPECT_EQ(job->bandTop, 0);
    EXPECT_EQ(job->linesIn, 0);
    EXPECT_EQ(job->regionCount, 0);
    EXPECT_EQ(job->regionCapacity, 1000);
    // The context rows above the first line start white; the lines whiten
    // the rest of the band as they arrive.
    const size_t contextBytes = size_t{15} * 2498 * 3;
    for (size_t i = 0; i < contextBytes; ++i) {
        ASSERT_EQ(job->bandBuffer[i], 255) << i;
    }
    for (int32_t i = 0; i < 156; ++i) {
        EXPECT_EQ(job->carriedLabels[i], 0);
        EXPECT_EQ(job->carriedActivity[i], 0);
    }
    for (int32_t i = 0; i < job->paddedWidth; ++i) {
        ASSERT_EQ(job->seamSegments[i].label, -1);
    }
    for (int32_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(job->regions[i].kind, zev::kKindFree);
    }
    // The job and pool records come straight from the host, outside the pool's accounting; the
    // rest of what the host holds must be in the pool's total. They are also two blocks, the
    // number of unheadered frees expected after Close.
    EXPECT_EQ(job->pool->total, host.liveBytes() - sizeof(zev::PageJob) - sizeof(zev::MemPool));

    EXPECT_EQ(ZEV_IF_Close(nullptr, &handle), ZEV_IF_OK);
    EXPECT_EQ(host.liveBlocks(), 0u);
    EXPECT_EQ(host.freeCalls(), host.allocCalls());
    EXPECT_EQ(host.unheaderedFrees(), 2);
    EXPECT_TRUE(host.faults().empty());
}

// Open makes seven requests: job record, pool record, region table, band
// buffer, carried labels, carried activity, seam records.
TEST(PageJobOpen, RefusalAtEveryRequestLeavesNothing) {
    // An undisturbed run counts the requests first, so that the loop below can refuse each one in
    // turn. If Open gains or loses a request, the 7 has to change with it.
    CountingHost probe;
    {
        const ZEV_IF_Param param = makeParam(probe, 300, 200, 300);
        void* handle = nullptr;
        ASSERT_EQ(ZEV_IF_Open(&param, &handle), ZEV_IF_OK);
        ZEV_IF_Close(nullptr, &handle);
    }
    ASSERT_EQ(probe.requests(), 7);
    for (int64_t k = 1; k <= probe.requests(); ++k) {
        SCOPED_TRACE(k);
        CountingHost host;
        host.refuseRequest(k);
        const ZEV_IF_Param param = makeParam(host, 300, 200, 300);
        // A recognisable non-null value shows that a failed Open does not write to the caller's
        // handle at all, not even null.
        void* sentinel = &host;
        void* handle = sentinel;
        EXPECT_EQ(ZEV_IF_Open(&param, &handle), ZEV_IF_ERR_MEMORY);
        EXPECT_EQ(handle, sentinel);
        EXPECT_EQ(host.liveBlocks(), 0u);
        // The refused request counts as a call but yields no block to free: with k = 7 there are
        // seven alloc calls and six frees.
        EXPECT_EQ(host.freeCalls(), host.allocCalls() - 1);
        EXPECT_TRUE(host.faults().empty());
    }
}

TEST(PageJobOpen, PageBeyondTheBudgetIsRefusedWithoutAskingTheHost) {
    struct Case {
        int32_t width, height;
    };
    // At 300 dpi and three bytes a pixel, 20000 x 20000 needs over 1.2 billion bytes, which still
    // fits 32 bits; the INT32_MAX cases go past 32 bits as well.
    const Case cases[] = {{20000, 20000}, {INT32_MAX, 1}, {1, INT32_MAX}, {INT32_MAX, INT32_MAX}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        CountingHost host;
        const ZEV_IF_Param param = makeParam(host, c.width, c.height, 300);
        void* handle = nullptr;
        EXPECT_EQ(ZEV_IF_Open(&param, &handle), ZEV_IF_ERR_MEMORY);
        EXPECT_EQ(handle, nullptr);
        EXPECT_EQ(host.liveBlocks(), 0u);
        // Smaller requests may reach the host before the refusal; what must not happen is a
        // request larger than the whole budget.
        for (uint32_t size : host.requestSizes()) {
            EXPECT_LE(size, zev::kPoolBudget);
        }
    }
}

TEST(PageJobOpen, InvalidParametersAreRefusedWithoutAHostCall) {
    CountingHost host;
    // Copies of the working hook table, each lacking one function, so that a refusal can be put
    // down to that function alone.
    ZEV_IF_MemHooks noFree = *host.hooks();
    noFree.free = nullptr;
    ZEV_IF_MemHooks noAlloc = *host.hooks();
    noAlloc.alloc = nullptr;
    ZEV_IF_MemHooks noRealloc = *host.hooks();
    noRealloc.realloc = nullptr;
    struct Case {
        const char* what;
        void (*change)(ZEV_IF_Param&);
    };
    const ZEV_IF_Param valid = makeParam(host, 100, 100, 300);
    const Case cases[] = {
        {"width 0", [](ZEV_IF_Param& p) { p.width = 0; }},
        {"height 0", [](ZEV_IF_Param& p) { p.height = 0; }},
        {"negative width", [](ZEV_IF_Param& p) { p.width = -5; }},
        {"pixelBytes 4", [](ZEV_IF_Param& p) { p.pixelBytes = 4; }},
        {"pixelBytes 1", [](ZEV_IF_Param& p) { p.pixelBytes = 1; }},
        {"37 dpi", [](ZEV_IF_Param& p) { p.resolution = 37; }},
        {"6001 dpi", [](ZEV_IF_Param& p) { p.resolution = 6001; }},
        {"no hooks", [](ZEV_IF_Param& p) { p.memHooks = nullptr; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZEV_IF_Param param = valid;
        c.change(param);
        void* handle = nullptr;
        EXPECT_EQ(ZEV_IF_Open(&param, &handle), ZEV_IF_ERR_ARGUMENT);
        EXPECT_EQ(handle, nullptr);
    }
    for (ZEV_IF_MemHooks* hooks : {&noFree, &noAlloc, &noRealloc}) {
        ZEV_IF_Param param = valid;
        param.memHooks = hooks;
        void* handle = nullptr;
        EXPECT_EQ(ZEV_IF_Open(&param, &handle), ZEV_IF_ERR_ARGUMENT);
    }
    void* handle = nullptr;
    EXPECT_EQ(ZEV_IF_Open(nullptr, &handle), ZEV_IF_ERR_ARGUMENT);
    EXPECT_EQ(ZEV_IF_Open(&valid, nullptr), ZEV_IF_ERR_ARGUMENT);
    // This has to come before the loop below, whose successful opens do ask the host for memory.
    EXPECT_EQ(host.requests(), 0);

    // The accepted ends of the resolution range, next to the refused 37 and 6001 above.
    for (int32_t dpi : {38, 6000}) {
        ZEV_IF_Param param = valid;
        param.resolution = dpi;
        ASSERT_EQ(ZEV_IF_Open(&param, &handle), ZEV_IF_OK) << dpi;
        ZEV_IF_Close(nullptr, &handle);
    }
    EXPECT_EQ(host.liveBlocks(), 0u);
}

TEST(PageJobClose, NullHandleDoesNothing) {
    void* handle = nullptr;
    EXPECT_EQ(ZEV_IF_Close(nullptr, nullptr), ZEV_IF_OK);
    EXPECT_EQ(ZEV_IF_Close(nullptr, &handle), ZEV_IF_OK);
}

TEST(PageJobClose, WithoutResultReleasesTheMaskOfEveryRegionInUse) {
    CountingHost host;
    const ZEV_IF_Param param = makeParam(host, 64, 64, 300);
    void* handle = nullptr;
    ASSERT_EQ(ZEV_IF_Open(&param, &handle), ZEV_IF_OK);
    zev::PageJob* job = asJob(handle);
    const uint8_t kinds[] = {zev::kKindBuilt, zev::kKindContinuousTone, zev::kKindFlatTone, zev::kKindTwoTone,
                             zev::kKindFree};
    // Regions are put into the table by hand, as if analysis had left them there. Raising
    // regionCount makes them part of the table in use, and the masks come from the job's own pool,
    // so the zero live blocks after Close show that all four were released.
    for (uint8_t kind : kinds) {
        zev::Region& region = job->regions[job->regionCount++];
        zev::initRegion(&region, kind, zev::kSubkindCandidate);
        if (kind != zev::kKindFree) {
            region.mask = static_cast<uint8_t*>(zev::poolAlloc(job->pool, 16));
        }
    }
    // A region in use without a mask is fine too.
    zev::initRegion(&job->regions[job->regionCount++], zev::kKindBuilt, zev::kSubkindBackground);
    ZEV_IF_Close(nullptr, &handle);
    EXPECT_EQ(host.liveBlocks(), 0u);
    EXPECT_EQ(host.freeCalls(), host.allocCalls());
    EXPECT_TRUE(host.faults().empty());
}

} // namespace
