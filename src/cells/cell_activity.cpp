#include "cells/cell_activity.h"

#include <cstring>

#include "core/pool_block.h"
#include "core/vector_units.h"

#ifdef ZEVSEG_WIDE_VECTORS
#include <immintrin.h>
#endif

namespace zev {

namespace {

constexpr uint32_t kOutsideEdgeByte = 255;

// A 1-2-1 smoothing of bytes is at most 1020 and a difference of two such
// values at most 1020 in size, so both fit 16-bit lanes, eight to a vector
// on every x86 target.
using Smoothed = uint16_t;
using Gradient = int16_t;

Gradient absGradient(Gradient v) { return static_cast<Gradient>(v < 0 ? -v : v); }

Smoothed smoothed(uint8_t first, uint8_t centre, uint8_t last) {
    return static_cast<Smoothed>(first + 2 * centre + last);
}

// The edge bytes of a band row from its buffer row (centre), the two above
// it and the one below, each from its left margin, where page byte o is
// buffer byte o + kPixelBytes: 255 minus the larger of the vertical gradient
// (Hs of this row and of two rows up, one pixel to the right) and the
// horizontal gradient (Vs of this row one pixel either side). Every
// smoothing is made from the bytes where it is needed, so that nothing but
// the edge bytes is stored. Hs of the right margin column takes the first
// pixel of the next buffer row as its right-hand neighbour, which the
// contiguous buffer supplies as it stands.
void edgeRow(const uint8_t* __restrict twoUp, const uint8_t* __restrict up, const uint8_t* __restrict centre,
             const uint8_t* __restrict down, uint8_t* __restrict out, int32_t count) {
    constexpr int32_t p = kPixelBytes;
    for (int32_t k = 0; k < count; ++k) {
        const Smoothed hsNow = smoothed(centre[k + p], centre[k + 2 * p], centre[k + 3 * p]);
        const Smoothed hsTwoUp = smoothed(twoUp[k + p], twoUp[k + 2 * p], twoUp[k + 3 * p]);
        const Smoothed vsRight = smoothed(up[k + 2 * p], centre[k + 2 * p], down[k + 2 * p]);
        const Smoothed vsLeft = smoothed(up[k], centre[k], down[k]);
        const auto vertical = static_cast<Gradient>(absGradient(static_cast<Gradient>(hsNow - hsTwoUp)) >> 2);
        const auto horizontal =
            static_cast<Gradient>(absGradient(static_cast<Gradient>(vsRight - vsLeft)) >> 2);
        out[k] = static_cast<uint8_t>(kWhite - (vertical > horizontal ? vertical : horizontal));
    }
}

// Adds a row of edge bytes to a cell row's column sums, where 16 bits hold
// them.
void addEdgeBytes(const uint8_t* __restrict edge, uint16_t* __restrict sums, int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
        sums[k] = static_cast<uint16_t>(sums[k] + edge[k]);
    }
}

// The edge bytes of a row, also added to sums unless that is null.
void edgeRowSummed(const uint8_t* twoUp, const uint8_t* up, const uint8_t* centre, const uint8_t* down,
                   uint8_t* out, uint16_t* sums, int32_t count) {
    edgeRow(twoUp, up, centre, down, out, count);
    if (sums != nullptr) {
        addEdgeBytes(out, sums, count);
    }
}

#ifdef ZEVSEG_WIDE_VECTORS
constexpr int32_t kWideStep = 32;
// Each strip reads every row of a cell row once, the row below for the
// first time, mostly from memory beyond the caches: it is asked for this
// far ahead along that row.
constexpr int32_t kPrefetchBytes = 512;

#define ZEVSEG_WIDE_STEP __attribute__((target("avx2"), always_inline)) inline

// A byte pair (even, odd) of a multiply-add of unsigned bytes by signed
// ones, as a 16-bit lane.
constexpr int16_t bytePair(int8_t even, int8_t odd) {
    return static_cast<int16_t>(
        static_cast<uint16_t>(static_cast<uint8_t>(even) | static_cast<uint8_t>(odd) << 8));
}

ZEVSEG_WIDE_STEP __m256i byteWeights(int8_t even, int8_t odd) {
    return _mm256_set1_epi16(bytePair(even, odd));
}

ZEVSEG_WIDE_STEP __m256i load(const void* bytes) {
    return _mm256_loadu_si256(static_cast<const __m256i*>(bytes));
}

ZEVSEG_WIDE_STEP void store(void* bytes, __m256i value) {
    _mm256_storeu_si256(static_cast<__m256i*>(bytes), value);
}

// 32 bytes in 16-bit lanes, as two halves: the unpacked low bytes of each
// 16-byte lane (bytes 0-7 and 16-23), then the high ones (8-15 and 24-31).
// Every sum the wide build makes is in this order, which packing undoes.
struct Halves {
    __m256i low;
    __m256i high;
};

// The weights of the multiply-adds: 1, 1 for the smoothing, 1, -1 for the
// differences.
struct WideWeights {
    __m256i one;
    __m256i difference;
};

ZEVSEG_WIDE_STEP Halves addHalves(const Halves& a, const Halves& b) {
    return {_mm256_add_epi16(a.low, b.low), _mm256_add_epi16(a.high, b.high)};
}

// Hs of a row at page byte o: bytes o + 1, 2 and 3 pixels right of the left
// margin, weighted 1, 2, 1.
ZEVSEG_WIDE_STEP Halves smoothedAt(const uint8_t* row, const WideWeights& weights) {
    constexpr int32_t p = kPixelBytes;
    const __m256i first = load(row + p);
    const __m256i centre = load(row + 2 * p);
    const __m256i last = load(row + 3 * p);
    return {_mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(first, last), weights.one),
                             _mm256_maddubs_epi16(_mm256_unpacklo_epi8(centre, centre), weights.one)),
            _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(first, last), weights.one),
                             _mm256_maddubs_epi16(_mm256_unpackhi_epi8(centre, centre), weights.one))};
}

// g of a row at page byte o: the byte two pixels right less the byte at o,
// both from the left margin. Vs two pixels apart is g of the rows up,
// centre and down weighted 1, 2, 1, which is the sum of g + g of the row
// below over this row and the one above.
ZEVSEG_WIDE_STEP Halves differenceAt(const uint8_t* row, const WideWeights& weights) {
    const __m256i left = load(row);
    const __m256i right = load(row + 2 * kPixelBytes);
    return {_mm256_maddubs_epi16(_mm256_unpacklo_epi8(right, left), weights.difference),
            _mm256_maddubs_epi16(_mm256_unpackhi_epi8(right, left), weights.difference)};
}

// The gradient strength (255 minus the edge byte) of the lanes: the larger
// of |Hs now - Hs two up| and |g up + 2 g + g down|, over 4.
ZEVSEG_WIDE_STEP __m256i strengthOf(__m256i vertical, __m256i horizontal) {
    return _mm256_srli_epi16(_mm256_max_epi16(_mm256_abs_epi16(vertical), _mm256_abs_epi16(horizontal)), 2);
}

// Where the wide edge rows go: the bytes of the first byteRows rows into
// out, a row every outStride bytes, and the edge bytes of all rows added to
// sums unless that is null.
struct WideTarget {
    uint8_t* out;
    intptr_t outStride;
    int32_t byteRows;
    uint16_t* sums;
};

// What a strip of 32 bytes of a row shares with the rows below it: Hs of
// the rows two up and one up, g of the row and g up + g, and the strengths
// of the rows made so far.
struct StripState {
    Halves hsTwoUp;
    Halves hsUp;
    Halves g;
    Halves gAbove;
    Halves total;
};

// The state of the strip at bytes centre of a row, before it is made.
ZEVSEG_WIDE_STEP StripState startStrip(const uint8_t* centre, intptr_t rowBytes, const WideWeights& weights) {
    const Halves g = differenceAt(centre, weights);
    return {smoothedAt(centre - 2 * rowBytes, weights),
            smoothedAt(centre - rowBytes, weights),
            g,
            addHalves(differenceAt(centre - rowBytes, weights), g),
            {_mm256_setzero_si256(), _mm256_setzero_si256()}};
}

// The strengths of the strip at bytes centre of a row, which the state then
// holds for the row below.
ZEVSEG_WIDE_STEP Halves nextStrengths(StripState* state, const uint8_t* centre, intptr_t rowBytes,
                                      const WideWeights& weights) {
    const uint8_t* down = centre + rowBytes;
    _mm_prefetch(reinterpret_cast<const char*>(down + kPrefetchBytes), _MM_HINT_T0);
    const Halves hsNow = smoothedAt(centre, weights);
    const Halves gDown = differenceAt(down, weights);
    const Halves gBelow = addHalves(state->g, gDown);
    const Halves strengths{strengthOf(_mm256_sub_epi16(hsNow.low, state->hsTwoUp.low),
                                      _mm256_add_epi16(state->gAbove.low, gBelow.low)),
                           strengthOf(_mm256_sub_epi16(hsNow.high, state->hsTwoUp.high),
                                      _mm256_add_epi16(state->gAbove.high, gBelow.high))};
    state->hsTwoUp = state->hsUp;
    state->hsUp = hsNow;
    state->g = gDown;
    state->gAbove = gBelow;
    state->total = addHalves(state->total, strengths);
    return strengths;
}

// edgeRow of the rows from the one at firstRowBytes on, for its first
// wideCount bytes, in strips of 32 bytes, each made down all the rows before the next
// one: what a row shares with the rows below it stays in registers, and a
// strip's sum over the rows is added to sums once, so that nothing but the
// rows' bytes is read. Each sum is a weighted sum of bytes, which
// interleaved pairs of byte vectors give in multiply-adds of unsigned by
// signed bytes into 16-bit lanes, none of which can saturate. The packed
// strengths come back in byte order, and 255 minus a strength is its
// complement; their sums are rearranged into it.
__attribute__((target("avx2"))) void edgeStripsWide(const uint8_t* firstRowBytes, intptr_t rowBytes,
                                                    int32_t rows, const WideTarget& target,
                                                    int32_t wideCount) {
    const WideWeights weights{byteWeights(1, 1), byteWeights(1, -1)};
    const __m256i white = _mm256_set1_epi8(static_cast<char>(kWhite));
    const __m256i rowsOfWhite = _mm256_set1_epi16(static_cast<int16_t>(rows * kWhite));
    const int32_t byteRows = target.byteRows < rows ? target.byteRows : rows;
    uint16_t* const sums = target.sums;
    for (int32_t k = 0; k < wideCount; k += kWideStep) {
        const uint8_t* centre = firstRowBytes + k;
        StripState state = startStrip(centre, rowBytes, weights);
        uint8_t* out = target.out + k;
        int32_t y = 0;
        for (; y < byteRows; ++y, centre += rowBytes, out += target.outStride) {
            const Halves strengths = nextStrengths(&state, centre, rowBytes, weights);
            store(out, _mm256_xor_si256(_mm256_packus_epi16(strengths.low, strengths.high), white));
        }
        for (; y < rows; ++y, centre += rowBytes) {
            nextStrengths(&state, centre, rowBytes, weights);
        }
        if (sums != nullptr) {
            const __m256i low = _mm256_sub_epi16(rowsOfWhite, state.total.low);
            const __m256i high = _mm256_sub_epi16(rowsOfWhite, state.total.high);
            uint16_t* at = sums + k;
            store(at, _mm256_add_epi16(load(at), _mm256_permute2x128_si256(low, high, 0x20)));
            store(at + kWideStep / 2,
                  _mm256_add_epi16(load(at + kWideStep / 2), _mm256_permute2x128_si256(low, high, 0x31)));
        }
    }
}
#endif

#ifdef ZEVSEG_WIDEST_VECTORS
// The AVX-512 build makes strips of 64 bytes, the last one masked to the
// bytes left in the row: its lanes past the row are neither read nor
// written, so that it gives those bytes what a whole strip would.
constexpr int32_t kWidestStep = 64;
// The 16-bit lanes of a vector: a strip's column sums fill two.
constexpr int32_t kWidestWords = kWidestStep / static_cast<int32_t>(sizeof(uint16_t));
// The row below is asked for into the first-level cache four strips ahead
// (farther, the rows of those strips push the ones in use out of it), and
// the same strip of the rows below the ones being made a whole call ahead,
// into the outer caches: column by column down a few rows, the processor's
// own prefetching falls behind.
constexpr int32_t kWidestPrefetchBytes = 4 * kWidestStep;

#define ZEVSEG_WIDEST_STEP __attribute__((target(ZEVSEG_WIDEST_TARGET), always_inline)) inline

// 64 bytes in 16-bit lanes as two halves, in the order of Halves: the low
// bytes of each 16-byte lane, then the high ones.
struct WidestHalves {
    __m512i low;
    __m512i high;
};

ZEVSEG_WIDEST_STEP WidestHalves addWidest(const WidestHalves& a, const WidestHalves& b) {
    return {_mm512_add_epi16(a.low, b.low), _mm512_add_epi16(a.high, b.high)};
}

// The loads and sums of StripState's steps on 64 bytes, all of them or,
// kMasked, those of lanes only.
template <bool kMasked> struct WidestLoads {
    __mmask64 lanes;
    __m512i one;
    __m512i difference;

    ZEVSEG_WIDEST_STEP __m512i at(const uint8_t* bytes) const {
        return kMasked ? _mm512_maskz_loadu_epi8(lanes, bytes) : _mm512_loadu_si512(bytes);
    }

    ZEVSEG_WIDEST_STEP WidestHalves smoothedAt(const uint8_t* row) const {
        constexpr int32_t p = kPixelBytes;
        const __m512i first = at(row + p);
        const __m512i centre = at(row + 2 * p);
        const __m512i last = at(row + 3 * p);
        return {_mm512_add_epi16(_mm512_maddubs_epi16(_mm512_unpacklo_epi8(first, last), one),
                                 _mm512_maddubs_epi16(_mm512_unpacklo_epi8(centre, centre), one)),
                _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_unpackhi_epi8(first, last), one),
                                 _mm512_maddubs_epi16(_mm512_unpackhi_epi8(centre, centre), one))};
    }

    ZEVSEG_WIDEST_STEP WidestHalves differenceAt(const uint8_t* row) const {
        const __m512i left = at(row);
        const __m512i right = at(row + 2 * kPixelBytes);
        return {_mm512_maddubs_epi16(_mm512_unpacklo_epi8(right, left), difference),
                _mm512_maddubs_epi16(_mm512_unpackhi_epi8(right, left), difference)};
    }
};

ZEVSEG_WIDEST_STEP __m512i widestStrengthOf(__m512i vertical, __m512i horizontal) {
    return _mm512_srli_epi16(_mm512_max_epi16(_mm512_abs_epi16(vertical), _mm512_abs_epi16(horizontal)), 2);
}

// What a strip of 64 bytes shares with the rows below it, as StripState.
struct WidestState {
    WidestHalves hsTwoUp;
    WidestHalves hsUp;
    WidestHalves g;
    WidestHalves gAbove;
    WidestHalves total;
};

// lane[b]: where the two halves of a strip's sums hold the sum of byte b,
// as an index of a two-source word permute (the high half's lanes from
// kWidestWords on).
struct WidestOrder {
    alignas(kWidestStep) uint16_t lane[kWidestStep];
};

constexpr WidestOrder widestOrder() {
    constexpr int32_t kLaneBytes = 16;
    constexpr int32_t kHalfBytes = kLaneBytes / 2;
    constexpr int32_t kHighHalf = kWidestWords; // the second source's lanes
    WidestOrder order{};
    for (int32_t b = 0; b < kWidestStep; ++b) {
        const int32_t inLane = b % kLaneBytes;
        order.lane[b] = static_cast<uint16_t>((inLane < kHalfBytes ? 0 : kHighHalf) +
                                              b / kLaneBytes * kHalfBytes + inLane % kHalfBytes);
    }
    return order;
}

constexpr WidestOrder kWidestOrder = widestOrder();

// The strip at bytes firstCentre of the first row, down all rows, as the
// AVX2 build's.
template <bool kMasked>
ZEVSEG_WIDEST_STEP void widestStrip(const WidestLoads<kMasked>& loads, const uint8_t* firstCentre,
                                    intptr_t rowBytes, int32_t rows, int32_t byteRows, uint8_t* out,
                                    intptr_t outStride, uint16_t* sums) {
    const __m512i white = _mm512_set1_epi8(static_cast<char>(kWhite));
    const uint8_t* centre = firstCentre;
    const WidestHalves firstG = loads.differenceAt(centre);
    WidestState state{loads.smoothedAt(centre - 2 * rowBytes),
                      loads.smoothedAt(centre - rowBytes),
                      firstG,
                      addWidest(loads.differenceAt(centre - rowBytes), firstG),
                      {_mm512_setzero_si512(), _mm512_setzero_si512()}};
    for (int32_t y = 0; y < rows; ++y, centre += rowBytes) {
        const uint8_t* down = centre + rowBytes;
        _mm_prefetch(reinterpret_cast<const char*>(down + kWidestPrefetchBytes), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(down + rows * rowBytes), _MM_HINT_T2);
        const WidestHalves hsNow = loads.smoothedAt(centre);
        const WidestHalves gDown = loads.differenceAt(down);
        const WidestHalves gBelow = addWidest(state.g, gDown);
        const WidestHalves strengths{widestStrengthOf(_mm512_sub_epi16(hsNow.low, state.hsTwoUp.low),
                                                      _mm512_add_epi16(state.gAbove.low, gBelow.low)),
                                     widestStrengthOf(_mm512_sub_epi16(hsNow.high, state.hsTwoUp.high),
                                                      _mm512_add_epi16(state.gAbove.high, gBelow.high))};
        state.hsTwoUp = state.hsUp;
        state.hsUp = hsNow;
        state.g = gDown;
        state.gAbove = gBelow;
        state.total = addWidest(state.total, strengths);
        if (y < byteRows) {
            const __m512i bytes = _mm512_xor_si512(_mm512_packus_epi16(strengths.low, strengths.high), white);
            uint8_t* const at = out + y * outStride;
            if (kMasked) {
                _mm512_mask_storeu_epi8(at, loads.lanes, bytes);
            } else {
                _mm512_storeu_si512(at, bytes);
            }
        }
    }
    if (sums == nullptr) {
        return;
    }
    const __m512i rowsOfWhite = _mm512_set1_epi16(static_cast<int16_t>(rows * kWhite));
    const __m512i low = _mm512_sub_epi16(rowsOfWhite, state.total.low);
    const __m512i high = _mm512_sub_epi16(rowsOfWhite, state.total.high);
    for (int32_t first = 0; first < kWidestStep; first += kWidestWords) {
        const __m512i order = _mm512_load_si512(kWidestOrder.lane + first);
        const __m512i inOrder = _mm512_permutex2var_epi16(low, order, high);
        uint16_t* const at = sums + first;
        if (kMasked) {
            const auto words = static_cast<__mmask32>(loads.lanes >> first);
            _mm512_mask_storeu_epi16(at, words,
                                     _mm512_add_epi16(_mm512_maskz_loadu_epi16(words, at), inOrder));
        } else {
            _mm512_storeu_si512(at, _mm512_add_epi16(_mm512_loadu_si512(at), inOrder));
        }
    }
}

// edgeStripsWide of all count bytes of the rows in strips of 64 bytes, the
// last one masked.
__attribute__((target(ZEVSEG_WIDEST_TARGET))) void edgeStripsWidest(const uint8_t* firstRowBytes,
                                                                    intptr_t rowBytes, int32_t rows,
                                                                    const WideTarget& target, int32_t count) {
    const __m512i one = _mm512_set1_epi16(bytePair(1, 1));
    const __m512i difference = _mm512_set1_epi16(bytePair(1, -1));
    const int32_t byteRows = target.byteRows < rows ? target.byteRows : rows;
    const WidestLoads<false> whole{~__mmask64{0}, one, difference};
    int32_t k = 0;
    for (; k + kWidestStep <= count; k += kWidestStep) {
        widestStrip(whole, firstRowBytes + k, rowBytes, rows, byteRows, target.out + k, target.outStride,
                    target.sums != nullptr ? target.sums + k : nullptr);
    }
    if (k < count) {
        const WidestLoads<true> part{~__mmask64{0} >> (kWidestStep - (count - k)), one, difference};
        widestStrip(part, firstRowBytes + k, rowBytes, rows, byteRows, target.out + k, target.outStride,
                    target.sums != nullptr ? target.sums + k : nullptr);
    }
}
#endif

// The edge image is made this many rows at a time, which the wide build
// makes together.
constexpr int32_t kEdgeImageRowsAtOnce = 16;

// The band rows the edge rows are made from, and the build that makes them.
class EdgeRows {
public:
    EdgeRows(const PageJob& job, VectorUnits units)
        : band_(job.bandOrigin - kPixelBytes), rowBytes_(static_cast<intptr_t>(job.bufWidth) * kPixelBytes),
          pageBytes_(job.paddedWidth * kPixelBytes), wide_(wideVectorsChosen(units)),
          widest_(widestVectorsChosen(units)) {}

    int32_t pageBytes() const { return pageBytes_; }
    bool wide() const { return wide_; }
    // Pixel 0 of band row y.
    const uint8_t* pixels(int32_t y) const { return row(y) + kPixelBytes; }

    // Rows y ... y + rows - 1: the first byteRows of them into out, a row
    // every outStride bytes, and all of them added to sums unless that is
    // null. The rows whose bytes are not wanted pass through scratch, a
    // row's room.
    void make(int32_t y, int32_t rows, uint8_t* out, intptr_t outStride, int32_t byteRows, uint16_t* sums,
              uint8_t* scratch) const {
        int32_t wideCount = 0;
#ifdef ZEVSEG_WIDEST_VECTORS
        if (widest_) {
            edgeStripsWidest(row(y), rowBytes_, rows, {out, outStride, byteRows, sums}, pageBytes_);
            return;
        }
#endif
#ifdef ZEVSEG_WIDE_VECTORS
        if (wide_) {
            wideCount = pageBytes_ - pageBytes_ % kWideStep;
            edgeStripsWide(row(y), rowBytes_, rows, {out, outStride, byteRows, sums}, wideCount);
        }
#endif
        for (int32_t k = 0; k < rows; ++k) {
            uint8_t* const bytes = k < byteRows ? out + k * outStride : scratch;
            edgeRowSummed(row(y + k - 2) + wideCount, row(y + k - 1) + wideCount, row(y + k) + wideCount,
                          row(y + k + 1) + wideCount, bytes + wideCount,
                          sums != nullptr ? sums + wideCount : nullptr, pageBytes_ - wideCount);
        }
    }

    // Row y into out.
    void make(int32_t y, uint8_t* out) const { make(y, 1, out, 0, 1, nullptr, out); }

private:
    const uint8_t* row(int32_t y) const { return band_ + static_cast<intptr_t>(y) * rowBytes_; }

    const uint8_t* band_; // left margin of band row 0
    intptr_t rowBytes_;
    int32_t pageBytes_;
    bool wide_;
    bool widest_;
};

bool bandMatchesPage(const PageJob& job) {
    return job.bufWidth == job.paddedWidth + kBandMarginColumns &&
           job.bufRows == job.bandRows + kCarriedRows && job.bufPixelBytes == kPixelBytes;
}

struct ChannelSums {
    uint32_t channel[kPixelBytes];
};

void addSums(ChannelSums* to, const ChannelSums& from) {
    for (int32_t c = 0; c < kPixelBytes; ++c) {
        to->channel[c] += from.channel[c];
    }
}

// The window geometry: window (i, j) covers cells (i, j) ... (i + 1, j + 1)
// and, with an odd blockSize, the first pixel row of cell row i + 2 and the
// first pixel column of cell column j + 2, where those lie inside the edge
// image.
struct WindowShape {
    int32_t cell;         // pixels per cell side, blockSize / 2
    int32_t extraColumns; // blockSize - 2 * cell: 0 or 1
    int32_t blockSize;
    uint32_t windowPixels;
    uint32_t activeTotal; // a window whose total is below this has a mean below the active level
    int32_t across;       // cell columns
    int32_t down;         // cell rows
    int32_t columns;      // edge columns any window reaches
    int32_t bandRows;     // edge rows
};

// One cell row's sums per channel: of each cell, and with an odd blockSize
// of each cell's first pixel column (across + 1 of them, 0 past the summed
// columns). The extra pixel row of an odd window is summed the same way
// from that single edge row.
struct CellRowSums {
    ChannelSums* cells;
    ChannelSums* firstColumns;
};

// An odd window's first column of each cell, 0 past the summed columns.
template <typename Value>
void sumFirstColumns(const Value* values, const WindowShape& shape, const CellRowSums& out) {
    for (int32_t j = 0; j <= shape.across; ++j) {
        const intptr_t x = static_cast<intptr_t>(j) * shape.cell;
        out.firstColumns[j] = x < shape.columns
                                  ? ChannelSums{{values[kPixelBytes * x], values[kPixelBytes * x + 1],
                                                 values[kPixelBytes * x + 2]}}
                                  : ChannelSums{};
    }
}

template <typename Value>
void sumCells(const Value* values, const WindowShape& shape, const CellRowSums& out) {
    const int32_t h = shape.cell;
    for (int32_t j = 0; j < shape.across; ++j) {
        const Value* column = values + static_cast<intptr_t>(j) * h * kPixelBytes;
        ChannelSums cell{};
        for (int32_t x = 0; x < h; ++x) {
            for (int32_t c = 0; c < kPixelBytes; ++c) {
                cell.channel[c] += column[kPixelBytes * x + c];
            }
        }
        out.cells[j] = cell;
    }
    if (shape.extraColumns != 0) {
        sumFirstColumns(values, shape, out);
    }
}

#ifdef ZEVSEG_WIDE_VECTORS
// Pixels of a cell summed at once by sumCellsWide: the 15 values of five
// pixels, a vector of 16 lanes but its last.
constexpr int32_t kChunkPixels = 5;

// Lane weights of a chunk that pick channel c: 1 in lanes c, c + 3, ...
// below 15, else 0.
__attribute__((target("avx2"))) __m256i channelLanes(int32_t c) {
    alignas(kWideStep) int16_t lanes[kWideStep / 2];
    for (int32_t l = 0; l < kWideStep / 2; ++l) {
        lanes[l] = l < kChunkPixels * kPixelBytes && l % kPixelBytes == c ? 1 : 0;
    }
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
}

// sumCells of 16-bit column sums: each cell's pixels five at a time, each
// chunk's channels picked out by multiply-adds into 32-bit lanes, and the
// three channels' lanes added up together; the pixels past the last whole
// chunk one by one. A chunk's load reaches one value past its pixels, which
// the column sums' room holds.
__attribute__((target("avx2"))) void sumCellsWide(const uint16_t* values, const WindowShape& shape,
                                                  const CellRowSums& out) {
    const int32_t h = shape.cell;
    const int32_t chunked = h - h % kChunkPixels;
    const __m256i pick[kPixelBytes] = {channelLanes(0), channelLanes(1), channelLanes(2)};
    for (int32_t j = 0; j < shape.across; ++j) {
        const uint16_t* column = values + static_cast<intptr_t>(j) * h * kPixelBytes;
        __m256i channel[kPixelBytes] = {_mm256_setzero_si256(), _mm256_setzero_si256(),
                                        _mm256_setzero_si256()};
        for (int32_t x = 0; x < chunked; x += kChunkPixels) {
            const __m256i chunk = load(column + kPixelBytes * x);
            for (int32_t c = 0; c < kPixelBytes; ++c) {
                channel[c] = _mm256_add_epi32(channel[c], _mm256_madd_epi16(chunk, pick[c]));
            }
        }
        const __m256i pairs = _mm256_hadd_epi32(_mm256_hadd_epi32(channel[0], channel[1]),
                                                _mm256_hadd_epi32(channel[2], channel[2]));
        const __m128i totals =
            _mm_add_epi32(_mm256_castsi256_si128(pairs), _mm256_extracti128_si256(pairs, 1));
        ChannelSums cell{{static_cast<uint32_t>(_mm_cvtsi128_si32(totals)),
                          static_cast<uint32_t>(_mm_extract_epi32(totals, 1)),
                          static_cast<uint32_t>(_mm_extract_epi32(totals, 2))}};
        for (int32_t x = chunked; x < h; ++x) {
            for (int32_t c = 0; c < kPixelBytes; ++c) {
                cell.channel[c] += column[kPixelBytes * x + c];
            }
        }
        out.cells[j] = cell;
    }
    if (shape.extraColumns != 0) {
        sumFirstColumns(values, shape, out);
    }
}
#endif

// Marks the four cells of every window of window row i whose mean falls
// below the active level in some channel, from the sums of cell rows i
// (top) and i + 1 (bottom) and, where an odd window's extra row lies inside
// the edge image, of that row; window positions past the edge image count
// as 255.
void decideWindowRow(int32_t i, const CellRowSums& top, const CellRowSums& bottom,
                     const CellRowSums* extraRow, const WindowShape& shape, const ImageView* activity) {
    const int32_t h = shape.cell;
    const int32_t rowsInside =
        (i * h + shape.blockSize < shape.bandRows ? i * h + shape.blockSize : shape.bandRows) - i * h;
    uint8_t* const upper = viewElement(*activity, 0, i);
    uint8_t* const lower = viewElement(*activity, 0, i + 1);
    for (int32_t j = 0; j + 1 < shape.across; ++j) {
        ChannelSums sums = top.cells[j];
        addSums(&sums, top.cells[j + 1]);
        addSums(&sums, bottom.cells[j]);
        addSums(&sums, bottom.cells[j + 1]);
        int32_t columnsInside = 2 * h;
        if (shape.extraColumns != 0) {
            addSums(&sums, top.firstColumns[j + 2]);
            addSums(&sums, bottom.firstColumns[j + 2]);
            if (extraRow != nullptr) {
                addSums(&sums, extraRow->cells[j]);
                addSums(&sums, extraRow->cells[j + 1]);
                addSums(&sums, extraRow->firstColumns[j + 2]);
            }
            if ((j + 2) * h < shape.columns) {
                ++columnsInside;
            }
        }
        const uint32_t inside = static_cast<uint32_t>(rowsInside) * static_cast<uint32_t>(columnsInside);
        const uint32_t outside = (shape.windowPixels - inside) * kOutsideEdgeByte;
        bool active = false;
        for (int32_t c = 0; c < kPixelBytes; ++c) {
            active = active || sums.channel[c] + outside < shape.activeTotal;
        }
        if (active) {
            upper[j] = 1;
            upper[j + 1] = 1;
            lower[j] = 1;
            lower[j + 1] = 1;
        }
    }
}

// A cell row's cells from its column sums, in the build that made them;
// the wide multiply-adds take column sums as signed 16-bit values, which
// they are for cells up to 128 pixels.
template <typename Sum>
void sumCellRow(const EdgeRows& source, const Sum* sums, const WindowShape& shape, const CellRowSums& out) {
#ifdef ZEVSEG_WIDE_VECTORS
    if constexpr (sizeof(Sum) == sizeof(uint16_t)) {
        if (source.wide() && static_cast<uint32_t>(shape.cell) * kOutsideEdgeByte <= INT16_MAX) {
            sumCellsWide(sums, shape, out);
            return;
        }
    }
#else
    static_cast<void>(source);
#endif
    sumCells(sums, shape, out);
}

// The samples of cell row i from its top band row (pixels from pixel 0):
// each cell's top-left pixel, blue, green, red.
void sampleCellRow(const uint8_t* pixels, int32_t h, const ImageView& samples, int32_t i) {
    uint8_t* out = viewElement(samples, 0, i);
    for (int32_t j = 0; j < samples.width; ++j) {
        out[0] = pixels[0];
        out[1] = pixels[1];
        out[2] = pixels[2];
        pixels += static_cast<intptr_t>(h) * kPixelBytes;
        out += samples.elementBytes;
    }
}

// The working rows of the activity map: the cells' samples where wanted,
// an odd window's extra edge row, room for the other edge rows, their
// column sums over a cell row, and the cell sums of two cell rows and of
// the extra row.
struct ActivityRows {
    const ImageView* samples; // or null
    uint8_t* edge;
    uint8_t* scratch;
    uint32_t* columnSums;
    CellRowSums cellRows[2];
    CellRowSums extraRow;
};

// A cell row's edge rows are made and added to its column sums together;
// its cells are then totalled from those sums, and a window row is decided
// as soon as the rows it covers are summed. Sum holds a column of a cell
// row's bytes; where 16 bits do, the rows are made together, and an odd
// window's extra row, the first of its cell row, also kept as bytes.
template <typename Sum>
void markCellRows(const EdgeRows& source, const WindowShape& shape, const ActivityRows& work,
                  const ImageView* activity) {
    const int32_t h = shape.cell;
    const int32_t sumCount = source.pageBytes();
    Sum* const sums = reinterpret_cast<Sum*>(work.columnSums);
    for (int32_t r = 0; r < shape.down; ++r) {
        std::memset(sums, 0, static_cast<size_t>(sumCount) * sizeof(Sum));
        const bool extraRow = shape.extraColumns != 0 && r >= 2;
        if constexpr (sizeof(Sum) == sizeof(uint16_t)) {
            source.make(r * h, h, work.edge, 0, extraRow ? 1 : 0, sums, work.scratch);
        } else {
            for (int32_t y = r * h; y < (r + 1) * h; ++y) {
                uint8_t* const bytes = extraRow && y == r * h ? work.edge : work.scratch;
                source.make(y, bytes);
                for (int32_t b = 0; b < sumCount; ++b) {
                    sums[b] += bytes[b];
                }
            }
        }
        if (work.samples != nullptr) {
            sampleCellRow(source.pixels(r * h), h, *work.samples, r);
        }
        if (extraRow) {
            sumCells(work.edge, shape, work.extraRow);
            decideWindowRow(r - 2, work.cellRows[r % 2], work.cellRows[(r - 1) % 2], &work.extraRow, shape,
                            activity);
        }
        sumCellRow(source, sums, shape, work.cellRows[r % 2]);
        if (shape.extraColumns == 0 && r >= 1) {
            decideWindowRow(r - 1, work.cellRows[(r - 1) % 2], work.cellRows[r % 2], nullptr, shape,
                            activity);
        }
    }
    // The last window row of an odd blockSize: its extra row is the first
    // of the cell row below the last, where the band has it.
    const int32_t last = shape.down - 2;
    if (shape.extraColumns != 0 && last >= 0) {
        const int32_t y = shape.down * h;
        const CellRowSums* extraRow = nullptr;
        if (y < shape.bandRows) {
            source.make(y, work.edge);
            sumCells(work.edge, shape, work.extraRow);
            extraRow = &work.extraRow;
        }
        decideWindowRow(last, work.cellRows[last % 2], work.cellRows[(last + 1) % 2], extraRow, shape,
                        activity);
    }
}

// A cell row's column sums fit 16 bits up to cells of 257 pixels.
void markCells(const EdgeRows& source, const WindowShape& shape, const ActivityRows& work,
               const ImageView* activity) {
    if (static_cast<uint32_t>(shape.cell) * kOutsideEdgeByte <= UINT16_MAX) {
        markCellRows<uint16_t>(source, shape, work, activity);
    } else {
        markCellRows<uint32_t>(source, shape, work, activity);
    }
}

ZEVSEG_WIDE_KERNEL void markCellsWide(const EdgeRows& source, const WindowShape& shape,
                                      const ActivityRows& work, const ImageView* activity) {
    markCells(source, shape, work, activity);
}

#ifdef ZEVSEG_WIDEST_VECTORS
__attribute__((target(ZEVSEG_WIDEST_TARGET), flatten)) void markCellsWidest(const EdgeRows& source,
                                                                            const WindowShape& shape,
                                                                            const ActivityRows& work,
                                                                            const ImageView* activity) {
    markCells(source, shape, work, activity);
}
#endif

} // namespace

int32_t buildEdgeImage(const PageJob* job, const ImageView* edge, int32_t firstRow, VectorUnits units) {
    if (!bandMatchesPage(*job)) {
        return ZEV_IF_ERR_NOT_INSIDE;
    }
    const EdgeRows source(*job, units);
    const intptr_t rowStride = static_cast<intptr_t>(edge->rowStride) * edge->elementBytes;
    for (int32_t y = 0; y < edge->rows; y += kEdgeImageRowsAtOnce) {
        const int32_t rows = edge->rows - y < kEdgeImageRowsAtOnce ? edge->rows - y : kEdgeImageRowsAtOnce;
        uint8_t* const out = viewElement(*edge, 0, y);
        source.make(firstRow + y, rows, out, rowStride, rows, nullptr, out);
    }
    return ZEV_IF_OK;
}

int32_t markActiveCells(const PageJob* job, const ImageView* activity, VectorUnits units,
                        const ImageView* samples) {
    if (!bandMatchesPage(*job)) {
        return ZEV_IF_ERR_NOT_INSIDE;
    }
    const int32_t h = job->blockSize >> 1;
    const int32_t extraColumns = job->blockSize - 2 * h;
    const int32_t reach = activity->width * h + extraColumns;
    const uint32_t windowPixels =
        static_cast<uint32_t>(job->blockSize) * static_cast<uint32_t>(job->blockSize);
    const WindowShape shape{h,
                            extraColumns,
                            job->blockSize,
                            windowPixels,
                            windowPixels * kActiveWindowMean,
                            activity->width,
                            activity->rows,
                            reach < job->paddedWidth ? reach : job->paddedWidth,
                            job->bandRows};
    const uint64_t pageBytes = static_cast<uint64_t>(job->paddedWidth) * kPixelBytes;
    PoolArray<uint8_t> edgeRow(job->pool, pageBytes);
    if (!edgeRow) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    PoolArray<uint8_t> scratchRow(job->pool, pageBytes);
    if (!scratchRow) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    PoolArray<uint32_t> columnSums(job->pool, pageBytes);
    if (!columnSums) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    // Three rows of cells and of first columns: two cell rows and an extra row.
    const uint64_t perRow = 2 * static_cast<uint64_t>(shape.across) + 1;
    PoolArray<ChannelSums> cellSums(job->pool, 3 * perRow);
    if (!cellSums) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    const auto cellRow = [&](int32_t k) {
        ChannelSums* first = cellSums.data() + k * perRow;
        return CellRowSums{first, first + shape.across};
    };
    const EdgeRows source(*job, units);
    const ActivityRows work{samples,           edgeRow.data(),           scratchRow.data(),
                            columnSums.data(), {cellRow(0), cellRow(1)}, cellRow(2)};
    for (int32_t i = 0; i < activity->rows; ++i) {
        std::memset(viewElement(*activity, 0, i), 0, static_cast<size_t>(activity->width));
    }
#ifdef ZEVSEG_WIDEST_VECTORS
    if (widestVectorsChosen(units)) {
        markCellsWidest(source, shape, work, activity);
        return ZEV_IF_OK;
    }
#endif
    if (wideVectorsChosen(units)) {
        markCellsWide(source, shape, work, activity);
    } else {
        markCells(source, shape, work, activity);
    }
    return ZEV_IF_OK;
}

} // namespace zev
