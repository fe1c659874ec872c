// Line intake: each call splits one line into the pre-filter's planes; the
// call that completes a band runs the analysis stages over it.
#include <cstring>

#include "core/page_job.h"
#include "job/band_pipeline.h"
#include "job/line_split.h"
#include "prefilter/edge_smoothing.h"
#include "zev_if.h"

namespace zev {
namespace {

uint8_t* bufferRow(const PageJob& job, int32_t row) {
    return job.bandBuffer + static_cast<intptr_t>(row) * job.bufWidth * job.bufPixelBytes;
}

size_t bufferRowBytes(const PageJob& job) {
    return static_cast<size_t>(job.bufWidth) * static_cast<size_t>(job.bufPixelBytes);
}

// The last rows of the analysed band (its final context rows and the
// look-ahead) become the context above the next band. Source and destination
// overlap when the band is shorter than the carried rows.
void carryRowsToNextBand(PageJob* job) {
    std::memmove(bufferRow(*job, 0), bufferRow(*job, job->bufRows - kCarriedRows),
                 static_cast<size_t>(kCarriedRows) * bufferRowBytes(*job));
    job->nextRow = kCarriedRows;
    job->carryPending = false;
}

// The job takes pixels of exactly three bytes. The line goes into the
// pre-filter's planes, with white in its row's margin column on the left and
// its columns right of the page, since open leaves the band's unwritten;
// the band's row is written when its stripe is merged.
int32_t takeLine(PageJob* job, const uint8_t* line) {
    uint8_t* planeRows[kPixelBytes];
    const int32_t status = takeNextRowIntoPlanes(job, planeRows);
    if (status == ZEV_IF_OK) {
        splitLineIntoPlanes(line, planeRows, job->width, job->bufWidth, job->bgrOrder != 0);
    }
    return status;
}

bool acceptsLines(const PageJob& job) {
    return job.phase == JobPhase::kFeeding || job.phase == JobPhase::kAnalysed;
}

} // namespace
} // namespace zev

using zev::PageJob;

extern "C" ZEV_IF_API int32_t ZEV_IF_InImg(const uint8_t* line, void** jobPtr) {
    PageJob* job = zev::jobFromHandle(jobPtr);
    if (job == nullptr || line == nullptr || !zev::acceptsLines(*job)) {
        return ZEV_IF_ERR_ARGUMENT;
    }
    if (job->carryPending) {
        zev::carryRowsToNextBand(job);
    }
    const int32_t taken = zev::takeLine(job, line);
    if (taken != ZEV_IF_OK) {
        job->phase = zev::JobPhase::kFailed;
        return taken;
    }
    job->nextRow += 1;
    job->linesIn += 1;
    if (job->linesIn == job->height) {
        const int32_t fillRows = job->bufRows - job->nextRow;
        std::memset(zev::bufferRow(*job, job->nextRow), zev::kWhite,
                    static_cast<size_t>(fillRows) * zev::bufferRowBytes(*job));
        job->nextRow = job->bufRows;
    }
    if (job->nextRow != job->bufRows) {
        const int32_t status = zev::smoothArrivedStripes(job, job->nextRow);
        if (status != ZEV_IF_OK) {
            job->phase = zev::JobPhase::kFailed;
        }
        return status;
    }
    const int32_t status = zev::runBandStages(job);
    if (status != ZEV_IF_OK) {
        job->phase = zev::JobPhase::kFailed;
        return status;
    }
    job->bandTop += job->bandRows;
    job->carryPending = true;
    if (job->linesIn >= job->height) {
        job->phase = zev::JobPhase::kAnalysed;
    }
    return ZEV_IF_OK;
}
