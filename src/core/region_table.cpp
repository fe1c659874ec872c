/*
 * Grows the job's region table in whole steps and offers the plain form of compaction, which has
 * no index listener.
 */
#include "core/region_table.h"

#include "core/pool.h"

namespace zev {

int32_t growRegionTable(PageJob* job, uint32_t n) {
    const auto count = static_cast<uint32_t>(job->regionCount);
    const auto capacity = static_cast<uint32_t>(job->regionCapacity);
    if (uint64_t{count} + n <= capacity) {
        return ZEV_IF_OK;
    }
    // With 990 entries, capacity 1000 and n = 20, the shortfall of 10 adds 1000; a shortfall of
    // exactly 1000 adds 2000.
    const uint64_t step = ((uint64_t{count} + n - capacity) / kRegionTableStep + 1) * kRegionTableStep;
    const uint64_t newCapacity = capacity + step;
    auto* grown = static_cast<Region*>(poolRealloc(job->pool, job->regions, newCapacity * sizeof(Region)));
    if (grown == nullptr) {
        return ZEV_IF_ERR_TABLE_GROWTH;
    }
    // Only kind is set, so the other fields of new entries stay indeterminate.
    for (uint64_t i = capacity; i < newCapacity; ++i) {
        grown[i].kind = kKindFree;
    }
    job->regions = grown;
    job->regionCapacity = static_cast<int32_t>(newCapacity);
    return ZEV_IF_OK;
}

void compactRegionTable(PageJob* job) {
    compactRegionTableWith(job, [](int32_t, int32_t) {});
}

} // namespace zev
