// Every host request of a whole page refused in turn: each run must end with
// the status documented for that request, the host's close, and every block
// returned exactly once with the pool's count back at zero.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <vector>

#include "core/pool.h"
#include "support/counting_host.h"
#include "support/sample_pages.h"

namespace {

using zevtest::CountingHost;
using zevtest::TestPage;

enum class Call { kOpen, kInImg, kOutData, kNone };

struct Outcome {
    Call failedIn = Call::kNone;
    int32_t status = ZEV_IF_OK;
};

// Runs the page and says which call failed and how. The host closes without
// a result after any failure, with the result otherwise.
Outcome runWithRefusals(CountingHost& host, const TestPage& page, int32_t resolution,
                        std::vector<int64_t>* callEnds = nullptr) {
    Outcome outcome;
    const ZEV_IF_Param param = zevtest::makeParam(host, page.width, page.height, resolution);
    void* sentinel = &host;
    void* job = sentinel;
    outcome.status = ZEV_IF_Open(&param, &job);
    if (callEnds != nullptr) {
        callEnds->push_back(host.requests());
    }
    if (outcome.status != ZEV_IF_OK) {
        EXPECT_EQ(job, sentinel) << "a failed open wrote the handle";
        outcome.failedIn = Call::kOpen;
        return outcome;
    }
    for (int32_t y = 0; y < page.height; ++y) {
        outcome.status = ZEV_IF_InImg(page.line(y), &job);
        if (outcome.status != ZEV_IF_OK) {
            outcome.failedIn = Call::kInImg;
            ZEV_IF_Close(nullptr, &job);
            return outcome;
        }
    }
    if (callEnds != nullptr) {
        callEnds->push_back(host.requests());
    }
    ZEV_IF_Result result{};
    outcome.status = ZEV_IF_OutData(&result, &job);
    if (callEnds != nullptr) {
        callEnds->push_back(host.requests());
    }
    if (outcome.status != ZEV_IF_OK) {
        outcome.failedIn = Call::kOutData;
        ZEV_IF_Close(nullptr, &job);
        return outcome;
    }
    ZEV_IF_Close(&result, &job);
    return outcome;
}

// The pool record is the one block of its size without a size header; its
// count must be zero when it goes back to the host.
void watchPoolRecord(CountingHost& host, std::vector<uint32_t>* totalsAtRelease) {
    host.watchFrees([totalsAtRelease](const void* block, uint32_t size) {
        if (size == sizeof(zev::MemPool) && !zevtest::hasPoolHeader(block, size)) {
            zev::MemPool pool;
            std::memcpy(&pool, block, sizeof(pool));
            totalsAtRelease->push_back(pool.total);
        }
    });
}

struct PageCase {
    const char* name;
    int32_t width;
    int32_t height;
    int32_t resolution;
};

void PrintTo(const PageCase& c, std::ostream* out) { *out << c.name; }

class FaultInjection : public ::testing::TestWithParam<PageCase> {};

TEST_P(FaultInjection, EveryRefusedRequestEndsCleanly) {
    const PageCase& c = GetParam();
    const TestPage page = zevtest::makeMixedPage(c.width, c.height, c.resolution, 7);

    CountingHost probe;
    std::vector<int64_t> callEnds;
    ASSERT_EQ(runWithRefusals(probe, page, c.resolution, &callEnds).status, ZEV_IF_OK);
    ASSERT_EQ(callEnds.size(), 3u);
    const int64_t requests = probe.requests();
    const std::vector<bool> isResize = probe.requestIsResize();
    ASSERT_GT(requests, callEnds[1]) << "the page gave no result blocks to refuse";
    RecordProperty("requests", static_cast<int>(requests));

    for (bool refuseAllLater : {false, true}) {
        for (int64_t k = 1; k <= requests; ++k) {
            SCOPED_TRACE(testing::Message() << "request " << k << (refuseAllLater ? " and later" : " only"));
            CountingHost host;
            std::vector<uint32_t> poolTotals;
            watchPoolRecord(host, &poolTotals);
            if (refuseAllLater) {
                host.refuseFromRequest(k);
            } else {
                host.refuseRequest(k);
            }
            const Outcome outcome = runWithRefusals(host, page, c.resolution);
            if (k <= callEnds[0]) {
                EXPECT_EQ(outcome.failedIn, Call::kOpen);
                EXPECT_EQ(outcome.status, ZEV_IF_ERR_MEMORY);
            } else if (k <= callEnds[1]) {
                EXPECT_EQ(outcome.failedIn, Call::kInImg);
                EXPECT_EQ(outcome.status, isResize[static_cast<size_t>(k - 1)] ? ZEV_IF_ERR_TABLE_GROWTH
                                                                               : ZEV_IF_ERR_STAGE_MEMORY);
            } else {
                EXPECT_EQ(outcome.failedIn, Call::kOutData);
                EXPECT_TRUE(outcome.status == ZEV_IF_ERR_MEMORY || outcome.status == ZEV_IF_ERR_STAGE_MEMORY)
                    << outcome.status;
            }
            EXPECT_EQ(host.liveBlocks(), 0u);
            EXPECT_TRUE(host.faults().empty()) << host.faults().front();
            if (outcome.failedIn == Call::kOpen) {
                EXPECT_TRUE(poolTotals.empty() || poolTotals == std::vector<uint32_t>{0});
            } else {
                EXPECT_EQ(poolTotals, std::vector<uint32_t>{0});
            }
            if (HasFailure()) {
                return;
            }
        }
    }
}

// A small mixed page at 300 dpi, and one at 200 dpi where the block edge
// (21 pixels) is odd.
INSTANTIATE_TEST_SUITE_P(Pages, FaultInjection,
                         ::testing::Values(PageCase{"mixed300", 480, 360, 300},
                                           PageCase{"mixed200", 320, 240, 200}),
                         [](const auto& info) { return info.param.name; });

} // namespace
