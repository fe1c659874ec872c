// The strip driver: the band's regions are built strip by strip on the
// half-resolution grid from the labelled cell grid.
#pragma once

#include <cstdint>

#include "core/image_view.h"
#include "core/page_job.h"

namespace zev {

// cellLabels, activity and samples are the cell grids of the band. Returns 1,
// 2 on a pool refusal, -1 when the region table cannot grow, or the status of
// a failed construction or join step.
int32_t buildStrips(PageJob* job, const ImageView* cellLabels, const ImageView* activity,
                    const ImageView* samples);

} // namespace zev
