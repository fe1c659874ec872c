// The whole of cell analysis, cells and strips down to the joined regions, on
// the synthetic A4 page at 300 dpi after the pre-filter: milliseconds per page,
// and how the time grows when the page is strewn with small dark specks as a
// noisy scan is.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "cells/cell_analysis.h"
#include "core/page_job.h"
#include "core/pool.h"
#include "mixed_page.h"
#include "prefilter/edge_smoothing.h"

namespace {

// Scatters specks of 4 x 4 page pixels (2 x 2 samples) over the page at a
// fixed pseudo-random set of places.
void addSpecks(zevbench::MixedPage& page, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        const uint32_t at = zevbench::detail::hashMix(static_cast<uint32_t>(i), 0x5eed);
        const auto left = static_cast<int32_t>(at % static_cast<uint32_t>(page.width - 4));
        const auto top = static_cast<int32_t>((at / static_cast<uint32_t>(page.width)) %
                                              static_cast<uint32_t>(page.height - 4));
        const auto grey = static_cast<uint8_t>(20 + at % 60);
        zevbench::detail::fillRect(page, left, top, 4, 4, {grey, grey, grey});
    }
}

// Forgets what a previous run left in the job: regions, carried cell row and
// seam records, as a freshly opened job has them.
void resetJob(zev::PageJob* job) {
    for (int32_t i = 0; i < job->regionCount; ++i) {
        if (job->regions[i].kind != zev::kKindFree) {
            zev::poolFree(job->pool, job->regions[i].mask);
        }
        job->regions[i].kind = zev::kKindFree;
        job->regions[i].mask = nullptr;
    }
    job->regionCount = 0;
    const int32_t across = zev::cellsAcross(*job);
    std::memset(job->carriedActivity, 0, static_cast<size_t>(across));
    std::memset(job->carriedLabels, 0, static_cast<size_t>(across) * sizeof(int32_t));
    for (int32_t x = 0; x < job->paddedWidth; ++x) {
        job->seamSegments[x].label = -1;
    }
}

void BM_CellsAndStrips(benchmark::State& state) {
    zevbench::MixedPage page = zevbench::makeMixedPage();
    addSpecks(page, static_cast<int32_t>(state.range(0)));
    ZEV_IF_MemHooks hooks = zevbench::mallocHooks();
    void* handle = nullptr;
    if (zevbench::openMixedPageJob(page, &hooks, &handle) != ZEV_IF_OK) {
        state.SkipWithError("open refused");
        return;
    }
    auto* job = static_cast<zev::PageJob*>(handle);
    zevbench::loadMixedPage(page, job);
    if (zev::smoothBand(job) != ZEV_IF_OK) {
        state.SkipWithError("pre-filter failed");
        ZEV_IF_Close(nullptr, &handle);
        return;
    }
    const size_t bandBytes = static_cast<size_t>(job->bufWidth) * job->bufRows * job->bufPixelBytes;
    const std::vector<uint8_t> smoothed(job->bandBuffer, job->bandBuffer + bandBytes);
    int32_t regions = 0;
    for (auto _ : state) {
        state.PauseTiming();
        resetJob(job);
        std::memcpy(job->bandBuffer, smoothed.data(), bandBytes);
        state.ResumeTiming();
        if (zev::analyseCells(job) != ZEV_IF_OK) {
            state.SkipWithError("cell analysis failed");
            break;
        }
        regions = job->regionCount;
    }
    state.counters["regions"] = regions;
    ZEV_IF_Close(nullptr, &handle);
}

BENCHMARK(BM_CellsAndStrips)->Arg(0)->Arg(5000)->Arg(20000)->Arg(80000)->Unit(benchmark::kMillisecond);

} // namespace
