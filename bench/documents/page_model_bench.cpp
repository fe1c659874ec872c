// The work after the segmentation on an A4 page at 300 dpi: the page model
// (strokes, flat decisions, pictures, the filled background) and the coding
// of its layers (PDF streams, and a DjVu page through the DjVu tools),
// beside a copy of the page's pixels as the reference. The
// page is the generated mixed page, and each real test page when the folder
// is there; the segmentation runs once, outside the timing.
//
// The Step/ benchmarks time the parts of the document path one by one on the
// same pages, with the segmentation itself and the page preparation before
// it as the yardstick: what the page model spends beyond the steps timed
// here goes to the flat measures and the picture reductions.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/jpeg_coder.h"
#include "djvu/djvu_document.h"
#include "jbig2/jbig2_generic.h"
#include "model/background_fill.h"
#include "model/page_model.h"
#include "model/text_strokes.h"
#include "page_images.h"
#include "page_preparation.h"
#include "pdf/coded_page.h"
#include "pdf/pdf_document.h"
#include "support/sample_pages.h"

namespace {

using namespace zevseg;

// 210 by 297 mm at 300 dpi: 210 / 25.4 * 300 is about 2480, and 297 / 25.4 * 300 about 3508.
constexpr int kA4Width = 2480;
constexpr int kA4Height = 3508;
constexpr int kDpi = 300;

// What the page model's steps read, as it sees them (reach of the text
// neighbourhood and stroke growth as in the page model).
constexpr int kNearTextReach = 2;

struct Prepared {
    mrc::RgbImage page;
    mrc::RgbImage analysed; // the prepared copy the segmentation saw
    int dpi = kDpi;
    mrc::PageSegmentation segmentation;
    mrc::MrcPage layers;
    mrc::Plane pictureCover; // the continuous-tone areas
    mrc::TextStrokes strokes;
};

mrc::Plane coverOf(const std::vector<mrc::SegmentedArea>& areas, int width, int height) {
    mrc::Plane cover(width, height);
    for (const mrc::SegmentedArea& area : areas) {
        const mrc::AreaPlane plane = mrc::unpackArea(area, width, height);
        for (int y = 0; y < plane.plane.height; ++y) {
            const uint8_t* in = plane.plane.row(y);
            uint8_t* out = cover.row(plane.top + y) + plane.left;
            for (int x = 0; x < plane.plane.width; ++x) {
                out[x] |= in[x];
            }
        }
    }
    return cover;
}

mrc::StrokeRules strokeRules() {
    const mrc::ModelOptions options;
    return {options.strokeReach, options.maxTextColours, options.textColourDistance};
}

Prepared prepare(mrc::RgbImage page, int dpi) {
    Prepared p;
    p.page = std::move(page);
    p.dpi = dpi;
    p.analysed = p.page;
    if (!mrc::preparePage(p.page.pixels.data(), p.page.width, p.page.height, p.page.width * 3, dpi,
                          p.analysed.pixels.data(), p.analysed.width * 3, nullptr)) {
        p.analysed = p.page;
    }
    const mrc::ModelResult result = mrc::buildMrcPage(p.page, dpi, mrc::ModelOptions{}, &p.analysed);
    p.segmentation = result.segmentation;
    p.layers = result.page;
    p.pictureCover = coverOf(p.segmentation.continuousTone, p.page.width, p.page.height);
    p.strokes =
        mrc::extractStrokes(p.page, p.analysed, p.pictureCover, p.segmentation.twoTone, strokeRules());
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

// The DjVu encoder runs as a process of its own: timed by the clock, not by
// this thread's processor time.
void djvuPageCoding(benchmark::State& state, const Prepared* p, const mrc::DjvuOptions& options) {
    std::vector<uint8_t> bytes;
    for (auto _ : state) {
        bytes.clear();
        const std::string failure = mrc::encodeDjvuPage(p->layers, options, bytes);
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
    }
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

void preparation(benchmark::State& state, const Prepared* p) {
    std::vector<uint8_t> out(p->page.pixels.size());
    for (auto _ : state) {
        const bool ok = mrc::preparePage(p->page.pixels.data(), p->page.width, p->page.height,
                                         p->page.width * 3, p->dpi, out.data(), p->page.width * 3, nullptr);
        benchmark::DoNotOptimize(ok);
    }
}

void segmentation(benchmark::State& state, const Prepared* p) {
    for (auto _ : state) {
        const mrc::PageSegmentation s = mrc::segmentPage(p->analysed, p->dpi);
        benchmark::DoNotOptimize(s.status);
    }
}

void textNeighbourhood(benchmark::State& state, const Prepared* p) {
    for (auto _ : state) {
        const mrc::Plane near =
            mrc::textNeighbourhood(p->segmentation.twoTone, kNearTextReach, p->page.width, p->page.height);
        benchmark::DoNotOptimize(near.values.data());
    }
}

void strokeExtraction(benchmark::State& state, const Prepared* p) {
    for (auto _ : state) {
        const mrc::TextStrokes strokes = mrc::extractStrokes(p->page, p->analysed, p->pictureCover,
                                                             p->segmentation.twoTone, strokeRules());
        benchmark::DoNotOptimize(strokes.colourOf.values.data());
    }
}

// The strokes as one stencil per text colour.
void strokeMasks(benchmark::State& state, const Prepared* p) {
    for (auto _ : state) {
        for (size_t g = 0; g < p->strokes.colours.size(); ++g) {
            const mrc::Bitmap mask = mrc::bitmapWhere(p->strokes.colourOf, static_cast<uint8_t>(g + 1));
            benchmark::DoNotOptimize(mask.bits.data());
        }
    }
}

// What the background leaves out: the grown strokes and the pictures.
mrc::Plane excludedOf(const Prepared& p) {
    mrc::Plane excluded = p.strokes.colourOf;
    mrc::growPlane(excluded, mrc::ModelOptions{}.strokeGrowth);
    uint8_t* __restrict covered = excluded.values.data();
    const uint8_t* __restrict pictured = p.pictureCover.values.data();
    const size_t count = excluded.values.size();
    for (size_t i = 0; i < count; ++i) {
        covered[i] |= pictured[i];
    }
    return excluded;
}

void maskMerge(benchmark::State& state, const Prepared* p) {
    for (auto _ : state) {
        const mrc::Plane excluded = excludedOf(*p);
        benchmark::DoNotOptimize(excluded.values.data());
    }
}

void backgroundFill(benchmark::State& state, const Prepared* p) {
    const mrc::Plane excluded = excludedOf(*p);
    const int scale = mrc::ModelOptions{}.backgroundScale;
    for (auto _ : state) {
        const mrc::RgbImage background = mrc::fillAndReduce(p->page, excluded, scale);
        benchmark::DoNotOptimize(background.pixels.data());
    }
}

void backgroundJpeg(benchmark::State& state, const Prepared* p) {
    const mrc::JpegSettings settings = mrc::CodingSettings{}.background;
    for (auto _ : state) {
        const mrc::JpegStream stream = mrc::encodeJpeg(p->layers.background, settings);
        benchmark::DoNotOptimize(stream.bytes.data());
    }
}

// The quality and chroma trials of every picture, without its final coding.
void pictureQualityTrials(benchmark::State& state, const Prepared* p) {
    for (auto _ : state) {
        for (const mrc::PictureLayer& picture : p->layers.pictures) {
            const mrc::JpegSettings settings = mrc::chooseJpegSettings(picture.image, mrc::kChosenPicturePsnr,
                                                                       picture.reductionMse, &picture.clip);
            benchmark::DoNotOptimize(settings);
        }
    }
}

void maskJbig2(benchmark::State& state, const Prepared* p) {
    for (auto _ : state) {
        for (const mrc::TextLayer& text : p->layers.text) {
            benchmark::DoNotOptimize(mrc::encodeJbig2Generic(text.mask).data());
        }
        for (const mrc::FlatLayer& flat : p->layers.flats) {
            benchmark::DoNotOptimize(mrc::encodeJbig2Generic(flat.mask).data());
        }
        for (const mrc::PictureLayer& picture : p->layers.pictures) {
            if (picture.clip.width > 0 && picture.clip.height > 0) {
                benchmark::DoNotOptimize(mrc::encodeJbig2Generic(picture.clip).data());
            }
        }
    }
}

void registerSteps(const std::string& name, const Prepared* p) {
    const std::pair<const char*, void (*)(benchmark::State&, const Prepared*)> steps[] = {
        {"Preparation", preparation},
        {"Segmentation", segmentation},
        {"TextNeighbourhood", textNeighbourhood},
        {"StrokeExtraction", strokeExtraction},
        {"StrokeMasks", strokeMasks},
        {"MaskMerge", maskMerge},
        {"BackgroundFill", backgroundFill},
        {"BackgroundJpeg", backgroundJpeg},
        {"PictureQualityTrials", pictureQualityTrials},
        {"MaskJbig2", maskJbig2},
    };
    for (const auto& [step, run] : steps) {
        benchmark::RegisterBenchmark(("Step/" + std::string(step) + "/" + name).c_str(), run, p)
            ->Unit(benchmark::kMillisecond);
    }
}

void registerPage(const std::string& name, const Prepared* p) {
    registerSteps(name, p);
    benchmark::RegisterBenchmark(("PageCopy/" + name).c_str(), pageCopy, p)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("PageModel/" + name).c_str(), pageModel, p)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("LayerCoding/" + name).c_str(), layerCoding, p, mrc::defaultMaskCodec())
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("LayerCodingG4/" + name).c_str(), layerCoding, p, mrc::MaskCodec::G4)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("DocumentWriting/" + name).c_str(), documentWriting, p)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("DjvuPageCoding/" + name).c_str(), djvuPageCoding, p, mrc::DjvuOptions{})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    // The background at the page model's scale and the encoder's default
    // quality, whatever the pictures need: the cost of the finer background.
    mrc::DjvuOptions modelScale;
    modelScale.backgroundScale = p->layers.backgroundScale;
    modelScale.backgroundSlices = {72, 83, 93, 103};
    benchmark::RegisterBenchmark(("DjvuPageCodingModelScale/" + name).c_str(), djvuPageCoding, p, modelScale)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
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
