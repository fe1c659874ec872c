// Joins of regions cut by a strip seam or by the band seam.
#pragma once

#include <cstdint>

#include "core/page_job.h"

namespace zev {

struct StripLink;

// The link arrays of a strip join: left by the strip above, and the current
// strip's top and bottom links.
struct SeamLinks {
    StripLink* previousBottomLinks;
    StripLink* topLinks;
    StripLink* bottomLinks;
};

// Merges regions across row bandTop. links is null for the band seam.
// Returns 1, 2 when the pool refuses a column array, or the status of a
// failed merge.
int32_t joinAtSeam(PageJob* job, const SeamLinks* links);

} // namespace zev
