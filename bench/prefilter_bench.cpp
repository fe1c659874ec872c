// The band pre-filter on a full A4 page at 300 dpi: milliseconds per page.
#include <benchmark/benchmark.h>

#include "mixed_page.h"
#include "prefilter/edge_smoothing.h"

namespace {

void BM_SmoothBandMixedPage(benchmark::State& state) {
    const zevbench::MixedPage page = zevbench::makeMixedPage();
    ZEV_IF_MemHooks hooks = zevbench::mallocHooks();
    void* handle = nullptr;
    if (zevbench::openMixedPageJob(page, &hooks, &handle) != ZEV_IF_OK) {
        state.SkipWithError("the job could not be opened");
        return;
    }
    auto* job = static_cast<zev::PageJob*>(handle);
    for (auto _ : state) {
        // The filter changes the band in place, so each pass needs the unfiltered page again;
        // without the reload, later passes would time already smoothed pixels. The pause keeps
        // that copy out of the reported time.
        state.PauseTiming();
        zevbench::loadMixedPage(page, job);
        state.ResumeTiming();
        if (zev::smoothBand(job) != ZEV_IF_OK) {
            state.SkipWithError("the pre-filter failed");
            // Leaves the loop, not the function, so that the job is still closed below.
            break;
        }
        benchmark::ClobberMemory();
    }
    ZEV_IF_Close(nullptr, &handle);
}

BENCHMARK(BM_SmoothBandMixedPage)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
