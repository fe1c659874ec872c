/*
 * Represents a picture as a single ink laid over the background's paper in varying shares, and
 * codes those shares as a compressed image. The path runs from inkSamplesOf, which pairs each
 * visible page pixel with the interpolated paper under it, through startingInk to fitInkCoverage,
 * and ends in codeCoverage. The fit alternates between choosing shares for a fixed ink and
 * choosing the ink for fixed shares. `at`, `page` and `paper` in the samples run in parallel, and
 * `at` is what later puts each share back in its place in the box.
 */
#include "ink_coverage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include <zlib.h>

#include "model/psnr.h"
#include "sampled_tiles.h"

namespace zevseg::mrc {

namespace {

using Colour = std::array<float, 3>;

// Where a page row or column falls between two background samples, as
// bilinear interpolation between pixel centres takes it (clamped at the
// background's edges).
struct Between {
    int first = 0;
    int second = 0;
    float weight = 0; // of the second
};

// Worked out once per column and once per row, so the pixel loop only looks the positions up.
std::vector<Between> betweenOf(int offset, int count, int scale, int samples) {
    std::vector<Between> out(static_cast<size_t>(count));
    const float cell = static_cast<float>(scale);
    for (int i = 0; i < count; ++i) {
        // With scale 4, page column 5 lies at 5.5 / 4 - 0.5 = 0.875, so it takes samples 0 and 1
        // with weight 0.875 on the second. The clamp also keeps the value from going negative, so
        // the cast below rounds down.
        const float at = std::clamp((static_cast<float>(offset + i) + 0.5f) / cell - 0.5f, 0.0f,
                                    static_cast<float>(samples - 1));
        Between& b = out[static_cast<size_t>(i)];
        b.first = static_cast<int>(at);
        // At the last sample both indices are the same, which keeps reads inside the background.
        b.second = std::min(b.first + 1, samples - 1);
        b.weight = at - static_cast<float>(b.first);
    }
    return out;
}

float luminanceOf(const Colour& colour) {
    // The weights add up to 256, so a grey keeps its own level.
    return (77.0f * colour[0] + 150.0f * colour[1] + 29.0f * colour[2]) / 256.0f;
}

// The share of the samples whose mean starts the fit.
constexpr size_t kDarkestShareDivisor = 100;

// Whole levels of a value at least -0.5: what a renderer's 8-bit pixel
// keeps of it.
float rounded(float value) { return static_cast<float>(static_cast<int>(value + 0.5f)); }

// The samples of a coverage: for each share of ink, in steps of
// 1 / kShareSteps, the closest of the levels, and the share each sample
// stands for.
constexpr int kShareSteps = 1024;

struct Levels {
    int bits = 8;
    // Indexed by a share times kShareSteps; both ends, 0 and 1, have an entry.
    std::vector<uint8_t> sampleOfStep; // kShareSteps + 1 entries
    std::vector<float> shareOf;        // per sample value
};

// Needs at least 2 levels, since it divides by levels - 1; fitInkCoverage checks this before
// calling.
Levels levelsOf(int levels) {
    Levels out;
    out.bits = coverageBits(levels);
    const int top = (1 << out.bits) - 1;
    std::vector<int> values(static_cast<size_t>(levels));
    for (int k = 0; k < levels; ++k) {
        // Spreads the levels over 0 to top in whole numbers, halves rounding up. Seven levels take
        // 4 bits, so top is 15 and the values are 0, 3, 5, 8, 10, 13 and 15.
        values[static_cast<size_t>(k)] = (k * top * 2 + (levels - 1)) / (2 * (levels - 1));
    }
    out.shareOf.resize(static_cast<size_t>(top) + 1);
    for (int v = 0; v <= top; ++v) {
        out.shareOf[static_cast<size_t>(v)] = static_cast<float>(v) / static_cast<float>(top);
    }
    out.sampleOfStep.resize(kShareSteps + 1);
    // Steps and values both rise, so `next` never has to go back and one pass fills the table.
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
uint8_t coverageOf(const Colour& page, const Colour& paper, const Colour& ink, const Levels& levels) {
    // Projects the page colour onto the line from paper to ink; the share is how far along that
    // line it falls. With grey paper 250, ink 50 and a page pixel of 200, it is 30000 / 120000 =
    // 0.25. At seven levels that is 3.75 fifteenths, and the closest value is 3.
    float along = 0;
    float length = 0;
    for (size_t c = 0; c < 3; ++c) {
        const float toInk = paper[c] - ink[c];
        along += (paper[c] - page[c]) * toInk;
        length += toInk * toInk;
    }
    // Ink and paper are the same colour, so no share changes anything and dividing would be by
    // zero.
    if (length <= 0) {
        return 0;
    }
    // A pixel lighter than the paper takes no ink, and one beyond the ink takes all of it.
    const float share = std::clamp(along / length, 0.0f, 1.0f);
    return levels.sampleOfStep[static_cast<size_t>(share * static_cast<float>(kShareSteps) + 0.5f)];
}

float squaredError(const Colour& page, const Colour& paper, const Colour& ink, float share) {
    float error = 0;
    for (size_t c = 0; c < 3; ++c) {
        // The error is measured on whole levels, as the drawn pixel will have them, and with the
        // share of the stored sample rather than the exact one. Paper 250, ink 50 and share 0.2
        // draw 210.
        const float d = rounded(paper[c] + (ink[c] - paper[c]) * share) - page[c];
        error += d * d;
    }
    return error;
}

// The ink closest to the page pixels for the coverages (least squares per
// channel, whole levels); `fallback` where no sample takes ink.
Colour fittedInk(const InkSamples& samples, const std::vector<uint8_t>& coverage, const Levels& levels,
                 const Colour& fallback) {
    // Solves page = paper * (1 - share) + ink * share for the ink over all samples at once.
    // Samples with a larger share weigh more, and those with share 0 drop out. For one sample with
    // paper 250, page 200 and share 0.2, the ink comes out as 0.
    std::array<double, 3> numerator{};
    double denominator = 0;
    for (size_t i = 0; i < coverage.size(); ++i) {
        const double share = levels.shareOf[coverage[i]];
        for (size_t c = 0; c < 3; ++c) {
            numerator[c] += share * (samples.page[i][c] - samples.paper[i][c] * (1 - share));
        }
        denominator += share * share;
    }
    if (denominator <= 0) {
        return fallback;
    }
    Colour ink{};
    for (size_t c = 0; c < 3; ++c) {
        // Whole levels within 0 to 255 let the ink be stored as bytes without loss and let the fit
        // detect by plain comparison that it has stopped changing.
        ink[c] = static_cast<float>(std::round(std::clamp(numerator[c] / denominator, 0.0, 255.0)));
    }
    return ink;
}

// Rounds of the fit at most: the coverages for the ink, then the ink for
// the coverages, until the ink stays; the round with the least error is
// kept.
constexpr int kFitRounds = 4;

// The zlib stream a /FlateDecode filter reads: the largest window, zlib's
// own memory level.
constexpr int kZlibWindowBits = 15;
constexpr int kZlibMemoryLevel = 8;

} // namespace

// Doubles the width until the levels fit: 7 and 16 levels give 4 bits, 17 gives 8. It stops at 8
// however many levels are asked for.
int coverageBits(int levels) {
    int bits = 1;
    while ((1 << bits) < levels && bits < 8) {
        bits *= 2;
    }
    return bits;
}

InkSamples inkSamplesOf(const RgbImage& box, int left, int top, const Bitmap& clip,
                        const RgbImage& background, int scale, InkSampling sampling) {
    InkSamples samples;
    // The pixel buffers are checked against their stated sizes because the loops below index them
    // without further tests.
    const bool usable =
        box.width > 0 && box.height > 0 &&
        box.pixels.size() >= static_cast<size_t>(box.width) * box.height * 3 && background.width > 0 &&
        background.height > 0 &&
        background.pixels.size() >= static_cast<size_t>(background.width) * background.height * 3 &&
        scale > 0;
    if (!usable) {
        return samples;
    }
    samples.width = box.width;
    samples.height = box.height;
    const std::vector<Between> columns = betweenOf(left, box.width, scale, background.width);
    const std::vector<Between> rows = betweenOf(top, box.height, scale, background.height);
    // A clip without size, or with fewer bytes than its size needs, counts as no clip, and the
    // whole box is sampled.
    const bool clipped = clip.width > 0 && clip.height > 0 &&
                         clip.bits.size() >= static_cast<size_t>(clip.rowBytes()) * clip.height;
    const auto paperAt = [&](int px, int py, size_t c) {
        return static_cast<float>(
            background.pixels[(static_cast<size_t>(py) * background.width + px) * 3 + c]);
    };
    // The pixels x0 … x1 - 1 of row y that the clip lets through.
    const auto addRow = [&](int y, int x0, int x1) {
        // Scales the row to the clip's own resolution, rounding down: row 50 of a box 100 high
        // falls on row 12 of a clip 25 high. The product is taken in 64 bits so that large boxes
        // do not overflow.
        const int clipRow =
            clipped ? static_cast<int>(static_cast<int64_t>(y) * clip.height / box.height) : 0;
        const Between& row = rows[static_cast<size_t>(y)];
        const uint8_t* pixel = box.pixels.data() + static_cast<size_t>(y) * box.width * 3;
        for (int x = x0; x < x1; ++x) {
            if (clipped &&
                !bitAt(clip, static_cast<int>(static_cast<int64_t>(x) * clip.width / box.width), clipRow)) {
                continue;
            }
            const Between& column = columns[static_cast<size_t>(x)];
            Colour page{};
            Colour paper{};
            for (size_t c = 0; c < 3; ++c) {
                // Interpolates along the columns in the upper and the lower background row, then
                // between the two results.
                const float upper =
                    paperAt(column.first, row.first, c) +
                    (paperAt(column.second, row.first, c) - paperAt(column.first, row.first, c)) *
                        column.weight;
                const float lower =
                    paperAt(column.first, row.second, c) +
                    (paperAt(column.second, row.second, c) - paperAt(column.first, row.second, c)) *
                        column.weight;
                paper[c] = upper + (lower - upper) * row.weight;
                page[c] = pixel[3 * x + c];
            }
            // The three vectors grow together, once per pixel let through, so one index always
            // means the same pixel in each.
            samples.at.push_back(static_cast<uint32_t>(y) * static_cast<uint32_t>(box.width) +
                                 static_cast<uint32_t>(x));
            samples.page.push_back(page);
            samples.paper.push_back(paper);
        }
    };
    const std::vector<std::pair<int, int>> tiles = sampling == InkSampling::Tiles
                                                       ? sampledTiles(box.width, box.height)
                                                       : std::vector<std::pair<int, int>>{};
    // Taken for Whole, and also for Tiles when the box yields no tiles.
    if (tiles.empty()) {
        for (int y = 0; y < box.height; ++y) {
            addRow(y, 0, box.width);
        }
    }
    for (const auto& [tx, ty] : tiles) {
        // Tile positions count in tiles, not pixels. addRow does not check bounds, so every tile
        // has to lie wholly inside the box.
        for (int y = ty * kSampleTile; y < (ty + 1) * kSampleTile; ++y) {
            addRow(y, tx * kSampleTile, (tx + 1) * kSampleTile);
        }
    }
    return samples;
}

Rgb startingInk(const InkSamples& samples) {
    if (samples.page.empty()) {
        return {};
    }
    std::vector<float> levels(samples.page.size());
    for (size_t i = 0; i < levels.size(); ++i) {
        levels[i] = luminanceOf(samples.page[i]);
    }
    // 2500 samples give 25, while fewer than 100 would give 0, so at least one is always taken.
    const size_t darkest = std::max<size_t>(1, levels.size() / kDarkestShareDivisor);
    // Only partly sorts, leaving the wanted luminance at index darkest - 1. The order of `levels`
    // no longer matches the samples afterwards, so the loop below computes each luminance afresh.
    std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(darkest - 1), levels.end());
    const float bound = levels[darkest - 1];
    std::array<double, 3> sums{};
    double count = 0;
    for (const Colour& colour : samples.page) {
        // Samples that tie with the bound are all taken, so more than `darkest` may enter the
        // mean. At least one does, which keeps the division below valid.
        if (luminanceOf(colour) <= bound) {
            for (size_t c = 0; c < 3; ++c) {
                sums[c] += colour[c];
            }
            ++count;
        }
    }
    const auto mean = [&](size_t c) { return static_cast<uint8_t>(std::lround(sums[c] / count)); };
    return {mean(0), mean(1), mean(2)};
}

InkCoverage fitInkCoverage(const InkSamples& samples, int levels, Rgb start) {
    InkCoverage out;
    // Returns a coverage without samples, which codeCoverage in turn answers with no bytes.
    if (samples.at.empty() || levels < 2 || levels > 256) {
        return out;
    }
    const size_t count = samples.at.size();
    const Levels shares = levelsOf(levels);
    Colour ink{static_cast<float>(start.red), static_cast<float>(start.green),
               static_cast<float>(start.blue)};
    std::vector<uint8_t> coverage(count);
    std::vector<uint8_t> bestCoverage;
    Colour bestInk = ink;
    // Negative means no round has been measured yet, so the first round is always kept.
    double bestError = -1;
    for (int round = 0; round < kFitRounds; ++round) {
        double error = 0;
        for (size_t i = 0; i < count; ++i) {
            // Each round measures the ink together with the coverage chosen for it. The two are
            // stored as a pair below, so the result never mixes an ink with another round's
            // coverage.
            coverage[i] = coverageOf(samples.page[i], samples.paper[i], ink, shares);
            error += squaredError(samples.page[i], samples.paper[i], ink, shares.shareOf[coverage[i]]);
        }
        if (bestError < 0 || error < bestError) {
            bestError = error;
            bestInk = ink;
            bestCoverage = coverage;
        }
        // This ink is measured only if another round follows; after the last round it is dropped.
        // Where no sample takes ink, the current one comes back and the fit ends.
        const Colour next = fittedInk(samples, coverage, shares, ink);
        if (next == ink) {
            break;
        }
        ink = next;
    }
    out.ink = {static_cast<uint8_t>(bestInk[0]), static_cast<uint8_t>(bestInk[1]),
               static_cast<uint8_t>(bestInk[2])};
    out.width = samples.width;
    out.height = samples.height;
    out.bits = shares.bits;
    // Samples cover only the pixels that were let through, so all others must start at 0, no ink.
    out.samples.assign(static_cast<size_t>(samples.width) * samples.height, 0);
    for (size_t i = 0; i < count; ++i) {
        out.samples[samples.at[i]] = bestCoverage[i];
    }
    // Each pixel adds three squared differences, one per channel, so the count is tripled.
    out.psnr = psnrOf(bestError, 3.0 * static_cast<double>(count));
    return out;
}

std::vector<uint8_t> codeCoverage(const InkCoverage& coverage) {
    const int bits = coverage.bits;
    // The packing below relies on these widths dividing a byte evenly and on one sample for every
    // pixel.
    if (coverage.width <= 0 || coverage.height <= 0 || (bits != 1 && bits != 2 && bits != 4 && bits != 8) ||
        coverage.samples.size() != static_cast<size_t>(coverage.width) * coverage.height) {
        return {};
    }
    // Rounds up to whole bytes: 9 samples of 4 bits are 36 bits and take 5 bytes.
    const size_t rowBytes = (static_cast<size_t>(coverage.width) * bits + 7) / 8;
    std::vector<uint8_t> rows(rowBytes * coverage.height, 0);
    const int perByte = 8 / bits;
    for (int y = 0; y < coverage.height; ++y) {
        const uint8_t* from = coverage.samples.data() + static_cast<size_t>(y) * coverage.width;
        uint8_t* to = rows.data() + static_cast<size_t>(y) * rowBytes;
        for (int x = 0; x < coverage.width; ++x) {
            // At 4 bits, sample 0 is shifted by 4 and sample 1 by 0, so the first lands in the
            // high half. Packing by OR needs the zeroed rows and samples below 2^bits; a larger
            // one would spill into its neighbour.
            to[x / perByte] |= static_cast<uint8_t>(from[x] << (8 - bits * (x % perByte + 1)));
        }
    }
    // Runs only: on a form's ruling at 7 levels 0.998 of the bytes of the
    // full match search, and the rows of a coverage are mostly runs of 0.
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, kZlibWindowBits, kZlibMemoryLevel, Z_RLE) !=
        Z_OK) {
        return {};
    }
    // The bound holds for the parameters set above, so the stream must be initialised first. With
    // that much room, a single deflate call can finish the whole stream.
    std::vector<uint8_t> out(deflateBound(&stream, static_cast<uLong>(rows.size())));
    stream.next_in = rows.data();
    stream.avail_in = static_cast<uInt>(rows.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const bool done = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    // Cuts the buffer to the bytes written, while the stream still holds its count. The stream is
    // then released whether or not deflate finished.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return done ? out : std::vector<uint8_t>{};
}

} // namespace zevseg::mrc
