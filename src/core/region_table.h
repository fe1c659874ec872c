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

// The compaction, telling onMoved(from, to) about every entry it moves, so
// that other records that name entries by index can follow too.
//
// Every parent link is re-pointed in one pass at the end instead of once per
// move: a vacated entry keeps its new index in its parent field (free
// entries are never read), and free entries that were not moved first get a
// pending parent so that they cannot be taken for vacated ones. Each entry
// moves at most once, since the holes fill upwards while the walk comes
// down, so one look-up per link gives what re-pointing after every move
// would.
template <typename OnMoved> void compactRegionTableWith(PageJob* job, OnMoved onMoved) {
    Region* regions = job->regions;
    const int32_t count = job->regionCount;
    for (int32_t i = 0; i < count; ++i) {
        if (regions[i].kind == kKindFree) {
            regions[i].parent = kParentPending;
        }
    }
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
        regions[i].parent = j;
        onMoved(i, j);
    }
    int32_t inUse = 0;
    while (inUse < count && regions[inUse].kind != kKindFree) {
        ++inUse;
    }
    for (int32_t k = 0; k < inUse; ++k) {
        const int32_t parent = regions[k].parent;
        if (parent >= inUse && parent < count && regions[parent].parent >= 0) {
            regions[k].parent = regions[parent].parent;
        }
    }
    job->regionCount = inUse;
}

} // namespace zev
