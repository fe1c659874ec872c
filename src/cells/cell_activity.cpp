#include "cells/cell_activity.h"

#include <cstring>

#include "core/pool_block.h"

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

struct ChannelSums {
    uint32_t channel[kPixelBytes];
};

// Pixels summed as one group: their bytes are added position by position,
// which vectorises, and only the group's totals are split by channel.
constexpr int32_t kGroupPixels = 8;
constexpr int32_t kGroupBytes = kGroupPixels * kPixelBytes;
// Byte additions a 16-bit position total takes before it must be emptied.
constexpr int32_t kGroupsPerFlush = 256;

// Sums of each channel over edge pixel columns [left, right) of rows [top, bottom).
ChannelSums sumColumns(const ImageView& edge, int32_t left, int32_t right, int32_t top, int32_t bottom) {
    ChannelSums sums{{0, 0, 0}};
    const int32_t groups = (right - left) / kGroupPixels;
    const int32_t groupedEnd = left + groups * kGroupPixels;
    uint16_t positionSums[kGroupBytes] = {};
    int32_t pending = 0;
    const auto flush = [&] {
        for (int32_t k = 0; k < kGroupBytes; ++k) {
            sums.channel[k % kPixelBytes] += positionSums[k];
            positionSums[k] = 0;
        }
        pending = 0;
    };
    for (int32_t y = top; y < bottom; ++y) {
        const uint8_t* p = viewElement(edge, left, y);
        for (int32_t g = 0; g < groups; ++g, p += kGroupBytes) {
            for (int32_t k = 0; k < kGroupBytes; ++k) {
                positionSums[k] = static_cast<uint16_t>(positionSums[k] + p[k]);
            }
            if (++pending == kGroupsPerFlush) {
                flush();
            }
        }
        for (int32_t x = groupedEnd; x < right; ++x, p += kPixelBytes) {
            sums.channel[0] += p[0];
            sums.channel[1] += p[1];
            sums.channel[2] += p[2];
        }
    }
    flush();
    return sums;
}

} // namespace

int32_t buildEdgeImage(const PageJob* job, const ImageView* edge, int32_t firstRow) {
    if (job->bufWidth != job->paddedWidth + kBandMarginColumns ||
        job->bufRows != job->bandRows + kCarriedRows) {
        return ZEV_IF_ERR_NOT_INSIDE;
    }
    const int32_t pixelBytes = job->bufPixelBytes;
    const uint64_t rowValues = static_cast<uint64_t>(job->bufWidth) * static_cast<uint64_t>(pixelBytes);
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

    // Byte positions within a buffer row: page column x sits at buffer column
    // x + 1, so page column -1 (the left margin) starts at byte 0.
    const intptr_t bufferRowBytes = static_cast<intptr_t>(rowValues);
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
    Smoothed* const vs = reinterpret_cast<Smoothed*>(vsRow.data());
    const int32_t vsCount = pageBytes + 2 * pixelBytes; // page columns -1 ... paddedWidth
    for (int32_t y = firstRow; y < firstRow + edge->rows; ++y) {
        horizontalSmoothing(y);
        smoothLine(bandRow(y - 1), bandRow(y), bandRow(y + 1), vs, vsCount);
        // Page byte o is buffer byte o + pixelBytes: Hs is taken one pixel to
        // its right, Vs one pixel either side.
        edgeLine(ringSlot(y) + 2 * pixelBytes, ringSlot(y - 2) + 2 * pixelBytes, vs + 2 * pixelBytes, vs,
                 viewElement(*edge, 0, y - firstRow), pageBytes);
    }
    return ZEV_IF_OK;
}

void buildActivityMap(const ImageView* edge, const ImageView* activity, int32_t blockSize) {
    for (int32_t i = 0; i < activity->rows; ++i) {
        std::memset(viewElement(*activity, 0, i), 0, static_cast<size_t>(activity->width));
    }
    markActiveWindows(edge, 0, edge->rows, activity, 0, activity->rows - 1, blockSize);
}

void activityWindowRows(int32_t firstWindow, int32_t endWindow, int32_t blockSize, int32_t bandRows,
                        int32_t* top, int32_t* bottom) {
    const int32_t h = blockSize >> 1;
    *top = firstWindow * h;
    const int32_t lastBottom = (endWindow - 1) * h + blockSize;
    *bottom = lastBottom < bandRows ? lastBottom : bandRows;
}

void markActiveWindows(const ImageView* edge, int32_t edgeTop, int32_t bandRows, const ImageView* activity,
                       int32_t firstWindow, int32_t endWindow, int32_t blockSize) {
    const int32_t h = blockSize >> 1;
    const int32_t across = activity->width;
    const uint32_t windowPixels = static_cast<uint32_t>(blockSize) * static_cast<uint32_t>(blockSize);
    // A window is two cell columns and, with an odd blockSize, one further
    // pixel column; its right cell column is the next window's left one.
    const int32_t extraColumns = blockSize - 2 * h;
    for (int32_t i = firstWindow; i < endWindow; ++i) {
        const int32_t top = i * h;
        const int32_t bottom = top + blockSize < bandRows ? top + blockSize : bandRows;
        const uint32_t rowsInside = static_cast<uint32_t>(bottom - top);
        ChannelSums left = sumColumns(*edge, 0, h, top - edgeTop, bottom - edgeTop);
        for (int32_t j = 0; j + 1 < across; ++j) {
            const int32_t middle = (j + 1) * h;
            const int32_t extra = middle + h;
            const int32_t extraEnd = extra + extraColumns < edge->width ? extra + extraColumns : edge->width;
            const ChannelSums right = sumColumns(*edge, middle, extra, top - edgeTop, bottom - edgeTop);
            const ChannelSums beyond = sumColumns(*edge, extra, extraEnd, top - edgeTop, bottom - edgeTop);
            const uint32_t inside = rowsInside * static_cast<uint32_t>(extraEnd - j * h);
            const uint32_t outside = (windowPixels - inside) * kOutsideEdgeByte;
            bool active = false;
            for (int32_t c = 0; c < kPixelBytes; ++c) {
                const uint32_t sum = left.channel[c] + right.channel[c] + beyond.channel[c] + outside;
                active = active || sum / windowPixels < kActiveWindowMean;
            }
            if (active) {
                viewElement(*activity, j, i)[0] = 1;
                viewElement(*activity, j + 1, i)[0] = 1;
                viewElement(*activity, j, i + 1)[0] = 1;
                viewElement(*activity, j + 1, i + 1)[0] = 1;
            }
            left = right;
        }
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
