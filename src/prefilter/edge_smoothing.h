// The band pre-filter: each colour channel smoothed with a large window
// except near edges, so that dot screens and paper texture become flat.
#pragma once

#include <cstdint>

#include "core/page_job.h"

namespace zev {

// The rows of the three planes that buffer row job->nextRow goes into,
// channel c into rows[c], each bufWidth bytes: the row arrives there instead
// of in the band, whose row the stripe's merge writes whole. The planes are
// obtained with a band's first row, the rows above it split into them from
// the band. smoothArrivedStripes must have run since the row before arrived,
// so that this row lies in the view of the stripe the planes hold. Returns
// 1, or 2 when the pool refuses the planes.
int32_t takeNextRowIntoPlanes(PageJob* job, uint8_t* (&rows)[kPixelBytes]);

// Smooths in place the stripes of the band buffer not smoothed yet whose
// rows, with the rows below them that their windows reach, lie above buffer
// row rowsIn, so that a stripe is smoothed as soon as its lines are in and
// while they are still in the cache. A stripe's rows that did not arrive
// through takeNextRowIntoPlanes are taken from the band. The planes stay
// with the job until the band is smoothed. Returns 1, or 2 (with the planes
// released) when the pool refuses a working buffer.
int32_t smoothArrivedStripes(PageJob* job, int32_t rowsIn);

// Smooths the rest of the band buffer in place and releases the planes, so
// that the next band starts afresh. Returns 1, or 2 when the pool refuses a
// working buffer.
int32_t smoothBand(PageJob* job);

// Releases the planes of a band smoothed in part.
void releaseSmoothingPlanes(PageJob* job);

} // namespace zev
