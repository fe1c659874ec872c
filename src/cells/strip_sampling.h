// Half-resolution sampling of the band: one sample per 2 x 2 page pixels.
#pragma once

#include <cstdint>

#include "core/image_view.h"
#include "core/page_job.h"

namespace zev {

// Fills the rows of view (three-byte elements) with the samples of
// half-resolution rows s, s + 1, ... of the band: element (x, i) is page pixel
// (2x, 2(s + i)), blue, green, red. Rows whose page-row pair does not lie
// wholly inside the band are left as they are.
void sampleStrip(const PageJob* job, const ImageView* view, int32_t s);

} // namespace zev
