#include "prefilter/smoothing_steps.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/pool_block.h"
#include "prefilter/pixel_shuffles.h"

#ifdef ZEVSEG_WIDE_VECTORS
#include <immintrin.h>
#endif

namespace zev {

namespace {

// Bytes from one element of a channel to the next. A one-byte plane and the
// band's three-byte pixels get a compile-time stride, so that the compiler
// can vectorise or at least unroll their loops.
using UnitStep = std::integral_constant<ptrdiff_t, 1>;
using AnyStep = ptrdiff_t;
constexpr ptrdiff_t kBandPixelBytes = 3;
using PixelStep = std::integral_constant<ptrdiff_t, kBandPixelBytes>;

// Row y of one channel of the buffer: element x lies at row[x * step].
template <typename Step> struct ChannelRows {
    uint8_t* base;
    ptrdiff_t rowBytes;
    Step step;

    ChannelRows(const ImageView* buffer, int32_t channel, Step elementStep)
        : base(buffer->data + channel),
          rowBytes(static_cast<ptrdiff_t>(buffer->rowStride) * buffer->elementBytes), step(elementStep) {}

    uint8_t* row(int32_t y) const { return base + y * rowBytes; }
};

// Runs body(step) with the buffer's element stride, as a constant for the
// plane and the band's pixels.
template <typename Body> auto withElementStep(const ImageView* buffer, Body body) {
    if (buffer->elementBytes == 1) {
        return body(UnitStep{});
    }
    if (buffer->elementBytes == kBandPixelBytes) {
        return body(PixelStep{});
    }
    return body(AnyStep{buffer->elementBytes});
}

uint8_t* planeRow(const ImageView* plane, int32_t y) {
    return plane->data + static_cast<ptrdiff_t>(y) * plane->rowStride;
}

int16_t abs16(int16_t v) { return static_cast<int16_t>(v < 0 ? -v : v); }

// Copies columns from ... to - 1 of one channel row into a plane row.
template <typename Step>
void copyChannelColumns(const uint8_t* in, Step step, uint8_t* out, int32_t from, int32_t to) {
    for (int32_t x = from; x < to; ++x) {
        out[x] = in[x * step];
    }
}

template <typename Step>
void copyChannelRows(const ChannelRows<Step>& channel, int32_t width, const ImageView* plane, int32_t from,
                     int32_t to) {
    for (int32_t y = from; y < to; ++y) {
        copyChannelColumns(channel.row(y), channel.step, planeRow(plane, y), 0, width);
    }
}

// The running sums of the windowed steps fit in 16 bits: a column of 11
// bytes sums to at most 2805, a smoothing window with its weighted centre to
// at most 31875, and each gradient to at most 11 * 5 * 255 = 14025 in size,
// so |Gv| + |Gh| stays below 28051. Sixteen-bit lanes let the compiler
// process eight columns per vector instruction on every x86 target. The
// blocks of boxSmooth and detectEdges are still obtained as 32-bit column
// sums, so they ask the pool for the same sizes whatever the lane width;
// smoothRowsAwayFromEdges pads its rows to whole vectors (alignedRowsBlock).
using ColumnSum = uint16_t;
using ColumnDifference = int16_t;

// Columns left ... right of rows top ... bottom; empty when right < left.
struct ImageBox {
    int32_t left;
    int32_t right;
    int32_t top;
    int32_t bottom;
};

// Zeroes every byte of the plane outside the box, which the caller writes.
void clearOutside(const ImageView* plane, const ImageBox& inside) {
    const int32_t width = plane->width;
    const bool empty = inside.right < inside.left || inside.bottom < inside.top;
    for (int32_t y = 0; y < plane->rows; ++y) {
        uint8_t* row = planeRow(plane, y);
        if (empty || y < inside.top || y > inside.bottom) {
            std::memset(row, 0, static_cast<size_t>(width));
        } else {
            std::memset(row, 0, static_cast<size_t>(inside.left));
            std::memset(row + inside.right + 1, 0, static_cast<size_t>(width - 1 - inside.right));
        }
    }
}

// Working rows of the two windowed steps, each `width` values long: the
// column sums over rows y - 5 ... y + 5 (the same for both steps), the column
// differences of the edge step, and their sums over five consecutive
// columns, from which every window of the row is two or three terms.
struct WindowRows {
    ColumnSum* sums;
    ColumnSum* fiveSums;
    ColumnDifference* differences; // null when no edges are made
    ColumnDifference* fiveDifferences;
};

// The four rows that advance the running rows to row y: rows y + 5, y - 6,
// y and y - 1 of the channel.
struct WindowInputs {
    const uint8_t* entering;
    const uint8_t* leaving;
    const uint8_t* in;
    const uint8_t* above;
};

// Columns from ... to - 1 of the running rows: the sums gain row y + 5 and
// lose row y - 6; the upper half of a difference gains row y - 1 and loses
// row y - 6, its lower half gains row y + 5 and loses row y.
template <typename Step, typename Rows>
void advanceColumns(const WindowInputs& rows, Step step, const Rows& work, bool withDifferences, int32_t from,
                    int32_t to) {
    const auto sums = work.sums;
    const auto differences = work.differences;
    if (withDifferences) {
        for (int32_t x = from; x < to; ++x) {
            const ptrdiff_t i = x * step;
            sums[x] = static_cast<ColumnSum>(sums[x] + rows.entering[i] - rows.leaving[i]);
            differences[x] = static_cast<ColumnDifference>(differences[x] + rows.above[i] - rows.leaving[i] -
                                                           rows.entering[i] + rows.in[i]);
        }
    } else {
        for (int32_t x = from; x < to; ++x) {
            const ptrdiff_t i = x * step;
            sums[x] = static_cast<ColumnSum>(sums[x] + rows.entering[i] - rows.leaving[i]);
        }
    }
}

// Five-column sums from ... to - 1 of the running rows.
template <typename Rows>
void sumFiveColumns(const Rows& work, bool withDifferences, int32_t from, int32_t to) {
    const auto sums = work.sums;
    const auto differences = work.differences;
    if (withDifferences) {
        for (int32_t x = from; x < to; ++x) {
            work.fiveSums[x] =
                static_cast<ColumnSum>(sums[x] + sums[x + 1] + sums[x + 2] + sums[x + 3] + sums[x + 4]);
            work.fiveDifferences[x] =
                static_cast<ColumnDifference>(differences[x] + differences[x + 1] + differences[x + 2] +
                                              differences[x + 3] + differences[x + 4]);
        }
    } else {
        for (int32_t x = from; x < to; ++x) {
            work.fiveSums[x] =
                static_cast<ColumnSum>(sums[x] + sums[x + 1] + sums[x + 2] + sums[x + 3] + sums[x + 4]);
        }
    }
}

// Five-column sums start at every column whose five fit in the row.
int32_t fiveSumCount(int32_t width) { return width - (kSmoothRadius - 1); }

template <typename Step>
void advanceRunningRows(const WindowInputs& rows, Step step, int32_t width, const WindowRows& work,
                        bool withDifferences) {
    advanceColumns(rows, step, work, withDifferences, 0, width);
    sumFiveColumns(work, withDifferences, 0, fiveSumCount(width));
}

#ifdef ZEVSEG_WIDE_VECTORS
constexpr int32_t kWideLanes = 16; // 16-bit lanes of a 32-byte vector
constexpr int32_t kLaneBytes = 2;
constexpr int32_t kUpperAndLowerHalf = 0x21; // halves 1 and 2 of two vectors

// Lanes x ... x + 15 of the five-column sums, from lanes x ... x + 15 and
// x + 16 ... x + 31 of a running row. A 32-byte byte alignment works on two
// 16-byte halves, so the upper half of `low` and the lower half of `high`
// are brought together first.
__attribute__((target("avx2"), always_inline)) inline __m256i fiveLaneSums(__m256i low, __m256i high) {
    const __m256i middle = _mm256_permute2x128_si256(low, high, kUpperAndLowerHalf);
    const __m256i one = _mm256_alignr_epi8(middle, low, 1 * kLaneBytes);
    const __m256i two = _mm256_alignr_epi8(middle, low, 2 * kLaneBytes);
    const __m256i three = _mm256_alignr_epi8(middle, low, 3 * kLaneBytes);
    const __m256i four = _mm256_alignr_epi8(middle, low, 4 * kLaneBytes);
    return _mm256_add_epi16(_mm256_add_epi16(_mm256_add_epi16(low, one), _mm256_add_epi16(two, three)), four);
}

__attribute__((target("avx2"), always_inline)) inline __m256i widenedBytes(const uint8_t* row, int32_t x) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x)));
}

template <typename Value> __m256i* lanesAt(Value* values, int32_t x) {
    return reinterpret_cast<__m256i*>(values + x);
}

// Block x ... x + 15 of the running rows advanced, and its new values.
struct AdvancedBlock {
    __m256i sums;
    __m256i differences;
};

template <bool kWithDifferences>
__attribute__((target("avx2"), always_inline)) inline AdvancedBlock
advanceBlock(WindowInputs rows, int32_t x, ColumnSum* sums, ColumnDifference* differences) {
    const __m256i entering = widenedBytes(rows.entering, x);
    const __m256i leaving = widenedBytes(rows.leaving, x);
    AdvancedBlock block{};
    block.sums = _mm256_add_epi16(_mm256_loadu_si256(lanesAt(sums, x)), _mm256_sub_epi16(entering, leaving));
    _mm256_storeu_si256(lanesAt(sums, x), block.sums);
    if constexpr (kWithDifferences) {
        const __m256i gained = _mm256_add_epi16(widenedBytes(rows.above, x), widenedBytes(rows.in, x));
        const __m256i lost = _mm256_add_epi16(leaving, entering);
        block.differences =
            _mm256_add_epi16(_mm256_loadu_si256(lanesAt(differences, x)), _mm256_sub_epi16(gained, lost));
        _mm256_storeu_si256(lanesAt(differences, x), block.differences);
    }
    return block;
}

// advanceRunningRows of a one-byte plane in one pass over the blocks of
// sixteen columns: each block is advanced and then completes the five-column
// sums of the block before it from registers, where the plain loops read the
// running rows back five times over. Returns the columns advanced; the five-
// column sums are made for all but the last sixteen of them.
template <bool kWithDifferences>
__attribute__((target("avx2"), always_inline)) inline int32_t advanceBlocks(WindowInputs rows, int32_t width,
                                                                            WindowRows work) {
    const int32_t blocks = width / kWideLanes;
    if (blocks == 0) {
        return 0;
    }
    AdvancedBlock last = advanceBlock<kWithDifferences>(rows, 0, work.sums, work.differences);
    for (int32_t x = kWideLanes; x < blocks * kWideLanes; x += kWideLanes) {
        const AdvancedBlock next = advanceBlock<kWithDifferences>(rows, x, work.sums, work.differences);
        _mm256_storeu_si256(lanesAt(work.fiveSums, x - kWideLanes), fiveLaneSums(last.sums, next.sums));
        if constexpr (kWithDifferences) {
            _mm256_storeu_si256(lanesAt(work.fiveDifferences, x - kWideLanes),
                                fiveLaneSums(last.differences, next.differences));
        }
        last = next;
    }
    return blocks * kWideLanes;
}

// The last columns go the plain way.
__attribute__((target("avx2"))) void advanceRunningRowsWide(const WindowInputs& rows, int32_t width,
                                                            const WindowRows& work, bool withDifferences) {
    const int32_t advanced =
        withDifferences ? advanceBlocks<true>(rows, width, work) : advanceBlocks<false>(rows, width, work);
    advanceColumns(rows, UnitStep{}, work, withDifferences, advanced, width);
    sumFiveColumns(work, withDifferences, advanced > 0 ? advanced - kWideLanes : 0, fiveSumCount(width));
}
#endif

template <bool kWide, typename Step>
void advanceWindowRows(const WindowInputs& rows, Step step, int32_t width, const WindowRows& work,
                       bool withDifferences) {
#ifdef ZEVSEG_WIDE_VECTORS
    if constexpr (kWide) {
        advanceRunningRowsWide(rows, width, work, withDifferences);
        return;
    }
#endif
    advanceRunningRows(rows, step, width, work, withDifferences);
}

// window / 125 for every window sum, as the high half of a 16 x 16-bit
// product and a shift, which vectorise to two instructions where a 16-bit
// division takes five: the multiplier overshoots 2^22 / 125 by 71 / 125, too
// little to reach the next multiple of 125 below 2^22 / 71.
constexpr int32_t kWeightTotalShift = 22;
constexpr uint32_t kWeightTotalMultiplier =
    ((uint32_t{1} << kWeightTotalShift) + kSmoothWeightTotal - 1) / kSmoothWeightTotal;
constexpr uint32_t kMaxWindowSum = kSmoothWeightTotal * 255;
static_assert(kWeightTotalMultiplier <= UINT16_MAX, "the multiplier is a 16-bit lane");
static_assert(kMaxWindowSum *
                      (kWeightTotalMultiplier * kSmoothWeightTotal - (uint32_t{1} << kWeightTotalShift)) <
                  (uint32_t{1} << kWeightTotalShift),
              "every window sum divides exactly");

inline ColumnSum divideByWeightTotal(ColumnSum window) {
    const auto high = static_cast<ColumnSum>((uint32_t{window} * kWeightTotalMultiplier) >> 16);
    return static_cast<ColumnSum>(high >> (kWeightTotalShift - 16));
}

// Columns first ... last of a smoothed row and of an edge row from the
// running rows; the loops over rows in column order take them as restricted
// pointers, so that the compiler vectorises without testing them for
// overlap.
template <typename Step, typename Sums>
uint8_t smoothedAt(const uint8_t* __restrict in, Step step, Sums sums, Sums fiveSums, int32_t x) {
    const auto window = static_cast<ColumnSum>(fiveSums[x - kSmoothRadius] + sums[x] + fiveSums[x + 1] +
                                               kSmoothCentreExtraWeight * in[x * step]);
    return static_cast<uint8_t>(divideByWeightTotal(window));
}

template <typename Sums, typename Differences>
uint8_t edgeAt(Sums fiveSums, Differences differences, Differences fiveDifferences, int32_t x) {
    const auto gv = static_cast<ColumnDifference>(fiveDifferences[x - kEdgeRadius] + differences[x] +
                                                  fiveDifferences[x + 1]);
    const auto gh = static_cast<ColumnDifference>(static_cast<ColumnDifference>(fiveSums[x - kEdgeRadius]) -
                                                  static_cast<ColumnDifference>(fiveSums[x + 1]));
    const auto strength = static_cast<ColumnDifference>(abs16(gv) + abs16(gh));
    return static_cast<uint8_t>(strength > kEdgeThreshold);
}

template <typename Step>
void smoothColumns(const uint8_t* __restrict in, Step step, const ColumnSum* __restrict sums,
                   const ColumnSum* __restrict fiveSums, uint8_t* __restrict smoothed, int32_t first,
                   int32_t last) {
    for (int32_t x = first; x <= last; ++x) {
        smoothed[x] = smoothedAt(in, step, sums, fiveSums, x);
    }
}

inline void markEdges(const ColumnSum* __restrict, const ColumnSum* __restrict fiveSums,
                      const ColumnDifference* __restrict differences,
                      const ColumnDifference* __restrict fiveDifferences, uint8_t* __restrict edges,
                      int32_t first, int32_t last) {
    for (int32_t x = first; x <= last; ++x) {
        edges[x] = edgeAt(fiveSums, differences, fiveDifferences, x);
    }
}

template <typename Step>
void smoothAndMarkEdges(const uint8_t* __restrict in, Step step, const ColumnSum* __restrict sums,
                        const ColumnSum* __restrict fiveSums, const ColumnDifference* __restrict differences,
                        const ColumnDifference* __restrict fiveDifferences, uint8_t* __restrict smoothed,
                        uint8_t* __restrict edges, int32_t first, int32_t last) {
    for (int32_t x = first; x <= last; ++x) {
        smoothed[x] = smoothedAt(in, step, sums, fiveSums, x);
        edges[x] = edgeAt(fiveSums, differences, fiveDifferences, x);
    }
}

// The column sums and differences (the latter may be null) as the values
// for row 5: the sum of rows 0 ... 10, and rows 0 ... 4 minus rows 6 ... 10.
template <typename Step>
void startRunningRows(const ChannelRows<Step>& values, int32_t width, ColumnSum* sums,
                      ColumnDifference* differences) {
    constexpr int32_t kSpan = 2 * kSmoothRadius + 1;
    std::memset(sums, 0, static_cast<size_t>(width) * sizeof(ColumnSum));
    for (int32_t y = 0; y < kSpan; ++y) {
        const uint8_t* in = values.row(y);
        for (int32_t x = 0; x < width; ++x) {
            sums[x] = static_cast<ColumnSum>(sums[x] + in[x * values.step]);
        }
    }
    if (differences != nullptr) {
        std::memset(differences, 0, static_cast<size_t>(width) * sizeof(ColumnDifference));
        for (int32_t y = 0; y < kSpan; ++y) {
            const uint8_t* in = values.row(y);
            const int32_t sign = y < kSmoothRadius ? 1 : (y > kSmoothRadius ? -1 : 0);
            for (int32_t x = 0; x < width; ++x) {
                differences[x] = static_cast<ColumnDifference>(differences[x] + sign * in[x * values.step]);
            }
        }
    }
}

// Runs the smoothing into `smoothed` and the edge detection into `edges`
// (either may be null) with one set of running column sums; kAdvanceWide
// advances them with the wide build's own loop (one-byte planes only).
template <typename Step, bool kAdvanceWide = false>
void runWindows(const ImageView* buffer, int32_t channel, Step step, const ImageView* smoothed,
                const ImageView* edges, const WindowRows& work) {
    static_assert(kSmoothRadius == kEdgeRadius, "both steps share their column sums");
    constexpr int32_t kRadius = kSmoothRadius;
    const int32_t width = buffer->width;
    const int32_t rows = buffer->rows;
    const ChannelRows<Step> values(buffer, channel, step);
    const int32_t firstRow = kRadius + 1;
    const int32_t lastRow = rows - 1 - kRadius;
    // Smoothed columns 6 ... width - 6, edge columns 5 ... width - 6.
    const int32_t firstSmoothColumn = kRadius + 1;
    const int32_t firstEdgeColumn = kRadius;
    const int32_t lastColumn = width - 1 - kRadius;
    const bool rowsFit = firstRow <= lastRow;
    const ImageView* const smoothedInside = rowsFit && firstSmoothColumn <= lastColumn ? smoothed : nullptr;
    const ImageView* const edgesInside = rowsFit && firstEdgeColumn <= lastColumn ? edges : nullptr;
    if (smoothed != nullptr && smoothedInside == nullptr) {
        copyChannelRows(values, width, smoothed, 0, rows);
    }
    if (edges != nullptr) {
        clearOutside(edges, edgesInside != nullptr ? ImageBox{firstEdgeColumn, lastColumn, firstRow, lastRow}
                                                   : ImageBox{0, -1, 0, -1});
    }
    if (smoothedInside == nullptr && edgesInside == nullptr) {
        return;
    }
    ColumnSum* const sums = work.sums;
    ColumnSum* const fiveSums = work.fiveSums;
    ColumnDifference* const differences = edgesInside != nullptr ? work.differences : nullptr;
    ColumnDifference* const fiveDifferences = work.fiveDifferences;
    startRunningRows(values, width, sums, differences);
    if (smoothedInside != nullptr) {
        copyChannelRows(values, width, smoothedInside, 0, firstRow);
    }
    for (int32_t y = firstRow; y <= lastRow; ++y) {
        const uint8_t* in = values.row(y);
        const WindowInputs inputs{values.row(y + kRadius), values.row(y - kRadius - 1), in,
                                  values.row(y - 1)};
        advanceWindowRows<kAdvanceWide>(inputs, values.step, width, work, differences != nullptr);
        uint8_t* const smoothedOut = smoothedInside != nullptr ? planeRow(smoothedInside, y) : nullptr;
        uint8_t* const edgesOut = edgesInside != nullptr ? planeRow(edgesInside, y) : nullptr;
        if (smoothedOut != nullptr) {
            copyChannelColumns(in, values.step, smoothedOut, 0, firstSmoothColumn);
            copyChannelColumns(in, values.step, smoothedOut, lastColumn + 1, width);
        }
        if (smoothedOut != nullptr && edgesOut != nullptr) {
            // The smoothed columns are the edge columns but the first.
            markEdges(sums, fiveSums, differences, fiveDifferences, edgesOut, firstEdgeColumn,
                      firstEdgeColumn);
            smoothAndMarkEdges(in, values.step, sums, fiveSums, differences, fiveDifferences, smoothedOut,
                               edgesOut, firstSmoothColumn, lastColumn);
        } else if (smoothedOut != nullptr) {
            smoothColumns(in, values.step, sums, fiveSums, smoothedOut, firstSmoothColumn, lastColumn);
        } else {
            markEdges(sums, fiveSums, differences, fiveDifferences, edgesOut, firstEdgeColumn, lastColumn);
        }
    }
    if (smoothedInside != nullptr) {
        copyChannelRows(values, width, smoothedInside, lastRow + 1, rows);
    }
}

template <typename Step>
ZEVSEG_WIDE_KERNEL void runWindowsWide(const ImageView* buffer, int32_t channel, Step step,
                                       const ImageView* smoothed, const ImageView* edges,
                                       const WindowRows& work) {
#ifdef ZEVSEG_WIDE_VECTORS
    runWindows<Step, std::is_same_v<Step, UnitStep>>(buffer, channel, step, smoothed, edges, work);
#else
    runWindows(buffer, channel, step, smoothed, edges, work);
#endif
}

void runWindowsWith(VectorUnits units, const ImageView* buffer, int32_t channel, const ImageView* smoothed,
                    const ImageView* edges, const WindowRows& work) {
    const bool wide = wideVectorsChosen(units);
    withElementStep(buffer, [&](auto step) {
        if (wide) {
            runWindowsWide(buffer, channel, step, smoothed, edges, work);
        } else {
            runWindows(buffer, channel, step, smoothed, edges, work);
        }
    });
}

// The steps obtain their running sums as 32-bit values per column, as the
// window method needs them in general; each block holds two rows of 16-bit
// values here.
PoolArray<int32_t> sumsBlock(MemPool* pool, int32_t width) {
    return PoolArray<int32_t>(pool, static_cast<uint64_t>(width));
}

// smoothRowsAwayFromEdges keeps its running rows in aligned 32-byte
// vectors: each row is as long as two halves, each half padded to whole
// vectors, so that the AVX2 build, which keeps a row's even columns in the
// first half and its odd ones in the second, loads a half's lanes without
// straddling two cache lines (the AVX-512 build's 64-byte loads of them
// straddle two lines half the time). The plain build uses the rows in
// column order.
constexpr int32_t kRowVectorBytes = 32;
constexpr int32_t kRowVectorLanes = kRowVectorBytes / static_cast<int32_t>(sizeof(ColumnSum));

int32_t paddedHalfLanes(int32_t width) {
    const int32_t evenColumns = (width + 1) / 2;
    return (evenColumns + kRowVectorLanes - 1) / kRowVectorLanes * kRowVectorLanes;
}

// Two such rows, the running row and its five-column sums, with the room to
// align them in a block of 32-bit values, which the pool aligns to 4 bytes.
PoolArray<int32_t> alignedRowsBlock(MemPool* pool, int32_t width) {
    constexpr uint64_t kBlockAlignment = sizeof(int32_t);
    const uint64_t bytes = uint64_t{4} * static_cast<uint64_t>(paddedHalfLanes(width)) * sizeof(ColumnSum) +
                           kRowVectorBytes - kBlockAlignment;
    return PoolArray<int32_t>(pool, bytes / sizeof(int32_t));
}

template <typename Value> Value* alignedRow(const PoolArray<int32_t>& block, int32_t row, int32_t width) {
    const auto at = reinterpret_cast<uintptr_t>(block.data());
    const uintptr_t aligned = (at + kRowVectorBytes - 1) & ~uintptr_t{kRowVectorBytes - 1};
    return reinterpret_cast<Value*>(aligned) + static_cast<ptrdiff_t>(row) * 2 * paddedHalfLanes(width);
}

template <typename Value> Value* firstHalf(const PoolArray<int32_t>& block) {
    return reinterpret_cast<Value*>(block.data());
}
template <typename Value> Value* secondHalf(const PoolArray<int32_t>& block, int32_t width) {
    return reinterpret_cast<Value*>(block.data()) + width;
}

// Every value of a row whose protection is 0 takes its smoothed value. An
// unconditional store of a masked select: a store only where the pixel is
// unprotected would keep the loop from vectorising.
template <typename Step>
void replaceRow(uint8_t* __restrict out, Step step, const uint8_t* __restrict smooth,
                const uint8_t* __restrict keep, int32_t width) {
    for (int32_t x = 0; x < width; ++x) {
        uint8_t& value = out[x * step];
        const auto protect = static_cast<uint8_t>(0 - static_cast<uint8_t>(keep[x] != 0));
        value = static_cast<uint8_t>(smooth[x] ^ ((smooth[x] ^ value) & protect));
    }
}

template <typename Step>
void replaceUnprotectedWith(const ImageView* buffer, int32_t channel, const ImageView* smoothed,
                            const ImageView* protection, Step step) {
    const ChannelRows<Step> values(buffer, channel, step);
    for (int32_t y = 0; y < buffer->rows; ++y) {
        replaceRow(values.row(y), values.step, planeRow(smoothed, y), planeRow(protection, y), buffer->width);
    }
}

template <typename Step>
ZEVSEG_WIDE_KERNEL void replaceUnprotectedWide(const ImageView* buffer, int32_t channel,
                                               const ImageView* smoothed, const ImageView* protection,
                                               Step step) {
    replaceUnprotectedWith(buffer, channel, smoothed, protection, step);
}

} // namespace

int32_t boxSmooth(MemPool* pool, const ImageView* buffer, int32_t channel, const ImageView* smoothed,
                  VectorUnits units) {
    const PoolArray<int32_t> block = sumsBlock(pool, buffer->width);
    if (!block) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    const WindowRows work{firstHalf<ColumnSum>(block), secondHalf<ColumnSum>(block, buffer->width), nullptr,
                          nullptr};
    runWindowsWith(units, buffer, channel, smoothed, nullptr, work);
    return ZEV_IF_OK;
}

int32_t detectEdges(MemPool* pool, const ImageView* buffer, int32_t channel, const ImageView* edges,
                    VectorUnits units) {
    const PoolArray<int32_t> sums = sumsBlock(pool, buffer->width);
    if (!sums) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    const PoolArray<int32_t> differences = sumsBlock(pool, buffer->width);
    if (!differences) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    const WindowRows work{firstHalf<ColumnSum>(sums), secondHalf<ColumnSum>(sums, buffer->width),
                          firstHalf<ColumnDifference>(differences),
                          secondHalf<ColumnDifference>(differences, buffer->width)};
    runWindowsWith(units, buffer, channel, nullptr, edges, work);
    return ZEV_IF_OK;
}

namespace {

constexpr int32_t kProtectSpan = 2 * kProtectRadius + 1;
// The protection window fits only from row 4 down to row rows - 4.
constexpr int32_t kFirstProtectedRow = kProtectRadius + 1;
int32_t lastProtectedRow(int32_t rows) { return rows - 1 - kProtectRadius; }

// The OR of each column of a protection window's edge rows, from row y - 3
// down to row y + 3.
void orWindowRows(const uint8_t* const (&window)[kProtectSpan], int32_t width, uint8_t* anyInColumn) {
    for (int32_t x = 0; x < width; ++x) {
        uint8_t any = 0;
        for (const uint8_t* row : window) {
            any |= row[x];
        }
        anyInColumn[x] = any;
    }
}

// The columns of a row that its protection window reaches, 3 ... width - 3:
// calls mark(x, any) with the OR of the window's columns for each of them.
// The window of the last one reaches one column past the buffer, which holds
// no edge. Returns false when the row is too short for any.
template <typename Mark> bool widenColumns(const uint8_t* anyInColumn, int32_t width, Mark mark) {
    const int32_t firstColumn = kProtectRadius;
    const int32_t lastColumn = width - kProtectRadius;
    if (lastColumn < firstColumn) {
        return false;
    }
    for (int32_t x = firstColumn; x < lastColumn; ++x) {
        uint8_t any = 0;
        for (int32_t k = -kProtectRadius; k <= kProtectRadius; ++k) {
            any |= anyInColumn[x + k];
        }
        mark(x, any);
    }
    uint8_t any = 0;
    for (int32_t x = lastColumn - kProtectRadius; x < width; ++x) {
        any |= anyInColumn[x];
    }
    mark(lastColumn, any);
    return true;
}

// The protection of row y from the OR of its window's rows, and the row's
// own edges for the columns the window does not reach.
void widenRow(const uint8_t* anyInColumn, const uint8_t* edgeRow, int32_t width, uint8_t* out) {
    if (!widenColumns(anyInColumn, width, [&](int32_t x, uint8_t any) { out[x] = any != 0; })) {
        std::memcpy(out, edgeRow, static_cast<size_t>(width));
        return;
    }
    std::memcpy(out, edgeRow, static_cast<size_t>(kProtectRadius));
    std::memcpy(out + width - kProtectRadius + 1, edgeRow + width - kProtectRadius + 1,
                static_cast<size_t>(kProtectRadius - 1));
}

// The dilation of dilateEdges with its working rows already obtained: four
// rows of bytes, the edge rows above the current one, which an in-place
// dilation has already overwritten, and an OR of the window's rows.
void dilateRows(const ImageView* edges, const ImageView* protection, uint8_t* workRows) {
    const int32_t width = edges->width;
    const int32_t rows = edges->rows;
    const auto copyRows = [&](int32_t from, int32_t to) {
        for (int32_t y = from; y < to; ++y) {
            std::memmove(planeRow(protection, y), planeRow(edges, y), static_cast<size_t>(width));
        }
    };
    const int32_t firstRow = kFirstProtectedRow;
    const int32_t lastRow = lastProtectedRow(rows);
    if (firstRow > lastRow) {
        copyRows(0, rows);
        return;
    }
    uint8_t* const savedRows = workRows;
    uint8_t* const anyInColumn = savedRows + static_cast<ptrdiff_t>(kProtectRadius) * width;
    const auto savedRow = [&](int32_t y) {
        return savedRows + static_cast<ptrdiff_t>(y % kProtectRadius) * width;
    };
    for (int32_t y = firstRow - kProtectRadius; y < firstRow; ++y) {
        std::memcpy(savedRow(y), planeRow(edges, y), static_cast<size_t>(width));
    }
    copyRows(0, firstRow);
    for (int32_t y = firstRow; y <= lastRow; ++y) {
        const uint8_t* window[kProtectSpan];
        for (int32_t k = 0; k < kProtectSpan; ++k) {
            const int32_t windowRow = y - kProtectRadius + k;
            window[k] = windowRow < y ? savedRow(windowRow) : planeRow(edges, windowRow);
        }
        orWindowRows(window, width, anyInColumn);
        // Row y is read again by the next three rows' windows.
        uint8_t* const saved = savedRow(y);
        std::memcpy(saved, planeRow(edges, y), static_cast<size_t>(width));
        widenRow(anyInColumn, saved, width, planeRow(protection, y));
    }
    copyRows(lastRow + 1, rows);
}

// Rows since the last edge of each column, saturating at the largest byte: a
// pixel's column has an edge in the protection window's rows when the count
// of the window's last row is below the window's height.
constexpr uint8_t kNoEdgeYet = UINT8_MAX;
constexpr uint8_t kProtectingAge = kProtectSpan;

inline uint8_t olderEdge(uint8_t age) {
    return static_cast<uint8_t>(age + static_cast<uint8_t>(age < kNoEdgeYet));
}

// The ages of columns first ... last after a row whose edges are edgeAt.
template <typename Rows>
void ageEdges(const Rows& work, uint8_t* __restrict ages, int32_t first, int32_t last) {
    for (int32_t x = first; x <= last; ++x) {
        const auto noEdge =
            static_cast<uint8_t>(edgeAt(work.fiveSums, work.differences, work.fiveDifferences, x) - 1);
        ages[x] = static_cast<uint8_t>(olderEdge(ages[x]) & noEdge);
    }
}

// smoothAndMarkEdges with the edges counted into the ages; the rows in
// column order are restricted pointers, so that the loop vectorises.
template <typename Sums, typename Differences>
void smoothAndAgeColumns(const uint8_t* __restrict in, Sums sums, Sums fiveSums, Differences differences,
                         Differences fiveDifferences, uint8_t* __restrict smoothed, uint8_t* __restrict ages,
                         int32_t first, int32_t last) {
    for (int32_t x = first; x <= last; ++x) {
        smoothed[x] = smoothedAt(in, UnitStep{}, sums, fiveSums, x);
        const auto noEdge = static_cast<uint8_t>(edgeAt(fiveSums, differences, fiveDifferences, x) - 1);
        ages[x] = static_cast<uint8_t>(olderEdge(ages[x]) & noEdge);
    }
}

template <typename Rows>
void smoothAndAgeEdges(const uint8_t* in, const Rows& work, uint8_t* smoothed, uint8_t* ages, int32_t first,
                       int32_t last) {
    smoothAndAgeColumns(in, work.sums, work.fiveSums, work.differences, work.fiveDifferences, smoothed, ages,
                        first, last);
}

template <>
void smoothAndAgeEdges(const uint8_t* in, const WindowRows& work, uint8_t* smoothed, uint8_t* ages,
                       int32_t first, int32_t last) {
    smoothAndAgeColumns<const ColumnSum* __restrict, const ColumnDifference* __restrict>(
        in, work.sums, work.fiveSums, work.differences, work.fiveDifferences, smoothed, ages, first, last);
}

// Columns first ... last of a row take their smoothed value where no column
// of the 7 x 7 window around them has an edge.
inline void replaceAwayFromAges(uint8_t* __restrict out, const uint8_t* __restrict smooth,
                                const uint8_t* __restrict ages, int32_t first, int32_t last) {
    for (int32_t x = first; x <= last; ++x) {
        uint8_t youngest = ages[x - kProtectRadius];
        for (int32_t k = 1 - kProtectRadius; k <= kProtectRadius; ++k) {
            youngest = ages[x + k] < youngest ? ages[x + k] : youngest;
        }
        const auto protect = static_cast<uint8_t>(0 - static_cast<uint8_t>(youngest < kProtectingAge));
        out[x] = static_cast<uint8_t>(smooth[x] ^ ((smooth[x] ^ out[x]) & protect));
    }
}

// Edge columns 5 ... width - 6, the smoothed ones the same but the first.
constexpr int32_t kFirstEdgeColumn = kEdgeRadius;
constexpr int32_t kFirstSmoothColumn = kSmoothRadius + 1;
int32_t lastWindowColumn(int32_t width) { return width - 1 - kSmoothRadius; }

// The running rows of smoothRows in column order, advanced by the plain
// loops: start() makes them those of the first window row, advance() those
// of the next, with its smoothed row and the ages after it.
struct RowsInColumnOrder {
    WindowRows work;
    int32_t width;

    void start(const ChannelRows<UnitStep>& values) const {
        startRunningRows(values, width, work.sums, work.differences);
    }
    void advance(const WindowInputs& rows, uint8_t* smoothed, uint8_t* ages) const {
        advanceRunningRows(rows, UnitStep{}, width, work, true);
        ageEdges(work, ages, kFirstEdgeColumn, kFirstEdgeColumn);
        smoothAndAgeEdges(rows.in, work, smoothed, ages, kFirstSmoothColumn, lastWindowColumn(width));
    }
    // Replaces row `out` as replaceAwayFromAges does, its original values
    // going to `original`.
    void replace(uint8_t* out, const uint8_t* smoothed, const uint8_t* ages, uint8_t* original) const {
        std::memcpy(original, out, static_cast<size_t>(width));
        replaceAwayFromAges(out, smoothed, ages, kFirstSmoothColumn, lastWindowColumn(width));
    }
};

#ifdef ZEVSEG_WIDE_VECTORS
// The wide builds keep each running row as two halves, the values of the
// even columns and those of the odd ones. A vector load of a byte row then
// splits into the two halves' 16-bit lanes with a mask and a shift, where
// rows in column order need a byte widening per row and per vector of
// columns, and a window's neighbours along the row are loads at lane
// offsets of the halves rather than lane alignments.
template <typename Value> struct ColumnHalves {
    Value* even;
    Value* odd;

    Value& operator[](int32_t x) const { return x % 2 == 0 ? even[x / 2] : odd[x / 2]; }
};

struct HalvedWindowRows {
    ColumnHalves<ColumnSum> sums;
    ColumnHalves<ColumnSum> fiveSums;
    ColumnHalves<ColumnDifference> differences;
    ColumnHalves<ColumnDifference> fiveDifferences;
};

// The halves in the blocks of the rows in column order: each row's even
// columns first, its odd ones after them.
template <typename Value> ColumnHalves<Value> halvesOf(Value* row, int32_t width) {
    return {row, row + paddedHalfLanes(width)};
}

constexpr int32_t kByteBits = 8;
constexpr int16_t kLowByte = 0x00FF;
constexpr int16_t kHighByte = static_cast<int16_t>(0xFF00);
static_assert(kSmoothRadius % 2 == 1 && kFirstSmoothColumn % 2 == 0,
              "a block of smoothed columns starts at an even column, its windows' sums at odd offsets");

// Byte alignments work within parts of this many bytes of a vector.
constexpr int32_t kAlignedPartBytes = 16;

// The index of each lane of the widest vector, as 16-bit and as byte lanes.
constexpr int32_t kWidestVectorBytes = 64;
template <typename Value, int32_t kCount> constexpr std::array<Value, kCount> laneIndices() {
    std::array<Value, kCount> indices{};
    for (int32_t i = 0; i < kCount; ++i) {
        indices[static_cast<size_t>(i)] = static_cast<Value>(i);
    }
    return indices;
}
constexpr std::array<int16_t, kWidestVectorBytes / kLaneBytes> kLaneIndices =
    laneIndices<int16_t, kWidestVectorBytes / kLaneBytes>();
constexpr std::array<int8_t, kWidestVectorBytes> kByteIndices = laneIndices<int8_t, kWidestVectorBytes>();

// The AVX2 build: 32-byte vectors.
namespace avx2 {

#define ZEVSEG_HALVES_TARGET "avx2"
#define ZEVSEG_LANES_OPERATION __attribute__((target(ZEVSEG_HALVES_TARGET), always_inline)) inline
using Lanes = __m256i;
constexpr int32_t kLanesBytes = 32;

ZEVSEG_LANES_OPERATION Lanes load(const void* at) {
    return _mm256_loadu_si256(static_cast<const Lanes*>(at));
}
ZEVSEG_LANES_OPERATION void store(void* at, Lanes v) { _mm256_storeu_si256(static_cast<Lanes*>(at), v); }
ZEVSEG_LANES_OPERATION Lanes wordsOf(int16_t v) { return _mm256_set1_epi16(v); }
ZEVSEG_LANES_OPERATION Lanes bytesOf(int8_t v) { return _mm256_set1_epi8(v); }
ZEVSEG_LANES_OPERATION Lanes both(Lanes a, Lanes b) { return _mm256_and_si256(a, b); }
ZEVSEG_LANES_OPERATION Lanes either(Lanes a, Lanes b) { return _mm256_or_si256(a, b); }
ZEVSEG_LANES_OPERATION Lanes differ(Lanes a, Lanes b) { return _mm256_xor_si256(a, b); }
ZEVSEG_LANES_OPERATION Lanes bothNot(Lanes a, Lanes b) { return _mm256_andnot_si256(a, b); }
ZEVSEG_LANES_OPERATION Lanes add16(Lanes a, Lanes b) { return _mm256_add_epi16(a, b); }
ZEVSEG_LANES_OPERATION Lanes subtract16(Lanes a, Lanes b) { return _mm256_sub_epi16(a, b); }
template <int kBits> ZEVSEG_LANES_OPERATION Lanes shiftLeft16(Lanes a) { return _mm256_slli_epi16(a, kBits); }
template <int kBits> ZEVSEG_LANES_OPERATION Lanes shiftRight16(Lanes a) {
    return _mm256_srli_epi16(a, kBits);
}
ZEVSEG_LANES_OPERATION Lanes mulHigh16(Lanes a, Lanes b) { return _mm256_mulhi_epu16(a, b); }
ZEVSEG_LANES_OPERATION Lanes abs16(Lanes a) { return _mm256_abs_epi16(a); }
ZEVSEG_LANES_OPERATION Lanes greater16(Lanes a, Lanes b) { return _mm256_cmpgt_epi16(a, b); }
ZEVSEG_LANES_OPERATION Lanes greater8(Lanes a, Lanes b) { return _mm256_cmpgt_epi8(a, b); }
ZEVSEG_LANES_OPERATION Lanes addSaturated8(Lanes a, Lanes b) { return _mm256_adds_epu8(a, b); }
ZEVSEG_LANES_OPERATION Lanes min8(Lanes a, Lanes b) { return _mm256_min_epu8(a, b); }
template <int kBytes> ZEVSEG_LANES_OPERATION Lanes alignBytes(Lanes high, Lanes low) {
    return _mm256_alignr_epi8(high, low, kBytes);
}
ZEVSEG_LANES_OPERATION Lanes nextPart(Lanes low, Lanes high) {
    return _mm256_permute2x128_si256(low, high, kUpperAndLowerHalf);
}
ZEVSEG_LANES_OPERATION Lanes evenOddBytes(Lanes even, Lanes odd) {
    return _mm256_blendv_epi8(even, odd, _mm256_set1_epi16(kHighByte));
}
ZEVSEG_LANES_OPERATION Lanes keptWhereYoung(Lanes youngest, Lanes oldest, Lanes smooth, Lanes values) {
    return _mm256_blendv_epi8(smooth, values, _mm256_cmpeq_epi8(_mm256_min_epu8(youngest, oldest), youngest));
}

#include "prefilter/smoothing_halves.inc"

#undef ZEVSEG_LANES_OPERATION
#undef ZEVSEG_HALVES_TARGET

} // namespace avx2
#endif

#ifdef ZEVSEG_WIDEST_VECTORS
// The AVX-512 build: 64-byte vectors, blocks of 64 columns. The comparisons
// give masks, turned into vectors where the shared code wants them and
// blended with directly where it only selects.
namespace avx512 {

#define ZEVSEG_HALVES_TARGET ZEVSEG_WIDEST_TARGET
#define ZEVSEG_LANES_OPERATION __attribute__((target(ZEVSEG_HALVES_TARGET), always_inline)) inline
using Lanes = __m512i;
constexpr int32_t kLanesBytes = 64;
static_assert(kLanesBytes == kWidestVectorBytes, "the lane indices cover the widest vector");
// The bytes of the odd columns' halves, the high byte of every 16-bit lane.
constexpr __mmask64 kHighBytes = 0xAAAAAAAAAAAAAAAAULL;
// alignr_epi64 by two 64-bit lanes moves a vector on by one 16-byte part;
// its zero-masking form with every lane kept, as the plain one leaves GCC
// warning of an undefined input.
constexpr int kPartQuads = kAlignedPartBytes / 8;
constexpr __mmask8 kEveryQuad = 0xFF;

ZEVSEG_LANES_OPERATION Lanes load(const void* at) { return _mm512_loadu_si512(at); }
ZEVSEG_LANES_OPERATION void store(void* at, Lanes v) { _mm512_storeu_si512(at, v); }
ZEVSEG_LANES_OPERATION Lanes wordsOf(int16_t v) { return _mm512_set1_epi16(v); }
ZEVSEG_LANES_OPERATION Lanes bytesOf(int8_t v) { return _mm512_set1_epi8(v); }
ZEVSEG_LANES_OPERATION Lanes both(Lanes a, Lanes b) { return _mm512_and_si512(a, b); }
ZEVSEG_LANES_OPERATION Lanes either(Lanes a, Lanes b) { return _mm512_or_si512(a, b); }
ZEVSEG_LANES_OPERATION Lanes differ(Lanes a, Lanes b) { return _mm512_xor_si512(a, b); }
// Spelt as a complement, as andnot_si512 leaves GCC warning of an undefined
// input; it compiles to the same instruction.
ZEVSEG_LANES_OPERATION Lanes bothNot(Lanes a, Lanes b) {
    return _mm512_and_si512(_mm512_xor_si512(a, bytesOf(-1)), b);
}
ZEVSEG_LANES_OPERATION Lanes add16(Lanes a, Lanes b) { return _mm512_add_epi16(a, b); }
ZEVSEG_LANES_OPERATION Lanes subtract16(Lanes a, Lanes b) { return _mm512_sub_epi16(a, b); }
template <int kBits> ZEVSEG_LANES_OPERATION Lanes shiftLeft16(Lanes a) { return _mm512_slli_epi16(a, kBits); }
template <int kBits> ZEVSEG_LANES_OPERATION Lanes shiftRight16(Lanes a) {
    return _mm512_srli_epi16(a, kBits);
}
ZEVSEG_LANES_OPERATION Lanes mulHigh16(Lanes a, Lanes b) { return _mm512_mulhi_epu16(a, b); }
ZEVSEG_LANES_OPERATION Lanes abs16(Lanes a) { return _mm512_abs_epi16(a); }
ZEVSEG_LANES_OPERATION Lanes greater16(Lanes a, Lanes b) {
    return _mm512_movm_epi16(_mm512_cmpgt_epi16_mask(a, b));
}
ZEVSEG_LANES_OPERATION Lanes greater8(Lanes a, Lanes b) {
    return _mm512_movm_epi8(_mm512_cmpgt_epi8_mask(a, b));
}
ZEVSEG_LANES_OPERATION Lanes addSaturated8(Lanes a, Lanes b) { return _mm512_adds_epu8(a, b); }
ZEVSEG_LANES_OPERATION Lanes min8(Lanes a, Lanes b) { return _mm512_min_epu8(a, b); }
template <int kBytes> ZEVSEG_LANES_OPERATION Lanes alignBytes(Lanes high, Lanes low) {
    return _mm512_alignr_epi8(high, low, kBytes);
}
ZEVSEG_LANES_OPERATION Lanes nextPart(Lanes low, Lanes high) {
    return _mm512_maskz_alignr_epi64(kEveryQuad, high, low, kPartQuads);
}
ZEVSEG_LANES_OPERATION Lanes evenOddBytes(Lanes even, Lanes odd) {
    return _mm512_mask_blend_epi8(kHighBytes, even, odd);
}
ZEVSEG_LANES_OPERATION Lanes keptWhereYoung(Lanes youngest, Lanes oldest, Lanes smooth, Lanes values) {
    return _mm512_mask_blend_epi8(_mm512_cmple_epu8_mask(youngest, oldest), smooth, values);
}

#include "prefilter/smoothing_halves.inc"

#undef ZEVSEG_LANES_OPERATION
#undef ZEVSEG_HALVES_TARGET

} // namespace avx512
#endif

// The rows of smoothRowsAwayFromEdges' working block: the edge ages, the
// smoothed rows from the one being replaced down to the newest, and the
// original values of the replaced rows that the column sums have still to
// lose.
constexpr int32_t kSmoothedRingRows = kProtectRadius + 1;
constexpr int32_t kOriginalRingRows = kSmoothRadius + 1 - kProtectRadius;
constexpr int32_t kKeptRows = 1 + kSmoothedRingRows + kOriginalRingRows;

// Row y's place in a ring of `ringRows` rows.
uint8_t* ringRow(uint8_t* ring, int32_t y, int32_t ringRows, int32_t width) {
    return ring + static_cast<ptrdiff_t>(y % ringRows) * width;
}

// smoothRowsAwayFromEdges with its working rows obtained. Window row y makes
// the smoothed row y and counts its edges into the ages, which then hold the
// protection of row y - 3 from the edges of rows y - 6 ... y; that row is
// replaced then, in place, its original values going to a ring, since the
// column sums lose them only at window row y + 3. Only the pixels the
// smoothing window covers can change, and their protection windows lie
// within the edge columns.
template <typename RunningRows>
void smoothRows(const ImageView* plane, int32_t firstRow, int32_t rowCount, const RunningRows& running,
                uint8_t* keptRows) {
    constexpr int32_t kRadius = kSmoothRadius;
    const int32_t width = plane->width;
    const int32_t firstWindowRow = kRadius + 1;
    const int32_t lastWindowRow = plane->rows - 1 - kRadius;
    const int32_t first = std::max(firstRow, firstWindowRow);
    const int32_t last = std::min(firstRow + rowCount - 1, lastWindowRow);
    if (first > last || kFirstSmoothColumn > lastWindowColumn(width)) {
        return;
    }
    uint8_t* const ages = keptRows;
    uint8_t* const smoothedRing = ages + width;
    uint8_t* const originalRing = smoothedRing + static_cast<ptrdiff_t>(kSmoothedRingRows) * width;
    std::memset(ages, kNoEdgeYet, static_cast<size_t>(width));
    const ChannelRows<UnitStep> values(plane, 0, UnitStep{});
    running.start(values);
    const auto replace = [&](int32_t r) {
        uint8_t* const out = values.row(r);
        running.replace(out, ringRow(smoothedRing, r, kSmoothedRingRows, width), ages,
                        ringRow(originalRing, r, kOriginalRingRows, width));
    };
    const int32_t lastEdgeRow = last + kProtectRadius;
    const int32_t lastMadeRow = std::min(lastEdgeRow, lastWindowRow);
    for (int32_t y = firstWindowRow; y <= lastMadeRow; ++y) {
        const int32_t leavingRow = y - kRadius - 1;
        const uint8_t* const leaving = leavingRow >= first
                                           ? ringRow(originalRing, leavingRow, kOriginalRingRows, width)
                                           : values.row(leavingRow);
        const WindowInputs inputs{values.row(y + kRadius), leaving, values.row(y), values.row(y - 1)};
        running.advance(inputs, ringRow(smoothedRing, y, kSmoothedRingRows, width), ages);
        if (y - kProtectRadius >= first) {
            replace(y - kProtectRadius);
        }
    }
    // The rows below the windows have no edges.
    for (int32_t y = lastMadeRow + 1; y <= lastEdgeRow; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            ages[x] = olderEdge(ages[x]);
        }
        if (y - kProtectRadius >= first) {
            replace(y - kProtectRadius);
        }
    }
}

ZEVSEG_WIDE_KERNEL void smoothRowsWide(const ImageView* plane, int32_t firstRow, int32_t rowCount,
                                       const WindowRows& work, uint8_t* keptRows) {
#ifdef ZEVSEG_WIDE_VECTORS
    smoothRows(plane, firstRow, rowCount, avx2::RowsInHalves{work, plane->width}, keptRows);
#else
    smoothRows(plane, firstRow, rowCount, RowsInColumnOrder{work, plane->width}, keptRows);
#endif
}

#ifdef ZEVSEG_WIDEST_VECTORS
__attribute__((target(ZEVSEG_WIDEST_TARGET), flatten)) void
smoothRowsWidest(const ImageView* plane, int32_t firstRow, int32_t rowCount, const WindowRows& work,
                 uint8_t* keptRows) {
    smoothRows(plane, firstRow, rowCount, avx512::RowsInHalves{work, plane->width}, keptRows);
}
#endif

ZEVSEG_WIDE_KERNEL void dilateRowsWide(const ImageView* edges, const ImageView* protection,
                                       uint8_t* workRows) {
    dilateRows(edges, protection, workRows);
}

} // namespace

int32_t dilateEdges(MemPool* pool, const ImageView* edges, const ImageView* protection, VectorUnits units) {
    // Obtained as the window's column counts; dilateRows uses it as bytes.
    PoolArray<int32_t> columnCounts(pool, static_cast<uint64_t>(edges->width));
    if (!columnCounts) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    uint8_t* const workRows = reinterpret_cast<uint8_t*>(columnCounts.data());
    if (wideVectorsChosen(units)) {
        dilateRowsWide(edges, protection, workRows);
    } else {
        dilateRows(edges, protection, workRows);
    }
    return ZEV_IF_OK;
}

int32_t smoothRowsAwayFromEdges(MemPool* pool, const ImageView* plane, int32_t firstRow, int32_t rowCount,
                                VectorUnits units) {
    const int32_t width = plane->width;
    const PoolArray<int32_t> sums = alignedRowsBlock(pool, width);
    if (!sums) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    const PoolArray<int32_t> differences = alignedRowsBlock(pool, width);
    if (!differences) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    // The kept rows as bytes, in a block of 32-bit values.
    const uint64_t keptBytes = static_cast<uint64_t>(kKeptRows) * static_cast<uint64_t>(width);
    const PoolArray<int32_t> kept(pool, (keptBytes + sizeof(int32_t) - 1) / sizeof(int32_t));
    if (!kept) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    const WindowRows work{alignedRow<ColumnSum>(sums, 0, width), alignedRow<ColumnSum>(sums, 1, width),
                          alignedRow<ColumnDifference>(differences, 0, width),
                          alignedRow<ColumnDifference>(differences, 1, width)};
    uint8_t* const keptRows = reinterpret_cast<uint8_t*>(kept.data());
#ifdef ZEVSEG_WIDEST_VECTORS
    if (widestVectorsChosen(units)) {
        smoothRowsWidest(plane, firstRow, rowCount, work, keptRows);
        return ZEV_IF_OK;
    }
#endif
    if (wideVectorsChosen(units)) {
        smoothRowsWide(plane, firstRow, rowCount, work, keptRows);
    } else {
        smoothRows(plane, firstRow, rowCount, RowsInColumnOrder{work, width}, keptRows);
    }
    return ZEV_IF_OK;
}

void replaceUnprotected(const ImageView* buffer, int32_t channel, const ImageView* smoothed,
                        const ImageView* protection, VectorUnits units) {
    const bool wide = wideVectorsChosen(units);
    withElementStep(buffer, [&](auto step) {
        if (wide) {
            replaceUnprotectedWide(buffer, channel, smoothed, protection, step);
        } else {
            replaceUnprotectedWith(buffer, channel, smoothed, protection, step);
        }
    });
}

namespace {

// Stores the plane into channel `stored` of every pixel, then loads channel
// `loaded` into it; either may be kNoChannel.
void transferChannel(const ImageView* buffer, int32_t stored, const ImageView* plane, int32_t loaded,
                     VectorUnits units) {
    const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(buffer->rowStride) * buffer->elementBytes;
    const int32_t width = buffer->width;
    const ptrdiff_t step = buffer->elementBytes;
    const int32_t shuffled = step == kBandPixelBytes && buffer->rows > 0
                                 ? shufflePixelChannel(buffer->data, rowBytes, stored, plane->data,
                                                       plane->rowStride, loaded, width, buffer->rows, units)
                                 : 0;
    for (int32_t y = 0; y < buffer->rows; ++y) {
        uint8_t* pixels = buffer->data + y * rowBytes;
        uint8_t* values = planeRow(plane, y);
        for (int32_t x = shuffled; x < width; ++x) {
            uint8_t* pixel = pixels + x * step;
            if (stored != kNoChannel) {
                pixel[stored] = values[x];
            }
            if (loaded != kNoChannel) {
                values[x] = pixel[loaded];
            }
        }
    }
}

} // namespace

void copyChannel(const ImageView* buffer, int32_t channel, const ImageView* plane, VectorUnits units) {
    transferChannel(buffer, kNoChannel, plane, channel, units);
}

void storeChannel(const ImageView* buffer, int32_t channel, const ImageView* plane, VectorUnits units) {
    transferChannel(buffer, channel, plane, kNoChannel, units);
}

namespace {

// The band's pixels into its three planes or back: the vector kernel takes
// the columns it can, a plain loop the few after them.
void moveChannels(PixelMove move, const ImageView* buffer, const ImageView (&planes)[kBandPixelBytes],
                  VectorUnits units) {
    const ptrdiff_t rowBytes = static_cast<ptrdiff_t>(buffer->rowStride) * kBandPixelBytes;
    uint8_t* const planeData[] = {planes[0].data, planes[1].data, planes[2].data};
    const int32_t moved = buffer->rows > 0
                              ? movePixelChannels(move, buffer->data, rowBytes, planeData,
                                                  planes[0].rowStride, buffer->width, buffer->rows, units)
                              : 0;
    for (int32_t y = 0; y < buffer->rows; ++y) {
        uint8_t* pixels = buffer->data + y * rowBytes;
        for (int32_t x = moved; x < buffer->width; ++x) {
            for (int32_t c = 0; c < kBandPixelBytes; ++c) {
                uint8_t& sample = pixels[x * kBandPixelBytes + c];
                uint8_t& value = planeRow(&planes[c], y)[x];
                if (move == PixelMove::kSplit) {
                    value = sample;
                } else {
                    sample = value;
                }
            }
        }
    }
}

} // namespace

void splitChannels(const ImageView* buffer, const ImageView (&planes)[kBandPixelBytes], VectorUnits units) {
    moveChannels(PixelMove::kSplit, buffer, planes, units);
}

void mergeChannels(const ImageView* buffer, const ImageView (&planes)[kBandPixelBytes], VectorUnits units) {
    moveChannels(PixelMove::kMerge, buffer, planes, units);
}

} // namespace zev
