/*
 * Runs the cell steps of one band in a fixed order: activity and colour samples from the band,
 * labels from the activity, then strips from all three grids, stopping at the first failure.
 */
#include "cells/cell_analysis.h"

#include "cells/cell_activity.h"
#include "cells/cell_labels.h"
#include "cells/strip_driver.h"
#include "core/pool_block.h"
#include "zev_if.h"

namespace zev {

namespace {

constexpr int32_t kSampleBytes = 3;

// The stride counts elements, not bytes, so rows follow each other without padding.
ImageView cellGrid(int32_t across, int32_t down, int32_t elementBytes, void* data) {
    return ImageView{across, down, across, elementBytes, static_cast<uint8_t*>(data)};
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

    // Has to read the band before buildStrips, which reuses its odd rows for pixel labels and
    // foreground maps.
    int32_t status = markActiveCells(job, &activity, VectorUnits::kWidest, &samples);
    if (status != ZEV_IF_OK) {
        return status;
    }

    PoolArray<int32_t> labelGrid(job->pool, cells);
    if (!labelGrid) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    const ImageView cellLabels = cellGrid(across, down, sizeof(int32_t), labelGrid.data());
    // Success replaces the job's carried rows, so a later failure in buildStrips leaves them
    // already advanced to this band.
    status = labelCells(&activity, &cellLabels, job->pool, job->carriedActivity, job->carriedLabels);
    if (status != ZEV_IF_OK) {
        return status;
    }
    return buildStrips(job, &cellLabels, &activity, &samples);
}

} // namespace zev
