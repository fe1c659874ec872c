// Segment measurement and grouping on a full strip (1240 x 1800 samples, an
// A4 page at 300 dpi) strewn with small dark specks, as a noisy scan or a
// halftoned picture leaves them: how the time grows with the speck count.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "core/page_job.h"
#include "core/vector_units.h"
#include "regions/segment_grouping.h"
#include "regions/segments.h"

namespace {

constexpr int32_t kStripWidth = 1240;
constexpr int32_t kStripRows = 1800;
constexpr int32_t kSlot = 4; // each speck is 2 x 2 samples in its own 4 x 4 slot

void* hostAlloc(void*, uint32_t size) { return std::malloc(size); }
void* hostRealloc(void*, void* block, uint32_t size) { return std::realloc(block, size); }
void hostFree(void*, void* block) { std::free(block); }

// A strip of white background (label 0) with the given number of specks,
// labels 1 .. count, in random slots.
struct SpeckStrip {
    std::vector<int32_t> labels;
    std::vector<uint8_t> image;

    explicit SpeckStrip(int32_t count)
        : labels(static_cast<size_t>(kStripWidth) * kStripRows, 0),
          image(static_cast<size_t>(kStripWidth) * kStripRows * 3, 255) {
        const int32_t slotsAcross = kStripWidth / kSlot;
        const int32_t slotsDown = kStripRows / kSlot;
        std::vector<int32_t> slots(static_cast<size_t>(slotsAcross) * slotsDown);
        for (size_t i = 0; i < slots.size(); ++i) {
            slots[i] = static_cast<int32_t>(i);
        }
        std::mt19937 random(7);
        std::shuffle(slots.begin(), slots.end(), random);
        // Labels follow the specks' first pixels in raster order, as the
        // labelling numbers them.
        std::sort(slots.begin(), slots.begin() + count);
        std::uniform_int_distribution<int> shade(20, 60);
        for (int32_t i = 0; i < count; ++i) {
            const int32_t left = slots[static_cast<size_t>(i)] % slotsAcross * kSlot + 1;
            const int32_t top = slots[static_cast<size_t>(i)] / slotsAcross * kSlot + 1;
            const auto grey = static_cast<uint8_t>(shade(random));
            for (int32_t y = top; y < top + 2; ++y) {
                for (int32_t x = left; x < left + 2; ++x) {
                    const size_t at = static_cast<size_t>(y) * kStripWidth + x;
                    labels[at] = i + 1;
                    image[3 * at] = image[3 * at + 1] = image[3 * at + 2] = grey;
                }
            }
        }
    }
};

// A job with a pool and a strip's seam records, all the measurement takes.
struct StripJob {
    ZEV_IF_MemHooks hooks{nullptr, hostAlloc, hostRealloc, hostFree};
    zev::MemPool pool{&hooks, 0};
    std::vector<zev::SeamSegment> seam = std::vector<zev::SeamSegment>(kStripWidth);
    zev::PageJob job{};

    StripJob() {
        job.pool = &pool;
        job.seamSegments = seam.data();
    }
    StripJob(const StripJob&) = delete;
    StripJob& operator=(const StripJob&) = delete;
};

// Each of labels 0 .. count its own component, as after a labelling
// without joins.
std::vector<int32_t> ownComponents(int32_t count) {
    std::vector<int32_t> newLabels(static_cast<size_t>(count) + 1);
    for (size_t label = 0; label < newLabels.size(); ++label) {
        newLabels[label] = static_cast<int32_t>(label);
    }
    return newLabels;
}

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Each iteration restores the label plane with a memcpy, timed beside the
// job as the reference for the machine's load: memcpy_ms, and the job's
// time as a multiple of it (x_memcpy), from the summed times.
void BM_MeasureSegmentsSpecks(benchmark::State& state) {
    const auto count = static_cast<int32_t>(state.range(0));
    const SpeckStrip strip(count);
    StripJob stripJob;
    zev::PageJob& job = stripJob.job;
    std::vector<zev::SeamSegment>& seam = stripJob.seam;
    std::vector<int32_t> labels(strip.labels.size());
    std::vector<uint8_t> image = strip.image;
    const zev::ImageView imageView{kStripWidth, kStripRows, kStripWidth, 3, image.data()};
    const zev::ImageView labelView{kStripWidth, kStripRows, kStripWidth, 4,
                                   reinterpret_cast<uint8_t*>(labels.data())};
    const std::vector<int32_t> newLabels = ownComponents(count);
    double jobMs = 0;
    double memcpyMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Clock::time_point start = Clock::now();
        std::memcpy(labels.data(), strip.labels.data(), labels.size() * sizeof(int32_t));
        benchmark::ClobberMemory();
        memcpyMs += millisecondsSince(start);
        for (zev::SeamSegment& record : seam) {
            record.label = -1;
        }
        state.ResumeTiming();
        start = Clock::now();
        zev::PoolArray<zev::Segment> segments;
        int32_t groups = 0;
        if (zev::measureSegments(&job, &imageView, &labelView, newLabels.data(), count + 1, 1, &segments,
                                 &groups) != ZEV_IF_OK) {
            state.SkipWithError("the segment array was refused");
            break;
        }
        benchmark::DoNotOptimize(groups);
        jobMs += millisecondsSince(start);
    }
    state.counters["specks"] = count;
    state.counters["memcpy_ms"] = benchmark::Counter(memcpyMs, benchmark::Counter::kAvgIterations);
    state.counters["x_memcpy"] = memcpyMs > 0 ? jobMs / memcpyMs : 0;
}

BENCHMARK(BM_MeasureSegmentsSpecks)
    ->Arg(1000)
    ->Arg(4000)
    ->Arg(16000)
    ->Arg(64000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Bars of foreground down the whole strip, laid out as the job's strip
// samples are (every second pixel of every second row of a band), each row
// crossing runs of 1 to kLongestRun samples of bars and background by turns:
// each build of the run sums (0 the widest, 1 up to AVX2, 2 the baseline),
// with a memcpy of the band's size timed beside it as the reference
// (x_memcpy).
constexpr int32_t kLongestRun = 48;
constexpr int32_t kBandPixelBytes = 3;

struct BarStrip {
    std::vector<int32_t> labels;
    std::vector<uint8_t> band;
    int32_t count = 0;

    BarStrip()
        : labels(static_cast<size_t>(kStripWidth) * kStripRows, 0),
          band(labels.size() * 4 * kBandPixelBytes) {
        std::mt19937 random(11);
        std::vector<int32_t> row(kStripWidth, 0);
        for (int32_t x = 0, label = 0; x < kStripWidth; label = label == 0 ? ++count : 0) {
            const auto length = static_cast<int32_t>(1 + random() % kLongestRun);
            for (int32_t i = x; i < std::min(x + length, kStripWidth); ++i) {
                row[static_cast<size_t>(i)] = label;
            }
            x += length;
        }
        for (int32_t y = 0; y < kStripRows; ++y) {
            std::copy(row.begin(), row.end(), labels.begin() + static_cast<ptrdiff_t>(y) * kStripWidth);
        }
        for (uint8_t& sample : band) {
            sample = static_cast<uint8_t>(random());
        }
    }
};

void BM_MeasureSegmentsRuns(benchmark::State& state) {
    const zev::VectorUnits units = zev::kEveryVectorUnits[state.range(0)];
    const BarStrip strip;
    StripJob stripJob;
    zev::PageJob& job = stripJob.job;
    std::vector<zev::SeamSegment>& seam = stripJob.seam;
    std::vector<int32_t> labels(strip.labels.size());
    std::vector<uint8_t> spare(strip.band.size(), 1);
    std::vector<uint8_t> copy(strip.band.size());
    const zev::ImageView imageView{kStripWidth, kStripRows, 2 * kStripWidth, 2 * kBandPixelBytes,
                                   const_cast<uint8_t*>(strip.band.data())};
    const zev::ImageView labelView{kStripWidth, kStripRows, kStripWidth, 4,
                                   reinterpret_cast<uint8_t*>(labels.data())};
    const std::vector<int32_t> newLabels = ownComponents(strip.count);
    double jobMs = 0;
    double memcpyMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(labels.data(), strip.labels.data(), labels.size() * sizeof(int32_t));
        for (zev::SeamSegment& record : seam) {
            record.label = -1;
        }
        // A copy of the band's size between two other blocks, which also
        // pushes the band out of the caches, as the job's earlier stages do.
        Clock::time_point start = Clock::now();
        std::memcpy(copy.data(), spare.data(), copy.size());
        benchmark::ClobberMemory();
        memcpyMs += millisecondsSince(start);
        state.ResumeTiming();
        start = Clock::now();
        zev::PoolArray<zev::Segment> segments;
        int32_t groups = 0;
        if (zev::measureSegments(&job, &imageView, &labelView, newLabels.data(), strip.count + 1, 1,
                                 &segments, &groups, units) != ZEV_IF_OK) {
            state.SkipWithError("the segment array was refused");
            break;
        }
        benchmark::DoNotOptimize(groups);
        jobMs += millisecondsSince(start);
    }
    state.SetLabel(zev::vectorUnitsName(units));
    state.counters["memcpy_ms"] = benchmark::Counter(memcpyMs, benchmark::Counter::kAvgIterations);
    state.counters["x_memcpy"] = memcpyMs > 0 ? jobMs / memcpyMs : 0;
}

BENCHMARK(BM_MeasureSegmentsRuns)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
