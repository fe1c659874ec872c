// The cell activity map and colour samples: an edge image of the pre-filtered
// band, the cells whose surroundings hold edges or texture (active), and one
// colour sample per cell.
#pragma once

#include <cstdint>

#include "core/image_view.h"
#include "core/page_job.h"
#include "core/vector_units.h"

namespace zev {

// A window whose mean edge byte falls below this in some channel is active:
// its mean gradient strength is above 2.
constexpr uint32_t kActiveWindowMean = 253;

// Fills edge (paddedWidth x edge->rows elements of three bytes) with 255
// minus the gradient strength of every channel byte of band rows firstRow
// on. Returns 1, or 6 without writing anything when the band buffer does not
// match the page geometry. The stage itself makes these rows a cell row at a
// time inside markActiveCells; this whole image is what the tests compare
// with its definition.
int32_t buildEdgeImage(const PageJob* job, const ImageView* edge, int32_t firstRow = 0,
                       VectorUnits units = VectorUnits::kWidest);

// Marks (1) the 2 x 2 cells of every window of blockSize x blockSize pixels
// of the band's edge image, one per cell but the last row and column
// (activity is the cells' grid, cellsAcross x cellsDown), whose mean edge
// byte is below kActiveWindowMean in some channel; all other cells are 0.
// Window positions past the edge image count as 255. The edge image is never
// held: a cell row's edge rows are made and summed together. With samples
// (the cells' grid, three bytes a cell), also takes each cell's colour
// sample, its top-left band pixel, blue, green, red, while its cell row's
// band rows are in the cache. Returns 1, 2 when the pool refuses a working row, or 6 without
// writing anything when the band buffer does not match the page geometry.
int32_t markActiveCells(const PageJob* job, const ImageView* activity,
                        VectorUnits units = VectorUnits::kWidest, const ImageView* samples = nullptr);

} // namespace zev
