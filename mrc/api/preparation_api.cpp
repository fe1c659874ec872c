/*
 * Exposes page preparation through C functions that return status codes. Both preparation entry
 * points share prepare, which writes the prepared pixels and optionally a report and a paper map.
 * A map obtained that way can be passed to ZEV_MRC_UnlevelColour for later colours, and the caller
 * must hand it to ZEV_MRC_ReleasePaperMap when done.
 */
#include <new>

#include "page_preparation.h"
#include "zev_mrc.h"

struct ZEV_MRC_PaperMap {
    zevseg::mrc::PaperMap map;
};

namespace {

int prepare(const uint8_t* rgb, int32_t width, int32_t height, int32_t stride, int32_t dpi, uint8_t* out,
            int32_t outStride, ZEV_MRC_Preparation* report, ZEV_MRC_PaperMap** map) {
    // The products are 64-bit because 3 * width exceeds int32_t from width 715827883 upwards.
    if (rgb == nullptr || out == nullptr || width < 1 || height < 1 || dpi < 1 ||
        stride < 3 * static_cast<int64_t>(width) || outStride < 3 * static_cast<int64_t>(width)) {
        return ZEV_MRC_ERR_ARGUMENT;
    }
    zevseg::mrc::PreparationReport found;
    // A false result has a single meaning here: it is reported as a memory failure.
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
    if (map != nullptr) {
        *map = new (std::nothrow) ZEV_MRC_PaperMap{std::move(found.paperMap)};
        // By this point the output pixels and any report are already filled in, even though the
        // call fails.
        if (*map == nullptr) {
            return ZEV_MRC_ERR_MEMORY;
        }
    }
    return ZEV_MRC_OK;
}

} // namespace

extern "C" int ZEV_MRC_PreparePage(const uint8_t* rgb, int32_t width, int32_t height, int32_t stride,
                                   int32_t dpi, uint8_t* out, int32_t outStride,
                                   ZEV_MRC_Preparation* report) {
    return prepare(rgb, width, height, stride, dpi, out, outStride, report, nullptr);
}

extern "C" int ZEV_MRC_PreparePageWithMap(const uint8_t* rgb, int32_t width, int32_t height, int32_t stride,
                                          int32_t dpi, uint8_t* out, int32_t outStride,
                                          ZEV_MRC_Preparation* report, ZEV_MRC_PaperMap** map) {
    // Unlike the report, the map is required here. It is nulled before the work starts, so a later
    // failure leaves the caller with a null pointer.
    if (map == nullptr) {
        return ZEV_MRC_ERR_ARGUMENT;
    }
    *map = nullptr;
    return prepare(rgb, width, height, stride, dpi, out, outStride, report, map);
}

extern "C" int ZEV_MRC_UnlevelColour(const ZEV_MRC_PaperMap* map, int32_t left, int32_t top, int32_t width,
                                     int32_t height, int32_t* rgb) {
    if (map == nullptr || rgb == nullptr) {
        return ZEV_MRC_ERR_ARGUMENT;
    }
    // The colour is adjusted in a local int array, then written back over the caller's three
    // values.
    int colour[3] = {rgb[0], rgb[1], rgb[2]};
    zevseg::mrc::unlevelColour(map->map, left, top, width, height, colour);
    for (int c = 0; c < 3; ++c) {
        rgb[c] = colour[c];
    }
    return ZEV_MRC_OK;
}

extern "C" void ZEV_MRC_ReleasePaperMap(ZEV_MRC_PaperMap* map) { delete map; }
