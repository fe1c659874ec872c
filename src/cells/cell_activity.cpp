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

// Rows of 16-bit sums the wide build keeps: Hs of the two rows above the
// one being made, g of the row above, of this one and of the row below.
constexpr int32_t kHsRingRows = 2;
constexpr int32_t kDifferenceRingRows = 3;
constexpr int32_t kRingRows = kHsRingRows + kDifferenceRingRows;

#ifdef ZEVSEG_WIDE_VECTORS
constexpr int32_t kWideStep = 32;
// The row below is the one read for the first time, mostly from memory
// beyond the caches: it is asked for this far ahead.
constexpr int32_t kPrefetchBytes = 4096;

#define ZEVSEG_WIDE_STEP __attribute__((target("avx2"), always_inline)) inline

// Byte pairs (even, odd) of a multiply-add of unsigned bytes by signed ones.
ZEVSEG_WIDE_STEP __m256i byteWeights(int8_t even, int8_t odd) {
    return _mm256_set1_epi16(static_cast<int16_t>(
        static_cast<uint16_t>(static_cast<uint8_t>(even) | static_cast<uint8_t>(odd) << 8)));
}

ZEVSEG_WIDE_STEP __m256i load(const uint8_t* bytes) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bytes));
}

ZEVSEG_WIDE_STEP __m256i load(const int16_t* lanes) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes));
}

ZEVSEG_WIDE_STEP void store(int16_t* lanes, __m256i value) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), value);
}

// 32 bytes in 16-bit lanes, as two halves: the unpacked low bytes of each
// 16-byte lane (bytes 0-7 and 16-23), then the high ones (8-15 and 24-31).
// Every sum the wide build keeps is in this order, which packing undoes.
struct Halves {
    __m256i low;
    __m256i high;
};

// Hs of a row at page byte o: bytes o + 1, 2 and 3 pixels right of the left
// margin, weighted 1, 2, 1.
ZEVSEG_WIDE_STEP Halves smoothedAt(const uint8_t* row) {
    constexpr int32_t p = kPixelBytes;
    const __m256i one = byteWeights(1, 1);
    const __m256i first = load(row + p);
    const __m256i centre = load(row + 2 * p);
    const __m256i last = load(row + 3 * p);
    return {_mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(first, last), one),
                             _mm256_maddubs_epi16(_mm256_unpacklo_epi8(centre, centre), one)),
            _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(first, last), one),
                             _mm256_maddubs_epi16(_mm256_unpackhi_epi8(centre, centre), one))};
}

// g of a row at page byte o: the byte two pixels right less the byte at o,
// both from the left margin. Vs two pixels apart is g of the rows up,
// centre and down weighted 1, 2, 1.
ZEVSEG_WIDE_STEP Halves differenceAt(const uint8_t* row) {
    const __m256i difference = byteWeights(1, -1);
    const __m256i left = load(row);
    const __m256i right = load(row + 2 * kPixelBytes);
    return {_mm256_maddubs_epi16(_mm256_unpacklo_epi8(right, left), difference),
            _mm256_maddubs_epi16(_mm256_unpackhi_epi8(right, left), difference)};
}

ZEVSEG_WIDE_STEP void storeHalves(int16_t* lanes, const Halves& halves) {
    store(lanes, halves.low);
    store(lanes + kWideStep / 2, halves.high);
}

ZEVSEG_WIDE_STEP Halves loadHalves(const int16_t* lanes) {
    return {load(lanes), load(lanes + kWideStep / 2)};
}

// The gradient strength (255 minus the edge byte) of the lanes: the larger
// of |Hs now - Hs two up| and |g up + 2 g + g down|, over 4.
ZEVSEG_WIDE_STEP __m256i strengthOf(__m256i hsNow, __m256i hsTwoUp, __m256i gUp, __m256i g, __m256i gDown) {
    const __m256i vertical = _mm256_sub_epi16(hsNow, hsTwoUp);
    const __m256i horizontal = _mm256_add_epi16(_mm256_add_epi16(gUp, gDown), _mm256_add_epi16(g, g));
    return _mm256_srli_epi16(_mm256_max_epi16(_mm256_abs_epi16(vertical), _mm256_abs_epi16(horizontal)), 2);
}

// The kept rows of the wide build, each ring's slot y modulo its rows for
// row y (from row -3 on): Hs of the rows two up and one up, and g of the
// rows up, centre and down (that of the row down made with the row).
struct WideRings {
    int16_t* hs[kHsRingRows];
    int16_t* g[kDifferenceRingRows];
};

int32_t hsSlot(int32_t y) { return (y + kHsRingRows * kDifferenceRingRows) % kHsRingRows; }
int32_t differenceSlot(int32_t y) { return (y + kHsRingRows * kDifferenceRingRows) % kDifferenceRingRows; }

// Hs and g of the row above the first one made, g of two rows above it and
// Hs of the row two above it, for the wide part of the row.
__attribute__((target("avx2"))) void primeRings(const uint8_t* twoUp, const uint8_t* up,
                                                const uint8_t* centre, const WideRings& rings,
                                                int32_t firstRow, int32_t wideCount) {
    for (int32_t k = 0; k < wideCount; k += kWideStep) {
        storeHalves(rings.hs[hsSlot(firstRow - 2)] + k, smoothedAt(twoUp + k));
        storeHalves(rings.hs[hsSlot(firstRow - 1)] + k, smoothedAt(up + k));
        storeHalves(rings.g[differenceSlot(firstRow - 1)] + k, differenceAt(up + k));
        storeHalves(rings.g[differenceSlot(firstRow)] + k, differenceAt(centre + k));
    }
}

// edgeRow of row y, 32 bytes at a time, with the sums it shares with the
// rows around it kept: Hs of this row and g of the row below are made from
// bytes and kept, the others are those kept for the rows above. Each sum is
// a weighted sum of bytes, which interleaved pairs of byte vectors give in
// multiply-adds of unsigned by signed bytes into 16-bit lanes, none of which
// can saturate. The packed strengths come back in byte order, and 255 minus
// a strength is its complement.
__attribute__((target("avx2"))) void edgeRowWide(const uint8_t* twoUp, const uint8_t* up,
                                                 const uint8_t* centre, const uint8_t* down,
                                                 const WideRings& rings, int32_t y, uint8_t* out,
                                                 uint16_t* sums, bool bytesWanted, int32_t count) {
    const __m256i white = _mm256_set1_epi8(static_cast<char>(kWhite));
    const __m256i whiteLanes = _mm256_set1_epi16(kWhite);
    int16_t* const hsNowRow = rings.hs[hsSlot(y)]; // takes the place of Hs two up
    const int16_t* const gUpRow = rings.g[differenceSlot(y - 1)];
    const int16_t* const gRow = rings.g[differenceSlot(y)];
    int16_t* const gDownRow = rings.g[differenceSlot(y + 1)]; // takes the place of g two up
    int32_t k = 0;
    for (; k + kWideStep <= count; k += kWideStep) {
        _mm_prefetch(reinterpret_cast<const char*>(down + k + kPrefetchBytes), _MM_HINT_T0);
        const Halves hsNow = smoothedAt(centre + k);
        const Halves hsTwoUp = loadHalves(hsNowRow + k);
        const Halves gDown = differenceAt(down + k);
        const Halves gUp = loadHalves(gUpRow + k);
        const Halves g = loadHalves(gRow + k);
        storeHalves(hsNowRow + k, hsNow);
        storeHalves(gDownRow + k, gDown);
        const __m256i low = strengthOf(hsNow.low, hsTwoUp.low, gUp.low, g.low, gDown.low);
        const __m256i high = strengthOf(hsNow.high, hsTwoUp.high, gUp.high, g.high, gDown.high);
        if (bytesWanted) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k),
                                _mm256_xor_si256(_mm256_packus_epi16(low, high), white));
        }
        if (sums != nullptr) {
            const __m256i lowEdge = _mm256_xor_si256(low, whiteLanes);
            const __m256i highEdge = _mm256_xor_si256(high, whiteLanes);
            auto* at = reinterpret_cast<__m256i*>(sums + k);
            _mm256_storeu_si256(at, _mm256_add_epi16(_mm256_loadu_si256(at),
                                                     _mm256_permute2x128_si256(lowEdge, highEdge, 0x20)));
            _mm256_storeu_si256(at + 1, _mm256_add_epi16(_mm256_loadu_si256(at + 1),
                                                         _mm256_permute2x128_si256(lowEdge, highEdge, 0x31)));
        }
    }
    edgeRowSummed(twoUp + k, up + k, centre + k, down + k, out + k, sums != nullptr ? sums + k : nullptr,
                  count - k);
}
#endif

// The band rows the edge rows are made from, and the build that makes them.
// Rows are made one after the other from the first one started: the wide
// build keeps sums of the rows above in rings, kRingRows rows of pageBytes
// 16-bit values.
class EdgeRows {
public:
    EdgeRows(const PageJob& job, VectorUnits units, int16_t* rings)
        : band_(job.bandOrigin - kPixelBytes), rowBytes_(static_cast<intptr_t>(job.bufWidth) * kPixelBytes),
          pageBytes_(job.paddedWidth * kPixelBytes), wide_(wideVectorsChosen(units)) {
        for (int32_t k = 0; k < kRingRows; ++k) {
            ringRows_[k] = rings + static_cast<intptr_t>(k) * pageBytes_;
        }
    }

    int32_t pageBytes() const { return pageBytes_; }

    void start(int32_t firstRow) const {
#ifdef ZEVSEG_WIDE_VECTORS
        if (wide_) {
            primeRings(row(firstRow - 2), row(firstRow - 1), row(firstRow), rings(), firstRow,
                       pageBytes_ - pageBytes_ % kWideStep);
        }
#else
        static_cast<void>(firstRow);
#endif
    }

    // Row y, the first one started or the one after the last made, into
    // out; also added to sums unless that is null, and then out, a row's
    // room, holds the row only if bytesWanted.
    void make(int32_t y, uint8_t* out, uint16_t* sums = nullptr, bool bytesWanted = true) const {
#ifdef ZEVSEG_WIDE_VECTORS
        if (wide_) {
            edgeRowWide(row(y - 2), row(y - 1), row(y), row(y + 1), rings(), y, out, sums,
                        bytesWanted || sums == nullptr, pageBytes_);
            return;
        }
#else
        static_cast<void>(bytesWanted);
#endif
        edgeRowSummed(row(y - 2), row(y - 1), row(y), row(y + 1), out, sums, pageBytes_);
    }

private:
    const uint8_t* row(int32_t y) const { return band_ + static_cast<intptr_t>(y) * rowBytes_; }
#ifdef ZEVSEG_WIDE_VECTORS
    WideRings rings() const {
        return {{ringRows_[0], ringRows_[1]}, {ringRows_[2], ringRows_[3], ringRows_[4]}};
    }
#endif

    const uint8_t* band_; // left margin of band row 0
    intptr_t rowBytes_;
    int32_t pageBytes_;
    bool wide_;
    int16_t* ringRows_[kRingRows];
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
    int32_t across;   // cell columns
    int32_t down;     // cell rows
    int32_t columns;  // edge columns any window reaches
    int32_t bandRows; // edge rows
};

// One cell row's sums per channel: of each cell, and with an odd blockSize
// of each cell's first pixel column (across + 1 of them, 0 past the summed
// columns). The extra pixel row of an odd window is summed the same way
// from that single edge row.
struct CellRowSums {
    ChannelSums* cells;
    ChannelSums* firstColumns;
};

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
        for (int32_t j = 0; j <= shape.across; ++j) {
            const intptr_t x = static_cast<intptr_t>(j) * h;
            out.firstColumns[j] = x < shape.columns
                                      ? ChannelSums{{values[kPixelBytes * x], values[kPixelBytes * x + 1],
                                                     values[kPixelBytes * x + 2]}}
                                      : ChannelSums{};
        }
    }
}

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
            active = active || (sums.channel[c] + outside) / shape.windowPixels < kActiveWindowMean;
        }
        if (active) {
            upper[j] = 1;
            upper[j + 1] = 1;
            lower[j] = 1;
            lower[j + 1] = 1;
        }
    }
}

// The working rows of the activity map: one edge row, its column sums over
// a cell row, and the cell sums of two cell rows and of an odd window's
// extra row.
struct ActivityRows {
    uint8_t* edge;
    uint32_t* columnSums;
    CellRowSums cellRows[2];
    CellRowSums extraRow;
};

// Each edge row is made once and added to its cell row's column sums at
// once; a cell row's cells are then totalled from those sums, and a window
// row is decided as soon as the rows it covers are summed. Sum holds a
// column of a cell row's bytes.
template <typename Sum>
void markCellRows(const EdgeRows& source, const WindowShape& shape, const ActivityRows& work,
                  const ImageView* activity) {
    const int32_t h = shape.cell;
    const int32_t sumCount = source.pageBytes();
    Sum* const sums = reinterpret_cast<Sum*>(work.columnSums);
    source.start(0);
    for (int32_t r = 0; r < shape.down; ++r) {
        std::memset(sums, 0, static_cast<size_t>(sumCount) * sizeof(Sum));
        for (int32_t y = r * h; y < (r + 1) * h; ++y) {
            // An odd window's extra row is summed from its bytes.
            const bool extraRow = shape.extraColumns != 0 && y == r * h && r >= 2;
            if constexpr (sizeof(Sum) == sizeof(uint16_t)) {
                source.make(y, work.edge, sums, extraRow);
            } else {
                source.make(y, work.edge);
                for (int32_t b = 0; b < sumCount; ++b) {
                    sums[b] += work.edge[b];
                }
            }
            if (extraRow) {
                sumCells(work.edge, shape, work.extraRow);
                decideWindowRow(r - 2, work.cellRows[r % 2], work.cellRows[(r - 1) % 2], &work.extraRow,
                                shape, activity);
            }
        }
        sumCells(sums, shape, work.cellRows[r % 2]);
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

} // namespace

int32_t buildEdgeImage(const PageJob* job, const ImageView* edge, int32_t firstRow, VectorUnits units) {
    if (!bandMatchesPage(*job)) {
        return ZEV_IF_ERR_NOT_INSIDE;
    }
    PoolArray<int16_t> rings(job->pool, static_cast<uint64_t>(kRingRows) * job->paddedWidth * kPixelBytes);
    if (!rings) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    const EdgeRows source(*job, units, rings.data());
    source.start(firstRow);
    for (int32_t y = 0; y < edge->rows; ++y) {
        source.make(firstRow + y, viewElement(*edge, 0, y));
    }
    return ZEV_IF_OK;
}

int32_t markActiveCells(const PageJob* job, const ImageView* activity, VectorUnits units) {
    if (!bandMatchesPage(*job)) {
        return ZEV_IF_ERR_NOT_INSIDE;
    }
    const int32_t h = job->blockSize >> 1;
    const int32_t extraColumns = job->blockSize - 2 * h;
    const int32_t reach = activity->width * h + extraColumns;
    const WindowShape shape{h,
                            extraColumns,
                            job->blockSize,
                            static_cast<uint32_t>(job->blockSize) * static_cast<uint32_t>(job->blockSize),
                            activity->width,
                            activity->rows,
                            reach < job->paddedWidth ? reach : job->paddedWidth,
                            job->bandRows};
    const uint64_t pageBytes = static_cast<uint64_t>(job->paddedWidth) * kPixelBytes;
    PoolArray<uint8_t> edgeRow(job->pool, pageBytes);
    if (!edgeRow) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    PoolArray<int16_t> rings(job->pool, kRingRows * pageBytes);
    if (!rings) {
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
    const EdgeRows source(*job, units, rings.data());
    const ActivityRows work{edgeRow.data(), columnSums.data(), {cellRow(0), cellRow(1)}, cellRow(2)};
    for (int32_t i = 0; i < activity->rows; ++i) {
        std::memset(viewElement(*activity, 0, i), 0, static_cast<size_t>(activity->width));
    }
    if (wideVectorsChosen(units)) {
        markCellsWide(source, shape, work, activity);
    } else {
        markCells(source, shape, work, activity);
    }
    return ZEV_IF_OK;
}

void sampleCellColours(const PageJob* job, const ImageView* samples) {
    const int32_t h = job->blockSize >> 1;
    const intptr_t bufferRowBytes = static_cast<intptr_t>(job->bufWidth) * kPixelBytes;
    for (int32_t i = 0; i < samples->rows; ++i) {
        const uint8_t* in = job->bandOrigin + static_cast<intptr_t>(i) * h * bufferRowBytes;
        uint8_t* out = viewElement(*samples, 0, i);
        for (int32_t j = 0; j < samples->width; ++j) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            in += static_cast<intptr_t>(h) * kPixelBytes;
            out += samples->elementBytes;
        }
    }
}

} // namespace zev
