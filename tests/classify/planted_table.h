// A page job whose band pixels and region table a test writes directly, so
// that the statistics and classification stages can be run on chosen
// regions without the stages that normally build them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/page_job.h"
#include "core/pool.h"
#include "core/region.h"
#include "support/counting_host.h"
#include "support/page_feeder.h"

namespace zevtest {

class PlantedTable {
public:
    // A page of width x height lines at 300 dpi, white.
    PlantedTable(int32_t width, int32_t height) {
        const ZEV_IF_Param param = makeParam(host, width, height, 300);
        EXPECT_EQ(ZEV_IF_Open(&param, &handle), ZEV_IF_OK);
        job = static_cast<zev::PageJob*>(handle);
        // Lines whiten the band as they arrive; these tests write it directly.
        std::memset(job->bandBuffer, zev::kWhite,
                    static_cast<size_t>(job->bufWidth) * job->bufRows * job->bufPixelBytes);
    }
    PlantedTable(const PlantedTable&) = delete;
    PlantedTable& operator=(const PlantedTable&) = delete;
    ~PlantedTable() { close(); }

    // Closes the job and checks that every block obtained came back once.
    void close() {
        if (handle == nullptr) {
            return;
        }
        ZEV_IF_Close(nullptr, &handle);
        handle = nullptr;
        job = nullptr;
        EXPECT_EQ(host.liveBlocks(), 0u);
        EXPECT_TRUE(host.faults().empty());
    }

    // Colours the half-resolution samples of a box: every page pixel of their
    // 2 x 2 blocks, blue, green, red in the band.
    void paint(int32_t left, int32_t top, int32_t width, int32_t height, Rgb colour) {
        for (int32_t y = 2 * top; y < 2 * (top + height); ++y) {
            for (int32_t x = 2 * left; x < 2 * (left + width); ++x) {
                uint8_t* pixel = job->bandOrigin + (static_cast<intptr_t>(y) * job->bufWidth + x) * 3;
                pixel[0] = colour.blue;
                pixel[1] = colour.green;
                pixel[2] = colour.red;
            }
        }
    }

    // Appends a kind-8 region with a mask drawn as rows of '#' (set) and any
    // other character (clear); returns its index.
    int32_t plant(uint8_t subkind, int32_t left, int32_t top, const std::vector<std::string>& rows,
                  int32_t parent = zev::kNoParent) {
        const auto height = static_cast<int32_t>(rows.size());
        const auto width = static_cast<int32_t>(rows.front().size());
        const int32_t i = plantEmpty(subkind, left, top, width, height, parent);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                if (rows[y][x] == '#') {
                    setBit(i, x, y);
                }
            }
        }
        return i;
    }

    // The luminance histogram the classification reads for region i, in the
    // job's block of them as the colour statistics leave it (here one for
    // every table entry), empty at first.
    zev::ToneHistogram& lumaHistogram(int32_t i) {
        if (job->lumaHistograms == nullptr) {
            const auto entries = static_cast<size_t>(job->regionCapacity);
            job->lumaHistograms = static_cast<zev::ToneHistogram*>(
                zev::poolAlloc(job->pool, entries * sizeof(zev::ToneHistogram)));
            for (size_t k = 0; k < entries; ++k) {
                zev::clearToneHistogram(&job->lumaHistograms[k]);
            }
        }
        region(i).lumaHistogram = i;
        return job->lumaHistograms[i];
    }

    // A region whose mask is its whole box.
    int32_t plantSolid(uint8_t subkind, int32_t left, int32_t top, int32_t width, int32_t height,
                       int32_t parent = zev::kNoParent) {
        const int32_t i = plantEmpty(subkind, left, top, width, height, parent);
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                setBit(i, x, y);
            }
        }
        return i;
    }

    int32_t plantEmpty(uint8_t subkind, int32_t left, int32_t top, int32_t width, int32_t height,
                       int32_t parent = zev::kNoParent) {
        const int32_t i = job->regionCount++;
        zev::Region& region = job->regions[i];
        zev::initRegion(&region, zev::kKindBuilt, subkind);
        region.parent = parent;
        region.left = left;
        region.top = top;
        region.width = width;
        region.height = height;
        region.segmentCount = 1;
        const size_t bytes = maskBytes(i);
        region.mask = static_cast<uint8_t*>(zev::poolAlloc(job->pool, bytes));
        std::memset(region.mask, 0, bytes);
        return i;
    }

    zev::Region& region(int32_t i) { return job->regions[i]; }

    size_t maskBytes(int32_t i) {
        return static_cast<size_t>(zev::maskRowBytes(region(i).width)) *
               static_cast<size_t>(region(i).height);
    }
    void setBit(int32_t i, int32_t x, int32_t y) {
        uint8_t* row = region(i).mask + static_cast<size_t>(y) * zev::maskRowBytes(region(i).width);
        row[x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
    }
    bool bit(int32_t i, int32_t x, int32_t y) {
        const uint8_t* row = region(i).mask + static_cast<size_t>(y) * zev::maskRowBytes(region(i).width);
        return ((row[x / 8] >> (7 - x % 8)) & 1) != 0;
    }
    // The mask as rows of '#' and '.'.
    std::vector<std::string> maskRows(int32_t i) {
        std::vector<std::string> rows;
        for (int32_t y = 0; y < region(i).height; ++y) {
            std::string row;
            for (int32_t x = 0; x < region(i).width; ++x) {
                row += bit(i, x, y) ? '#' : '.';
            }
            rows.push_back(row);
        }
        return rows;
    }

    CountingHost host;
    void* handle = nullptr;
    zev::PageJob* job = nullptr;
};

inline zev::RgbColour rgb(uint8_t red, uint8_t green, uint8_t blue) { return {red, green, blue}; }

inline bool sameColour(const zev::RgbColour& a, const zev::RgbColour& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

} // namespace zevtest
