// Colour statistics of every region: pixel counts, coverage, mean colours
// of background areas, and the tone histograms of candidates.
#pragma once

#include <cstdint>

#include "core/page_job.h"

namespace zev {

// The stage entry of the band pipeline. Returns 1, or 2 when the pool
// refuses a request.
int32_t measureRegionColours(PageJob* job);

} // namespace zev
