/*
 * Turns one band into a grid of cells, decides which cells are active, takes one colour for each
 * and labels the connected components, then hands the three grids to buildStrips. The activity map
 * must be complete before labelling, and labelling before the strips, since each of these steps
 * reads what an earlier one wrote. The grids come from the job's pool and last until analyseCells
 * returns. The carried rows in the job link this band's labels to those of the next.
 */
#include "cells/cell_analysis.h"

#include <cstring>

#include "cells/cell_activity.h"
#include "cells/cell_labels.h"
#include "cells/strip_driver.h"
#include "core/pool_block.h"
#include "zev_if.h"

namespace zev {

namespace {

constexpr int32_t kSampleBytes = 3;

// The row stride equals the width, so rows are packed without padding and fit an allocation of
// exactly across x down elements.
ImageView cellGrid(int32_t across, int32_t down, int32_t elementBytes, void* data) {
    return ImageView{across, down, across, elementBytes, static_cast<uint8_t*>(data)};
}

// The edge image is made and summed a stripe of window rows at a time, so
// that it takes a stripe's rows instead of the whole band's: each stripe's
// edge rows are those its windows cover, the last half block of them shared
// with the next stripe.
constexpr int32_t kEdgeStripesPerBand = 12;

int32_t markActiveCells(PageJob* job, const ImageView* activity) {
    // Clearing happens once, ahead of the stripes: the last window row of a stripe also marks the
    // first cell row of the next, so clearing per stripe would erase marks.
    for (int32_t i = 0; i < activity->rows; ++i) {
        std::memset(viewElement(*activity, 0, i), 0, static_cast<size_t>(activity->width));
    }
    const int32_t windows = activity->rows - 1;
    // Rounded up, so at most 12 stripes cover the windows: 100 window rows give 9 per stripe, that
    // is eleven full stripes and a last one of 1.
    const int32_t windowsPerStripe = (windows + kEdgeStripesPerBand - 1) / kEdgeStripesPerBand;
    int32_t top = 0;
    int32_t bottom = 0;
    activityWindowRows(0, windowsPerStripe, job->blockSize, job->bandRows, &top, &bottom);
    const uint64_t edgeBytes = static_cast<uint64_t>(job->bufPixelBytes) *
                               static_cast<uint64_t>(job->paddedWidth) * static_cast<uint64_t>(bottom - top);
    // Sized from the first stripe, which has the largest number of window rows; later stripes
    // overwrite the same block.
    PoolArray<uint8_t> edgeRows(job->pool, edgeBytes);
    if (!edgeRows) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    for (int32_t first = 0; first < windows; first += windowsPerStripe) {
        const int32_t end = first + windowsPerStripe < windows ? first + windowsPerStripe : windows;
        activityWindowRows(first, end, job->blockSize, job->bandRows, &top, &bottom);
        const ImageView edge{job->paddedWidth, bottom - top, job->paddedWidth, job->bufPixelBytes,
                             edgeRows.data()};
        const int32_t status = buildEdgeImage(job, &edge, top);
        if (status != ZEV_IF_OK) {
            return status;
        }
        markActiveWindows(&edge, top, job->bandRows, activity, first, end, job->blockSize);
    }
    return ZEV_IF_OK;
}

} // namespace

int32_t analyseCells(PageJob* job) {
    const int32_t across = cellsAcross(*job);
    const int32_t down = cellsDown(*job);
    const uint64_t cells = static_cast<uint64_t>(across) * static_cast<uint64_t>(down);

    PoolArray<uint8_t> activityGrid(job->pool, cells);
    if (!activityGrid) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    PoolArray<uint8_t> sampleGrid(job->pool, cells * kSampleBytes);
    if (!sampleGrid) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    const ImageView activity = cellGrid(across, down, 1, activityGrid.data());
    const ImageView samples = cellGrid(across, down, kSampleBytes, sampleGrid.data());

    int32_t status = markActiveCells(job, &activity);
    if (status != ZEV_IF_OK) {
        return status;
    }
    sampleCellColours(job, &samples);

    PoolArray<int32_t> labelGrid(job->pool, cells);
    if (!labelGrid) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    const ImageView cellLabels = cellGrid(across, down, sizeof(int32_t), labelGrid.data());
    status = labelCells(&activity, &cellLabels, job->pool, job->carriedActivity, job->carriedLabels);
    if (status != ZEV_IF_OK) {
        return status;
    }
    return buildStrips(job, &cellLabels, &activity, &samples);
}

} // namespace zev
