// The statistics and classification stages, and the table compaction after
// them, on an A4 page at 300 dpi whose table holds many text-like candidates:
// how the time grows with the number of candidates.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "classify/classification.h"
#include "classify/colour_statistics.h"
#include "core/page_job.h"
#include "core/pool.h"
#include "core/region_table.h"
#include "mixed_page.h"
#include "output/two_tone_colours.h"

namespace {

// Sizes are in mask samples, each two page pixels across and down. The pitch exceeds the letter by
// 2 both ways, so neighbouring letters never touch.
constexpr int32_t kGlyphWidth = 7;
constexpr int32_t kGlyphHeight = 9;
constexpr int32_t kGlyphPitchX = 9;
constexpr int32_t kGlyphPitchY = 11;

// The mask comes from the job's pool because clearTable hands it back there. The fill writes whole
// bytes, so 0xFF also sets the bits past the width at the end of a row.
uint8_t* newMask(zev::PageJob* job, int32_t width, int32_t height, uint8_t fill) {
    const size_t bytes = static_cast<size_t>(zev::maskRowBytes(width)) * height;
    auto* mask = static_cast<uint8_t*>(zev::poolAlloc(job->pool, bytes));
    std::memset(mask, fill, bytes);
    return mask;
}

// The leftmost pixel is the highest bit: x = 10 lands in byte 1 of the row with bit 0x80 >> 2 =
// 0x20.
void setBit(uint8_t* mask, int32_t width, int32_t x, int32_t y) {
    mask[static_cast<size_t>(y) * zev::maskRowBytes(width) + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
}

void clearBit(uint8_t* mask, int32_t width, int32_t x, int32_t y) {
    mask[static_cast<size_t>(y) * zev::maskRowBytes(width) + x / 8] &=
        static_cast<uint8_t>(~(0x80u >> (x % 8)));
}

// Returns an index, not a pointer, because a later append may grow and move the table. The mask is
// left for the caller to attach.
int32_t appendRegion(zev::PageJob* job, uint8_t subkind, int32_t left, int32_t top, int32_t width,
                     int32_t height, int32_t parent) {
    // Room is made before the reference below is taken, so growth cannot leave it dangling.
    zev::growRegionTable(job, 1);
    const int32_t i = job->regionCount++;
    zev::Region& region = job->regions[i];
    zev::initRegion(&region, zev::kKindBuilt, subkind);
    region.parent = parent;
    region.left = left;
    region.top = top;
    region.width = width;
    region.height = height;
    region.segmentCount = 1;
    // The area of the box, 7 x 9 = 63 for a letter, although its stroke covers only 63 - 3 x 5 =
    // 48 samples.
    region.maxSegmentSize = static_cast<uint32_t>(width * height);
    return i;
}

// Empties the table but keeps its storage, so the benchmarks can plant the text again on each
// iteration. Masks are returned only for entries still in use; those already marked free are not
// released again.
void clearTable(zev::PageJob* job) {
    for (int32_t i = 0; i < job->regionCount; ++i) {
        if (job->regions[i].kind != zev::kKindFree) {
            zev::poolFree(job->pool, job->regions[i].mask);
        }
        job->regions[i].kind = zev::kKindFree;
        job->regions[i].mask = nullptr;
    }
    job->regionCount = 0;
}

// The paper as one background area, and on it `glyphs` dark outlined
// letters, each with its inner counter (3 x 5) as a child background area,
// in reading order the way region construction leaves them.
void plantText(zev::PageJob* job, int32_t glyphs) {
    // Starting from an empty table puts the paper at index 0, letter g at 2g + 1 and its counter
    // at 2g + 2, so a parent precedes its children.
    clearTable(job);
    const int32_t across = job->width / 2;
    const int32_t down = job->height / 2;
    const int32_t paper = appendRegion(job, zev::kSubkindBackground, 0, 0, across, down, zev::kNoParent);
    job->regions[paper].mask = newMask(job, across, down, 0xFF);
    // On a page 2480 pixels wide, across is 1240 and a row holds 137 letters, so letter 137 starts
    // the second row at left 0, top 11. The number of letters must fit the page: 20000 take 146
    // rows and end at sample row 1604 of 1754.
    const int32_t perRow = across / kGlyphPitchX;
    const size_t rowBytes = static_cast<size_t>(job->bufWidth) * job->bufPixelBytes;
    // The whole buffer is made white, padding included, which also wipes the letters of an earlier
    // planting.
    std::memset(job->bandBuffer, zev::kWhite, rowBytes * job->bufRows);
    for (int32_t g = 0; g < glyphs; ++g) {
        const int32_t left = (g % perRow) * kGlyphPitchX;
        const int32_t top = (g / perRow) * kGlyphPitchY;
        const int32_t glyph =
            appendRegion(job, zev::kSubkindCandidate, left, top, kGlyphWidth, kGlyphHeight, paper);
        uint8_t* mask = newMask(job, kGlyphWidth, kGlyphHeight, 0);
        for (int32_t y = 0; y < kGlyphHeight; ++y) {
            for (int32_t x = 0; x < kGlyphWidth; ++x) {
                // A frame two samples thick: x from 2 to 4 and y from 2 to 6 stay open for the
                // counter.
                const bool stroke = x < 2 || x >= kGlyphWidth - 2 || y < 2 || y >= kGlyphHeight - 2;
                if (stroke) {
                    setBit(mask, kGlyphWidth, x, y);
                    // A stroke sample belongs to the letter, so it is taken out of the paper. The
                    // paper is reached through its index because appendRegion may have moved the
                    // table.
                    clearBit(job->regions[paper].mask, across, left + x, top + y);
                    // Each sample darkens a block of 2 x 2 page pixels: sample (3, 4) covers
                    // columns 6 and 7 of rows 8 and 9. The loop takes the two rows, and the memset
                    // both columns at once.
                    for (int32_t py = 0; py < 2; ++py) {
                        uint8_t* pixel =
                            job->bandOrigin +
                            (static_cast<size_t>(2 * (top + y) + py) * job->bufWidth + 2 * (left + x)) *
                                job->bufPixelBytes;
                        std::memset(pixel, 20, 2 * static_cast<size_t>(job->bufPixelBytes));
                    }
                }
            }
        }
        job->regions[glyph].mask = mask;
        const int32_t counter = appendRegion(job, zev::kSubkindBackground, left + 2, top + 2, kGlyphWidth - 4,
                                             kGlyphHeight - 4, glyph);
        job->regions[counter].mask = newMask(job, kGlyphWidth - 4, kGlyphHeight - 4, 0xFF);
        // The counter is 3 samples wide and takes one byte per row; 0xE0 keeps its three leading
        // bits and clears the five past the width that the 0xFF fill had set.
        for (int32_t y = 0; y < kGlyphHeight - 4; ++y) {
            job->regions[counter].mask[y] = 0xE0;
        }
    }
}

// Opens a job without feeding it a page; plantText writes the band and the table directly. The
// hooks are a member, not a local like param, so they live until the destructor has closed the
// job.
struct BenchJob {
    ZEV_IF_MemHooks hooks = zevbench::mallocHooks();
    void* handle = nullptr;
    zev::PageJob* job = nullptr;
    BenchJob() {
        ZEV_IF_Param param{};
        param.memHooks = &hooks;
        param.width = zevbench::kMixedPageWidth;
        param.height = zevbench::kMixedPageHeight;
        param.pixelBytes = 3;
        param.resolution = zevbench::kMixedPageResolution;
        if (ZEV_IF_Open(&param, &handle) == ZEV_IF_OK) {
            // The handle given out by the interface is the job itself, which lets the benchmarks
            // reach its table and pool.
            job = static_cast<zev::PageJob*>(handle);
        }
    }
    ~BenchJob() { ZEV_IF_Close(nullptr, &handle); }
};

// The text is planted once and the same table is measured again on each iteration. The argument
// counts letters: 1000 of them plant 2 x 1000 + 1 = 2001 regions.
void BM_ColourStatistics(benchmark::State& state) {
    BenchJob bench;
    if (bench.job == nullptr) {
        state.SkipWithError("open refused");
        return;
    }
    plantText(bench.job, static_cast<int32_t>(state.range(0)));
    for (auto _ : state) {
        if (zev::measureRegionColours(bench.job) != ZEV_IF_OK) {
            state.SkipWithError("stage failed");
            // Returning here also skips the counter below, so a failed run reports none.
            return;
        }
    }
    state.counters["regions"] = bench.job->regionCount;
}

// Classification changes the kinds it reads, so each iteration needs a fresh table. Planting and
// measuring run with the clock paused, and in that order, since the classifier works on measured
// regions.
void BM_Classification(benchmark::State& state) {
    BenchJob bench;
    if (bench.job == nullptr) {
        state.SkipWithError("open refused");
        return;
    }
    int32_t twoTone = 0;
    for (auto _ : state) {
        state.PauseTiming();
        plantText(bench.job, static_cast<int32_t>(state.range(0)));
        zev::measureRegionColours(bench.job);
        state.ResumeTiming();
        if (zev::classifyCandidates(bench.job) != ZEV_IF_OK) {
            state.SkipWithError("stage failed");
            return;
        }
    }
    // Looks at the table left by the last iteration, as a check that the planted letters really
    // went through the classifier.
    for (int32_t i = 0; i < bench.job->regionCount; ++i) {
        twoTone += bench.job->regions[i].kind == zev::kKindTwoTone ? 1 : 0;
    }
    state.counters["kind12"] = twoTone;
}

// After the classification of the text every counter is free: the table
// has a hole at every other entry, and compaction moves half of it.
void BM_Compaction(benchmark::State& state) {
    // Compaction removes the holes it is meant to be timed on, so the text is planted, measured
    // and classified anew, untimed, before each run.
    BenchJob bench;
    if (bench.job == nullptr) {
        state.SkipWithError("open refused");
        return;
    }
    int32_t moved = 0;
    for (auto _ : state) {
        state.PauseTiming();
        plantText(bench.job, static_cast<int32_t>(state.range(0)));
        zev::measureRegionColours(bench.job);
        zev::classifyCandidates(bench.job);
        // Taken before compaction so that the drop in regionCount gives the entries removed: with
        // 1000 letters and each counter free, 2001 entries shrink to 1001.
        const int32_t before = bench.job->regionCount;
        state.ResumeTiming();
        zev::compactRegionTable(bench.job);
        moved = before - bench.job->regionCount;
    }
    state.counters["holes"] = moved;
}

// The kernels that walk mask words over the samples, on the strips of a band
// laid out as the job's (two page rows and two pixels per sample), each call
// on the next strip. The mask is full, strokes (short runs of set pixels
// between short gaps), or dense: long runs between single clear pixels.
constexpr int32_t kKernelBandWidth = 2480;
constexpr int32_t kKernelBandRows = 3508;
// Narrower than the 1240 samples of a strip, so the mask fits at offset 0, 0.
constexpr int32_t kKernelMaskWidth = 1100;
constexpr int32_t kKernelStripRows = 80;
constexpr int32_t kKernelPixelBytes = 3;
constexpr int32_t kKernelLongestRun = 12;
constexpr int32_t kKernelLongestDenseRun = 40;

// The benchmarks' first argument is cast to this type, so the order must match the argument name
// full_strokes_dense.
enum class KernelMask { kFull, kStrokes, kDense };

struct KernelInputs {
    std::vector<uint8_t> band;
    std::vector<uint8_t> mask;
    zev::MaskRows rows{};
    uint32_t pixels = 0;
    int32_t next = 0;

    explicit KernelInputs(KernelMask kind) {
        // The fixed seed repeats the same inputs on every run. The band is drawn before the mask,
        // so all three kinds of mask lie over identical samples.
        std::mt19937 random(77);
        band.resize(static_cast<size_t>(kKernelBandWidth) * kKernelBandRows * kKernelPixelBytes);
        // Mostly paper, a quarter any level.
        for (uint8_t& sample : band) {
            sample = static_cast<uint8_t>(random() % 4 == 0 ? random() : 250);
        }
        const int32_t rowBytes = zev::maskRowBytes(kKernelMaskWidth);
        const bool runs = kind != KernelMask::kFull;
        // Strokes alternate runs and gaps of 1 to 12 pixels. Dense masks have runs of 1 to 40, and
        // as a remainder by 1 is always 0, their gaps are exactly one pixel.
        const int32_t longestRun = kind == KernelMask::kDense ? kKernelLongestDenseRun : kKernelLongestRun;
        const int32_t longestGap = kind == KernelMask::kDense ? 1 : kKernelLongestRun;
        mask.assign(static_cast<size_t>(rowBytes) * kKernelStripRows, runs ? 0 : 0xFF);
        for (int32_t y = 0; runs && y < kKernelStripRows; ++y) {
            int32_t x = 0;
            while (x < kKernelMaskWidth) {
                // A run has at least one pixel and is cut at the mask's edge: from x = 0 a
                // remainder of 5 gives end = 6 and sets pixels 0 to 5.
                const int32_t end =
                    std::min(x + 1 + static_cast<int32_t>(random() % longestRun), kKernelMaskWidth);
                for (; x < end; ++x) {
                    setBit(mask.data(), kKernelMaskWidth, x, y);
                }
                x += 1 + static_cast<int32_t>(random() % longestGap);
            }
        }
        for (const uint8_t byte : mask) {
            pixels += zev::setBitsOf(byte);
        }
        // The rows point into this object's own mask vector, so the inputs must stay alive and in
        // place while a kernel uses them.
        rows = {mask.data(), kKernelMaskWidth, 0, kKernelStripRows};
    }

    // Moving on to another strip at each call spreads the reads over the band instead of repeating
    // one strip that may already be in the cache.
    zev::ImageView nextStrip() {
        const size_t stripBytes =
            static_cast<size_t>(2 * kKernelStripRows) * kKernelBandWidth * kKernelPixelBytes;
        uint8_t* data = band.data() + static_cast<size_t>(next) * stripBytes;
        // 3508 / 160 gives 21 whole strips, so next runs from 0 to 20 and wraps; the 148 rows left
        // over are not used.
        next = (next + 1) % (kKernelBandRows / (2 * kKernelStripRows));
        // One view pixel is two page pixels, 6 bytes. Keeping the stride at 2480 of these makes a
        // row step of 14880 bytes, which is two page rows of 7440.
        return {kKernelBandWidth / 2, kKernelStripRows, kKernelBandWidth, 2 * kKernelPixelBytes, data};
    }
};

// Builds the inputs before the loop, so filling the band and the mask is not timed. The kernel is
// a template parameter, so the compiler can inline the lambda and no indirect call is added.
template <typename Kernel> void runMaskedKernel(benchmark::State& state, Kernel kernel) {
    KernelInputs inputs(static_cast<KernelMask>(state.range(0)));
    for (auto _ : state) {
        const zev::ImageView strip = inputs.nextStrip();
        kernel(strip, inputs.rows);
    }
    // The library multiplies the pixels by the iterations, divides by the time and inverts the
    // result: 1000 pixels in 10 iterations over 20 microseconds come to 2 ns each.
    state.counters["ns_per_pixel"] =
        benchmark::Counter(static_cast<double>(inputs.pixels),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The tones are cleared once and then gather samples over all iterations, so clearing is not part
// of the time.
void BM_LumaSamples(benchmark::State& state) {
    zev::CandidateTones tones;
    zev::clearCandidateTones(&tones);
    runMaskedKernel(state, [&](const zev::ImageView& strip, const zev::MaskRows& rows) {
        zev::addLumaSamples(&rows, &strip, 0, 0, &tones.luma);
    });
    // Makes the result count as used, so the compiler cannot drop the kernel calls that fill it.
    benchmark::DoNotOptimize(tones);
}

// The kernels with an AVX-512 build take the build as their second argument,
// an index into kEveryVectorUnits.
zev::VectorUnits unitsOf(const benchmark::State& state) {
    // The benchmarks that call this must register a second argument, from 0 to 2 in the order
    // widest, AVX2, baseline.
    return zev::kEveryVectorUnits[static_cast<size_t>(state.range(1))];
}

// The mask stands for its own erosion: every pixel into all three
// histograms.
void BM_CandidateSamples(benchmark::State& state) {
    zev::CandidateTones tones;
    zev::clearCandidateTones(&tones);
    const zev::VectorUnits units = unitsOf(state);
    runMaskedKernel(state, [&](const zev::ImageView& strip, const zev::MaskRows& rows) {
        zev::addCandidateSamples(&rows, rows.mask, &strip, 0, 0, &tones, units);
    });
    benchmark::DoNotOptimize(tones);
}

// The sums start at zero and run on through all iterations, as the histograms of the other kernels
// do.
void BM_ColourSums(benchmark::State& state) {
    zev::ColourSums sums{};
    const zev::VectorUnits units = unitsOf(state);
    runMaskedKernel(state, [&](const zev::ImageView& strip, const zev::MaskRows& rows) {
        zev::sumMaskedColours(&strip, &rows, &sums, 0, 0, units);
    });
    benchmark::DoNotOptimize(sums);
}

void BM_LevelHistograms(benchmark::State& state) {
    zev::TwoToneHistograms record{};
    runMaskedKernel(state, [&](const zev::ImageView& strip, const zev::MaskRows& rows) {
        zev::addMaskedSamples(&strip, &record, &rows, 0, 0);
    });
    benchmark::DoNotOptimize(record);
}

} // namespace

// The arguments are letters planted; the steps of 5 and 4 times show whether the time grows in
// proportion or faster.
BENCHMARK(BM_ColourStatistics)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Classification)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compaction)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
// DenseRange includes both ends, so this runs kinds 0, 1 and 2.
BENCHMARK(BM_LumaSamples)->ArgName("full_strokes_dense")->DenseRange(0, 2);
// The product pairs each mask kind with each build, nine runs in all.
BENCHMARK(BM_CandidateSamples)
    ->ArgNames({"full_strokes_dense", "widest_avx2_baseline"})
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}});
BENCHMARK(BM_ColourSums)
    ->ArgNames({"full_strokes_dense", "widest_avx2_baseline"})
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}});
BENCHMARK(BM_LevelHistograms)->ArgName("full_strokes_dense")->DenseRange(0, 2);
