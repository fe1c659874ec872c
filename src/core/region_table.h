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

} // namespace zev
