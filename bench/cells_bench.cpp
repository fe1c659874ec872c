// The cell part of cell analysis on a full A4 page at 300 dpi, after the
// pre-filter has smoothed it: milliseconds per page for each step and for
// the whole part.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "cells/cell_activity.h"
#include "cells/cell_labels.h"
#include "mixed_page.h"

namespace {

// A job holding the pre-filtered mixed page and the cell grids of its band.
class SmoothedPage {
public:
    // The job is opened in the body, after handle_ has its null and hooks_ is filled, because both
    // addresses are passed on. The views are set up last, once each vector has its final size: a
    // later resize could leave them pointing at released memory.
    SmoothedPage() : page_(zevbench::makeMixedPage()), hooks_(zevbench::mallocHooks()) {
        job = zevbench::openSmoothedJob(page_, &hooks_, &handle_);
        // A failed open leaves job null and the grids and views empty, so each benchmark tests job
        // before it touches anything else.
        if (job == nullptr) {
            return;
        }
        across = zev::cellsAcross(*job);
        down = zev::cellsDown(*job);
        const size_t cells = static_cast<size_t>(across) * down;
        edgeBytes_.resize(static_cast<size_t>(job->paddedWidth) * job->bandRows * job->bufPixelBytes);
        activityBytes_.resize(cells);
        sampleBytes_.resize(3 * cells);
        labelValues_.resize(cells);
        // A view is width, rows, pixels from one row to the next, bytes per pixel and data. The
        // edge view spans one band of the padded width; the three below hold one entry per cell.
        edge = {job->paddedWidth, job->bandRows, job->paddedWidth, job->bufPixelBytes, edgeBytes_.data()};
        activity = {across, down, across, 1, activityBytes_.data()};
        samples = {across, down, across, 3, sampleBytes_.data()};
        // Labels are int32_t values seen through a byte view, hence the 4 bytes per entry.
        labels = {across, down, across, 4, reinterpret_cast<uint8_t*>(labelValues_.data())};
    }
    // A copy would close the same handle a second time, and its views would still point into the
    // first object's vectors.
    SmoothedPage(const SmoothedPage&) = delete;
    SmoothedPage& operator=(const SmoothedPage&) = delete;
    // Tests handle_, not job, so that whatever was opened is closed even when preparation failed.
    // The body runs before the members are destroyed, so the page and the hooks outlive the job.
    ~SmoothedPage() {
        if (handle_ != nullptr) {
            ZEV_IF_Close(nullptr, &handle_);
        }
    }

    // The first band sees an inactive row of label 0 above the page.
    void clearCarriedRows() const {
        // One byte per cell for activity, one int32_t per cell for labels.
        std::memset(job->carriedActivity, 0, static_cast<size_t>(across));
        std::memset(job->carriedLabels, 0, static_cast<size_t>(across) * sizeof(int32_t));
    }
    // Reads the activity map and the carried rows, so both must be ready first: markActiveCells
    // fills the map, clearCarriedRows resets the rows.
    int32_t label() const {
        return zev::labelCells(&activity, &labels, job->pool, job->carriedActivity, job->carriedLabels);
    }

    zev::PageJob* job = nullptr;
    int32_t across = 0;
    int32_t down = 0;
    zev::ImageView edge{};
    zev::ImageView activity{};
    zev::ImageView samples{};
    zev::ImageView labels{};

private:
    zevbench::MixedPage page_;
    ZEV_IF_MemHooks hooks_;
    void* handle_ = nullptr;
    std::vector<uint8_t> edgeBytes_;
    std::vector<uint8_t> activityBytes_;
    std::vector<uint8_t> sampleBytes_;
    std::vector<int32_t> labelValues_;
};

// The page is prepared once, outside the loop, so only the edge step is timed.
void BM_EdgeImage(benchmark::State& state) {
    const SmoothedPage page;
    if (page.job == nullptr) {
        state.SkipWithError("the page could not be prepared");
        return;
    }
    for (auto _ : state) {
        if (zev::buildEdgeImage(page.job, &page.edge) != ZEV_IF_OK) {
            // SkipWithError records the failure but does not leave the loop, so the break is
            // needed.
            state.SkipWithError("the edge image failed");
            break;
        }
        benchmark::ClobberMemory();
    }
}

// The edge rows made and summed into the activity map, as the stage does.
void BM_ActivityMap(benchmark::State& state) {
    const SmoothedPage page;
    if (page.job == nullptr) {
        state.SkipWithError("the page could not be prepared");
        return;
    }
    for (auto _ : state) {
        if (zev::markActiveCells(page.job, &page.activity) != ZEV_IF_OK) {
            state.SkipWithError("the activity map failed");
            break;
        }
        benchmark::ClobberMemory();
    }
}

// The activity map is made once before timing starts, and each iteration labels that map.
void BM_LabelCells(benchmark::State& state) {
    const SmoothedPage page;
    if (page.job == nullptr || zev::markActiveCells(page.job, &page.activity) != ZEV_IF_OK) {
        state.SkipWithError("the page could not be prepared");
        return;
    }
    for (auto _ : state) {
        // Gives each pass the same row above the page, whatever the last pass left in it. The two
        // short memsets count towards the time.
        page.clearCarriedRows();
        if (page.label() != ZEV_IF_OK) {
            state.SkipWithError("the labelling failed");
            break;
        }
        benchmark::ClobberMemory();
    }
}

// Activity map, samples and labels, as the stage runs them.
void BM_CellPart(benchmark::State& state) {
    const SmoothedPage page;
    if (page.job == nullptr) {
        state.SkipWithError("the page could not be prepared");
        return;
    }
    for (auto _ : state) {
        page.clearCarriedRows();
        if (zev::markActiveCells(page.job, &page.activity, zev::VectorUnits::kWidest, &page.samples) !=
            ZEV_IF_OK) {
            state.SkipWithError("the activity map failed");
            break;
        }
        if (page.label() != ZEV_IF_OK) {
            state.SkipWithError("the labelling failed");
            break;
        }
        benchmark::ClobberMemory();
    }
}

// UseRealTime reports and paces the runs by elapsed time instead of the main thread's CPU time.
BENCHMARK(BM_EdgeImage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ActivityMap)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LabelCells)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CellPart)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
