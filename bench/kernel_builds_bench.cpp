// The per-pixel kernels of the pre-filter, the edge image, the activity map
// and the line split, each in its widest build, its build up to AVX2 and its
// baseline build, over the whole band of a 300-dpi page: the builds of a
// kernel one after the other in every iteration, with a memcpy of the band
// buffer's size as the reference timed in the same run. Counters:
// milliseconds per page of each build, and the widest build's time as a
// share of the baseline's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench_pages.h"
#include "cells/cell_activity.h"
#include "job/line_split.h"
#include "prefilter/smoothing_steps.h"

namespace {

using Clock = std::chrono::steady_clock;
using zev::VectorUnits;

constexpr int32_t kGreen = 1;
// About the rows of an A4 page's stripe at 300 dpi.
constexpr int32_t kStripePlaneRows = 300;

double timeMs(const std::function<bool()>& run, bool* ok) {
    const Clock::time_point start = Clock::now();
    *ok = run() && *ok;
    benchmark::ClobberMemory();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A job holding the page's band after the pre-filter, and planes of the
// band's size for one channel.
class KernelInputs {
public:
    explicit KernelInputs(const zevbench::MixedPage& page) : page_(page), hooks_(zevbench::mallocHooks()) {
        job = zevbench::openSmoothedJob(page_, &hooks_, &handle_);
        if (job == nullptr) {
            return;
        }
        const size_t planeBytes = static_cast<size_t>(job->bufWidth) * job->bufRows;
        for (std::vector<uint8_t>* bytes :
             {&channelBytes_, &smoothedBytes_, &edgeBytes_, &protectionBytes_}) {
            bytes->resize(planeBytes);
        }
        edgeImageBytes_.resize(static_cast<size_t>(job->paddedWidth) * job->bandRows * job->bufPixelBytes);
        activityBytes_.resize(static_cast<size_t>(zev::cellsAcross(*job)) * zev::cellsDown(*job));
        lineRowBytes_.resize(static_cast<size_t>(job->bufWidth) * 3 * kStripePlaneRows);
        band = {job->bufWidth, job->bufRows, job->bufWidth, job->bufPixelBytes, job->bandBuffer};
        channel = plane(channelBytes_);
        smoothed = plane(smoothedBytes_);
        edges = plane(edgeBytes_);
        protection = plane(protectionBytes_);
        edgeImage = {job->paddedWidth, job->bandRows, job->paddedWidth, job->bufPixelBytes,
                     edgeImageBytes_.data()};
        activity = {zev::cellsAcross(*job), zev::cellsDown(*job), zev::cellsAcross(*job), 1,
                    activityBytes_.data()};
        zev::copyChannel(&band, kGreen, &channel);
    }
    KernelInputs(const KernelInputs&) = delete;
    KernelInputs& operator=(const KernelInputs&) = delete;
    ~KernelInputs() {
        if (handle_ != nullptr) {
            ZEV_IF_Close(nullptr, &handle_);
        }
    }

    // Each line into three plane rows, as the intake does, the rows of a
    // stripe's planes in turn.
    void splitLines(VectorUnits units) {
        const size_t rowBytes = static_cast<size_t>(job->bufWidth);
        for (int32_t y = 0; y < page_.height; ++y) {
            uint8_t* row = lineRowBytes_.data() + static_cast<size_t>(y % kStripePlaneRows) * 3 * rowBytes;
            uint8_t* const planes[] = {row, row + rowBytes, row + 2 * rowBytes};
            zev::splitLineIntoPlanes(page_.line(y), planes, page_.width, job->bufWidth, false, units);
        }
    }

    zev::PageJob* job = nullptr;
    zev::ImageView band{};
    zev::ImageView channel{};
    zev::ImageView smoothed{};
    zev::ImageView edges{};
    zev::ImageView protection{};
    zev::ImageView edgeImage{};
    zev::ImageView activity{};

private:
    zev::ImageView plane(std::vector<uint8_t>& bytes) const {
        return zev::ImageView{job->bufWidth, job->bufRows, job->bufWidth, 1, bytes.data()};
    }

    const zevbench::MixedPage& page_;
    ZEV_IF_MemHooks hooks_;
    void* handle_ = nullptr;
    std::vector<uint8_t> channelBytes_;
    std::vector<uint8_t> smoothedBytes_;
    std::vector<uint8_t> edgeBytes_;
    std::vector<uint8_t> protectionBytes_;
    std::vector<uint8_t> edgeImageBytes_;
    std::vector<uint8_t> activityBytes_;
    std::vector<uint8_t> lineRowBytes_;
};

void BM_KernelBuilds(benchmark::State& state, const zevbench::MixedPage* page) {
    KernelInputs in(*page);
    if (in.job == nullptr) {
        state.SkipWithError("the page could not be prepared");
        return;
    }
    zev::PageJob* const job = in.job;
    const std::pair<std::string, std::function<bool(VectorUnits)>> kernels[] = {
        {"edges",
         [&](VectorUnits u) {
             return zev::detectEdges(job->pool, &in.channel, 0, &in.edges, u) == ZEV_IF_OK;
         }},
        {"dilation",
         [&](VectorUnits u) {
             return zev::dilateEdges(job->pool, &in.edges, &in.protection, u) == ZEV_IF_OK;
         }},
        {"replacement",
         [&](VectorUnits u) {
             zev::replaceUnprotected(&in.channel, 0, &in.smoothed, &in.protection, u);
             return true;
         }},
        {"smoothing_away_from_edges",
         [&](VectorUnits u) {
             return zev::smoothRowsAwayFromEdges(job->pool, &in.channel, 0, in.channel.rows, u) == ZEV_IF_OK;
         }},
        {"channel_moves",
         [&](VectorUnits u) {
             const zev::ImageView planes[] = {in.smoothed, in.edges, in.protection};
             zev::splitChannels(&in.band, planes, u);
             zev::mergeChannels(&in.band, planes, u);
             return true;
         }},
        {"edge_image",
         [&](VectorUnits u) { return zev::buildEdgeImage(job, &in.edgeImage, 0, u) == ZEV_IF_OK; }},
        {"activity_map",
         [&](VectorUnits u) { return zev::markActiveCells(job, &in.activity, u) == ZEV_IF_OK; }},
        {"line_split",
         [&](VectorUnits u) {
             in.splitLines(u);
             return true;
         }},
    };
    const size_t bandBytes = static_cast<size_t>(in.band.width) * in.band.rows * in.band.elementBytes;
    std::vector<uint8_t> source(bandBytes, 1);
    std::vector<uint8_t> target(bandBytes, 2);
    // Milliseconds of each kernel in each build, in the order of kEveryVectorUnits.
    constexpr size_t kBuilds = std::size(zev::kEveryVectorUnits);
    std::vector<double> buildMs(std::size(kernels) * kBuilds, 0);
    double memcpyMs = 0;
    bool ok = true;
    size_t firstBuild = 0;
    for (auto _ : state) {
        memcpyMs += timeMs(
            [&] {
                std::memcpy(target.data(), source.data(), bandBytes);
                return true;
            },
            &ok);
        // A build that runs after another finds the band in the cache where
        // that one left it, so the builds take turns at going first.
        for (size_t k = 0; k < std::size(kernels); ++k) {
            for (size_t turn = 0; turn < kBuilds; ++turn) {
                const size_t b = (firstBuild + turn) % kBuilds;
                buildMs[k * kBuilds + b] +=
                    timeMs([&] { return kernels[k].second(zev::kEveryVectorUnits[b]); }, &ok);
            }
        }
        firstBuild = (firstBuild + 1) % kBuilds;
        if (!ok) {
            state.SkipWithError("a kernel failed");
            break;
        }
    }
    state.counters["memcpy_ms"] = benchmark::Counter(memcpyMs, benchmark::Counter::kAvgIterations);
    constexpr const char* kBuildNames[kBuilds] = {"wide", "avx2", "baseline"};
    for (size_t k = 0; k < std::size(kernels); ++k) {
        const std::string& name = kernels[k].first;
        for (size_t b = 0; b < kBuilds; ++b) {
            state.counters[name + "_" + kBuildNames[b] + "_ms"] =
                benchmark::Counter(buildMs[k * kBuilds + b], benchmark::Counter::kAvgIterations);
        }
        const double baselineMs = buildMs[k * kBuilds + kBuilds - 1];
        state.counters[name + "_wide_share"] = baselineMs > 0 ? buildMs[k * kBuilds] / baselineMs : 0;
    }
}

constexpr const char* kRealPages[] = {"engraving-300.png", "magazine-halftone-300.png"};

const bool kRegistered = [] {
    std::vector<std::pair<std::string, const zevbench::MixedPage*>> pages = {
        {"mixed_a4_300dpi", zevbench::keepPage(zevbench::makeMixedPage())}};
    for (const char* file : kRealPages) {
        if (const zevbench::MixedPage* page = zevbench::loadRealPage(file)) {
            pages.emplace_back(zevbench::pageName(file), page);
        }
    }
    for (const auto& [name, page] : pages) {
        benchmark::RegisterBenchmark(("BM_KernelBuilds/" + name).c_str(), BM_KernelBuilds, page)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return true;
}();

} // namespace
