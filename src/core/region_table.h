// The region table: one growable pool block of Region entries, compacted at
// the end of every band so that the entries in use are contiguous again.
#pragma once

#include <cstdint>

#include "core/page_job.h"

namespace zev {

constexpr uint32_t kRegionTableStep = 1000;

// Makes room for n more entries after regionCount. Returns 1, or -1 when the
// pool refuses the resize (the table is then unchanged).
int32_t growRegionTable(PageJob* job, uint32_t n);

// Moves the last entries in use into the lowest free entries and re-points
// every parent link that named a moved entry.
void compactRegionTable(PageJob* job);

// The compaction, telling onMoved(from, to) about every entry it moves (after
// the parent links have followed it), so that other records that name
// entries by index can follow too.
template <typename OnMoved> void compactRegionTableWith(PageJob* job, OnMoved onMoved) {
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
        onMoved(i, j);
    }
    int32_t inUse = 0;
    while (inUse < count && regions[inUse].kind != kKindFree) {
        ++inUse;
    }
    job->regionCount = inUse;
}

} // namespace zev
