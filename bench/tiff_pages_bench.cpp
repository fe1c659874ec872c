// The tool's reading of a multi-page TIFF of tiny pages: listing every
// directory once and decoding each page from its offset should cost the same
// per page whatever the page count. The reference beside it reads page n by
// its number, which walks the directory chain from the start every time.
#include <benchmark/benchmark.h>
#include <tiffio.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>

#include "page_source.h"

namespace {

constexpr int kSide = 16;

// The files made for this run, removed when it ends.
struct ScratchFiles {
    std::map<int, std::string> byPages;
    ~ScratchFiles() {
        for (const auto& [pages, path] : byPages) {
            std::remove(path.c_str());
        }
    }
};

// A file of `pages` bilevel 16 × 16 pages, written in one pass.
const std::string& tinyPagesTiff(int pages) {
    static ScratchFiles files;
    std::string& path = files.byPages[pages];
    if (!path.empty()) {
        return path;
    }
    path = (std::filesystem::temp_directory_path() /
            ("zevseg-bench-" + std::to_string(getpid()) + "-" + std::to_string(pages) + ".tif"))
               .string();
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    uint8_t row[kSide / 8] = {0x0f, 0xf0};
    for (int p = 0; p < pages; ++p) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, kSide);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, kSide);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, kSide);
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0f);
        for (int y = 0; y < kSide; ++y) {
            TIFFWriteScanline(tif, row, static_cast<uint32_t>(y), 0);
        }
        TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return path;
}

void setCounters(benchmark::State& state, int pages) {
    state.counters["pages"] = pages;
    state.counters["us_per_page"] =
        benchmark::Counter(static_cast<double>(pages) * 1e-6,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ToolReadsEveryPage(benchmark::State& state) {
    const int pages = static_cast<int>(state.range(0));
    const std::string& path = tinyPagesTiff(pages);
    setMsgSeverity(L_SEVERITY_NONE);
    for (auto _ : state) {
        const zevseg_tool::InputFile input = zevseg_tool::probeInput(path);
        if (input.pageCount != pages) {
            state.SkipWithError("wrong page count");
            return;
        }
        for (int p = 0; p < pages; ++p) {
            zevseg_tool::DecodedPage page = zevseg_tool::readPage(input, p);
            benchmark::DoNotOptimize(page.pix);
        }
    }
    setCounters(state, pages);
}
BENCHMARK(BM_ToolReadsEveryPage)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_ReferenceReadsPageByNumber(benchmark::State& state) {
    const int pages = static_cast<int>(state.range(0));
    const std::string& path = tinyPagesTiff(pages);
    setMsgSeverity(L_SEVERITY_NONE);
    for (auto _ : state) {
        for (int p = 0; p < pages; ++p) {
            PIX* pix = pixReadTiff(path.c_str(), p);
            benchmark::DoNotOptimize(pix);
            pixDestroy(&pix);
        }
    }
    setCounters(state, pages);
}
BENCHMARK(BM_ReferenceReadsPageByNumber)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

} // namespace
