// Release of what a page job holds besides its own record and pool.
#pragma once

#include "core/page_job.h"

namespace zev {

// Releases the band buffer, the carried rows, the region table and the seam
// records, and forgets them.
void releaseWorkingBuffers(PageJob* job);

// Releases the mask of every region in use (kinds 1, 2, 8 and 12).
void releaseRegionMasks(PageJob* job);

} // namespace zev
