// The whole job as a host pays for it (open, every line, the result, close),
// set against references timed in the same run: a memcpy of a buffer the size
// of the job's band buffer, and, where Leptonica is linked, its adaptive Otsu
// binarisation and binary region finding on the same page. Also: growth of
// the time per megapixel with the page's area, the largest pages the memory
// budget admits, and pages per second with one job per thread.
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench_pages.h"
#include "core/page_geometry.h"
#include "mixed_page.h"
#include "peak_host.h"
#include "zev_if.h"

#ifdef ZEVSEG_BENCH_LEPTONICA
#include <leptonica/allheaders.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
using zevbench::MixedPage;

constexpr double kBytesPerMiB = 1024.0 * 1024.0;
constexpr double kPixelsPerMegapixel = 1e6;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

uint64_t bandBufferBytes(const MixedPage& page) {
    const zev::PageGeometry g = zev::derivePageGeometry(page.width, page.height, page.resolution);
    return static_cast<uint64_t>(g.bufWidth) * static_cast<uint64_t>(g.bufRows) * 3;
}

// Open, every line, the result, close. Returns the first status other than 1.
int32_t runJob(const MixedPage& page, ZEV_IF_MemHooks* hooks) {
    void* job = nullptr;
    int32_t status = zevbench::openMixedPageJob(page, hooks, &job);
    if (status != ZEV_IF_OK) {
        return status;
    }
    status = zevbench::feedMixedPage(page, &job);
    ZEV_IF_Result result{};
    if (status == ZEV_IF_OK) {
        status = ZEV_IF_OutData(&result, &job);
    }
    benchmark::DoNotOptimize(result.count12);
    ZEV_IF_Close(status == ZEV_IF_OK ? &result : nullptr, &job);
    return status;
}

#ifdef ZEVSEG_BENCH_LEPTONICA
struct PixDeleter {
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using PixPtr = std::unique_ptr<PIX, PixDeleter>;

PixPtr pixFromPage(const MixedPage& page) {
    PixPtr pix(pixCreate(page.width, page.height, 32));
    l_uint32* data = pixGetData(pix.get());
    const int32_t wpl = pixGetWpl(pix.get());
    for (int32_t y = 0; y < page.height; ++y) {
        const uint8_t* in = page.line(y);
        for (int32_t x = 0; x < page.width; ++x, in += 3) {
            composeRGBPixel(in[0], in[1], in[2], data + static_cast<size_t>(y) * wpl + x);
        }
    }
    pixSetResolution(pix.get(), page.resolution, page.resolution);
    return pix;
}

// Leptonica's tile size for the adaptive threshold: about an inch of a
// 300-dpi scan.
constexpr int32_t kOtsuTile = 300;
constexpr float kOtsuScoreFraction = 0.1f;

// Grey, a threshold per tile, and the halftone, text-line and text-block
// masks of the binary page: the nearest binary counterpart of the job.
bool runLeptonicaReference(PIX* colour) {
    PixPtr grey(pixConvertRGBToLuminance(colour));
    PIX* binary = nullptr;
    if (!grey || pixOtsuAdaptiveThreshold(grey.get(), kOtsuTile, kOtsuTile, 0, 0, kOtsuScoreFraction, nullptr,
                                          &binary) != 0) {
        return false;
    }
    PixPtr binaryOwner(binary);
    PIX* halftone = nullptr;
    PIX* lines = nullptr;
    PIX* blocks = nullptr;
    const bool ok = pixGetRegionsBinary(binary, &halftone, &lines, &blocks, nullptr) == 0;
    pixDestroy(&halftone);
    pixDestroy(&lines);
    pixDestroy(&blocks);
    return ok;
}
#endif

// Each iteration times the job, a memcpy of the band buffer's size and the
// Leptonica reference one after the other, so that a change of the machine's
// load reaches all of them alike; the ratios are of the summed times. The
// memcpy runs twice: between two buffers already in use (memcpy), and into
// memory freshly mapped from the system and unmapped again (memcpy_fresh),
// which also pays the page faults of memory touched for the first time. (A
// block from malloc would not do: once the job has freed a block of that
// size, the C library keeps serving such blocks from memory it holds.)
void BM_JobVersusReferences(benchmark::State& state, const MixedPage* page) {
    ZEV_IF_MemHooks hooks = zevbench::mallocHooks();
    const size_t bandBytes = bandBufferBytes(*page);
    std::vector<uint8_t> source(bandBytes, 1);
    std::vector<uint8_t> target(bandBytes, 2);
#ifdef ZEVSEG_BENCH_LEPTONICA
    const PixPtr colour = pixFromPage(*page);
    double leptonicaMs = 0;
#endif
    double jobMs = 0;
    double memcpyMs = 0;
    double freshMemcpyMs = 0;
    for (auto _ : state) {
        Clock::time_point start = Clock::now();
        std::memcpy(target.data(), source.data(), bandBytes);
        benchmark::ClobberMemory();
        memcpyMs += millisecondsSince(start);

        start = Clock::now();
        void* fresh = mmap(nullptr, bandBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (fresh == MAP_FAILED) {
            state.SkipWithError("no memory for the memcpy");
            break;
        }
        std::memcpy(fresh, source.data(), bandBytes);
        benchmark::DoNotOptimize(fresh);
        benchmark::ClobberMemory();
        munmap(fresh, bandBytes);
        freshMemcpyMs += millisecondsSince(start);

        start = Clock::now();
        if (runJob(*page, &hooks) != ZEV_IF_OK) {
            state.SkipWithError("the page failed");
            break;
        }
        const double ms = millisecondsSince(start);
        jobMs += ms;
        state.SetIterationTime(ms / 1000.0);

#ifdef ZEVSEG_BENCH_LEPTONICA
        start = Clock::now();
        if (!runLeptonicaReference(colour.get())) {
            state.SkipWithError("the Leptonica reference failed");
            break;
        }
        leptonicaMs += millisecondsSince(start);
#endif
    }
    state.counters["memcpy_ms"] = benchmark::Counter(memcpyMs, benchmark::Counter::kAvgIterations);
    state.counters["x_memcpy"] = memcpyMs > 0 ? jobMs / memcpyMs : 0;
    state.counters["memcpy_fresh_ms"] = benchmark::Counter(freshMemcpyMs, benchmark::Counter::kAvgIterations);
    state.counters["x_memcpy_fresh"] = freshMemcpyMs > 0 ? jobMs / freshMemcpyMs : 0;
#ifdef ZEVSEG_BENCH_LEPTONICA
    state.counters["leptonica_ms"] = benchmark::Counter(leptonicaMs, benchmark::Counter::kAvgIterations);
    state.counters["x_leptonica"] = leptonicaMs > 0 ? jobMs / leptonicaMs : 0;
#endif
    state.counters["band_MiB"] = double(bandBytes) / kBytesPerMiB;
}

// The whole job, in milliseconds per megapixel of page, with the bytes the
// job held at most against its band buffer.
void BM_JobPerMegapixel(benchmark::State& state, const MixedPage* page) {
    zevbench::PeakHost host;
    const double megapixels = double(page->width) * page->height / kPixelsPerMegapixel;
    double msPerMegapixel = 0;
    // One job before the timed ones, so that each timed job finds the blocks
    // the host keeps, as every page of a batch but the first does.
    if (runJob(*page, host.hooks()) != ZEV_IF_OK) {
        state.SkipWithError("the page failed");
        return;
    }
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        if (runJob(*page, host.hooks()) != ZEV_IF_OK) {
            state.SkipWithError("the page failed");
            break;
        }
        msPerMegapixel += millisecondsSince(start) / megapixels;
    }
    state.counters["ms_per_MP"] = benchmark::Counter(msPerMegapixel, benchmark::Counter::kAvgIterations);
    state.counters["megapixels"] = megapixels;
    state.counters["peak_MiB"] = double(host.peakBytes()) / kBytesPerMiB;
    state.counters["peak_x_band"] = double(host.peakBytes()) / double(bandBufferBytes(*page));
}

// A4 and A3 in millimetres, portrait.
struct PaperSize {
    const char* name;
    double widthMm;
    double heightMm;
};
constexpr PaperSize kPaperSizes[] = {{"A4", 210, 297}, {"A3", 297, 420}};
constexpr int32_t kBudgetResolutions[] = {300, 400, 600};
constexpr double kMillimetresPerInch = 25.4;

// The synthetic page's content drawn at another size: its A4 layout
// stretched to the paper at the resolution (each pixel taken from the
// nearest one of the 300-dpi page).
MixedPage mixedPageOnPaper(const MixedPage& a4, const PaperSize& paper, int32_t resolution) {
    MixedPage page;
    page.width = static_cast<int32_t>(paper.widthMm / kMillimetresPerInch * resolution);
    page.height = static_cast<int32_t>(paper.heightMm / kMillimetresPerInch * resolution);
    page.resolution = resolution;
    page.pixels.resize(static_cast<size_t>(page.width) * page.height * 3);
    for (int32_t y = 0; y < page.height; ++y) {
        const uint8_t* in = a4.line(static_cast<int32_t>(int64_t{y} * a4.height / page.height));
        uint8_t* out = page.pixels.data() + static_cast<size_t>(y) * page.width * 3;
        for (int32_t x = 0; x < page.width; ++x) {
            std::memcpy(out + 3 * x, in + 3 * (int64_t{x} * a4.width / page.width), 3);
        }
    }
    return page;
}

// One job on the page: whether the budget admits it, and the bytes held at
// most against the band buffer. The page is made here, outside the timing.
void BM_BudgetFit(benchmark::State& state, const MixedPage* a4, PaperSize paper, int32_t resolution) {
    const MixedPage page = mixedPageOnPaper(*a4, paper, resolution);
    zevbench::PeakHost host;
    int32_t status = 0;
    for (auto _ : state) {
        status = runJob(page, host.hooks());
    }
    state.counters["fits"] = status == ZEV_IF_OK ? 1 : 0;
    state.counters["status"] = status;
    state.counters["peak_MiB"] = double(host.peakBytes()) / kBytesPerMiB;
    state.counters["band_MiB"] = double(bandBufferBytes(page)) / kBytesPerMiB;
}

// How the hosts of a threaded batch obtain their blocks: from the C
// library each time, which maps a job's large blocks afresh (page faults of
// every thread on the one process's address space), or from a host of each
// thread's own that keeps them for its next page, as the tool's and the
// Python binding's hooks do.
enum class ThreadHost { Malloc, Keeping };

// One job per thread, each on hooks of its own: pages per second over all
// threads (items_per_second).
void BM_JobsOnThreads(benchmark::State& state, const MixedPage* page, ThreadHost kind) {
    zevbench::PeakHost keeping;
    ZEV_IF_MemHooks plain = zevbench::mallocHooks();
    ZEV_IF_MemHooks* hooks = kind == ThreadHost::Keeping ? keeping.hooks() : &plain;
    // A keeping host's first page finds nothing kept; a batch pays that once.
    if (kind == ThreadHost::Keeping && runJob(*page, hooks) != ZEV_IF_OK) {
        state.SkipWithError("the page failed");
        return;
    }
    for (auto _ : state) {
        if (runJob(*page, hooks) != ZEV_IF_OK) {
            state.SkipWithError("the page failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

constexpr const char* kSpeedPages[] = {"engraving-300.png", "magazine-halftone-300.png"};
constexpr const char* kGrowthPage = "engraving-300.png";
constexpr int kMaxThreads = 8;

const bool kRegistered = [] {
    const MixedPage* mixed = zevbench::keepPage(zevbench::makeMixedPage());
    std::vector<std::pair<std::string, const MixedPage*>> speedPages = {{"mixed_a4_300dpi", mixed}};
    for (const char* file : kSpeedPages) {
        if (const MixedPage* page = zevbench::loadRealPage(file)) {
            speedPages.emplace_back(zevbench::pageName(file), page);
        }
    }
    for (const auto& [name, page] : speedPages) {
        benchmark::RegisterBenchmark(("BM_JobVersusReferences/" + name).c_str(), BM_JobVersusReferences, page)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime();
    }

    std::vector<std::pair<std::string, const MixedPage*>> growthPages = {{"mixed_a4_300dpi", mixed}};
    if (const MixedPage* page = zevbench::loadRealPage(kGrowthPage)) {
        growthPages.emplace_back(zevbench::pageName(kGrowthPage), page);
    }
    for (const auto& [name, page] : growthPages) {
        for (const auto& [variant, grown] : zevbench::grownPages(page)) {
            benchmark::RegisterBenchmark(("BM_JobPerMegapixel/" + name + "/" + variant).c_str(),
                                         BM_JobPerMegapixel, grown)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }

    for (const PaperSize& paper : kPaperSizes) {
        for (const int32_t resolution : kBudgetResolutions) {
            benchmark::RegisterBenchmark(
                ("BM_BudgetFit/" + std::string(paper.name) + "/" + std::to_string(resolution) + "dpi")
                    .c_str(),
                BM_BudgetFit, mixed, paper, resolution)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        }
    }

    for (const auto& [hostName, kind] :
         {std::pair{"malloc", ThreadHost::Malloc}, std::pair{"keeping_host", ThreadHost::Keeping}}) {
        benchmark::RegisterBenchmark(("BM_JobsOnThreads/mixed_a4_300dpi/" + std::string(hostName)).c_str(),
                                     BM_JobsOnThreads, mixed, kind)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->ThreadRange(1, kMaxThreads);
    }
    return true;
}();

} // namespace
