// The page preparation on a generated A4 page at 300 dpi (yellowed paper,
// text, a picture, a flat box, a dark border) and on the real scans when
// the benchmark can read them, each beside a copy of the page's bytes timed
// in the same run: the preparation's cost in page copies.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "bench_pages.h"
#include "page_preparation.h"

namespace {

constexpr int kWidth = 2480;
constexpr int kHeight = 3508;
constexpr int kDpi = 300;
constexpr int kStride = kWidth * 3;

std::vector<uint8_t> makePage() {
    std::vector<uint8_t> page(static_cast<size_t>(kStride) * kHeight);
    uint32_t noise = 12345;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int grain = static_cast<int>(noise >> 28) - 8;
            int rgb[3] = {222, 204, 162}; // yellowed paper
            const bool border = x < 120 || y > kHeight - 100;
            const bool text = y > 300 && y < 1200 && (y / 12) % 4 == 0 && (x / 9) % 3 != 0;
            const bool picture = y >= 1400 && y < 2400 && x >= 300 && x < 1300;
            const bool flat = y >= 1400 && y < 2400 && x >= 1500 && x < 2300;
            if (border) {
                rgb[0] = rgb[1] = rgb[2] = 30;
            } else if (text) {
                rgb[0] = rgb[1] = rgb[2] = 35;
            } else if (picture) {
                rgb[0] = 40 + (x - 300) / 6;
                rgb[1] = 60 + (y - 1400) / 8;
                rgb[2] = 200 - (x - 300) / 10;
            } else if (flat) {
                rgb[0] = 40, rgb[1] = 120, rgb[2] = 200;
            }
            uint8_t* p = page.data() + static_cast<size_t>(y) * kStride + 3 * x;
            for (int c = 0; c < 3; ++c) {
                p[c] = static_cast<uint8_t>(std::clamp(rgb[c] + grain, 0, 255));
            }
        }
    }
    return page;
}

// The pages: the generated one, and the real scans when the benchmark can read them.
struct Page {
    int width = 0;
    int height = 0;
    int dpi = 0;
    std::vector<uint8_t> pixels;
};

void BM_PageCopy(benchmark::State& state, const Page* page) {
    std::vector<uint8_t> out(page->pixels.size(), 0);
    for (auto _ : state) {
        std::memcpy(out.data(), page->pixels.data(), page->pixels.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(page->pixels.size()));
}

void BM_PreparePage(benchmark::State& state, const Page* page) {
    std::vector<uint8_t> out(page->pixels.size(), 0);
    const int stride = page->width * 3;
    for (auto _ : state) {
        const bool ok = zevseg::mrc::preparePage(page->pixels.data(), page->width, page->height, stride,
                                                 page->dpi, out.data(), stride, nullptr);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(page->pixels.size()));
}

void registerPage(const std::string& name, const Page* page) {
    benchmark::RegisterBenchmark(("BM_PageCopy/" + name).c_str(), BM_PageCopy, page)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_PreparePage/" + name).c_str(), BM_PreparePage, page)
        ->Unit(benchmark::kMillisecond);
}

// Pages live for the whole run; benchmarks are registered before main runs.
const bool kRegistered = [] {
    static std::deque<Page> pages;
    pages.push_back({kWidth, kHeight, kDpi, makePage()});
    registerPage("generated_a4_300dpi", &pages.back());
    for (const std::string& file : zevbench::realPageFiles()) {
        if (const zevbench::MixedPage* real = zevbench::loadRealPage(file)) {
            pages.push_back({real->width, real->height, real->resolution, real->pixels});
            registerPage(zevbench::pageName(file), &pages.back());
        }
    }
    return true;
}();

} // namespace
