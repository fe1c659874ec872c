// The strip driver: the band's regions are built strip by strip on the
// half-resolution grid from the labelled cell grid, and the foreground map
// marks the samples that differ from their cell's local background.
#pragma once

#include <cstdint>

#include "cells/cell_components.h"
#include "core/image_view.h"
#include "core/page_job.h"
#include "core/vector_units.h"

namespace zev {

// Cell rows of a full strip.
constexpr int32_t kStripCellRows = 225;
// A background whose three channels are all at least this light counts as
// paper: only samples darker than it are foreground.
constexpr int32_t kWhiteLikeLevel = 225;
// How far a channel may differ from the background before a sample is
// foreground.
constexpr int32_t kForegroundTolerance = 30;

// One strip of the band on the half-resolution grid.
struct StripSpan {
    int32_t firstRow;       // first half-resolution row, from the band top
    int32_t firstCellRow;   // first cell row
    int32_t cellRows;       // cell rows covered
    int32_t rows;           // half-resolution rows: cellRows cells high
    int32_t foregroundRows; // leading rows that lie above half the page height
};

// The index-th strip of the band (from 0). Returns false once the strips
// have passed half the page height: there is no such strip.
bool stripSpan(const PageJob& job, int32_t index, StripSpan* span);

// Marks with 1 the samples of strip (three-byte elements, blue, green, red)
// that differ from the background of their active cell; stripLabels holds
// the cell labels of the strip's cell rows, components the cell components,
// q the cell size in samples. Samples right of the last whole cell column and
// samples of inactive cells are 0. The whole elements of strip are readable.
void buildForegroundMap(const ImageView* strip, const ImageView* stripLabels, const CellComponent* components,
                        int32_t q, const ImageView* foreground, VectorUnits units = VectorUnits::kWidest);

// cellLabels, activity and samples are the cell grids of the band. Returns 1,
// 2 on a pool refusal, -1 when the region table cannot grow, or the status of
// a failed construction or join step; the regions built before a failure stay
// in the table.
int32_t buildStrips(PageJob* job, const ImageView* cellLabels, const ImageView* activity,
                    const ImageView* samples);

} // namespace zev
