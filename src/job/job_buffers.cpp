// The blocks a page job holds besides its own record and pool: obtained when
// the job opens, released by the result or when the job closes.
#include "job/job_buffers.h"

#include <cstring>
#include <limits>

#include "classify/colour_statistics.h"
#include "core/page_geometry.h"
#include "core/pool_block.h"
#include "prefilter/edge_smoothing.h"

namespace zev {
namespace {

constexpr int32_t kNoSeamLabel = -1;

bool fitsInt32(int64_t value) { return value <= std::numeric_limits<int32_t>::max(); }

// Band buffer bytes; a geometry that does not fit the job's 32-bit fields is
// given a size that no budget admits.
uint64_t bandBufferBytes(const PageGeometry& geometry) {
    if (!fitsInt32(geometry.bufWidth) || !fitsInt32(geometry.bufRows)) {
        return std::numeric_limits<uint64_t>::max();
    }
    // Both factors are at most 2^31 - 1 here, so the product stays below 3 * 2^62 and cannot wrap
    // in 64 bits.
    return static_cast<uint64_t>(geometry.bufWidth) * static_cast<uint64_t>(geometry.bufRows) * kPixelBytes;
}

uint64_t bandContextBytes(const PageGeometry& geometry) {
    return static_cast<uint64_t>(geometry.bufWidth) * kBandContextRows * kPixelBytes;
}

// The narrowing of bufWidth and bufRows relies on the band buffer having been obtained first:
// bandBufferBytes turns values beyond 32 bits into a size the pool refuses.
void applyGeometry(PageJob* job, const ZEV_IF_Param& param, const PageGeometry& geometry) {
    job->width = param.width;
    job->height = param.height;
    job->pixelBytes = param.pixelBytes;
    job->blockSize = geometry.blockSize;
    job->minArea = geometry.minArea;
    job->minArea4 = geometry.minArea4;
    job->paddedWidth = static_cast<int32_t>(geometry.paddedWidth);
    job->bandRows = static_cast<int32_t>(geometry.bandRows);
    job->bufWidth = static_cast<int32_t>(geometry.bufWidth);
    job->bufRows = static_cast<int32_t>(geometry.bufRows);
    job->bufPixelBytes = param.pixelBytes;
}

} // namespace

// Each block stays with a local PoolArray until all five are obtained, so an early return releases
// the earlier ones and leaves the job's block pointers null. The caller then has only the job and
// pool records to free.
bool obtainJobBuffers(PageJob* job, const ZEV_IF_Param& param, const PageGeometry& geometry) {
    MemPool* pool = job->pool;
    PoolArray<Region> table(pool, kInitialRegionCapacity);
    if (!table) {
        return false;
    }
    for (Region& entry : table.span()) {
        entry.kind = kKindFree;
    }
    PoolArray<uint8_t> bandBuffer(pool, bandBufferBytes(geometry));
    if (!bandBuffer) {
        return false;
    }
    applyGeometry(job, param, geometry);
    // Only the context rows above the page's first line start white here:
    // each line whitens its own margins, and the last line the rows below.
    std::memset(bandBuffer.data(), kWhite, bandContextBytes(geometry));

    // Reads paddedWidth and blockSize from the job, so applyGeometry must have run. A paddedWidth
    // of 640 with blockSize 32 gives 640 / 16 = 40 cells.
    const int32_t cells = cellsAcross(*job);
    PoolArray<int32_t> carriedLabels(pool, static_cast<uint64_t>(cells));
    if (!carriedLabels) {
        return false;
    }
    std::memset(carriedLabels.data(), 0, carriedLabels.size() * sizeof(int32_t));
    PoolArray<uint8_t> carriedActivity(pool, static_cast<uint64_t>(cells));
    if (!carriedActivity) {
        return false;
    }
    std::memset(carriedActivity.data(), 0, carriedActivity.size());

    job->bgrOrder = param.bgrOrder;
    PoolArray<SeamSegment> seamSegments(pool, static_cast<uint64_t>(job->paddedWidth));
    if (!seamSegments) {
        return false;
    }
    for (SeamSegment& record : seamSegments.span()) {
        record.label = kNoSeamLabel;
    }

    // Nothing can fail from here on, so the job takes over all the blocks together.
    job->regions = table.release();
    job->bandBuffer = bandBuffer.release();
    // Points at the first page pixel, past the context rows and one margin column: with bufWidth
    // 100 the offset is (15 * 100 + 1) * 3 = 4503 bytes.
    job->bandOrigin =
        job->bandBuffer + (static_cast<int64_t>(kBandContextRows) * job->bufWidth + 1) * job->bufPixelBytes;
    job->carriedLabels = carriedLabels.release();
    job->carriedActivity = carriedActivity.release();
    job->seamSegments = seamSegments.release();
    job->nextRow = kBandContextRows;
    job->regionCapacity = kInitialRegionCapacity;
    return true;
}

// Walks the table up to regionCount, so it must run before releaseWorkingBuffers, which frees the
// table. Free entries are skipped because their mask field need not hold a valid pointer.
void releaseRegionMasks(PageJob* job) {
    for (int32_t i = 0; i < job->regionCount; ++i) {
        Region& region = job->regions[i];
        if (region.kind != kKindFree) {
            poolFree(job->pool, region.mask);
            region.mask = nullptr;
        }
    }
}

// The pool record stays, since closing still reads the hooks from it. The masks are reachable only
// through the table, so they must be released or handed over before this call.
void releaseWorkingBuffers(PageJob* job) {
    poolFree(job->pool, job->bandBuffer);
    poolFree(job->pool, job->carriedLabels);
    poolFree(job->pool, job->carriedActivity);
    poolFree(job->pool, job->regions);
    poolFree(job->pool, job->seamSegments);
    releaseLumaHistograms(job);
    releaseSmoothingPlanes(job);
    job->bandBuffer = nullptr;
    job->bandOrigin = nullptr;
    job->carriedLabels = nullptr;
    job->carriedActivity = nullptr;
    job->regions = nullptr;
    job->seamSegments = nullptr;
    // With a count of 0, a later releaseRegionMasks visits no entry of the freed table.
    job->regionCount = 0;
    job->regionCapacity = 0;
}

} // namespace zev
