// A whole page through the library: milliseconds per page through the public
// interface, milliseconds per analysis stage, and the peak bytes the job held.
// Runs the synthetic A4 mixed page and, when the benchmark can read PNG files
// (it is linked with the test support), every real test page.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "bench_pages.h"
#include "cells/cell_analysis.h"
#include "classify/classification.h"
#include "classify/colour_statistics.h"
#include "core/page_geometry.h"
#include "core/region_table.h"
#include "mixed_page.h"
#include "output/two_tone_colours.h"
#include "peak_host.h"
#include "prefilter/edge_smoothing.h"
#include "regions/seam_join.h"

namespace {

constexpr double kBytesPerMiB = 1024.0 * 1024.0;

uint64_t bandBufferBytes(const zevbench::MixedPage& page) {
    const zev::PageGeometry g = zev::derivePageGeometry(page.width, page.height, page.resolution);
    return static_cast<uint64_t>(g.bufWidth) * static_cast<uint64_t>(g.bufRows) * zev::kPixelBytes;
}

void reportPeak(benchmark::State& state, const zevbench::PeakHost& host, const zevbench::MixedPage& page) {
    state.counters["peak_pool_MiB"] = double(host.peakBytes()) / kBytesPerMiB;
    state.counters["band_MiB"] = double(bandBufferBytes(page)) / kBytesPerMiB;
    state.counters["peak_x_band"] = double(host.peakBytes()) / double(bandBufferBytes(page));
}

// Open, every line, the result, close: what a host pays for one page.
void BM_WholePage(benchmark::State& state, const zevbench::MixedPage* page) {
    zevbench::PeakHost host;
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
    reportPeak(state, host, *page);
}

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The stages of the last line, called in the band pipeline's order on a job
// whose band already holds the page, then the result; each timed apart. The
// result's time includes its colour analysis, which is also timed alone.
void BM_PageStages(benchmark::State& state, const zevbench::MixedPage* page) {
    zevbench::PeakHost host;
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
    uint64_t stagePeak[std::size(stages)] = {};
    double colourMs = 0;
    double resultMs = 0;
    uint64_t colourPeak = 0;
    uint64_t resultPeak = 0;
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
            host.restartPeak();
            const Clock::time_point start = Clock::now();
            failed = stages[i].second(job) != ZEV_IF_OK;
            stageMs[i] += millisecondsSince(start);
            stagePeak[i] = std::max(stagePeak[i], host.peakBytes());
        }
        ZEV_IF_Result result{};
        if (!failed) {
            // What the line intake records once the stages of the last line ran.
            job->bandTop += job->bandRows;
            job->carryPending = true;
            job->phase = zev::JobPhase::kAnalysed;
            // The result runs the colour analysis again; it rebuilds the same
            // measures from the band, so timing it apart changes nothing.
            host.restartPeak();
            const Clock::time_point colourStart = Clock::now();
            failed = zev::analyseTwoToneAreas(job) != ZEV_IF_OK;
            colourMs += millisecondsSince(colourStart);
            colourPeak = std::max(colourPeak, host.peakBytes());
        }
        if (!failed) {
            host.restartPeak();
            const Clock::time_point start = Clock::now();
            failed = ZEV_IF_OutData(&result, &handle) != ZEV_IF_OK;
            resultMs += millisecondsSince(start);
            resultPeak = std::max(resultPeak, host.peakBytes());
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
    // The bytes held at most during each stage, against the band buffer.
    const double bandBytes = double(bandBufferBytes(*page));
    for (size_t i = 0; i < std::size(stages); ++i) {
        const std::string name = stages[i].first;
        state.counters[name.substr(0, name.size() - 2) + "peak_x_band"] = double(stagePeak[i]) / bandBytes;
    }
    state.counters["colour_analysis_peak_x_band"] = double(colourPeak) / bandBytes;
    state.counters["result_peak_x_band"] = double(resultPeak) / bandBytes;
    reportPeak(state, host, *page);
}

void registerPage(const std::string& name, const zevbench::MixedPage* page) {
    benchmark::RegisterBenchmark(("BM_WholePage/" + name).c_str(), BM_WholePage, page)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_PageStages/" + name).c_str(), BM_PageStages, page)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

void registerRealPages() {
    for (const std::string& file : zevbench::realPageFiles()) {
        if (const zevbench::MixedPage* page = zevbench::loadRealPage(file)) {
            registerPage(zevbench::pageName(file), page);
        }
    }
}

// Pages live for the whole run; benchmarks are registered before main runs.
const bool kRegistered = [] {
    static const zevbench::MixedPage mixed = zevbench::makeMixedPage();
    registerPage("mixed_a4_300dpi", &mixed);
    registerRealPages();
    return true;
}();

} // namespace
