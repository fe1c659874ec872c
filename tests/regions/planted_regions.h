// A page job reduced to its pool and region table, on a counting host, with
// regions planted from drawn masks: the fixture of the merge and join tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/page_job.h"
#include "core/pool.h"
#include "core/region.h"
#include "support/counting_host.h"

namespace zevtest {

// Mask rows drawn with '#' for a set pixel and '.' for a clear one.
using DrawnMask = std::vector<std::string>;

class PlantedTable {
public:
    explicit PlantedTable(int32_t capacity = 64, int32_t bufWidth = 64) {
        pool_.hooks = host_.hooks();
        job_.pool = &pool_;
        job_.bufWidth = bufWidth;
        job_.regionCapacity = capacity;
        job_.regions = static_cast<zev::Region*>(
            zev::poolAlloc(&pool_, static_cast<uint64_t>(capacity) * sizeof(zev::Region)));
        for (int32_t i = 0; i < capacity; ++i) {
            job_.regions[i].kind = zev::kKindFree;
            job_.regions[i].mask = nullptr;
        }
    }
    PlantedTable(const PlantedTable&) = delete;
    PlantedTable& operator=(const PlantedTable&) = delete;
    ~PlantedTable() {
        for (int32_t i = 0; i < job_.regionCount; ++i) {
            if (job_.regions[i].kind != zev::kKindFree) {
                zev::poolFree(&pool_, job_.regions[i].mask);
            }
        }
        zev::poolFree(&pool_, job_.regions);
    }

    zev::PageJob& job() { return job_; }
    zev::Region* regions() { return job_.regions; }
    zev::Region& at(int32_t i) { return job_.regions[i]; }
    CountingHost& host() { return host_; }
    zev::MemPool* pool() { return &pool_; }

    // Appends a kind-8 region whose box starts at (left, top) and has the size
    // of the drawing.
    int32_t plant(uint8_t subkind, int32_t left, int32_t top, const DrawnMask& rows,
                  int32_t parent = zev::kNoParent) {
        const int32_t index = job_.regionCount++;
        zev::Region& region = job_.regions[index];
        zev::initRegion(&region, zev::kKindBuilt, subkind);
        region.parent = parent;
        region.left = left;
        region.top = top;
        region.height = static_cast<int32_t>(rows.size());
        region.width = static_cast<int32_t>(rows.front().size());
        const int32_t rowBytes = zev::maskRowBytes(region.width);
        const uint64_t bytes = static_cast<uint64_t>(rowBytes) * region.height;
        region.mask = static_cast<uint8_t*>(zev::poolAlloc(&pool_, bytes));
        std::memset(region.mask, 0, bytes);
        for (int32_t y = 0; y < region.height; ++y) {
            for (int32_t x = 0; x < region.width; ++x) {
                if (rows[y][x] == '#') {
                    region.mask[y * rowBytes + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
                }
            }
        }
        return index;
    }

    // The mask of a region drawn back as rows of '#' and '.'.
    DrawnMask drawn(int32_t index) const {
        const zev::Region& region = job_.regions[index];
        const int32_t rowBytes = zev::maskRowBytes(region.width);
        DrawnMask rows;
        for (int32_t y = 0; y < region.height; ++y) {
            std::string row;
            for (int32_t x = 0; x < region.width; ++x) {
                const bool set = (region.mask[y * rowBytes + x / 8] & (0x80u >> (x % 8))) != 0;
                row += set ? '#' : '.';
            }
            rows.push_back(row);
        }
        return rows;
    }

private:
    CountingHost host_;
    zev::MemPool pool_{};
    zev::PageJob job_{};
};

// A solid drawing of the given size.
inline DrawnMask solidMask(int32_t width, int32_t height) {
    return DrawnMask(static_cast<size_t>(height), std::string(static_cast<size_t>(width), '#'));
}

} // namespace zevtest
