// The band pre-filter: each colour channel smoothed with a large window
// except near edges, so that dot screens and paper texture become flat.
#pragma once

#include <cstdint>

#include "core/page_job.h"

namespace zev {

// Smooths the whole band buffer in place. Returns 1, or 2 when the pool
// refuses a working buffer.
int32_t smoothBand(PageJob* job);

} // namespace zev
