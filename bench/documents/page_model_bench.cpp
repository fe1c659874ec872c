// The work after the segmentation on an A4 page at 300 dpi: the page model
// (strokes, flat decisions, pictures, the filled background) and the coding
// of its layers (PDF streams, and a DjVu page through the DjVu tools),
// beside a copy of the page's pixels as the reference. The
// page is the generated mixed page, and each real test page when the folder
// is there; the segmentation runs once, outside the timing.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "djvu/djvu_document.h"
#include "model/page_model.h"
#include "page_images.h"
#include "pdf/coded_page.h"
#include "pdf/pdf_document.h"
#include "support/sample_pages.h"

namespace {

using namespace zevseg;

// 210 by 297 mm at 300 dpi: 210 / 25.4 * 300 is about 2480, and 297 / 25.4 * 300 about 3508.
constexpr int kA4Width = 2480;
constexpr int kA4Height = 3508;
constexpr int kDpi = 300;

// Everything the timed functions read about one page. It is filled before any benchmark runs and
// reached through const pointers, so all benchmarks of a page work on the same input.
struct Prepared {
    mrc::RgbImage page;
    int dpi = kDpi;
    mrc::PageSegmentation segmentation;
    mrc::MrcPage layers;
};

// Runs the full page model once, segmentation included, and keeps both results: the segmentation
// feeds pageModel, the finished layers feed the coding benchmarks. The image is moved into the
// result first, as the model then reads it from there.
Prepared prepare(mrc::RgbImage page, int dpi) {
    Prepared p;
    p.page = std::move(page);
    p.dpi = dpi;
    const mrc::ModelResult result = mrc::buildMrcPage(p.page, dpi, mrc::ModelOptions{});
    p.segmentation = result.segmentation;
    p.layers = result.page;
    return p;
}

mrc::RgbImage mixedA4() {
    const zevtest::TestPage page = zevtest::makeMixedPage(kA4Width, kA4Height, kDpi, 1);
    mrc::RgbImage image;
    image.width = page.width;
    image.height = page.height;
    image.pixels = page.pixels;
    return image;
}

void pageCopy(benchmark::State& state, const Prepared* p) {
    // Allocated and zeroed before the loop, so the timing has neither the allocation nor the first
    // touch of the memory.
    std::vector<uint8_t> copy(p->page.pixels.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), p->page.pixels.data(), copy.size());
        // Together with the clobber this makes the copied bytes count as used; without them the
        // compiler could drop the memcpy.
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
}

void pageModel(benchmark::State& state, const Prepared* p) {
    for (auto _ : state) {
        // Starts from the stored segmentation, which keeps that step out of the time. Freeing the
        // layers at the end of each pass is timed.
        mrc::MrcPage layers = mrc::buildLayers(p->page, p->dpi, p->segmentation, mrc::ModelOptions{});
        benchmark::DoNotOptimize(layers.background.pixels.data());
    }
}

// Shared by both layer coding benchmarks; only the mask codec differs, the other settings keep
// their defaults.
void layerCoding(benchmark::State& state, const Prepared* p, mrc::MaskCodec codec) {
    mrc::CodingSettings settings;
    settings.maskCodec = codec;
    uint64_t bytes = 0;
    for (auto _ : state) {
        auto coded = mrc::codePage(p->layers, settings);
        benchmark::DoNotOptimize(coded);
        // A page that could not be coded has no layer sizes, so the counter then keeps its earlier
        // value, 0 at the start.
        if (coded) {
            const mrc::LayerBytes layers = mrc::layerBytes(*coded);
            bytes =
                layers.background + layers.pictures + layers.flats + layers.textMasks + layers.textColours;
        }
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

// The coded page put into a one-page PDF and written to memory: what the
// document writer adds to the coding of the layers.
void documentWriting(benchmark::State& state, const Prepared* p) {
    // Coded once outside the loop, so that only building and finishing the document is timed.
    const auto coded = mrc::codePage(p->layers, mrc::CodingSettings{});
    for (auto _ : state) {
        mrc::PdfDocument document;
        document.addPage(*coded);
        std::vector<uint8_t> bytes;
        document.finishMemory(bytes);
        benchmark::DoNotOptimize(bytes.data());
    }
}

void djvuPageCoding(benchmark::State& state, const Prepared* p) {
    std::vector<uint8_t> bytes;
    for (auto _ : state) {
        // Clearing keeps the vector's capacity from one pass to the next.
        bytes.clear();
        const std::string failure = mrc::encodeDjvuPage(p->layers, mrc::DjvuOptions{}, bytes);
        if (!failure.empty()) {
            // SkipWithError only marks the run as failed and does not leave the loop, hence the
            // break.
            state.SkipWithError(failure.c_str());
            break;
        }
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

// Registers the six benchmarks of one page. Only the pointer is stored, so the page must stay at
// its address until the benchmarks have run.
void registerPage(const std::string& name, const Prepared* p) {
    benchmark::RegisterBenchmark(("PageCopy/" + name).c_str(), pageCopy, p)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("PageModel/" + name).c_str(), pageModel, p)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("LayerCoding/" + name).c_str(), layerCoding, p, mrc::defaultMaskCodec())
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("LayerCodingG4/" + name).c_str(), layerCoding, p, mrc::MaskCodec::G4)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("DocumentWriting/" + name).c_str(), documentWriting, p)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("DjvuPageCoding/" + name).c_str(), djvuPageCoding, p)
        ->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Each page has its own heap block because the registered benchmarks hold raw pointers: the
    // vector may move its elements as it grows, but the pages themselves stay put.
    std::vector<std::unique_ptr<Prepared>> pages;
    pages.push_back(std::make_unique<Prepared>(prepare(mixedA4(), kDpi)));
    registerPage("mixed-a4-300", pages.back().get());
    const std::filesystem::path folder(ZEVSEG_TEST_PAGES);
    std::error_code ec;
    // With the error code a missing folder gives false instead of an exception, and the run goes
    // on with the generated page alone.
    if (std::filesystem::is_directory(folder, ec)) {
        std::vector<std::filesystem::path> files;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            if (entry.path().extension() == ".png") {
                files.push_back(entry.path());
            }
        }
        // Directory order is unspecified; sorting gives the benchmarks the same order on each run.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            evaluate::PageFile page;
            // A file that cannot be read is passed over without ending the run.
            if (evaluate::readPage(file.string(), page)) {
                pages.push_back(std::make_unique<Prepared>(
                    prepare(std::move(page.image), page.dpi > 0 ? page.dpi : kDpi)));
                registerPage(file.stem().string(), pages.back().get());
            }
        }
    }
    // Runs while `pages` is still in scope, after all preparation is done.
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
