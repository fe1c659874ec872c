#include "cells/strip_driver.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "cells/strip_sampling.h"
#include "core/pool_block.h"
#include "regions/pixel_components.h"
#include "regions/seam_join.h"
#include "regions/segments.h"
#include "regions/strip_regions.h"
#include "zev_if.h"

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define ZEVSEG_BYTE_SHUFFLES 1
#include <immintrin.h>
#endif

namespace zev {

namespace {

// The order is red, green, blue, whereas samples are stored blue first; the brace initialisers
// below depend on it.
struct BackgroundColour {
    int32_t red;
    int32_t green;
    int32_t blue;
};

int32_t cellLabelAt(const ImageView& labels, int32_t column, int32_t row) {
    int32_t label;
    std::memcpy(&label, viewElement(labels, column, row), sizeof(label));
    return label;
}

// A negative parent means that no component was recorded to the left, so white is assumed;
// otherwise the parent's mean colour is the background.
BackgroundColour backgroundOf(const CellComponent* components, const CellComponent& active) {
    if (active.parent < 0) {
        return {kWhite, kWhite, kWhite};
    }
    const CellComponent& paper = components[active.parent];
    return {paper.meanRed, paper.meanGreen, paper.meanBlue};
}

// Paper-like backgrounds only let darker samples through; any other background
// is left on either side.
struct ForegroundTest {
    bool whiteLike;
    BackgroundColour low;
    BackgroundColour high;

    ForegroundTest() : ForegroundTest(BackgroundColour{kWhite, kWhite, kWhite}) {}
    explicit ForegroundTest(BackgroundColour bg)
        : whiteLike(bg.red >= kWhiteLikeLevel && bg.green >= kWhiteLikeLevel && bg.blue >= kWhiteLikeLevel),
          low{std::max(bg.red - kForegroundTolerance, 0), std::max(bg.green - kForegroundTolerance, 0),
              std::max(bg.blue - kForegroundTolerance, 0)},
          high{std::min(bg.red + kForegroundTolerance, 255), std::min(bg.green + kForegroundTolerance, 255),
               std::min(bg.blue + kForegroundTolerance, 255)} {
        if (whiteLike) {
            low = {bg.red - kForegroundTolerance, bg.green - kForegroundTolerance,
                   bg.blue - kForegroundTolerance};
        }
    }

    bool operator()(const uint8_t* sample) const {
        const int32_t blue = sample[0];
        const int32_t green = sample[1];
        const int32_t red = sample[2];
        if (red < low.red || green < low.green || blue < low.blue) {
            return true;
        }
        return !whiteLike && (red > high.red || green > high.green || blue > high.blue);
    }
};

// Marks count samples of a row of the foreground map (1) or leaves them 0.
void markSamples(const uint8_t* sample, intptr_t sampleBytes, uint8_t* out, int32_t count,
                 const ForegroundTest& isForeground) {
    for (int32_t x = 0; x < count; ++x, sample += sampleBytes) {
        out[x] = isForeground(sample) ? 1 : 0;
    }
}

#ifdef ZEVSEG_BYTE_SHUFFLES
// Samples read in place are six bytes apart: 16 of them, in six vectors,
// are sorted into a vector per channel by 18 byte shuffles, and compared
// all at once.
constexpr int32_t kBlockSamples = 16;
constexpr int32_t kVectorBytes = 16;
constexpr int32_t kBlockVectors = kBlockSamples * kInPlaceSampleBytes / kVectorBytes;
constexpr uint8_t kZeroByte = 0x80; // a shuffle index that yields 0
constexpr intptr_t kCacheLineBytes = 64;

struct PlaneGathers {
    alignas(kVectorBytes) uint8_t index[kPixelBytes][kBlockVectors][kVectorBytes];
};

// index[c][v][b]: where vector v holds channel c of sample b, or kZeroByte.
constexpr PlaneGathers planeGathers() {
    PlaneGathers gathers{};
    for (int32_t c = 0; c < kPixelBytes; ++c) {
        for (int32_t v = 0; v < kBlockVectors; ++v) {
            for (int32_t b = 0; b < kBlockSamples; ++b) {
                const int32_t at = kInPlaceSampleBytes * b + c;
                gathers.index[c][v][b] =
                    at / kVectorBytes == v ? static_cast<uint8_t>(at % kVectorBytes) : kZeroByte;
            }
        }
    }
    return gathers;
}

constexpr PlaneGathers kPlaneGathers = planeGathers();

bool fitsBytes(const BackgroundColour& bounds) {
    return bounds.red >= 0 && bounds.red <= kWhite && bounds.green >= 0 && bounds.green <= kWhite &&
           bounds.blue >= 0 && bounds.blue <= kWhite;
}

// markSamples on whole blocks of 16 samples six bytes apart, whose six bytes
// are all readable. A channel below its low bound leaves a non-zero
// saturated difference low - value, one above its high bound value - high.
// Returns the number of samples done.
__attribute__((target("ssse3"))) int32_t markSampleBlocks(const uint8_t* samples, intptr_t rowBytes,
                                                          uint8_t* out, int32_t count,
                                                          const ForegroundTest& isForeground) {
    __m128i gather[kPixelBytes][kBlockVectors];
    for (int32_t c = 0; c < kPixelBytes; ++c) {
        for (int32_t v = 0; v < kBlockVectors; ++v) {
            gather[c][v] = _mm_load_si128(reinterpret_cast<const __m128i*>(kPlaneGathers.index[c][v]));
        }
    }
    const auto bound = [](int32_t level) { return _mm_set1_epi8(static_cast<char>(level)); };
    const __m128i low[kPixelBytes] = {bound(isForeground.low.blue), bound(isForeground.low.green),
                                      bound(isForeground.low.red)};
    const __m128i high[kPixelBytes] = {bound(isForeground.high.blue), bound(isForeground.high.green),
                                       bound(isForeground.high.red)};
    const __m128i lighterCounts = isForeground.whiteLike ? _mm_setzero_si128() : _mm_set1_epi8(-1);
    const __m128i one = _mm_set1_epi8(1);
    const int32_t blocks = count / kBlockSamples;
    for (int32_t n = 0; n < blocks; ++n) {
        const uint8_t* const blockBytes = samples + n * kBlockSamples * kInPlaceSampleBytes;
        // The same samples of the next row are read next, mostly from
        // memory beyond the caches.
        _mm_prefetch(reinterpret_cast<const char*>(blockBytes + rowBytes), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(blockBytes + rowBytes + kCacheLineBytes), _MM_HINT_T0);
        const auto* block = reinterpret_cast<const __m128i*>(blockBytes);
        __m128i in[kBlockVectors];
        for (int32_t v = 0; v < kBlockVectors; ++v) {
            in[v] = _mm_loadu_si128(block + v);
        }
        __m128i darker = _mm_setzero_si128();
        __m128i lighter = _mm_setzero_si128();
        for (int32_t c = 0; c < kPixelBytes; ++c) {
            __m128i plane = _mm_setzero_si128();
            for (int32_t v = 0; v < kBlockVectors; ++v) {
                plane = _mm_or_si128(plane, _mm_shuffle_epi8(in[v], gather[c][v]));
            }
            darker = _mm_or_si128(darker, _mm_subs_epu8(low[c], plane));
            lighter = _mm_or_si128(lighter, _mm_subs_epu8(plane, high[c]));
        }
        const __m128i differs = _mm_or_si128(darker, _mm_and_si128(lighter, lighterCounts));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n * kBlockSamples), _mm_min_epu8(differs, one));
    }
    return blocks * kBlockSamples;
}

#ifdef ZEVSEG_WIDEST_VECTORS
#define ZEVSEG_SAMPLE_PERMUTES_TARGET ZEVSEG_WIDEST_TARGET ",avx512vbmi"

// The widest build's blocks: 64 samples, in six vectors, and the lanes of
// each channel's plane picked from pairs of them by two-source byte
// permutes.
constexpr int32_t kWidestBlockSamples = 64;
constexpr int32_t kWidestVectorBytes = 64;
constexpr int32_t kWidestBlockVectors = kWidestBlockSamples * kInPlaceSampleBytes / kWidestVectorBytes;
constexpr int32_t kPermutePairs = kWidestBlockVectors / 2;

struct PlanePermutes {
    alignas(kWidestVectorBytes) uint8_t index[kPixelBytes][kWidestVectorBytes];
    uint64_t fromPair[kPixelBytes][kPermutePairs]; // lanes that pair p (from 1 on) supplies
};

// index[c][b]: where in its pair of vectors channel c of sample b lies.
constexpr PlanePermutes planePermutes() {
    constexpr int32_t kPairBytes = 2 * kWidestVectorBytes;
    PlanePermutes permutes{};
    for (int32_t c = 0; c < kPixelBytes; ++c) {
        for (int32_t b = 0; b < kWidestBlockSamples; ++b) {
            const int32_t at = kInPlaceSampleBytes * b + c;
            permutes.index[c][b] = static_cast<uint8_t>(at % kPairBytes);
            permutes.fromPair[c][at / kPairBytes] |= uint64_t{1} << b;
        }
    }
    return permutes;
}

constexpr PlanePermutes kPlanePermutes = planePermutes();

__attribute__((target(ZEVSEG_SAMPLE_PERMUTES_TARGET), always_inline)) inline __m512i
widestBound(int32_t level) {
    return _mm512_set1_epi8(static_cast<char>(level));
}

// markSampleBlocks on whole blocks of 64 samples: a sample is foreground
// where a channel is below its low bound or, unless the background is
// white-like, above its high one. The rest of a run is left to the narrower
// blocks: most runs are a few cells long, and a masked block for their
// rest costs more than those.
__attribute__((target(ZEVSEG_SAMPLE_PERMUTES_TARGET))) int32_t
markWidestSampleBlocks(const uint8_t* samples, intptr_t rowBytes, uint8_t* out, int32_t count,
                       const ForegroundTest& isForeground) {
    __m512i index[kPixelBytes];
    for (int32_t c = 0; c < kPixelBytes; ++c) {
        index[c] = _mm512_load_si512(kPlanePermutes.index[c]);
    }
    const __m512i low[kPixelBytes] = {widestBound(isForeground.low.blue), widestBound(isForeground.low.green),
                                      widestBound(isForeground.low.red)};
    const __m512i high[kPixelBytes] = {widestBound(isForeground.high.blue),
                                       widestBound(isForeground.high.green),
                                       widestBound(isForeground.high.red)};
    const __mmask64 lighterCounts = isForeground.whiteLike ? 0 : ~__mmask64{0};
    const __m512i one = _mm512_set1_epi8(1);
    const int32_t blocks = count / kWidestBlockSamples;
    for (int32_t n = 0; n < blocks; ++n) {
        const uint8_t* const blockBytes = samples + n * kWidestBlockSamples * kInPlaceSampleBytes;
        __m512i in[kWidestBlockVectors];
        for (int32_t v = 0; v < kWidestBlockVectors; ++v) {
            // The same samples of the next row are read next, mostly from
            // memory beyond the caches.
            _mm_prefetch(reinterpret_cast<const char*>(blockBytes + rowBytes + v * kWidestVectorBytes),
                         _MM_HINT_T0);
            in[v] = _mm512_loadu_si512(blockBytes + v * kWidestVectorBytes);
        }
        __mmask64 darker = 0;
        __mmask64 lighter = 0;
        for (int32_t c = 0; c < kPixelBytes; ++c) {
            __m512i plane = _mm512_permutex2var_epi8(in[0], index[c], in[1]);
            for (int32_t p = 1; p < kPermutePairs; ++p) {
                plane = _mm512_mask_blend_epi8(kPlanePermutes.fromPair[c][p], plane,
                                               _mm512_permutex2var_epi8(in[2 * p], index[c], in[2 * p + 1]));
            }
            darker |= _mm512_cmplt_epu8_mask(plane, low[c]);
            lighter |= _mm512_cmpgt_epu8_mask(plane, high[c]);
        }
        _mm512_storeu_si512(out + n * kWidestBlockSamples,
                            _mm512_maskz_mov_epi8(darker | (lighter & lighterCounts), one));
    }
    return blocks * kWidestBlockSamples;
}
#endif

// Which block builds mark a cell row's runs, asked of the processor once
// per cell row rather than once per run and sample row.
struct SampleBlocks {
    bool shuffled; // 16 samples at a time
    bool widest;   // 64 samples at a time first
};

SampleBlocks sampleBlocksFor(intptr_t sampleBytes, VectorUnits units) {
    const bool shuffled = units != VectorUnits::kBaseline && sampleBytes == kInPlaceSampleBytes &&
                          __builtin_cpu_supports("ssse3");
    bool widest = false;
#ifdef ZEVSEG_WIDEST_VECTORS
    widest = shuffled && widestVectorsChosen(units) && __builtin_cpu_supports("avx512vbmi");
#endif
    return SampleBlocks{shuffled, widest};
}

int32_t markShuffled(const uint8_t* samples, intptr_t rowBytes, uint8_t* out, int32_t count,
                     const ForegroundTest& isForeground, SampleBlocks blocks) {
    if (!blocks.shuffled || !fitsBytes(isForeground.low) || !fitsBytes(isForeground.high)) {
        return 0;
    }
    int32_t done = 0;
#ifdef ZEVSEG_WIDEST_VECTORS
    if (blocks.widest) {
        done = markWidestSampleBlocks(samples, rowBytes, out, count, isForeground);
    }
#endif
    return done + markSampleBlocks(samples + static_cast<intptr_t>(done) * kInPlaceSampleBytes, rowBytes,
                                   out + done, count - done, isForeground);
}
#else
struct SampleBlocks {};

SampleBlocks sampleBlocksFor(intptr_t, VectorUnits) { return SampleBlocks{}; }

int32_t markShuffled(const uint8_t*, intptr_t, uint8_t*, int32_t, const ForegroundTest&, SampleBlocks) {
    return 0;
}
#endif

// A run of active cells of one cell row and the test of its first cell.
struct ActiveRun {
    int32_t firstColumn;
    int32_t lastColumn;
    ForegroundTest isForeground;
};

// Runs of a cell row are marked sample row by sample row, so that each row
// is read once from left to right; this many at a time.
constexpr int32_t kRunsAtOnce = 32;

void markRuns(const ImageView& strip, const ImageView& foreground, const ActiveRun* runs, int32_t count,
              int32_t firstRow, int32_t q, VectorUnits units) {
    const intptr_t rowBytes = static_cast<intptr_t>(strip.rowStride) * strip.elementBytes;
    const SampleBlocks blocks = sampleBlocksFor(strip.elementBytes, units);
    for (int32_t y = firstRow; y < firstRow + q; ++y) {
        for (int32_t r = 0; r < count; ++r) {
            const ActiveRun& run = runs[r];
            const int32_t samples = run.lastColumn - run.firstColumn;
            const uint8_t* in = viewElement(strip, run.firstColumn, y);
            uint8_t* out = viewElement(foreground, run.firstColumn, y);
            const int32_t done = markShuffled(in, rowBytes, out, samples, run.isForeground, blocks);
            markSamples(in + static_cast<intptr_t>(done) * strip.elementBytes, strip.elementBytes, out + done,
                        samples - done, run.isForeground);
        }
    }
}

void clearRows(const ImageView& view, int32_t fromRow) {
    for (int32_t y = fromRow; y < view.rows; ++y) {
        std::memset(viewElement(view, 0, y), 0,
                    static_cast<size_t>(view.width) * static_cast<size_t>(view.elementBytes));
    }
}

void forgetLinks(StripLink* links, int32_t columns) {
    for (int32_t x = 0; x < columns; ++x) {
        links[x].region = kNoLink;
    }
}

// The strip's regions from its provisional labels (n components):
// folded, measured, created and joined to the strip above; the provisional
// labels' map is released once measured. n is left at 0 when no component
// stays.
int32_t buildStripRegions(PageJob* job, const StripSpan& span, const ImageView& strip,
                          const ImageView& foreground, const ImageView& labels,
                          ProvisionalLabels* provisional, const SeamLinks& links, int32_t* n) {
    int32_t b = 0;
    int32_t status = foldSmallComponents(job, &foreground, &labels, provisional, n, &b);
    if (status != ZEV_IF_OK || *n == 0) {
        return status;
    }
    job->bandTop = 0;
    {
        PoolArray<Segment> segments;
        int32_t grouped = 0;
        status = measureSegments(job, &strip, &labels, provisional->componentOf.data(), *n, b, &segments,
                                 &grouped);
        provisional->componentOf.reset();
        if (status != ZEV_IF_OK) {
            return status;
        }
        status = createStripRegions(job, &labels, grouped, b, segments.data(), *n - b, span.firstRow,
                                    links.topLinks, links.bottomLinks);
        if (status != ZEV_IF_OK) {
            return status;
        }
    }
    job->bandTop = span.firstRow;
    status = joinAtSeam(job, &links);
    if (status != ZEV_IF_OK) {
        return status;
    }
    status = joinLinks(job, links.previousBottomLinks, links.topLinks, links.bottomLinks);
    if (status != ZEV_IF_OK) {
        return status;
    }
    compactWithLinks(job, links.bottomLinks);
    std::memcpy(links.previousBottomLinks, links.bottomLinks,
                static_cast<size_t>(stripColumns(*job)) * sizeof(StripLink));
    return ZEV_IF_OK;
}

// The per-sample grids of a strip live in the band buffer itself where they
// can. Once the cell grids are made, the band is read only at its
// half-resolution samples, the even columns of its even rows, so every odd
// row is free: it holds a row of the strip's pixel labels and, after them, a
// row of its foreground map. The labels take two bytes when the strip's
// labels fit them (on every real page measured), which halves what the
// region steps read on each of their passes over the grid; four-byte labels
// stay aligned there only when a band row has an even number of bytes, and
// take a block of their own when not.
// The strip's samples are read from the band in place.
class StripGrids {
public:
    explicit StripGrids(const PageJob& job)
        : job_(job), rowBytes_(static_cast<intptr_t>(job.bufWidth) * job.bufPixelBytes),
          wideLabelsInBand_(rowBytes_ % 2 == 0) {}

    bool wideLabelsInBand() const { return wideLabelsInBand_; }

    ImageView foreground(const StripSpan& span) const {
        const intptr_t labelBytes =
            static_cast<intptr_t>(stripColumns(job_)) *
            static_cast<intptr_t>(wideLabelsInBand_ ? sizeof(int32_t) : sizeof(uint16_t));
        return {stripColumns(job_), span.rows, static_cast<int32_t>(2 * rowBytes_), 1,
                oddRow(span) + labelBytes};
    }
    // The labels in the band's odd rows (two-byte ones when shortLabels), or
    // in the given block of a full strip.
    ImageView labels(const StripSpan& span, bool shortLabels, int32_t* block) const {
        if (shortLabels) {
            return {stripColumns(job_), span.rows, static_cast<int32_t>(2 * rowBytes_ / sizeof(uint16_t)),
                    sizeof(uint16_t), oddRow(span)};
        }
        if (wideLabelsInBand_) {
            return {stripColumns(job_), span.rows, static_cast<int32_t>(2 * rowBytes_ / sizeof(int32_t)),
                    sizeof(int32_t), oddRow(span)};
        }
        return {stripColumns(job_), span.rows, stripColumns(job_), sizeof(int32_t),
                reinterpret_cast<uint8_t*>(block)};
    }

private:
    // The buffer row below the strip's first sample row, from its margin.
    uint8_t* oddRow(const StripSpan& span) const {
        return job_.bandBuffer +
               (kBandContextRows + 2 * static_cast<intptr_t>(span.firstRow) + 1) * rowBytes_;
    }

    const PageJob& job_;
    intptr_t rowBytes_;
    bool wideLabelsInBand_;
};

// Labels the strip into the band's odd rows, two-byte labels first. Where
// the strip needs more, it is labelled again with four-byte labels: in the
// odd rows where they stay aligned, else into labelBlock, obtained for the
// first strip that needs it and as tall as the first strip, the tallest.
int32_t labelStrip(PageJob* job, const StripGrids& grids, const StripSpan& span, const ImageView& foreground,
                   PoolArray<int32_t>* labelBlock, uint8_t* carriedForeground, int32_t* carriedLabels,
                   ImageView* labels, ProvisionalLabels* provisional, int32_t* n) {
    *labels = grids.labels(span, true, labelBlock->data());
    const int32_t status =
        labelPixels(&foreground, labels, job->pool, carriedForeground, carriedLabels, provisional, n);
    if (status != kLabelsBeyondShortGrid) {
        return status;
    }
    if (!grids.wideLabelsInBand() && !*labelBlock) {
        StripSpan first{};
        stripSpan(*job, 0, &first);
        *labelBlock =
            PoolArray<int32_t>(job->pool, static_cast<uint64_t>(static_cast<uint32_t>(foreground.width)) *
                                              static_cast<uint64_t>(first.rows));
        if (!*labelBlock) {
            return ZEV_IF_ERR_STAGE_MEMORY;
        }
    }
    *labels = grids.labels(span, false, labelBlock->data());
    return labelPixels(&foreground, labels, job->pool, carriedForeground, carriedLabels, provisional, n);
}

// The band's last rows move up as the next band's context: those the grids
// may write to are kept aside and put back once the strips are done, also
// after a failure.
class CarriedRowsKeeper {
public:
    CarriedRowsKeeper(const PageJob& job, PoolArray<uint8_t> copy)
        : copy_(std::move(copy)), rows_(job.bandBuffer + static_cast<intptr_t>(job.bufRows - kCarriedRows) *
                                                             job.bufWidth * job.bufPixelBytes) {
        if (copy_) {
            std::memcpy(copy_.data(), rows_, copy_.size());
        }
    }
    CarriedRowsKeeper(const CarriedRowsKeeper&) = delete;
    CarriedRowsKeeper& operator=(const CarriedRowsKeeper&) = delete;
    ~CarriedRowsKeeper() { restore(); }
    explicit operator bool() const { return static_cast<bool>(copy_); }

    // Puts the rows back and releases their copy.
    void restore() {
        if (copy_) {
            std::memcpy(rows_, copy_.data(), copy_.size());
            copy_.reset();
        }
    }

private:
    PoolArray<uint8_t> copy_;
    uint8_t* rows_;
};

} // namespace

// A cell is q = blockSize / 4 samples high. With blockSize 32 and height 5000, q is 8 and a full
// strip has 1800 rows: strip 0 starts at row 0, strip 1 at 1800, and index 2 is refused because
// 3600 is past 2500. Strip 1 has at most 700 foreground rows, even if its cells reach further
// down.
bool stripSpan(const PageJob& job, int32_t index, StripSpan* span) {
    const int32_t q = job.blockSize / 4;
    const int32_t halfHeight = job.height / 2;
    const int32_t firstRow = index * q * kStripCellRows;
    if (firstRow >= halfHeight) {
        return false;
    }
    span->firstRow = firstRow;
    span->firstCellRow = index * kStripCellRows;
    span->cellRows = std::min(kStripCellRows, cellsDown(job) - span->firstCellRow);
    span->rows = q * span->cellRows;
    span->foregroundRows = std::min(span->rows, halfHeight - firstRow);
    return true;
}

void buildForegroundMap(const ImageView* strip, const ImageView* stripLabels, const CellComponent* components,
                        int32_t q, const ImageView* foreground, VectorUnits units) {
    clearRows(*foreground, 0);
    int32_t columns = stripLabels->width;
    if (static_cast<int64_t>(columns) * q > strip->width) {
        columns = strip->width / q;
    }
    ActiveRun runs[kRunsAtOnce];
    for (int32_t i = 0; i < stripLabels->rows && (i + 1) * q <= strip->rows; ++i) {
        int32_t runCount = 0;
        int32_t j = 0;
        while (j < columns) {
            const CellComponent& component = components[cellLabelAt(*stripLabels, j, i)];
            if (component.state != kComponentActive) {
                ++j;
                continue;
            }
            int32_t end = j + 1;
            while (end < columns && components[cellLabelAt(*stripLabels, end, i)].state == kComponentActive) {
                ++end;
            }
            runs[runCount++] = {j * q, end * q, ForegroundTest(backgroundOf(components, component))};
            if (runCount == kRunsAtOnce) {
                markRuns(*strip, *foreground, runs, runCount, i * q, q, units);
                runCount = 0;
            }
            j = end;
        }
        markRuns(*strip, *foreground, runs, runCount, i * q, q, units);
    }
}

int32_t buildStrips(PageJob* job, const ImageView* cellLabels, const ImageView* activity,
                    const ImageView* samples) {
    const int32_t q = job->blockSize / 4;
    const int32_t u = stripColumns(*job);
    const StripGrids grids(*job);
    // The grids reach at most the band's last row, the last of the first 15
    // carried rows, so only those are kept aside.
    CarriedRowsKeeper carriedRows(
        *job, PoolArray<uint8_t>(job->pool, static_cast<uint64_t>(kBandContextRows) *
                                                static_cast<uint64_t>(job->bufWidth) *
                                                static_cast<uint64_t>(job->bufPixelBytes)));
    if (!carriedRows) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    PoolArray<uint8_t> carriedForeground(job->pool, static_cast<uint32_t>(u));
    if (!carriedForeground) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    PoolArray<int32_t> carriedLabels(job->pool, static_cast<uint32_t>(u));
    if (!carriedLabels) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    std::memset(carriedForeground.data(), 0, static_cast<size_t>(u));
    std::memset(carriedLabels.data(), 0, static_cast<size_t>(u) * sizeof(int32_t));

    int32_t componentCount = 0;
    int32_t status = absorbInnerPockets(cellLabels, activity, job->pool, &componentCount);
    if (status != ZEV_IF_OK) {
        return status;
    }
    PoolArray<CellComponent> components(job->pool, static_cast<uint32_t>(componentCount));
    if (!components) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    for (int32_t k = 0; k < componentCount; ++k) {
        components[k] = CellComponent{kComponentUnmet, k, kParentPending, 0, 0, 0, 0, 0, 0, 0};
    }
    describeComponents(job, components.data(), cellLabels, activity, samples);

    PoolArray<StripLink> previousBottomLinks(job->pool, static_cast<uint32_t>(u));
    if (!previousBottomLinks) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    PoolArray<StripLink> topLinks(job->pool, static_cast<uint32_t>(u));
    if (!topLinks) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    PoolArray<StripLink> bottomLinks(job->pool, static_cast<uint32_t>(u));
    if (!bottomLinks) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    forgetLinks(previousBottomLinks.data(), u);
    forgetLinks(topLinks.data(), u);
    const SeamLinks links{previousBottomLinks.data(), topLinks.data(), bottomLinks.data()};

    PoolArray<int32_t> pixelLabels;
    StripSpan span{};
    for (int32_t index = 0; stripSpan(*job, index, &span); ++index) {
        const ImageView strip = bandSamples(*job, span.firstRow, span.rows);
        const ImageView foreground = grids.foreground(span);
        const ImageView stripCellLabels{cellLabels->width, span.cellRows, cellLabels->rowStride,
                                        cellLabels->elementBytes,
                                        viewElement(*cellLabels, 0, span.firstCellRow)};
        buildForegroundMap(&strip, &stripCellLabels, components.data(), q, &foreground);
        clearRows(foreground, span.foregroundRows);
        int32_t n = 0;
        ImageView labels{};
        ProvisionalLabels provisional;
        status = labelStrip(job, grids, span, foreground, &pixelLabels, carriedForeground.data(),
                            carriedLabels.data(), &labels, &provisional, &n);
        if (status != ZEV_IF_OK) {
            return status;
        }
        if (n > 0) {
            status = buildStripRegions(job, span, strip, foreground, labels, &provisional, links, &n);
            if (status != ZEV_IF_OK) {
                return status;
            }
        }
        if (n == 0) {
            forgetLinks(previousBottomLinks.data(), u);
        }
    }
    // bandTop served as the seam row of the strip joins; the band seam join
    // that follows starts from row 0 of the band.
    job->bandTop = 0;
    // Released in the order they were obtained, as a host tracing its frees
    // expects.
    carriedRows.restore();
    carriedForeground.reset();
    carriedLabels.reset();
    components.reset();
    previousBottomLinks.reset();
    topLinks.reset();
    bottomLinks.reset();
    pixelLabels.reset();
    return ZEV_IF_OK;
}

} // namespace zev
