// The four steps the pre-filter applies to one colour channel of a pixel
// buffer: a centre-weighted box smoothing, an edge map from windowed
// gradients, the edge map widened into a protection map, and the replacement
// of every unprotected pixel by its smoothed value.
//
// The buffer is a view of width x rows pixels of elementBytes bytes with a row
// stride of width pixels; the planes are views of the same width and rows with
// one byte per element. Every window is evaluated with running column sums and
// a sliding sum along the row, so the cost per pixel does not depend on the
// window size. The running sums and a few rows of bytes are the only blocks
// a step obtains from the pool; the steps that obtain them return 1, or 2
// when the pool refuses.
#pragma once

#include <cstdint>

#include "core/image_view.h"
#include "core/pool.h"
#include "core/vector_units.h"

namespace zev {

// The smoothing window is (2 * 5 + 1) pixels square; its centre weighs 5 and
// every other pixel 1, so the 125 weights keep the result within a byte.
constexpr int32_t kSmoothRadius = 5;
constexpr int32_t kSmoothCentreExtraWeight = 4;
constexpr int32_t kSmoothWeightTotal =
    (2 * kSmoothRadius + 1) * (2 * kSmoothRadius + 1) + kSmoothCentreExtraWeight;

// Gradients are differences of the two 5-pixel halves of an 11-pixel window;
// a pixel is an edge when |Gv| + |Gh| exceeds the threshold.
constexpr int32_t kEdgeRadius = 5;
constexpr int32_t kEdgeThreshold = 1100;

// Pixels within this many pixels of an edge, in every direction, are protected.
constexpr int32_t kProtectRadius = 3;

// smoothed(x, y) = (window sum + 4 * centre) / 125 for 6 <= x <= width - 6 and
// 6 <= y <= rows - 6; the channel value elsewhere.
int32_t boxSmooth(MemPool* pool, const ImageView* buffer, int32_t channel, const ImageView* smoothed,
                  VectorUnits units = VectorUnits::kWidest);

// edges(x, y) = 1 where |Gv| + |Gh| > 1100 for 5 <= x <= width - 6 and
// 6 <= y <= rows - 6; 0 everywhere else.
int32_t detectEdges(MemPool* pool, const ImageView* buffer, int32_t channel, const ImageView* edges,
                    VectorUnits units = VectorUnits::kWidest);

// protection(x, y) = 1 where an edge lies in the 7 x 7 window around it, for
// 4 <= y <= rows - 4 and 3 <= x <= width - 3 (columns past the last count as
// no edge); a copy of the edge map in the rows and columns outside. The
// protection plane may be the edge plane itself.
int32_t dilateEdges(MemPool* pool, const ImageView* edges, const ImageView* protection,
                    VectorUnits units = VectorUnits::kWidest);

// The four steps on rows firstRow ... firstRow + rowCount - 1 of a one-byte
// plane, in one pass over its rows: their pixels take their smoothed value
// where the protection dilateEdges would give them is 0, the smoothed values,
// edges and protection being those of the whole plane's original values. The
// other rows stay as they are. A smoothed row, edge row and replacement
// follow each other while the row is in the cache, each row's smoothed and
// edge values held only as long as a later row needs them.
int32_t smoothRowsAwayFromEdges(MemPool* pool, const ImageView* plane, int32_t firstRow, int32_t rowCount,
                                VectorUnits units = VectorUnits::kWidest);

// Every pixel whose protection is 0 takes its smoothed value. Cannot fail.
void replaceUnprotected(const ImageView* buffer, int32_t channel, const ImageView* smoothed,
                        const ImageView* protection, VectorUnits units = VectorUnits::kWidest);

// Copies one channel of the buffer into a one-byte plane of the same size, so
// that the windowed steps can read it contiguously.
void copyChannel(const ImageView* buffer, int32_t channel, const ImageView* plane,
                 VectorUnits units = VectorUnits::kWidest);

// Writes the plane into one channel of the buffer.
void storeChannel(const ImageView* buffer, int32_t channel, const ImageView* plane,
                  VectorUnits units = VectorUnits::kWidest);

// The three channels of a buffer of three-byte pixels into three one-byte
// planes of its size, channel c into planes[c], and back.
void splitChannels(const ImageView* buffer, const ImageView (&planes)[3],
                   VectorUnits units = VectorUnits::kWidest);
void mergeChannels(const ImageView* buffer, const ImageView (&planes)[3],
                   VectorUnits units = VectorUnits::kWidest);

} // namespace zev
