// Half-resolution sampling of the band: one sample per 2 x 2 page pixels.
#pragma once

#include <cstdint>

#include "core/image_view.h"
#include "core/page_job.h"

namespace zev {

// The samples of half-resolution rows s, s + 1, ... of the band, read in
// place: a view of `rows` rows whose element (x, i) starts with the three
// bytes of page pixel (2x, 2(s + i)), blue, green, red. Only the rows whose
// page-row pair lies inside the band hold band pixels.
inline ImageView bandSamples(const PageJob& job, int32_t s, int32_t rows) {
    const intptr_t bandRowBytes = static_cast<intptr_t>(job.bufWidth) * job.bufPixelBytes;
    return {job.width / 2, rows, job.bufWidth, 2 * job.bufPixelBytes,
            job.bandOrigin + 2 * static_cast<intptr_t>(s) * bandRowBytes};
}

} // namespace zev
