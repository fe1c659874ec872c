// Opening and closing a page job.
#include <cstdint>
#include <cstring>

#include "core/page_geometry.h"
#include "core/page_job.h"
#include "job/job_buffers.h"
#include "job/result_lists.h"
#include "zev_if.h"

namespace zev {
namespace {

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

} // namespace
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
