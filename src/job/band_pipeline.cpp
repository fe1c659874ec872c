/*
 * Takes one band through its stages, which share nothing but the job record, and returns at the
 * first status other than ZEV_IF_OK.
 */
#include "job/band_pipeline.h"

#include "cells/cell_analysis.h"
#include "classify/classification.h"
#include "classify/colour_statistics.h"
#include "core/region_table.h"
#include "prefilter/edge_smoothing.h"
#include "regions/seam_join.h"

namespace zev {

int32_t runBandStages(PageJob* job) {
    int32_t status = smoothBand(job);
    if (status != ZEV_IF_OK) {
        return status;
    }
    status = analyseCells(job);
    if (status != ZEV_IF_OK) {
        return status;
    }
    status = measureRegionColours(job);
    if (status != ZEV_IF_OK) {
        return status;
    }
    status = joinAtSeam(job, nullptr);
    if (status != ZEV_IF_OK) {
        return status;
    }
    status = classifyCandidates(job);
    if (status != ZEV_IF_OK) {
        return status;
    }
    // Reached only when every stage succeeded; after a failure the table keeps its gaps, which
    // code walking it must skip by kind.
    compactRegionTable(job);
    return ZEV_IF_OK;
}

} // namespace zev
