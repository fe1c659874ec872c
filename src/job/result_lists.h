// The result lists handed to the host: one array of area records per final
// kind, with two-tone areas doubled to page resolution.
#pragma once

#include <cstdint>

#include "core/page_job.h"
#include "core/pool.h"
#include "core/region.h"

namespace zev {

// Two-tone areas whose foreground differs from the background by no more
// than this in every channel are not reported.
constexpr int32_t kMinTwoToneContrast = 80;

// Replaces the region's mask with one of twice its width and height and
// doubles its box. Returns 1, or 3 when the new mask is refused (the region
// is then unchanged).
int32_t upscaleMask2x(Region* region, MemPool* pool);

// Fills the area arrays in table order, one record per reported region.
// Two-tone regions that do not stand out from their background are dropped:
// their masks are released and result->count12 goes down by one each. The
// others are doubled first. Returns 1, or 3 when a doubled mask is refused.
int32_t fillResultAreas(PageJob* job, ZEV_IF_Result* result, ZEV_IF_Area* areas12, ZEV_IF_Area* areas1,
                        ZEV_IF_Area* areas2);

// Releases the area arrays a successful result handed out and the masks
// their records own.
void releaseResultAreas(PageJob* job);

} // namespace zev
