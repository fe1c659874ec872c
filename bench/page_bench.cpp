// A whole page through the library: milliseconds per page through the public
// interface, milliseconds per analysis stage, and the peak bytes the job held.
// Runs the synthetic A4 mixed page and, when the benchmark can read PNG files
// (it is linked with the test support), every real test page.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "cells/cell_analysis.h"
#include "classify/classification.h"
#include "classify/colour_statistics.h"
#include "core/region_table.h"
#include "mixed_page.h"
#include "output/two_tone_colours.h"
#include "prefilter/edge_smoothing.h"
#include "regions/seam_join.h"

#if __has_include("support/png_page.h")
#include "support/png_page.h"
#define ZEVSEG_BENCH_REAL_PAGES 1
#endif

namespace {

// Malloc-based hooks that keep the bytes the job holds and their peak.
class PeakHost {
public:
    PeakHost() : hooks_{this, alloc, reallocate, release} {}
    PeakHost(const PeakHost&) = delete;
    PeakHost& operator=(const PeakHost&) = delete;

    ZEV_IF_MemHooks* hooks() { return &hooks_; }
    uint64_t peakBytes() const { return peak_; }

private:
    static void* alloc(void* self, uint32_t size) {
        auto* host = static_cast<PeakHost*>(self);
        void* block = std::malloc(size);
        if (block != nullptr) {
            host->note(block, size);
        }
        return block;
    }
    static void* reallocate(void* self, void* old, uint32_t size) {
        auto* host = static_cast<PeakHost*>(self);
        const auto found = host->sizes_.find(old);
        void* block = std::realloc(old, size);
        if (block != nullptr) {
            if (found != host->sizes_.end()) {
                host->live_ -= found->second;
                host->sizes_.erase(found);
            }
            host->note(block, size);
        }
        return block;
    }
    static void release(void* self, void* block) {
        static_cast<PeakHost*>(self)->forget(block);
        std::free(block);
    }
    void note(void* block, uint32_t size) {
        sizes_[block] = size;
        live_ += size;
        peak_ = std::max(peak_, live_);
    }
    void forget(void* block) {
        const auto found = sizes_.find(block);
        if (found != sizes_.end()) {
            live_ -= found->second;
            sizes_.erase(found);
        }
    }

    ZEV_IF_MemHooks hooks_;
    std::unordered_map<void*, uint32_t> sizes_;
    uint64_t live_ = 0;
    uint64_t peak_ = 0;
};

constexpr double kBytesPerMiB = 1024.0 * 1024.0;

void reportPeak(benchmark::State& state, const PeakHost& host) {
    state.counters["peak_pool_MiB"] = double(host.peakBytes()) / kBytesPerMiB;
}

// Open, every line, the result, close: what a host pays for one page.
void BM_WholePage(benchmark::State& state, const zevbench::MixedPage* page) {
    PeakHost host;
    for (auto _ : state) {
        void* job = nullptr;
        ZEV_IF_Result result{};
        if (zevbench::openMixedPageJob(*page, host.hooks(), &job) != ZEV_IF_OK ||
            zevbench::feedMixedPage(*page, &job) != ZEV_IF_OK || ZEV_IF_OutData(&result, &job) != ZEV_IF_OK) {
            ZEV_IF_Close(nullptr, &job);
            state.SkipWithError("the page failed");
            break;
        }
        benchmark::DoNotOptimize(result.count12);
        ZEV_IF_Close(&result, &job);
    }
    reportPeak(state, host);
}

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The stages of the last line, called in the band pipeline's order on a job
// whose band already holds the page, then the result; each timed apart. The
// result's time includes its colour analysis, which is also timed alone.
void BM_PageStages(benchmark::State& state, const zevbench::MixedPage* page) {
    PeakHost host;
    const std::pair<const char*, int32_t (*)(zev::PageJob*)> stages[] = {
        {"prefilter_ms", zev::smoothBand},
        {"cells_and_regions_ms", zev::analyseCells},
        {"colour_statistics_ms", zev::measureRegionColours},
        {"band_seam_ms", [](zev::PageJob* job) { return zev::joinAtSeam(job, nullptr); }},
        {"classification_ms", zev::classifyCandidates},
        {"compaction_ms",
         [](zev::PageJob* job) {
             zev::compactRegionTable(job);
             return int32_t{ZEV_IF_OK};
         }},
    };
    double stageMs[std::size(stages)] = {};
    double colourMs = 0;
    double resultMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        void* handle = nullptr;
        if (zevbench::openMixedPageJob(*page, host.hooks(), &handle) != ZEV_IF_OK) {
            state.SkipWithError("the job could not be opened");
            break;
        }
        auto* job = static_cast<zev::PageJob*>(handle);
        zevbench::loadMixedPage(*page, job);
        state.ResumeTiming();
        bool failed = false;
        for (size_t i = 0; i < std::size(stages) && !failed; ++i) {
            const Clock::time_point start = Clock::now();
            failed = stages[i].second(job) != ZEV_IF_OK;
            stageMs[i] += millisecondsSince(start);
        }
        ZEV_IF_Result result{};
        if (!failed) {
            // What the line intake records once the stages of the last line ran.
            job->bandTop += job->bandRows;
            job->carryPending = true;
            job->phase = zev::JobPhase::kAnalysed;
            // The result runs the colour analysis again; it rebuilds the same
            // measures from the band, so timing it apart changes nothing.
            const Clock::time_point colourStart = Clock::now();
            failed = zev::analyseTwoToneAreas(job) != ZEV_IF_OK;
            colourMs += millisecondsSince(colourStart);
        }
        if (!failed) {
            const Clock::time_point start = Clock::now();
            failed = ZEV_IF_OutData(&result, &handle) != ZEV_IF_OK;
            resultMs += millisecondsSince(start);
        }
        state.PauseTiming();
        ZEV_IF_Close(failed ? nullptr : &result, &handle);
        state.ResumeTiming();
        if (failed) {
            state.SkipWithError("a stage failed");
            break;
        }
    }
    for (size_t i = 0; i < std::size(stages); ++i) {
        state.counters[stages[i].first] = benchmark::Counter(stageMs[i], benchmark::Counter::kAvgIterations);
    }
    state.counters["colour_analysis_ms"] = benchmark::Counter(colourMs, benchmark::Counter::kAvgIterations);
    state.counters["result_ms"] = benchmark::Counter(resultMs, benchmark::Counter::kAvgIterations);
    reportPeak(state, host);
}

void registerPage(const std::string& name, const zevbench::MixedPage* page) {
    benchmark::RegisterBenchmark(("BM_WholePage/" + name).c_str(), BM_WholePage, page)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_PageStages/" + name).c_str(), BM_PageStages, page)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

#ifdef ZEVSEG_BENCH_REAL_PAGES
// Real scans lacking a dpi of their own are taken at the usual scanning one.
constexpr int32_t kAssumedResolution = 300;

std::deque<zevbench::MixedPage>& realPages() {
    static std::deque<zevbench::MixedPage> pages;
    return pages;
}

void registerRealPages() {
    for (const std::string& file : zevtest::listTestPages()) {
        std::optional<zevtest::LoadedPage> loaded =
            zevtest::loadPngPage(zevtest::testPagesFolder() + "/" + file);
        if (!loaded) {
            continue;
        }
        zevbench::MixedPage* page = &realPages().emplace_back();
        page->width = loaded->page.width;
        page->height = loaded->page.height;
        page->resolution = loaded->dpi != 0 ? loaded->dpi : kAssumedResolution;
        page->pixels = std::move(loaded->page.pixels);
        registerPage(file.substr(0, file.find('.')), page);
    }
}
#endif

// Pages live for the whole run; benchmarks are registered before main runs.
const bool kRegistered = [] {
    static const zevbench::MixedPage mixed = zevbench::makeMixedPage();
    registerPage("mixed_a4_300dpi", &mixed);
#ifdef ZEVSEG_BENCH_REAL_PAGES
    registerRealPages();
#endif
    return true;
}();

} // namespace
