#include "cells/cell_activity.h"

#include <cstdlib>
#include <cstring>

#include "core/pool_block.h"

namespace zev {

namespace {

constexpr int32_t kHsRingRows = 3;
constexpr uint32_t kOutsideEdgeByte = 255;

// Hs of one buffer row at the byte positions of page columns 1 ... paddedWidth.
// The right margin column's right-hand neighbour is the first pixel of the next
// buffer row, which the contiguous buffer supplies as it stands.
void horizontalSmoothing(const uint8_t* bufferRow, int32_t pixelBytes, int32_t firstByte, int32_t endByte,
                         int32_t* hs) {
    for (int32_t b = firstByte; b < endByte; ++b) {
        hs[b] = bufferRow[b - pixelBytes] + 2 * bufferRow[b] + bufferRow[b + pixelBytes];
    }
}

} // namespace

int32_t buildEdgeImage(const PageJob* job, const ImageView* edge) {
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
    int32_t* const ring[kHsRingRows] = {ring0.data(), ring1.data(), ring2.data()};

    // Byte positions within a buffer row: page column x sits at buffer column
    // x + 1, so page column -1 (the left margin) starts at byte 0.
    const intptr_t bufferRowBytes = static_cast<intptr_t>(rowValues);
    const int32_t pageBytes = job->paddedWidth * pixelBytes;
    const int32_t hsFirst = 2 * pixelBytes; // page column 1
    const int32_t hsEnd = hsFirst + pageBytes;
    const uint8_t* const band = job->bandOrigin - pixelBytes; // left margin of band row 0
    auto bandRow = [&](int32_t y) { return band + static_cast<intptr_t>(y) * bufferRowBytes; };
    auto ringSlot = [&](int32_t y) { return ring[(y + kHsRingRows) % kHsRingRows]; };

    horizontalSmoothing(bandRow(-2), pixelBytes, hsFirst, hsEnd, ringSlot(-2));
    horizontalSmoothing(bandRow(-1), pixelBytes, hsFirst, hsEnd, ringSlot(-1));
    int32_t* const vs = vsRow.data();
    const int32_t vsEnd = pageBytes + 2 * pixelBytes; // page columns -1 ... paddedWidth
    for (int32_t y = 0; y < job->bandRows; ++y) {
        const uint8_t* above = bandRow(y - 1);
        const uint8_t* here = bandRow(y);
        const uint8_t* below = bandRow(y + 1);
        horizontalSmoothing(here, pixelBytes, hsFirst, hsEnd, ringSlot(y));
        for (int32_t b = 0; b < vsEnd; ++b) {
            vs[b] = above[b] + 2 * here[b] + below[b];
        }
        const int32_t* hsNow = ringSlot(y);
        const int32_t* hsTwoUp = ringSlot(y - 2);
        uint8_t* out = viewElement(*edge, 0, y);
        // Output byte o is page byte o, buffer byte o + pixelBytes; its
        // right-hand neighbour's Hs and its two Vs neighbours are one pixel away.
        for (int32_t o = 0; o < pageBytes; ++o) {
            const int32_t b = o + pixelBytes;
            const int32_t vertical = std::abs(hsNow[b + pixelBytes] - hsTwoUp[b + pixelBytes]) >> 2;
            const int32_t horizontal = std::abs(vs[b + pixelBytes] - vs[b - pixelBytes]) >> 2;
            out[o] = static_cast<uint8_t>(kWhite - (vertical > horizontal ? vertical : horizontal));
        }
    }
    return ZEV_IF_OK;
}

void buildActivityMap(const ImageView* edge, const ImageView* activity, int32_t blockSize) {
    const int32_t h = blockSize >> 1;
    const int32_t across = activity->width;
    const int32_t down = activity->rows;
    for (int32_t i = 0; i < down; ++i) {
        std::memset(viewElement(*activity, 0, i), 0, static_cast<size_t>(across));
    }
    const uint32_t windowPixels = static_cast<uint32_t>(blockSize) * static_cast<uint32_t>(blockSize);
    const int32_t pixelBytes = edge->elementBytes;
    for (int32_t i = 0; i + 1 < down; ++i) {
        const int32_t top = i * h;
        const int32_t bottom = top + blockSize < edge->rows ? top + blockSize : edge->rows;
        for (int32_t j = 0; j + 1 < across; ++j) {
            const int32_t left = j * h;
            const int32_t right = left + blockSize < edge->width ? left + blockSize : edge->width;
            const uint32_t inside = static_cast<uint32_t>(right - left) * static_cast<uint32_t>(bottom - top);
            const uint32_t outside = (windowPixels - inside) * kOutsideEdgeByte;
            uint32_t sums[kPixelBytes] = {outside, outside, outside};
            for (int32_t y = top; y < bottom; ++y) {
                const uint8_t* p = viewElement(*edge, left, y);
                for (int32_t x = left; x < right; ++x, p += pixelBytes) {
                    sums[0] += p[0];
                    sums[1] += p[1];
                    sums[2] += p[2];
                }
            }
            if (sums[0] / windowPixels < kActiveWindowMean || sums[1] / windowPixels < kActiveWindowMean ||
                sums[2] / windowPixels < kActiveWindowMean) {
                viewElement(*activity, j, i)[0] = 1;
                viewElement(*activity, j + 1, i)[0] = 1;
                viewElement(*activity, j, i + 1)[0] = 1;
                viewElement(*activity, j + 1, i + 1)[0] = 1;
            }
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
