/*
 * Builds RGB pages in memory and hands them to the library line by line through its public
 * interface.
 */
#include "support/page_feeder.h"

namespace zevtest {

TestPage::TestPage(int32_t w, int32_t h, Rgb fill)
    : width(w), height(h), pixels(static_cast<size_t>(w) * h * 3) {
    fillRect(0, 0, w, h, fill);
}

void TestPage::set(int32_t x, int32_t y, Rgb colour) {
    // On a page 10 wide, pixel (2, 1) starts at byte (1 * 10 + 2) * 3 = 36. Nothing is clipped, so
    // callers keep coordinates inside the page.
    uint8_t* p = pixels.data() + (static_cast<size_t>(y) * width + x) * 3;
    p[0] = colour.red;
    p[1] = colour.green;
    p[2] = colour.blue;
}

void TestPage::fillRect(int32_t left, int32_t top, int32_t w, int32_t h, Rgb colour) {
    for (int32_t y = top; y < top + h; ++y) {
        for (int32_t x = left; x < left + w; ++x) {
            set(x, y, colour);
        }
    }
}

ZEV_IF_Param makeParam(CountingHost& host, int32_t width, int32_t height, int32_t resolution,
                       int32_t bgrOrder) {
    ZEV_IF_Param param{};
    // The parameters point at the host's own hooks, so the host must outlive any job that uses
    // them.
    param.memHooks = host.hooks();
    param.width = width;
    param.height = height;
    param.pixelBytes = 3;
    param.bgrOrder = bgrOrder;
    param.resolution = resolution;
    return param;
}

int32_t feedPage(void** job, const TestPage& page) {
    for (int32_t y = 0; y < page.height; ++y) {
        const int32_t status = ZEV_IF_InImg(page.line(y), job);
        if (status != ZEV_IF_OK) {
            return status;
        }
    }
    return ZEV_IF_OK;
}

} // namespace zevtest
