// Joins of regions cut by a strip seam or by the band seam: regions whose
// pixels touch across the seam, and small segments linked across it.
#pragma once

#include <cstdint>

#include "core/page_job.h"
#include "regions/strip_regions.h"

namespace zev {

// The link arrays of a strip join, stripColumns(job) records each: left by
// the strip above, and the current strip's top and bottom links.
struct SeamLinks {
    StripLink* previousBottomLinks;
    StripLink* topLinks;
    StripLink* bottomLinks;
};

// Merges the regions of one subkind whose pixels touch vertically across row
// job->bandTop, each lower region into the upper one, and gives every
// survivor the region left of it along the seam row as parent. links is null
// for the band seam; for a strip seam the link records follow the merges.
// Returns 1, 2 when the pool refuses a column array, or the status of a
// failed merge.
int32_t joinAtSeam(PageJob* job, const SeamLinks* links);

// Merges the region of each current top link into the region of the previous
// bottom link in its column when the two segments lie close across the seam
// and share a colour. Returns 1 or the status of a failed merge.
int32_t joinLinks(PageJob* job, StripLink* previousBottomLinks, StripLink* topLinks, StripLink* bottomLinks);

// Compacts the region table as at the end of a band, and re-points every
// bottom link whose region moved.
void compactWithLinks(PageJob* job, StripLink* bottomLinks);

} // namespace zev
