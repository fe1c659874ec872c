// What a page job holds besides its own record and pool: obtaining it at
// open, releasing it.
#pragma once

#include "core/page_geometry.h"
#include "core/page_job.h"
#include "zev_if.h"

namespace zev {

// Obtains the pool blocks that live as long as the job, in their documented
// order, and sets the job's geometry. On a refusal the blocks already
// obtained are released again and false is returned.
bool obtainJobBuffers(PageJob* job, const ZEV_IF_Param& param, const PageGeometry& geometry);

// Releases the band buffer, the carried rows, the region table and the seam
// records, and forgets them.
void releaseWorkingBuffers(PageJob* job);

// Releases the mask of every region in use (kinds 1, 2, 8 and 12).
void releaseRegionMasks(PageJob* job);

} // namespace zev
