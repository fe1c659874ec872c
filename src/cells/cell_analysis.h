// Cell analysis: the band cut into cells that are active (textured) or flat,
// their labels, and the strip driver that builds the regions from them.
#pragma once

#include <cstdint>

#include "core/page_job.h"

namespace zev {

// The stage entry of the band pipeline. Returns 1 or the status of the first
// step that failed.
int32_t analyseCells(PageJob* job);

} // namespace zev
