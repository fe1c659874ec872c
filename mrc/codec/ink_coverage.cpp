#include "ink_coverage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include <zlib.h>

#include "model/psnr.h"

namespace zevseg::mrc {

namespace {

using Colour = std::array<float, 3>;

// One page pixel the clip lets through: where it lies in the box, its
// colour, and the paper the background shows under it.
struct InkSample {
    int x = 0;
    int y = 0;
    Colour page{};
    Colour paper{};
};

// Where a page row or column falls between two background samples, as
// bilinear interpolation between pixel centres takes it (clamped at the
// background's edges).
struct Between {
    int first = 0;
    int second = 0;
    float weight = 0; // of the second
};

std::vector<Between> betweenOf(int offset, int count, int scale, int samples) {
    std::vector<Between> out(static_cast<size_t>(count));
    const float cell = static_cast<float>(scale);
    for (int i = 0; i < count; ++i) {
        const float at = std::clamp((static_cast<float>(offset + i) + 0.5f) / cell - 0.5f, 0.0f,
                                    static_cast<float>(samples - 1));
        Between& b = out[static_cast<size_t>(i)];
        b.first = static_cast<int>(at);
        b.second = std::min(b.first + 1, samples - 1);
        b.weight = at - static_cast<float>(b.first);
    }
    return out;
}

bool bitAt(const Bitmap& bitmap, int x, int y) {
    return (bitmap.bits[static_cast<size_t>(y) * bitmap.rowBytes() + static_cast<size_t>(x >> 3)] >>
            (7 - (x & 7))) &
           1;
}

std::vector<InkSample> samplesOf(const RgbImage& box, int left, int top, const Bitmap& clip,
                                 const RgbImage& background, int scale) {
    const std::vector<Between> columns = betweenOf(left, box.width, scale, background.width);
    const std::vector<Between> rows = betweenOf(top, box.height, scale, background.height);
    const bool clipped = clip.width > 0 && clip.height > 0 &&
                         clip.bits.size() >= static_cast<size_t>(clip.rowBytes()) * clip.height;
    auto paperAt = [&](int px, int py, size_t c) {
        return static_cast<float>(
            background.pixels[(static_cast<size_t>(py) * background.width + px) * 3 + c]);
    };
    std::vector<InkSample> samples;
    for (int y = 0; y < box.height; ++y) {
        const int clipRow =
            clipped ? static_cast<int>(static_cast<int64_t>(y) * clip.height / box.height) : 0;
        const Between& row = rows[static_cast<size_t>(y)];
        const uint8_t* pixel = box.pixels.data() + static_cast<size_t>(y) * box.width * 3;
        for (int x = 0; x < box.width; ++x) {
            if (clipped &&
                !bitAt(clip, static_cast<int>(static_cast<int64_t>(x) * clip.width / box.width), clipRow)) {
                continue;
            }
            const Between& column = columns[static_cast<size_t>(x)];
            InkSample sample;
            sample.x = x;
            sample.y = y;
            for (size_t c = 0; c < 3; ++c) {
                const float upper =
                    paperAt(column.first, row.first, c) +
                    (paperAt(column.second, row.first, c) - paperAt(column.first, row.first, c)) *
                        column.weight;
                const float lower =
                    paperAt(column.first, row.second, c) +
                    (paperAt(column.second, row.second, c) - paperAt(column.first, row.second, c)) *
                        column.weight;
                sample.paper[c] = upper + (lower - upper) * row.weight;
                sample.page[c] = pixel[3 * x + c];
            }
            samples.push_back(sample);
        }
    }
    return samples;
}

float luminanceOf(const Colour& colour) {
    return (77.0f * colour[0] + 150.0f * colour[1] + 29.0f * colour[2]) / 256.0f;
}

// The ink the fit starts from: the mean colour of the darkest twentieth of
// the samples.
constexpr size_t kDarkestShareDivisor = 20;

Colour darkestMean(const std::vector<InkSample>& samples) {
    std::vector<float> levels(samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        levels[i] = luminanceOf(samples[i].page);
    }
    const size_t darkest = std::max<size_t>(1, samples.size() / kDarkestShareDivisor);
    std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(darkest - 1), levels.end());
    const float bound = levels[darkest - 1];
    std::array<double, 3> sums{};
    double count = 0;
    for (const InkSample& sample : samples) {
        if (luminanceOf(sample.page) <= bound) {
            for (size_t c = 0; c < 3; ++c) {
                sums[c] += sample.page[c];
            }
            ++count;
        }
    }
    Colour ink{};
    for (size_t c = 0; c < 3; ++c) {
        ink[c] = std::round(static_cast<float>(sums[c] / count));
    }
    return ink;
}

// The samples of a coverage: for each share of ink, in steps of
// 1 / kShareSteps, the closest of the levels, and the share each sample
// stands for.
constexpr int kShareSteps = 1024;

struct Levels {
    int bits = 8;
    std::vector<uint8_t> sampleOfStep; // kShareSteps + 1 entries
    std::vector<float> shareOf;        // per sample value
};

Levels levelsOf(int levels) {
    Levels out;
    out.bits = coverageBits(levels);
    const int top = (1 << out.bits) - 1;
    std::vector<int> values(static_cast<size_t>(levels));
    for (int k = 0; k < levels; ++k) {
        values[static_cast<size_t>(k)] = (k * top * 2 + (levels - 1)) / (2 * (levels - 1));
    }
    out.shareOf.resize(static_cast<size_t>(top) + 1);
    for (int v = 0; v <= top; ++v) {
        out.shareOf[static_cast<size_t>(v)] = static_cast<float>(v) / static_cast<float>(top);
    }
    out.sampleOfStep.resize(kShareSteps + 1);
    size_t next = 0;
    for (int step = 0; step <= kShareSteps; ++step) {
        // The level closest to the share (the lower one on a tie).
        const int scaled = step * top; // the share in top / kShareSteps units
        while (next + 1 < values.size() && std::abs(values[next + 1] * kShareSteps - scaled) <
                                               std::abs(values[next] * kShareSteps - scaled)) {
            ++next;
        }
        out.sampleOfStep[static_cast<size_t>(step)] = static_cast<uint8_t>(values[next]);
    }
    return out;
}

// The sample of the levels that brings the paper closest to the page pixel.
uint8_t coverageOf(const InkSample& sample, const Colour& ink, const Levels& levels) {
    float along = 0;
    float length = 0;
    for (size_t c = 0; c < 3; ++c) {
        const float toInk = sample.paper[c] - ink[c];
        along += (sample.paper[c] - sample.page[c]) * toInk;
        length += toInk * toInk;
    }
    if (length <= 0) {
        return 0;
    }
    const long step = std::lround(std::clamp(along / length, 0.0f, 1.0f) * static_cast<float>(kShareSteps));
    return levels.sampleOfStep[static_cast<size_t>(step)];
}

double squaredError(const InkSample& sample, const Colour& ink, float share) {
    double error = 0;
    for (size_t c = 0; c < 3; ++c) {
        const double drawn = std::round(sample.paper[c] + (ink[c] - sample.paper[c]) * share);
        const double d = drawn - sample.page[c];
        error += d * d;
    }
    return error;
}

// The ink closest to the page pixels for the coverages (least squares per
// channel, whole levels); `fallback` where no sample takes ink.
Colour fittedInk(const std::vector<InkSample>& samples, const std::vector<uint8_t>& coverage,
                 const Levels& levels, const Colour& fallback) {
    std::array<double, 3> numerator{};
    double denominator = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double share = levels.shareOf[coverage[i]];
        for (size_t c = 0; c < 3; ++c) {
            numerator[c] += share * (samples[i].page[c] - samples[i].paper[c] * (1 - share));
        }
        denominator += share * share;
    }
    if (denominator <= 0) {
        return fallback;
    }
    Colour ink{};
    for (size_t c = 0; c < 3; ++c) {
        ink[c] = static_cast<float>(std::round(std::clamp(numerator[c] / denominator, 0.0, 255.0)));
    }
    return ink;
}

// Rounds of the fit: the coverages for the ink, then the ink for the
// coverages; the round with the least error is kept.
constexpr int kFitRounds = 4;

} // namespace

int coverageBits(int levels) {
    int bits = 1;
    while ((1 << bits) < levels && bits < 8) {
        bits *= 2;
    }
    return bits;
}

InkCoverage fitInkCoverage(const RgbImage& box, int left, int top, const Bitmap& clip,
                           const RgbImage& background, int scale, int levels) {
    InkCoverage out;
    const bool usable = box.width > 0 && box.height > 0 &&
                        box.pixels.size() >= static_cast<size_t>(box.width) * box.height * 3 &&
                        background.width > 0 && background.height > 0 && scale > 0 && levels >= 2 &&
                        levels <= 256;
    if (!usable) {
        return out;
    }
    const std::vector<InkSample> samples = samplesOf(box, left, top, clip, background, scale);
    if (samples.empty()) {
        return out;
    }
    const Levels shares = levelsOf(levels);
    Colour ink = darkestMean(samples);
    std::vector<uint8_t> coverage(samples.size());
    std::vector<uint8_t> bestCoverage;
    Colour bestInk = ink;
    double bestError = -1;
    for (int round = 0; round < kFitRounds; ++round) {
        double error = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            coverage[i] = coverageOf(samples[i], ink, shares);
            error += squaredError(samples[i], ink, shares.shareOf[coverage[i]]);
        }
        if (bestError < 0 || error < bestError) {
            bestError = error;
            bestInk = ink;
            bestCoverage = coverage;
        }
        ink = fittedInk(samples, coverage, shares, ink);
    }
    out.ink = {static_cast<uint8_t>(bestInk[0]), static_cast<uint8_t>(bestInk[1]),
               static_cast<uint8_t>(bestInk[2])};
    out.width = box.width;
    out.height = box.height;
    out.bits = shares.bits;
    out.samples.assign(static_cast<size_t>(box.width) * box.height, 0);
    for (size_t i = 0; i < samples.size(); ++i) {
        out.samples[static_cast<size_t>(samples[i].y) * box.width + samples[i].x] = bestCoverage[i];
    }
    out.psnr = psnrOf(bestError, 3.0 * static_cast<double>(samples.size()));
    return out;
}

std::vector<uint8_t> codeCoverage(const InkCoverage& coverage) {
    const int bits = coverage.bits;
    if (coverage.width <= 0 || coverage.height <= 0 || (bits != 1 && bits != 2 && bits != 4 && bits != 8) ||
        coverage.samples.size() != static_cast<size_t>(coverage.width) * coverage.height) {
        return {};
    }
    const size_t rowBytes = (static_cast<size_t>(coverage.width) * bits + 7) / 8;
    std::vector<uint8_t> rows(rowBytes * coverage.height, 0);
    const int perByte = 8 / bits;
    for (int y = 0; y < coverage.height; ++y) {
        const uint8_t* from = coverage.samples.data() + static_cast<size_t>(y) * coverage.width;
        uint8_t* to = rows.data() + static_cast<size_t>(y) * rowBytes;
        for (int x = 0; x < coverage.width; ++x) {
            to[x / perByte] |= static_cast<uint8_t>(from[x] << (8 - bits * (x % perByte + 1)));
        }
    }
    uLongf size = compressBound(static_cast<uLong>(rows.size()));
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, rows.data(), static_cast<uLong>(rows.size()), Z_BEST_COMPRESSION) !=
        Z_OK) {
        return {};
    }
    out.resize(size);
    return out;
}

} // namespace zevseg::mrc
