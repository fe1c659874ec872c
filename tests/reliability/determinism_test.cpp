// Jobs share nothing and the analysis depends only on the page: the same page
// gives the same result every time, in either channel order, and jobs running
// at once on separate threads give what they give one after another.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "page_runs.h"
#include "support/sample_pages.h"

namespace {

using zevtest::CountingHost;
using zevtest::RunSummary;
using zevtest::TestPage;

// The seed makes each page's content repeatable; the resolution is used twice, to draw the page
// and to run it.
struct PageShape {
    int32_t width;
    int32_t height;
    int32_t resolution;
    uint32_t seed;
};

// Index i ties everything together in the concurrent test: page i, its resolution here, its
// sequential and concurrent summary and its leak count.
constexpr PageShape kPages[] = {
    {620, 877, 75, 1},    {1240, 1754, 150, 2}, {827, 1169, 100, 3},  {480, 360, 300, 4},
    {1654, 2339, 200, 5}, {700, 500, 144, 6},   {1000, 1400, 120, 7}, {900, 1200, 400, 8},
};

TEST(Determinism, SamePageSameResultInEitherChannelOrder) {
    const TestPage page = zevtest::makeMixedPage(1240, 1754, 150, 11);
    CountingHost host;
    const RunSummary first = zevtest::runPage(host, page, 150, 0);
    ASSERT_EQ(first.status, ZEV_IF_OK);
    // Two empty area lists would compare equal, so without this check the comparisons below could
    // pass on a page where nothing was found.
    EXPECT_FALSE(first.areas.empty());
    EXPECT_EQ(zevtest::runPage(host, page, 150, 0), first);
    // Only the last argument differs from the first run, so a mismatch here but not on the line
    // above points to channel order.
    EXPECT_EQ(zevtest::runPage(host, page, 150, 1), first);
    EXPECT_EQ(host.liveBlocks(), 0u);
}

TEST(Determinism, ConcurrentJobsMatchSequentialRuns) {
    std::vector<TestPage> pages;
    for (const PageShape& shape : kPages) {
        pages.push_back(zevtest::makeMixedPage(shape.width, shape.height, shape.resolution, shape.seed));
    }
    std::vector<RunSummary> sequential;
    for (size_t i = 0; i < pages.size(); ++i) {
        CountingHost host;
        sequential.push_back(zevtest::runPage(host, pages[i], kPages[i].resolution));
        ASSERT_EQ(sequential.back().status, ZEV_IF_OK) << i;
    }
    // Sized before any thread starts, so each thread writes only its own element and no vector
    // reallocates under a running thread.
    std::vector<RunSummary> concurrent(pages.size());
    std::vector<size_t> leaks(pages.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < pages.size(); ++i) {
        // The index is captured by value because the loop goes on changing it; the vectors are
        // captured by reference and outlive the threads.
        threads.emplace_back([&, i] {
            CountingHost host;
            concurrent[i] = zevtest::runPage(host, pages[i], kPages[i].resolution);
            leaks[i] = host.liveBlocks();
        });
    }
    // Joining every thread first makes their writes visible and finished before the comparisons
    // read them.
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(concurrent[i], sequential[i]) << i;
        EXPECT_EQ(leaks[i], 0u) << i;
    }
}

} // namespace
