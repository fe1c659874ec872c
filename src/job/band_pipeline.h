// The analysis stages that run over a complete band, in their fixed order.
#pragma once

#include <cstdint>

#include "core/page_job.h"

namespace zev {

// Runs the stages over the band in the buffer. Returns 1, or the status of the
// first stage that failed (the later stages do not run).
int32_t runBandStages(PageJob* job);

} // namespace zev
