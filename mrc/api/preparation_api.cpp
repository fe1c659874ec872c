#include "page_preparation.h"
#include "zev_mrc.h"

extern "C" int ZEV_MRC_PreparePage(const uint8_t* rgb, int32_t width, int32_t height, int32_t stride,
                                   int32_t dpi, uint8_t* out, int32_t outStride,
                                   ZEV_MRC_Preparation* report) {
    if (rgb == nullptr || out == nullptr || width < 1 || height < 1 || dpi < 1 ||
        stride < 3 * static_cast<int64_t>(width) || outStride < 3 * static_cast<int64_t>(width)) {
        return ZEV_MRC_ERR_ARGUMENT;
    }
    zevseg::mrc::PreparationReport found;
    if (!zevseg::mrc::preparePage(rgb, width, height, stride, dpi, out, outStride, &found)) {
        return ZEV_MRC_ERR_MEMORY;
    }
    if (report != nullptr) {
        report->borderPixels = found.borderPixels;
        report->tiles = found.tiles;
        report->paperTiles = found.paperTiles;
        report->protectedTiles = found.protectedTiles;
        for (int c = 0; c < 3; ++c) {
            report->paper[c] = found.paper[c];
        }
        report->reserved = 0;
    }
    return ZEV_MRC_OK;
}
