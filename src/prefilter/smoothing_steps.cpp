#include "prefilter/smoothing_steps.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "core/pool_block.h"

namespace zev {

namespace {

// Bytes from one element of a channel to the next. A one-byte view gets a
// compile-time stride so that its loops vectorise.
using UnitStep = std::integral_constant<ptrdiff_t, 1>;
using AnyStep = ptrdiff_t;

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

// Runs body(step) with the buffer's element stride, as a constant when it is 1.
template <typename Body> auto withElementStep(const ImageView* buffer, Body body) {
    if (buffer->elementBytes == 1) {
        return body(UnitStep{});
    }
    return body(AnyStep{buffer->elementBytes});
}

uint8_t* planeRow(const ImageView* plane, int32_t y) {
    return plane->data + static_cast<ptrdiff_t>(y) * plane->rowStride;
}

int32_t abs32(int32_t v) { return v < 0 ? -v : v; }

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

// sums[x] gains row `entering` and loses row `leaving` of the channel.
template <typename Step>
void shiftColumnSums(const ChannelRows<Step>& channel, int32_t width, int32_t entering, int32_t leaving,
                     int32_t* sums) {
    const uint8_t* in = channel.row(entering);
    const uint8_t* out = channel.row(leaving);
    for (int32_t x = 0; x < width; ++x) {
        sums[x] += in[x * channel.step] - out[x * channel.step];
    }
}

template <typename Step>
int32_t boxSmoothWith(MemPool* pool, const ImageView* buffer, int32_t channel, const ImageView* smoothed,
                      Step step) {
    constexpr int32_t kSpan = 2 * kSmoothRadius + 1;
    const int32_t width = buffer->width;
    const int32_t rows = buffer->rows;
    PoolArray<int32_t> columnSums(pool, static_cast<uint64_t>(width));
    if (!columnSums) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    const ChannelRows<Step> values(buffer, channel, step);
    const int32_t firstRow = kSmoothRadius + 1;
    const int32_t lastRow = rows - 1 - kSmoothRadius;
    const int32_t firstColumn = kSmoothRadius + 1;
    const int32_t lastColumn = width - 1 - kSmoothRadius;
    if (firstRow > lastRow || firstColumn > lastColumn) {
        copyChannelRows(values, width, smoothed, 0, rows);
        return ZEV_IF_OK;
    }

    int32_t* sums = columnSums.data();
    std::memset(sums, 0, static_cast<size_t>(width) * sizeof(int32_t));
    for (int32_t y = 0; y < kSpan; ++y) {
        const uint8_t* in = values.row(y);
        for (int32_t x = 0; x < width; ++x) {
            sums[x] += in[x * values.step];
        }
    }
    copyChannelRows(values, width, smoothed, 0, firstRow);
    for (int32_t y = firstRow; y <= lastRow; ++y) {
        shiftColumnSums(values, width, y + kSmoothRadius, y - kSmoothRadius - 1, sums);
        const uint8_t* in = values.row(y);
        uint8_t* out = planeRow(smoothed, y);
        copyChannelColumns(in, values.step, out, 0, firstColumn);
        int32_t window = 0;
        for (int32_t x = 0; x < kSpan; ++x) {
            window += sums[x];
        }
        for (int32_t x = firstColumn; x <= lastColumn; ++x) {
            window += sums[x + kSmoothRadius] - sums[x - kSmoothRadius - 1];
            const int32_t weighted = window + kSmoothCentreExtraWeight * in[x * values.step];
            out[x] = static_cast<uint8_t>(static_cast<uint32_t>(weighted) / kSmoothWeightTotal);
        }
        copyChannelColumns(in, values.step, out, lastColumn + 1, width);
    }
    copyChannelRows(values, width, smoothed, lastRow + 1, rows);
    return ZEV_IF_OK;
}

template <typename Step>
int32_t detectEdgesWith(MemPool* pool, const ImageView* buffer, int32_t channel, const ImageView* edges,
                        Step step) {
    constexpr int32_t kSpan = 2 * kEdgeRadius + 1;
    const int32_t width = buffer->width;
    const int32_t rows = buffer->rows;
    PoolArray<int32_t> columnSums(pool, static_cast<uint64_t>(width));
    if (!columnSums) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    PoolArray<int32_t> columnDifferences(pool, static_cast<uint64_t>(width));
    if (!columnDifferences) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    for (int32_t y = 0; y < rows; ++y) {
        std::memset(planeRow(edges, y), 0, static_cast<size_t>(width));
    }
    const ChannelRows<Step> values(buffer, channel, step);
    const int32_t firstRow = kEdgeRadius + 1;
    const int32_t lastRow = rows - 1 - kEdgeRadius;
    const int32_t firstColumn = kEdgeRadius;
    const int32_t lastColumn = width - 1 - kEdgeRadius;
    if (firstRow > lastRow || firstColumn > lastColumn) {
        return ZEV_IF_OK;
    }

    // Both start as the values for row 5: the sum of rows 0 ... 10, and rows
    // 0 ... 4 minus rows 6 ... 10.
    int32_t* sums = columnSums.data();
    int32_t* differences = columnDifferences.data();
    std::memset(sums, 0, static_cast<size_t>(width) * sizeof(int32_t));
    std::memset(differences, 0, static_cast<size_t>(width) * sizeof(int32_t));
    for (int32_t y = 0; y < kSpan; ++y) {
        const uint8_t* in = values.row(y);
        const int32_t sign = y < kEdgeRadius ? 1 : (y > kEdgeRadius ? -1 : 0);
        for (int32_t x = 0; x < width; ++x) {
            const int32_t v = in[x * values.step];
            sums[x] += v;
            differences[x] += sign * v;
        }
    }
    for (int32_t y = firstRow; y <= lastRow; ++y) {
        // The upper half gains row y - 1 and loses row y - 6; the lower half
        // gains row y + 5 and loses row y.
        const uint8_t* entering = values.row(y + kEdgeRadius);
        const uint8_t* leaving = values.row(y - kEdgeRadius - 1);
        const uint8_t* above = values.row(y - 1);
        const uint8_t* centre = values.row(y);
        for (int32_t x = 0; x < width; ++x) {
            const ptrdiff_t i = x * values.step;
            sums[x] += entering[i] - leaving[i];
            differences[x] += above[i] - leaving[i] - entering[i] + centre[i];
        }

        int32_t gv = 0;
        int32_t gh = 0;
        for (int32_t x = 0; x < kEdgeRadius; ++x) {
            gv += differences[x] + differences[x + kEdgeRadius + 1];
            gh += sums[x] - sums[x + kEdgeRadius + 1];
        }
        gv += differences[kEdgeRadius];
        uint8_t* out = planeRow(edges, y);
        out[firstColumn] = abs32(gv) + abs32(gh) > kEdgeThreshold;
        for (int32_t x = firstColumn + 1; x <= lastColumn; ++x) {
            gv += differences[x + kEdgeRadius] - differences[x - kEdgeRadius - 1];
            gh += sums[x - 1] + sums[x] - sums[x - kEdgeRadius - 1] - sums[x + kEdgeRadius];
            out[x] = abs32(gv) + abs32(gh) > kEdgeThreshold;
        }
    }
    return ZEV_IF_OK;
}

template <typename Step>
void replaceUnprotectedWith(const ImageView* buffer, int32_t channel, const ImageView* smoothed,
                            const ImageView* protection, Step step) {
    const ChannelRows<Step> values(buffer, channel, step);
    const int32_t width = buffer->width;
    for (int32_t y = 0; y < buffer->rows; ++y) {
        uint8_t* out = values.row(y);
        const uint8_t* smooth = planeRow(smoothed, y);
        const uint8_t* keep = planeRow(protection, y);
        for (int32_t x = 0; x < width; ++x) {
            uint8_t& value = out[x * values.step];
            value = keep[x] != 0 ? value : smooth[x];
        }
    }
}

} // namespace

int32_t boxSmooth(MemPool* pool, const ImageView* buffer, int32_t channel, const ImageView* smoothed) {
    return withElementStep(buffer,
                           [&](auto step) { return boxSmoothWith(pool, buffer, channel, smoothed, step); });
}

int32_t detectEdges(MemPool* pool, const ImageView* buffer, int32_t channel, const ImageView* edges) {
    return withElementStep(buffer,
                           [&](auto step) { return detectEdgesWith(pool, buffer, channel, edges, step); });
}

int32_t dilateEdges(MemPool* pool, const ImageView* edges, const ImageView* protection) {
    constexpr int32_t kSpan = 2 * kProtectRadius + 1;
    const int32_t width = edges->width;
    const int32_t rows = edges->rows;
    PoolArray<int32_t> columnCounts(pool, static_cast<uint64_t>(width));
    if (!columnCounts) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    const auto copyRows = [&](int32_t from, int32_t to) {
        for (int32_t y = from; y < to; ++y) {
            std::memcpy(planeRow(protection, y), planeRow(edges, y), static_cast<size_t>(width));
        }
    };
    const int32_t firstRow = kProtectRadius + 1;
    const int32_t lastRow = rows - 1 - kProtectRadius;
    if (firstRow > lastRow) {
        copyRows(0, rows);
        return ZEV_IF_OK;
    }
    // The window of the last column, width - 3, reaches one column past the
    // buffer, which holds no edge.
    const int32_t firstColumn = kProtectRadius;
    const int32_t lastColumn = width - kProtectRadius;
    const int32_t lastFullColumn = width - 1 - kProtectRadius;

    int32_t* counts = columnCounts.data();
    std::memset(counts, 0, static_cast<size_t>(width) * sizeof(int32_t));
    for (int32_t y = 0; y < kSpan; ++y) {
        const uint8_t* in = planeRow(edges, y);
        for (int32_t x = 0; x < width; ++x) {
            counts[x] += in[x];
        }
    }
    copyRows(0, firstRow);
    for (int32_t y = firstRow; y <= lastRow; ++y) {
        const uint8_t* entering = planeRow(edges, y + kProtectRadius);
        const uint8_t* leaving = planeRow(edges, y - kProtectRadius - 1);
        for (int32_t x = 0; x < width; ++x) {
            counts[x] += entering[x] - leaving[x];
        }
        uint8_t* out = planeRow(protection, y);
        std::memcpy(out, planeRow(edges, y), static_cast<size_t>(width));
        if (firstColumn > lastColumn) {
            continue;
        }
        int32_t window = 0;
        for (int32_t x = 0; x < kSpan && x < width; ++x) {
            window += counts[x];
        }
        out[firstColumn] = window > 0;
        for (int32_t x = firstColumn + 1; x <= lastFullColumn; ++x) {
            window += counts[x + kProtectRadius] - counts[x - kProtectRadius - 1];
            out[x] = window > 0;
        }
        if (lastColumn > firstColumn) {
            window -= counts[lastColumn - kProtectRadius - 1];
            out[lastColumn] = window > 0;
        }
    }
    copyRows(lastRow + 1, rows);
    return ZEV_IF_OK;
}

void replaceUnprotected(const ImageView* buffer, int32_t channel, const ImageView* smoothed,
                        const ImageView* protection) {
    withElementStep(buffer,
                    [&](auto step) { replaceUnprotectedWith(buffer, channel, smoothed, protection, step); });
}

void copyChannel(const ImageView* buffer, int32_t channel, const ImageView* plane) {
    withElementStep(buffer, [&](auto step) {
        copyChannelRows(ChannelRows(buffer, channel, step), buffer->width, plane, 0, buffer->rows);
    });
}

} // namespace zev
