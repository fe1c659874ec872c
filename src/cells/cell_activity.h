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

// Fills edge (paddedWidth x bandRows elements of bufPixelBytes bytes) with
// 255 minus the gradient strength of every channel byte of the band. Returns
// 1, 2 when the pool refuses a working row, or 6 without writing anything when
// the band buffer does not match the page geometry. With firstRow, the view
// holds only edge->rows rows of the edge image, from band row firstRow on.
int32_t buildEdgeImage(const PageJob* job, const ImageView* edge, int32_t firstRow = 0,
                       VectorUnits units = VectorUnits::kWidest);

// Marks (1) the 2 x 2 cells of every window of blockSize x blockSize edge
// pixels, one per cell but the last row and column, whose mean is below
// kActiveWindowMean in some channel; all other cells are 0. Window positions
// past the edge image count as 255.
void buildActivityMap(const ImageView* edge, const ImageView* activity, int32_t blockSize,
                      VectorUnits units = VectorUnits::kWidest);

// The marking of buildActivityMap for the windows of cell rows firstWindow
// ... endWindow - 1 only, on an activity map cleared beforehand, from an edge
// view whose row 0 is band row edgeTop and which holds every row those
// windows cover; windows are clipped at bandRows, the rows of the whole edge
// image.
void markActiveWindows(const ImageView* edge, int32_t edgeTop, int32_t bandRows, const ImageView* activity,
                       int32_t firstWindow, int32_t endWindow, int32_t blockSize,
                       VectorUnits units = VectorUnits::kWidest);

// Edge rows the windows of cell rows firstWindow ... endWindow - 1 cover:
// [*top, *bottom) of the band's bandRows rows.
void activityWindowRows(int32_t firstWindow, int32_t endWindow, int32_t blockSize, int32_t bandRows,
                        int32_t* top, int32_t* bottom);

// Each cell's sample is its top-left band pixel, blue, green, red.
void sampleCellColours(const PageJob* job, const ImageView* samples);

} // namespace zev
