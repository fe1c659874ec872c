// The page preparation on a generated A4 page at 300 dpi (yellowed paper,
// text, a picture, a flat box, a dark border), beside a copy of the page's
// bytes timed in the same run: the preparation's cost in page copies.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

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

const std::vector<uint8_t>& page() {
    static const std::vector<uint8_t> made = makePage();
    return made;
}

void BM_PageCopy(benchmark::State& state) {
    const std::vector<uint8_t>& in = page();
    std::vector<uint8_t> out(in.size(), 0);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_PageCopy)->Unit(benchmark::kMillisecond);

void BM_PreparePage(benchmark::State& state) {
    const std::vector<uint8_t>& in = page();
    std::vector<uint8_t> out(in.size(), 0);
    for (auto _ : state) {
        const bool ok =
            zevseg::mrc::preparePage(in.data(), kWidth, kHeight, kStride, kDpi, out.data(), kStride, nullptr);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_PreparePage)->Unit(benchmark::kMillisecond);

} // namespace
