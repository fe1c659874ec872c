// The pages benchmarks run: the synthetic A4 page, the real test scans when
// the benchmark can read PNG files (it is linked with the test support and
// the folder is there), and pages made from them.
#pragma once

#include <cstdint>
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

} // namespace zevbench
