// The statistics and classification stages, and the table compaction after
// them, on an A4 page at 300 dpi whose table holds many text-like candidates:
// how the time grows with the number of candidates.
#include <benchmark/benchmark.h>

#include <cstring>

#include "classify/classification.h"
#include "classify/colour_statistics.h"
#include "core/page_job.h"
#include "core/pool.h"
#include "core/region_table.h"
#include "mixed_page.h"

namespace {

// Sizes are in mask pixels, each covering 2 x 2 page pixels. A 7 x 9 letter on a 9 x 11 pitch
// leaves two empty columns and two empty rows between neighbours, so letters never touch.
constexpr int32_t kGlyphWidth = 7;
constexpr int32_t kGlyphHeight = 9;
constexpr int32_t kGlyphPitchX = 9;
constexpr int32_t kGlyphPitchY = 11;

// Gives a mask from the job's pool with every byte set to fill, including the unused bits at the
// end of a row. Once stored in a region it belongs to that region, and clearTable returns it to
// the pool.
uint8_t* newMask(zev::PageJob* job, int32_t width, int32_t height, uint8_t fill) {
    const size_t bytes = static_cast<size_t>(zev::maskRowBytes(width)) * height;
    auto* mask = static_cast<uint8_t*>(zev::poolAlloc(job->pool, bytes));
    std::memset(mask, fill, bytes);
    return mask;
}

// Masks hold eight pixels a byte, the leftmost in the highest bit: x = 10 is byte 1 of the row,
// bit 0x80 >> 2 = 0x20.
void setBit(uint8_t* mask, int32_t width, int32_t x, int32_t y) {
    mask[static_cast<size_t>(y) * zev::maskRowBytes(width) + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
}

// Addresses the same bit as setBit and keeps the other seven of the byte.
void clearBit(uint8_t* mask, int32_t width, int32_t x, int32_t y) {
    mask[static_cast<size_t>(y) * zev::maskRowBytes(width) + x / 8] &=
        static_cast<uint8_t>(~(0x80u >> (x % 8)));
}

// Adds one entry at the end of the table and returns its index. Callers keep the index and not a
// pointer, since a later append grows the table again. The mask is left for the caller to attach.
int32_t appendRegion(zev::PageJob* job, uint8_t subkind, int32_t left, int32_t top, int32_t width,
                     int32_t height, int32_t parent) {
    zev::growRegionTable(job, 1);
    const int32_t i = job->regionCount++;
    // Taken only after growRegionTable, which may have changed job->regions.
    zev::Region& region = job->regions[i];
    zev::initRegion(&region, zev::kKindBuilt, subkind);
    region.parent = parent;
    region.left = left;
    region.top = top;
    region.width = width;
    region.height = height;
    region.segmentCount = 1;
    // The size is that of the whole box: 7 * 9 = 63 for a letter, of which 48 pixels are stroke.
    region.maxSegmentSize = static_cast<uint32_t>(width * height);
    return i;
}

// Gives the masks back to the pool and empties the table, so that plantText can run again on the
// same job in each iteration. Entries already marked free are skipped, and their masks are not
// freed here.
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
    clearTable(job);
    // The table works at half the page's resolution in both directions. For a page 2480 pixels
    // wide, across is 1240 and a row holds 1240 / 9 = 137 letters. The count is not limited here,
    // so the caller must choose one whose rows fit: 20000 letters need 146 rows, or 1606 mask
    // rows.
    const int32_t across = job->width / 2;
    const int32_t down = job->height / 2;
    const int32_t paper = appendRegion(job, zev::kSubkindBackground, 0, 0, across, down, zev::kNoParent);
    job->regions[paper].mask = newMask(job, across, down, 0xFF);
    const int32_t perRow = across / kGlyphPitchX;
    const size_t rowBytes = static_cast<size_t>(job->bufWidth) * job->bufPixelBytes;
    // Repaints the whole buffer, margins included, so no letter of an earlier call remains.
    std::memset(job->bandBuffer, zev::kWhite, rowBytes * job->bufRows);
    for (int32_t g = 0; g < glyphs; ++g) {
        // With 137 letters in a row, letter 140 is in column 3 of row 1, so left = 27 and top =
        // 11.
        const int32_t left = (g % perRow) * kGlyphPitchX;
        const int32_t top = (g / perRow) * kGlyphPitchY;
        const int32_t glyph =
            appendRegion(job, zev::kSubkindCandidate, left, top, kGlyphWidth, kGlyphHeight, paper);
        uint8_t* mask = newMask(job, kGlyphWidth, kGlyphHeight, 0);
        for (int32_t y = 0; y < kGlyphHeight; ++y) {
            for (int32_t x = 0; x < kGlyphWidth; ++x) {
                // A frame two pixels thick: of the 63 pixels the inner 3 x 5 stay clear, which
                // leaves 48 for the stroke.
                const bool stroke = x < 2 || x >= kGlyphWidth - 2 || y < 2 || y >= kGlyphHeight - 2;
                if (stroke) {
                    setBit(mask, kGlyphWidth, x, y);
                    // The stroke pixel moves from the paper to the letter, so the two masks never
                    // both claim it.
                    clearBit(job->regions[paper].mask, across, left + x, top + y);
                    // One mask pixel is painted as two page pixels in each of two buffer rows:
                    // mask pixel (27, 11) covers columns 54 and 55 of rows 22 and 23. All channels
                    // get the same value, so the stroke is grey.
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
        // Each counter directly follows its letter: letter g is entry 1 + 2g and its counter 2 +
        // 2g, after the paper at 0. The table ends with 1 + 2 * glyphs entries.
        const int32_t counter = appendRegion(job, zev::kSubkindBackground, left + 2, top + 2, kGlyphWidth - 4,
                                             kGlyphHeight - 4, glyph);
        job->regions[counter].mask = newMask(job, kGlyphWidth - 4, kGlyphHeight - 4, 0xFF);
        for (int32_t y = 0; y < kGlyphHeight - 4; ++y) {
            // Three pixels fit in one byte per row: 0xE0 is binary 11100000, which keeps them and
            // clears the five unused bits that the 0xFF fill had set.
            job->regions[counter].mask[y] = 0xE0;
        }
    }
}

// Opens a job for one benchmark and closes it at the end; job stays null when the open is refused.
// The hooks are a member because the job is opened with their address and they must outlive it.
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
            job = static_cast<zev::PageJob*>(handle);
        }
    }
    ~BenchJob() { ZEV_IF_Close(nullptr, &handle); }
};

void BM_ColourStatistics(benchmark::State& state) {
    BenchJob bench;
    if (bench.job == nullptr) {
        state.SkipWithError("open refused");
        return;
    }
    // Planted once: every iteration measures the same table again, so the time covers the
    // statistics alone.
    plantText(bench.job, static_cast<int32_t>(state.range(0)));
    for (auto _ : state) {
        if (zev::measureRegionColours(bench.job) != ZEV_IF_OK) {
            state.SkipWithError("stage failed");
            return;
        }
    }
    state.counters["regions"] = bench.job->regionCount;
}

void BM_Classification(benchmark::State& state) {
    BenchJob bench;
    if (bench.job == nullptr) {
        state.SkipWithError("open refused");
        return;
    }
    int32_t twoTone = 0;
    for (auto _ : state) {
        // Classification changes the kinds in the table, so each iteration needs a freshly planted
        // one. The colours must be measured before classifying; both steps are kept out of the
        // timing.
        state.PauseTiming();
        plantText(bench.job, static_cast<int32_t>(state.range(0)));
        zev::measureRegionColours(bench.job);
        state.ResumeTiming();
        if (zev::classifyCandidates(bench.job) != ZEV_IF_OK) {
            state.SkipWithError("stage failed");
            return;
        }
    }
    // Counts in the table left by the last iteration, so the counter is per page and not a sum
    // over iterations.
    for (int32_t i = 0; i < bench.job->regionCount; ++i) {
        twoTone += bench.job->regions[i].kind == zev::kKindTwoTone ? 1 : 0;
    }
    state.counters["kind12"] = twoTone;
}

// After the classification of the text every counter is free: the table
// has a hole at every other entry, and compaction moves half of it.
void BM_Compaction(benchmark::State& state) {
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
        // Taken after the classification, because compaction lowers regionCount by the entries it
        // removes.
        const int32_t before = bench.job->regionCount;
        state.ResumeTiming();
        zev::compactRegionTable(bench.job);
        // The drop in the count: if 1000 of 2001 entries are free and removed, this gives 1000.
        // Each iteration overwrites it, so the last one is reported.
        moved = before - bench.job->regionCount;
    }
    state.counters["holes"] = moved;
}

} // namespace

// The argument is the number of letters; the tables hold 2001, 10001 and 40001 entries.
BENCHMARK(BM_ColourStatistics)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Classification)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compaction)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
