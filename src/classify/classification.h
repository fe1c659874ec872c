// Classification of candidate regions into continuous-tone, flat-tone and
// two-tone content.
#pragma once

#include <cstdint>

#include "core/page_job.h"

namespace zev {

// The stage entry of the band pipeline. Returns 1 or the first failing status.
int32_t classifyCandidates(PageJob* job);

} // namespace zev
