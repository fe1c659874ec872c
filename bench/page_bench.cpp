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
constexpr double kPixelsPerMegapixel = 1e6;

uint64_t bandBufferBytes(const zevbench::MixedPage& page) {
    const zev::PageGeometry g = zev::derivePageGeometry(page.width, page.height, page.resolution);
    return static_cast<uint64_t>(g.bufWidth) * static_cast<uint64_t>(g.bufRows) * zev::kPixelBytes;
}

void reportPeak(benchmark::State& state, const zevbench::PeakHost& host, const zevbench::MixedPage& page) {
    state.counters["peak_pool_MiB"] = double(host.peakBytes()) / kBytesPerMiB;
    state.counters["band_MiB"] = double(bandBufferBytes(page)) / kBytesPerMiB;
    state.counters["peak_x_band"] = double(host.peakBytes()) / double(bandBufferBytes(page));
}

// Open, every line, the result, close. Returns whether the page succeeded.
bool runWholePage(const zevbench::MixedPage& page, ZEV_IF_MemHooks* hooks) {
    void* job = nullptr;
    ZEV_IF_Result result{};
    if (zevbench::openMixedPageJob(page, hooks, &job) != ZEV_IF_OK ||
        zevbench::feedMixedPage(page, &job) != ZEV_IF_OK || ZEV_IF_OutData(&result, &job) != ZEV_IF_OK) {
        ZEV_IF_Close(nullptr, &job);
        return false;
    }
    benchmark::DoNotOptimize(result.count12);
    ZEV_IF_Close(&result, &job);
    return true;
}

// What a host pays for one page.
void BM_WholePage(benchmark::State& state, const zevbench::MixedPage* page) {
    zevbench::PeakHost host;
    for (auto _ : state) {
        if (!runWholePage(*page, host.hooks())) {
            state.SkipWithError("the page failed");
            break;
        }
    }
    reportPeak(state, host, *page);
}

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The stages of the last line in the band pipeline's order, then the colour
// analysis and the result, each timed apart.
using StageFunction = int32_t (*)(zev::PageJob*);
constexpr std::pair<const char*, StageFunction> kStages[] = {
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
constexpr size_t kColourPart = std::size(kStages);
constexpr size_t kResultPart = kColourPart + 1;
constexpr size_t kTimedParts = kResultPart + 1;

const char* partName(size_t part) {
    if (part < kColourPart) {
        return kStages[part].first;
    }
    return part == kColourPart ? "colour_analysis_ms" : "result_ms";
}

// Milliseconds summed over pages, and the bytes held at most, per part.
struct StageTimes {
    double ms[kTimedParts] = {};
    uint64_t peak[kTimedParts] = {};
    int32_t pages = 0;
};

// One page through the stages on a job whose band already holds it; the
// opening, the loading and the closing are left out of the benchmark's
// time. The result's time includes its colour analysis, which is also timed
// alone. Returns whether every part succeeded.
bool timeStages(benchmark::State& state, const zevbench::MixedPage& page, zevbench::PeakHost& host,
                StageTimes& times) {
    state.PauseTiming();
    void* handle = nullptr;
    if (zevbench::openMixedPageJob(page, host.hooks(), &handle) != ZEV_IF_OK) {
        state.ResumeTiming();
        return false;
    }
    auto* job = static_cast<zev::PageJob*>(handle);
    zevbench::loadMixedPage(page, job);
    state.ResumeTiming();
    bool failed = false;
    auto timePart = [&](size_t part, auto run) {
        host.restartPeak();
        const Clock::time_point start = Clock::now();
        failed = run() != ZEV_IF_OK;
        times.ms[part] += millisecondsSince(start);
        times.peak[part] = std::max(times.peak[part], host.peakBytes());
    };
    for (size_t i = 0; i < std::size(kStages) && !failed; ++i) {
        timePart(i, [&] { return kStages[i].second(job); });
    }
    ZEV_IF_Result result{};
    if (!failed) {
        // What the line intake records once the stages of the last line ran.
        job->bandTop += job->bandRows;
        job->carryPending = true;
        job->phase = zev::JobPhase::kAnalysed;
        // The result runs the colour analysis again; it rebuilds the same
        // measures from the band, so timing it apart changes nothing.
        timePart(kColourPart, [&] { return zev::analyseTwoToneAreas(job); });
    }
    if (!failed) {
        timePart(kResultPart, [&] { return ZEV_IF_OutData(&result, &handle); });
    }
    state.PauseTiming();
    ZEV_IF_Close(failed ? nullptr : &result, &handle);
    state.ResumeTiming();
    times.pages += 1;
    return !failed;
}

double megapixelsOf(const zevbench::MixedPage& page) {
    return double(page.width) * page.height / kPixelsPerMegapixel;
}

void BM_PageStages(benchmark::State& state, const zevbench::MixedPage* page) {
    zevbench::PeakHost host;
    StageTimes times;
    // One page before the timed ones, so that the stages find the blocks the
    // host keeps, as they do on every page of a batch but the first.
    if (!runWholePage(*page, host.hooks())) {
        state.SkipWithError("the page failed");
        return;
    }
    for (auto _ : state) {
        if (!timeStages(state, *page, host, times)) {
            state.SkipWithError("a stage failed");
            break;
        }
    }
    // The bytes held at most during each part, against the band buffer.
    const double bandBytes = double(bandBufferBytes(*page));
    for (size_t part = 0; part < kTimedParts; ++part) {
        const std::string name = partName(part);
        state.counters[name] = benchmark::Counter(times.ms[part], benchmark::Counter::kAvgIterations);
        state.counters[name.substr(0, name.size() - 2) + "peak_x_band"] =
            double(times.peak[part]) / bandBytes;
    }
    state.counters["megapixels"] = megapixelsOf(*page);
    reportPeak(state, host, *page);
}

// The growth of each part's time per megapixel from a page to a page of four
// times its area: both pages in every iteration, one after the other, so that
// a change of the machine's load reaches both alike. Each counter is the
// ratio of the grown page's milliseconds per megapixel to the page's.
void BM_StageGrowth(benchmark::State& state, const zevbench::MixedPage* page,
                    const zevbench::MixedPage* grown) {
    zevbench::PeakHost pageHost;
    zevbench::PeakHost grownHost;
    StageTimes pageTimes;
    StageTimes grownTimes;
    if (!runWholePage(*page, pageHost.hooks()) || !runWholePage(*grown, grownHost.hooks())) {
        state.SkipWithError("the page failed");
        return;
    }
    for (auto _ : state) {
        if (!timeStages(state, *page, pageHost, pageTimes) ||
            !timeStages(state, *grown, grownHost, grownTimes)) {
            state.SkipWithError("a stage failed");
            break;
        }
    }
    const double scale = megapixelsOf(*page) / megapixelsOf(*grown);
    double pageTotal = 0;
    double grownTotal = 0;
    for (size_t part = 0; part < kTimedParts; ++part) {
        const std::string name = partName(part);
        state.counters[name.substr(0, name.size() - 2) + "growth"] =
            pageTimes.ms[part] > 0 ? grownTimes.ms[part] * scale / pageTimes.ms[part] : 0;
        state.counters[name.substr(0, name.size() - 2) + "ms_per_MP"] =
            grownTimes.ms[part] / megapixelsOf(*grown) / std::max(grownTimes.pages, 1);
        if (part != kColourPart) {
            pageTotal += pageTimes.ms[part];
            grownTotal += grownTimes.ms[part];
        }
    }
    state.counters["growth"] = pageTotal > 0 ? grownTotal * scale / pageTotal : 0;
}

void registerPage(const std::string& name, const zevbench::MixedPage* page) {
    benchmark::RegisterBenchmark(("BM_WholePage/" + name).c_str(), BM_WholePage, page)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(("BM_PageStages/" + name).c_str(), BM_PageStages, page)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

// The page whose stages are followed as its area grows.
constexpr const char* kGrowthPage = "engraving-300.png";

void registerRealPages() {
    for (const std::string& file : zevbench::realPageFiles()) {
        if (const zevbench::MixedPage* page = zevbench::loadRealPage(file)) {
            registerPage(zevbench::pageName(file), page);
            if (file != kGrowthPage) {
                continue;
            }
            for (const auto& [variant, grown] : zevbench::grownPages(page)) {
                if (grown != page) {
                    benchmark::RegisterBenchmark(
                        ("BM_StageGrowth/" + zevbench::pageName(file) + "/" + variant).c_str(),
                        BM_StageGrowth, page, grown)
                        ->Unit(benchmark::kMillisecond)
                        ->UseRealTime();
                }
            }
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
