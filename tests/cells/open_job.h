// A page job opened on a counting host for stage tests that write the band
// buffer directly, as the pre-filter leaves it, and run one stage on it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "core/image_view.h"
#include "core/page_job.h"
#include "core/region.h"
#include "support/counting_host.h"
#include "support/page_feeder.h"
#include "zev_if.h"

namespace zevtest {

class OpenJob {
public:
    OpenJob(int32_t width, int32_t height, int32_t resolution) {
        const ZEV_IF_Param param = makeParam(host, width, height, resolution);
        EXPECT_EQ(ZEV_IF_Open(&param, &handle), ZEV_IF_OK);
        job = static_cast<zev::PageJob*>(handle);
        // Lines whiten the band as they arrive; these tests write it directly.
        std::memset(job->bandBuffer, zev::kWhite,
                    static_cast<size_t>(job->bufWidth) * job->bufRows * job->bufPixelBytes);
        blocksAfterOpen = host.liveBlocks();
        requestsAfterOpen = host.requests();
    }
    OpenJob(const OpenJob&) = delete;
    OpenJob& operator=(const OpenJob&) = delete;
    ~OpenJob() { ZEV_IF_Close(nullptr, &handle); }

    // Band pixel (x, y) of the page area; x may be -1 or paddedWidth (the
    // margin columns), y any row of the buffer counted from the band's top.
    uint8_t* pixel(int32_t x, int32_t y) const {
        return job->bandOrigin + (static_cast<intptr_t>(y) * job->bufWidth + x) * job->bufPixelBytes;
    }
    void setGrey(int32_t x, int32_t y, uint8_t level) const {
        uint8_t* p = pixel(x, y);
        p[0] = p[1] = p[2] = level;
    }
    void fillGrey(int32_t left, int32_t top, int32_t w, int32_t h, uint8_t level) const {
        for (int32_t y = top; y < top + h; ++y) {
            for (int32_t x = left; x < left + w; ++x) {
                setGrey(x, y, level);
            }
        }
    }

    // Blocks the job holds beyond those of open: the masks of the regions
    // built so far.
    size_t regionMasks() const {
        size_t masks = 0;
        for (int32_t k = 0; k < job->regionCount; ++k) {
            masks += job->regions[k].kind != zev::kKindFree && job->regions[k].mask != nullptr ? 1 : 0;
        }
        return masks;
    }

    CountingHost host;
    void* handle = nullptr;
    zev::PageJob* job = nullptr;
    size_t blocksAfterOpen = 0;
    int64_t requestsAfterOpen = 0;
};

} // namespace zevtest
