// Opening and closing a page job.
#include <cstring>
#include <limits>

#include "core/job_buffers.h"
#include "core/page_geometry.h"
#include "core/page_job.h"
#include "core/pool_block.h"
#include "output/result_lists.h"
#include "zev_if.h"

namespace zev {
namespace {

constexpr int32_t kNoSeamLabel = -1;

bool paramsAreValid(const ZEV_IF_Param* param, void** jobOut) {
    if (param == nullptr || jobOut == nullptr || param->memHooks == nullptr) {
        return false;
    }
    const ZEV_IF_MemHooks& hooks = *param->memHooks;
    if (hooks.alloc == nullptr || hooks.realloc == nullptr || hooks.free == nullptr) {
        return false;
    }
    return param->width >= 1 && param->height >= 1 && param->pixelBytes == kPixelBytes &&
           param->resolution >= kMinResolution && param->resolution <= kMaxResolution;
}

// The job and pool records come from the alloc hook directly, without a
// pool header. Both are packed to 4, so the rule is the pool's: a block that
// is not 4-byte aligned is given back and counts as refused.
template <typename Record> Record* obtainRecord(ZEV_IF_MemHooks* hooks) {
    void* block = hooks->alloc(hooks->userData, sizeof(Record));
    if (block != nullptr && reinterpret_cast<uintptr_t>(block) % alignof(Record) != 0) {
        hooks->free(hooks->userData, block);
        return nullptr;
    }
    return static_cast<Record*>(block);
}

bool fitsInt32(int64_t value) { return value <= std::numeric_limits<int32_t>::max(); }

// Band buffer bytes; a geometry that does not fit the job's 32-bit fields is
// given a size that no budget admits.
uint64_t bandBufferBytes(const PageGeometry& geometry) {
    if (!fitsInt32(geometry.bufWidth) || !fitsInt32(geometry.bufRows)) {
        return std::numeric_limits<uint64_t>::max();
    }
    return static_cast<uint64_t>(geometry.bufWidth) * static_cast<uint64_t>(geometry.bufRows) * kPixelBytes;
}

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

// Obtains the pool blocks that live as long as the job, in their documented
// order. On a refusal the blocks already obtained are released again.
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
    std::memset(bandBuffer.data(), kWhite, bandBuffer.size());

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

    job->regions = table.release();
    job->bandBuffer = bandBuffer.release();
    job->bandOrigin =
        job->bandBuffer + (static_cast<int64_t>(kBandContextRows) * job->bufWidth + 1) * job->bufPixelBytes;
    job->carriedLabels = carriedLabels.release();
    job->carriedActivity = carriedActivity.release();
    job->seamSegments = seamSegments.release();
    job->nextRow = kBandContextRows;
    job->regionCapacity = kInitialRegionCapacity;
    return true;
}

} // namespace

void releaseRegionMasks(PageJob* job) {
    for (int32_t i = 0; i < job->regionCount; ++i) {
        Region& region = job->regions[i];
        if (region.kind != kKindFree) {
            poolFree(job->pool, region.mask);
            region.mask = nullptr;
        }
    }
}

void releaseWorkingBuffers(PageJob* job) {
    poolFree(job->pool, job->bandBuffer);
    poolFree(job->pool, job->carriedLabels);
    poolFree(job->pool, job->carriedActivity);
    poolFree(job->pool, job->regions);
    poolFree(job->pool, job->seamSegments);
    job->bandBuffer = nullptr;
    job->bandOrigin = nullptr;
    job->carriedLabels = nullptr;
    job->carriedActivity = nullptr;
    job->regions = nullptr;
    job->seamSegments = nullptr;
    job->regionCount = 0;
    job->regionCapacity = 0;
}

} // namespace zev

using zev::PageJob;

extern "C" ZEV_IF_API int32_t ZEV_IF_Open(const ZEV_IF_Param* param, void** jobOut) {
    if (!zev::paramsAreValid(param, jobOut)) {
        return ZEV_IF_ERR_ARGUMENT;
    }
    ZEV_IF_MemHooks* hooks = param->memHooks;
    auto* job = zev::obtainRecord<PageJob>(hooks);
    if (job == nullptr) {
        return ZEV_IF_ERR_MEMORY;
    }
    auto* pool = zev::obtainRecord<zev::MemPool>(hooks);
    if (pool == nullptr) {
        hooks->free(hooks->userData, job);
        return ZEV_IF_ERR_MEMORY;
    }
    pool->hooks = hooks;
    pool->total = 0;
    std::memset(static_cast<void*>(job), 0, sizeof(PageJob));
    job->pool = pool;
    job->phase = zev::JobPhase::kFeeding;

    const zev::PageGeometry geometry =
        zev::derivePageGeometry(param->width, param->height, param->resolution);
    if (!zev::obtainJobBuffers(job, *param, geometry)) {
        hooks->free(hooks->userData, job);
        hooks->free(hooks->userData, pool);
        return ZEV_IF_ERR_MEMORY;
    }
    *jobOut = job;
    return ZEV_IF_OK;
}

extern "C" ZEV_IF_API int32_t ZEV_IF_Close(ZEV_IF_Result* /*result*/, void** jobPtr) {
    PageJob* job = zev::jobFromHandle(jobPtr);
    if (job == nullptr) {
        return ZEV_IF_OK;
    }
    // The job's own note of what a successful result handed out decides what
    // is released, so a result record that does not belong to this job (or
    // none at all) can neither release too much nor leak.
    if (job->phase == zev::JobPhase::kResultHandedOut) {
        zev::releaseResultAreas(job);
    } else {
        zev::releaseRegionMasks(job);
        zev::releaseWorkingBuffers(job);
    }
    zev::MemPool* pool = job->pool;
    ZEV_IF_MemHooks* hooks = pool->hooks;
    hooks->free(hooks->userData, job);
    hooks->free(hooks->userData, pool);
    return ZEV_IF_OK;
}
