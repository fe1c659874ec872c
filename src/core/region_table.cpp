#include "core/region_table.h"

#include "core/pool.h"

namespace zev {

int32_t growRegionTable(PageJob* job, uint32_t n) {
    const auto count = static_cast<uint32_t>(job->regionCount);
    const auto capacity = static_cast<uint32_t>(job->regionCapacity);
    if (uint64_t{count} + n <= capacity) {
        return ZEV_IF_OK;
    }
    const uint64_t step = ((uint64_t{count} + n - capacity) / kRegionTableStep + 1) * kRegionTableStep;
    const uint64_t newCapacity = capacity + step;
    auto* grown = static_cast<Region*>(poolRealloc(job->pool, job->regions, newCapacity * sizeof(Region)));
    if (grown == nullptr) {
        return ZEV_IF_ERR_TABLE_GROWTH;
    }
    for (uint64_t i = capacity; i < newCapacity; ++i) {
        grown[i].kind = kKindFree;
    }
    job->regions = grown;
    job->regionCapacity = static_cast<int32_t>(newCapacity);
    return ZEV_IF_OK;
}

void compactRegionTable(PageJob* job) {
    Region* regions = job->regions;
    const int32_t count = job->regionCount;
    // Free entries below the one being moved are filled from the bottom up,
    // so the search for the next hole resumes where the last one was found.
    int32_t lowestFree = 0;
    for (int32_t i = count - 1; i >= 0; --i) {
        if (regions[i].kind == kKindFree) {
            continue;
        }
        while (lowestFree < i && regions[lowestFree].kind != kKindFree) {
            ++lowestFree;
        }
        if (lowestFree >= i) {
            break;
        }
        const int32_t j = lowestFree;
        regions[j] = regions[i];
        regions[i].kind = kKindFree;
        regions[i].mask = nullptr;
        for (int32_t k = 0; k < count; ++k) {
            if (regions[k].parent == i) {
                regions[k].parent = j;
            }
        }
    }
    int32_t inUse = 0;
    while (inUse < count && regions[inUse].kind != kKindFree) {
        ++inUse;
    }
    job->regionCount = inUse;
}

} // namespace zev
