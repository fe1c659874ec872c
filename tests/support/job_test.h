// A test that works on one page job opened on a counting host. The job is
// closed without a result when the test ends; the host must then hold
// nothing and have seen no double or unknown free.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "core/page_job.h"
#include "support/counting_host.h"
#include "support/page_feeder.h"
#include "zev_if.h"

namespace zevtest {

class JobTest : public ::testing::Test {
protected:
    // Opens the job, closing the one opened before, if any.
    void openJob(int32_t width, int32_t height, int32_t resolution, int32_t bgrOrder = 0) {
        closeJob();
        const ZEV_IF_Param param = makeParam(host, width, height, resolution, bgrOrder);
        ASSERT_EQ(ZEV_IF_Open(&param, &handle), ZEV_IF_OK);
    }
    void closeJob() {
        if (handle != nullptr) {
            ZEV_IF_Close(nullptr, &handle);
            handle = nullptr;
        }
    }
    void TearDown() override {
        closeJob();
        EXPECT_EQ(host.liveBlocks(), 0u);
        EXPECT_TRUE(host.faults().empty());
    }
    zev::PageJob& job() { return *static_cast<zev::PageJob*>(handle); }

    CountingHost host;
    void* handle = nullptr;
};

} // namespace zevtest
