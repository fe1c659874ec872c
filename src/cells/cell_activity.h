// The cell activity map and colour samples: an edge image of the pre-filtered
// band, the cells whose surroundings hold edges or texture (active), and one
// colour sample per cell.
#pragma once

#include <cstdint>

#include "core/image_view.h"
#include "core/page_job.h"

namespace zev {

// A window whose mean edge byte falls below this in some channel is active:
// its mean gradient strength is above 2.
constexpr uint32_t kActiveWindowMean = 253;

// Fills edge (paddedWidth x bandRows elements of bufPixelBytes bytes) with
// 255 minus the gradient strength of every channel byte of the band. Returns
// 1, 2 when the pool refuses a working row, or 6 without writing anything when
// the band buffer does not match the page geometry.
int32_t buildEdgeImage(const PageJob* job, const ImageView* edge);

// Marks (1) the 2 x 2 cells of every window of blockSize x blockSize edge
// pixels, one per cell but the last row and column, whose mean is below
// kActiveWindowMean in some channel; all other cells are 0. Window positions
// past the edge image count as 255.
void buildActivityMap(const ImageView* edge, const ImageView* activity, int32_t blockSize);

// Each cell's sample is its top-left band pixel, blue, green, red.
void sampleCellColours(const PageJob* job, const ImageView* samples);

} // namespace zev
