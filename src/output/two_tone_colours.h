// Colour analysis of two-tone areas: foreground colour, background colour
// and the tone interval that separates them.
#pragma once

#include <cstdint>

#include "core/page_job.h"

namespace zev {

// Completes every two-tone region. Returns 1, or 2 when the pool refuses a
// buffer (no region is changed then).
int32_t analyseTwoToneAreas(PageJob* job);

} // namespace zev
