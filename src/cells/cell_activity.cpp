#include "cells/cell_activity.h"

#include <cstring>

#include "core/pool_block.h"
#include "core/vector_units.h"

namespace zev {

namespace {

constexpr int32_t kHsRingRows = 3;
constexpr uint32_t kOutsideEdgeByte = 255;

// A 1-2-1 smoothing of bytes is at most 1020 and a difference of two such
// values at most 1020 in size, so both fit 16-bit lanes, eight to a vector
// on every x86 target. The working rows are still obtained as 32-bit values.
using Smoothed = uint16_t;
using Gradient = int16_t;

// The three rows of a 1-2-1 smoothing, each already at its first position;
// non-overlapping pointers let the loop run on whole vectors.
void smoothLine(const uint8_t* __restrict first, const uint8_t* __restrict centre,
                const uint8_t* __restrict last, Smoothed* __restrict out, int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
        out[k] = static_cast<Smoothed>(first[k] + 2 * centre[k] + last[k]);
    }
}

Gradient absGradient(Gradient v) { return static_cast<Gradient>(v < 0 ? -v : v); }

// 255 minus the larger of the vertical gradient (Hs two rows apart) and the
// horizontal gradient (Vs two columns apart), each already at its position.
void edgeLine(const Smoothed* __restrict hsNow, const Smoothed* __restrict hsTwoUp,
              const Smoothed* __restrict vsRight, const Smoothed* __restrict vsLeft, uint8_t* __restrict out,
              int32_t count) {
    for (int32_t k = 0; k < count; ++k) {
        const auto vertical =
            static_cast<Gradient>(absGradient(static_cast<Gradient>(hsNow[k] - hsTwoUp[k])) >> 2);
        const auto horizontal =
            static_cast<Gradient>(absGradient(static_cast<Gradient>(vsRight[k] - vsLeft[k])) >> 2);
        out[k] = static_cast<uint8_t>(kWhite - (vertical > horizontal ? vertical : horizontal));
    }
}

// Edge pixel columns summed down a window row at a time, so that the sums
// run along contiguous bytes; a window row's cells are then totalled from
// these column sums.
constexpr int32_t kChunkColumns = 1024;

struct ChannelSums {
    uint32_t channel[kPixelBytes];
};

void addSums(ChannelSums* to, const ChannelSums& from) {
    for (int32_t c = 0; c < kPixelBytes; ++c) {
        to->channel[c] += from.channel[c];
    }
}

// One row of windows: edge rows [top, bottom) of the view, window i of the
// activity map's rows.
struct WindowRow {
    int32_t top;
    int32_t bottom;
    int32_t index;
};

// The cells of a window and the one pixel column an odd window adds.
struct WindowShape {
    int32_t cell;         // pixels per cell side, blockSize / 2
    int32_t extraColumns; // blockSize - 2 * cell: 0 or 1
    uint32_t windowPixels;
};

// Marks the four cells of window j when its mean falls below the active
// level in some channel; window positions past the edge image count as 255.
void decideWindow(const ChannelSums& sums, int32_t j, int32_t columnsInside, const WindowRow& row,
                  const WindowShape& shape, const ImageView* activity) {
    const uint32_t inside =
        static_cast<uint32_t>(row.bottom - row.top) * static_cast<uint32_t>(columnsInside);
    const uint32_t outside = (shape.windowPixels - inside) * kOutsideEdgeByte;
    bool active = false;
    for (int32_t c = 0; c < kPixelBytes; ++c) {
        active = active || (sums.channel[c] + outside) / shape.windowPixels < kActiveWindowMean;
    }
    if (active) {
        viewElement(*activity, j, row.index)[0] = 1;
        viewElement(*activity, j + 1, row.index)[0] = 1;
        viewElement(*activity, j, row.index + 1)[0] = 1;
        viewElement(*activity, j + 1, row.index + 1)[0] = 1;
    }
}

// Window j covers cells j and j + 1 and, with an odd blockSize, the first
// pixel column of cell j + 2. The columns are walked once, left to right,
// each window decided as soon as its last column is summed. Sum holds a
// column of the window row's bytes.
template <typename Sum>
void markWindowRow(const ImageView& edge, const WindowRow& row, const WindowShape& shape,
                   const ImageView* activity) {
    const int32_t h = shape.cell;
    const int32_t windows = activity->width - 1;
    const int32_t lastColumn = (windows + 1) * h + shape.extraColumns;
    const int32_t columns = lastColumn < edge.width ? lastColumn : edge.width;
    Sum columnSums[kChunkColumns * kPixelBytes];
    ChannelSums cells[2] = {}; // cells j and j + 1 of the next window j to decide
    ChannelSums filling{};     // the cell being summed
    int32_t cellIndex = 0;
    int32_t cellColumn = 0;
    int32_t decided = 0;
    for (int32_t first = 0; first < columns; first += kChunkColumns) {
        const int32_t count = columns - first < kChunkColumns ? columns - first : kChunkColumns;
        const int32_t bytes = count * kPixelBytes;
        for (int32_t b = 0; b < bytes; ++b) {
            columnSums[b] = 0;
        }
        for (int32_t y = row.top; y < row.bottom; ++y) {
            const uint8_t* in = viewElement(edge, first, y);
            for (int32_t b = 0; b < bytes; ++b) {
                columnSums[b] = static_cast<Sum>(columnSums[b] + in[b]);
            }
        }
        for (int32_t k = 0; k < count; ++k) {
            const ChannelSums column{{columnSums[kPixelBytes * k], columnSums[kPixelBytes * k + 1],
                                      columnSums[kPixelBytes * k + 2]}};
            if (cellColumn == 0 && shape.extraColumns != 0 && cellIndex >= 2 && decided < windows) {
                ChannelSums sums = cells[0];
                addSums(&sums, cells[1]);
                addSums(&sums, column);
                decideWindow(sums, decided, 2 * h + shape.extraColumns, row, shape, activity);
                ++decided;
                cells[0] = cells[1];
            }
            addSums(&filling, column);
            if (++cellColumn == h) {
                cells[cellIndex < 2 ? cellIndex : 1] = filling;
                filling = ChannelSums{};
                cellColumn = 0;
                ++cellIndex;
                if (shape.extraColumns == 0 && cellIndex >= 2 && decided < windows) {
                    ChannelSums sums = cells[0];
                    addSums(&sums, cells[1]);
                    decideWindow(sums, decided, 2 * h, row, shape, activity);
                    ++decided;
                    cells[0] = cells[1];
                }
            }
        }
    }
    // The last window of an odd blockSize when its extra column lies past
    // the edge image.
    if (decided < windows) {
        ChannelSums sums = cells[0];
        addSums(&sums, cells[1]);
        decideWindow(sums, decided, columns - decided * h, row, shape, activity);
    }
}

void markWindowRows(const ImageView* edge, int32_t edgeTop, int32_t bandRows, const ImageView* activity,
                    int32_t firstWindow, int32_t endWindow, int32_t blockSize) {
    const int32_t h = blockSize >> 1;
    const WindowShape shape{h, blockSize - 2 * h,
                            static_cast<uint32_t>(blockSize) * static_cast<uint32_t>(blockSize)};
    for (int32_t i = firstWindow; i < endWindow; ++i) {
        const int32_t top = i * h;
        const int32_t bottom = top + blockSize < bandRows ? top + blockSize : bandRows;
        const WindowRow row{top - edgeTop, bottom - edgeTop, i};
        if (static_cast<uint32_t>(bottom - top) * kOutsideEdgeByte <= UINT16_MAX) {
            markWindowRow<uint16_t>(*edge, row, shape, activity);
        } else {
            markWindowRow<uint32_t>(*edge, row, shape, activity);
        }
    }
}

ZEVSEG_WIDE_KERNEL void markWindowRowsWide(const ImageView* edge, int32_t edgeTop, int32_t bandRows,
                                           const ImageView* activity, int32_t firstWindow, int32_t endWindow,
                                           int32_t blockSize) {
    markWindowRows(edge, edgeTop, bandRows, activity, firstWindow, endWindow, blockSize);
}

} // namespace

namespace {

// The rows of buildEdgeImage with its working rows obtained: a ring of three
// rows of Hs and one row of Vs.
void makeEdgeRows(const PageJob* job, const ImageView* edge, int32_t firstRow, Smoothed* const* ring,
                  Smoothed* vs) {
    const int32_t pixelBytes = job->bufPixelBytes;
    // Byte positions within a buffer row: page column x sits at buffer column
    // x + 1, so page column -1 (the left margin) starts at byte 0.
    const intptr_t bufferRowBytes = static_cast<intptr_t>(job->bufWidth) * pixelBytes;
    const int32_t pageBytes = job->paddedWidth * pixelBytes;
    const int32_t hsFirst = 2 * pixelBytes;                   // page column 1
    const uint8_t* const band = job->bandOrigin - pixelBytes; // left margin of band row 0
    auto bandRow = [&](int32_t y) { return band + static_cast<intptr_t>(y) * bufferRowBytes; };
    auto ringSlot = [&](int32_t y) { return ring[(y + kHsRingRows) % kHsRingRows]; };

    // Hs at page columns 1 ... paddedWidth: the right margin column's
    // right-hand neighbour is the first pixel of the next buffer row, which
    // the contiguous buffer supplies as it stands.
    auto horizontalSmoothing = [&](int32_t y) {
        const uint8_t* row = bandRow(y) + hsFirst;
        smoothLine(row - pixelBytes, row, row + pixelBytes, ringSlot(y) + hsFirst, pageBytes);
    };
    horizontalSmoothing(firstRow - 2);
    horizontalSmoothing(firstRow - 1);
    const int32_t vsCount = pageBytes + 2 * pixelBytes; // page columns -1 ... paddedWidth
    const int32_t endRow = firstRow + edge->rows;
    for (int32_t y = firstRow; y < endRow; ++y) {
        horizontalSmoothing(y);
        smoothLine(bandRow(y - 1), bandRow(y), bandRow(y + 1), vs, vsCount);
        // Page byte o is buffer byte o + pixelBytes: Hs is taken one pixel to
        // its right, Vs one pixel either side.
        edgeLine(ringSlot(y) + 2 * pixelBytes, ringSlot(y - 2) + 2 * pixelBytes, vs + 2 * pixelBytes, vs,
                 viewElement(*edge, 0, y - firstRow), pageBytes);
    }
}

ZEVSEG_WIDE_KERNEL void makeEdgeRowsWide(const PageJob* job, const ImageView* edge, int32_t firstRow,
                                         Smoothed* const* ring, Smoothed* vs) {
    makeEdgeRows(job, edge, firstRow, ring, vs);
}

} // namespace

int32_t buildEdgeImage(const PageJob* job, const ImageView* edge, int32_t firstRow, VectorUnits units) {
    if (job->bufWidth != job->paddedWidth + kBandMarginColumns ||
        job->bufRows != job->bandRows + kCarriedRows) {
        return ZEV_IF_ERR_NOT_INSIDE;
    }
    const uint64_t rowValues =
        static_cast<uint64_t>(job->bufWidth) * static_cast<uint64_t>(job->bufPixelBytes);
    PoolArray<int32_t> ring0(job->pool, rowValues);
    if (!ring0) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    PoolArray<int32_t> ring1(job->pool, rowValues);
    if (!ring1) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    PoolArray<int32_t> ring2(job->pool, rowValues);
    if (!ring2) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    PoolArray<int32_t> vsRow(job->pool, rowValues);
    if (!vsRow) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    Smoothed* const ring[kHsRingRows] = {reinterpret_cast<Smoothed*>(ring0.data()),
                                         reinterpret_cast<Smoothed*>(ring1.data()),
                                         reinterpret_cast<Smoothed*>(ring2.data())};
    Smoothed* const vs = reinterpret_cast<Smoothed*>(vsRow.data());
    if (wideVectorsChosen(units)) {
        makeEdgeRowsWide(job, edge, firstRow, ring, vs);
    } else {
        makeEdgeRows(job, edge, firstRow, ring, vs);
    }
    return ZEV_IF_OK;
}

void buildActivityMap(const ImageView* edge, const ImageView* activity, int32_t blockSize,
                      VectorUnits units) {
    for (int32_t i = 0; i < activity->rows; ++i) {
        std::memset(viewElement(*activity, 0, i), 0, static_cast<size_t>(activity->width));
    }
    markActiveWindows(edge, 0, edge->rows, activity, 0, activity->rows - 1, blockSize, units);
}

void activityWindowRows(int32_t firstWindow, int32_t endWindow, int32_t blockSize, int32_t bandRows,
                        int32_t* top, int32_t* bottom) {
    const int32_t h = blockSize >> 1;
    *top = firstWindow * h;
    const int32_t lastBottom = (endWindow - 1) * h + blockSize;
    *bottom = lastBottom < bandRows ? lastBottom : bandRows;
}

void markActiveWindows(const ImageView* edge, int32_t edgeTop, int32_t bandRows, const ImageView* activity,
                       int32_t firstWindow, int32_t endWindow, int32_t blockSize, VectorUnits units) {
    if (wideVectorsChosen(units)) {
        markWindowRowsWide(edge, edgeTop, bandRows, activity, firstWindow, endWindow, blockSize);
    } else {
        markWindowRows(edge, edgeTop, bandRows, activity, firstWindow, endWindow, blockSize);
    }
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
