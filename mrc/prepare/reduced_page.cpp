#include "reduced_page.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace zevseg::mrc {

namespace {

// The sampled copy's resolution: fine enough for 1/10-inch tiles of about
// a hundred samples and for borders a few pixels wide.
constexpr int kReducedDpi = 100;
// Pages between one and two such resolutions are still sampled: a copy at
// full resolution would cost more than the whole A4 page at 300 dpi.
constexpr int kMaxReducedDpi = 140;
// Pixels darker than this share of the page are text, pictures or borders,
// never the paper.
constexpr int kLightShare = 50; // percent
// Half width of the histogram window the paper's peak is found with, and of
// the band of brightness whose pixels give the paper's colour.
constexpr int kPeakWindow = 3;
constexpr int kPaperBand = 12;

} // namespace

ReducedPage sampleReducedPage(const PageView& page, int dpi) {
    ReducedPage reduced;
    reduced.factor = std::max({1, dpi / kReducedDpi, (dpi + kMaxReducedDpi - 1) / kMaxReducedDpi});
    reduced.dpi = dpi / reduced.factor;
    const int f = reduced.factor;
    reduced.width = (page.width + f - 1) / f;
    reduced.height = (page.height + f - 1) / f;
    const size_t count = static_cast<size_t>(reduced.width) * static_cast<size_t>(reduced.height);
    reduced.red.resize(count);
    reduced.green.resize(count);
    reduced.blue.resize(count);
    reduced.luma.resize(count);
    const PixelLayout& l = page.layout;
    for (int y = 0; y < reduced.height; ++y) {
        const int sy = std::min(page.height - 1, y * f + f / 2);
        for (int x = 0; x < reduced.width; ++x) {
            const int sx = std::min(page.width - 1, x * f + f / 2);
            const uint8_t* p = page.pixel(sx, sy);
            const size_t i = reduced.index(x, y);
            reduced.red[i] = p[l.red];
            reduced.green[i] = p[l.green];
            reduced.blue[i] = p[l.blue];
            reduced.luma[i] = luma(p[l.red], p[l.green], p[l.blue]);
        }
    }
    return reduced;
}

Paper estimatePaper(const ReducedPage& page) {
    Paper paper;
    const size_t count = page.luma.size();
    if (count == 0) {
        return paper;
    }
    std::array<size_t, 256> histogram{};
    for (uint8_t v : page.luma) {
        ++histogram[v];
    }
    // The lightest level below which kLightShare of the pixels lie.
    int lightFrom = 0;
    for (size_t below = 0; lightFrom < 255; ++lightFrom) {
        below += histogram[lightFrom];
        if (below * 100 >= count * kLightShare) {
            break;
        }
    }
    int peak = lightFrom;
    size_t peakMass = 0;
    for (int level = lightFrom; level <= 255; ++level) {
        size_t mass = 0;
        for (int k = std::max(0, level - kPeakWindow); k <= std::min(255, level + kPeakWindow); ++k) {
            mass += histogram[k];
        }
        if (mass > peakMass) {
            peakMass = mass;
            peak = level;
        }
    }
    std::array<int64_t, 3> sum{};
    int64_t n = 0;
    for (size_t i = 0; i < count; ++i) {
        if (std::abs(page.luma[i] - peak) <= kPaperBand) {
            sum[0] += page.red[i];
            sum[1] += page.green[i];
            sum[2] += page.blue[i];
            ++n;
        }
    }
    for (int c = 0; c < 3; ++c) {
        paper.rgb[c] = static_cast<int>((sum[c] + n / 2) / n);
    }
    paper.luma = luma(paper.rgb[0], paper.rgb[1], paper.rgb[2]);
    return paper;
}

} // namespace zevseg::mrc
