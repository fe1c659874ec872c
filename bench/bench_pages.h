// The pages benchmarks run: the synthetic A4 page, the real test scans when
// the benchmark can read PNG files (it is linked with the test support and
// the folder is there), and pages made from them.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mixed_page.h"

#if __has_include("support/png_page.h")
#include "support/png_page.h"
#define ZEVSEG_BENCH_REAL_PAGES 1
#endif

namespace zevbench {

// Real scans lacking a dpi of their own are taken at the usual scanning one.
constexpr int32_t kAssumedResolution = 300;

// Pages live for the whole run: benchmarks keep pointers to them.
inline std::deque<MixedPage>& keptPages() {
    static std::deque<MixedPage> pages;
    return pages;
}

inline const MixedPage* keepPage(MixedPage page) { return &keptPages().emplace_back(std::move(page)); }

// File names of the real test pages, sorted; empty without them.
inline std::vector<std::string> realPageFiles() {
#ifdef ZEVSEG_BENCH_REAL_PAGES
    return zevtest::listTestPages();
#else
    return {};
#endif
}

// A real test page by file name, or null when it cannot be read.
inline const MixedPage* loadRealPage(const std::string& file) {
#ifdef ZEVSEG_BENCH_REAL_PAGES
    std::optional<zevtest::LoadedPage> loaded = zevtest::loadPngPage(zevtest::testPagesFolder() + "/" + file);
    if (!loaded) {
        return nullptr;
    }
    MixedPage page;
    page.width = loaded->page.width;
    page.height = loaded->page.height;
    page.resolution = loaded->dpi != 0 ? loaded->dpi : kAssumedResolution;
    page.pixels = std::move(loaded->page.pixels);
    return keepPage(std::move(page));
#else
    (void)file;
    return nullptr;
#endif
}

// The file name without its extension, as a benchmark name.
inline std::string pageName(const std::string& file) { return file.substr(0, file.find('.')); }

// Four copies of the page, two across and two down, at its resolution.
inline MixedPage tiledTwoByTwo(const MixedPage& page) {
    MixedPage tiled;
    tiled.width = 2 * page.width;
    tiled.height = 2 * page.height;
    tiled.resolution = page.resolution;
    tiled.pixels.resize(static_cast<size_t>(tiled.width) * tiled.height * 3);
    const size_t rowBytes = static_cast<size_t>(page.width) * 3;
    for (int32_t y = 0; y < tiled.height; ++y) {
        uint8_t* out = tiled.pixels.data() + static_cast<size_t>(y) * tiled.width * 3;
        std::memcpy(out, page.line(y % page.height), rowBytes);
        std::memcpy(out + rowBytes, page.line(y % page.height), rowBytes);
    }
    return tiled;
}

// Every pixel doubled across and down; the resolution doubles with it, as a
// scan of the same page at twice the resolution would have it, or stays.
inline MixedPage scaledTwice(const MixedPage& page, bool doubleResolution) {
    MixedPage scaled;
    scaled.width = 2 * page.width;
    scaled.height = 2 * page.height;
    scaled.resolution = doubleResolution ? 2 * page.resolution : page.resolution;
    scaled.pixels.resize(static_cast<size_t>(scaled.width) * scaled.height * 3);
    for (int32_t y = 0; y < scaled.height; ++y) {
        const uint8_t* in = page.line(y / 2);
        uint8_t* out = scaled.pixels.data() + static_cast<size_t>(y) * scaled.width * 3;
        for (int32_t x = 0; x < scaled.width; ++x) {
            std::memcpy(out + 3 * x, in + 3 * (x / 2), 3);
        }
    }
    return scaled;
}

// The page and three pages of four times its area made from it, by name:
// the growth of the time per megapixel is read between them.
inline std::vector<std::pair<std::string, const MixedPage*>> grownPages(const MixedPage* page) {
    return {
        {"1x", page},
        {"tiled_4x", keepPage(tiledTwoByTwo(*page))},
        {"scaled_4x_same_dpi", keepPage(scaledTwice(*page, false))},
        {"scaled_4x_double_dpi", keepPage(scaledTwice(*page, true))},
    };
}

} // namespace zevbench
