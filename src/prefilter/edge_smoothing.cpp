#include "prefilter/edge_smoothing.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/image_view.h"
#include "core/pool_block.h"
#include "prefilter/smoothing_steps.h"

namespace zev {

namespace {

// Green, red, blue: after a refusal the channels before the failing one stay
// smoothed; of the failing one only the stripes before the failing stripe
// are, and the rest are untouched.
constexpr int32_t kChannelOrder[] = {1, 2, 0};

// The band is worked on in stripes of rows, each with context rows above and
// below it, so that the planes take a stripe's rows instead of the whole
// band's. The smoothed value and the edges of a row are defined by the rows
// up to six rows away, and its protection by the edges up to three rows away,
// so with nine rows of context the rows of a stripe come out as they would
// from one pass over the whole band.
constexpr int32_t kStripeContextRows = 9;
constexpr int32_t kStripesPerBand = 12;
constexpr int32_t kMinStripeRows = 128;

ImageView planeRows(const ImageView& plane, int32_t first, int32_t rows) {
    return ImageView{plane.width, rows, plane.width, 1,
                     plane.data + static_cast<intptr_t>(first) * plane.width};
}

ImageView bufferRows(const ImageView& buffer, int32_t first, int32_t rows) {
    return ImageView{buffer.width, rows, buffer.width, buffer.elementBytes,
                     buffer.data + static_cast<intptr_t>(first) * buffer.width * buffer.elementBytes};
}

void copyPlaneRows(const ImageView& from, int32_t fromRow, const ImageView& to, int32_t toRow, int32_t rows) {
    std::memmove(to.data + static_cast<intptr_t>(toRow) * to.width,
                 from.data + static_cast<intptr_t>(fromRow) * from.width,
                 static_cast<size_t>(rows) * static_cast<size_t>(from.width));
}

struct Planes {
    ImageView channel;  // the channel's original values over the stripe's rows with their context
    ImageView smoothed; // their smoothed values
    ImageView edges;    // their edges, then widened into protection
};

// One channel, stripe by stripe. The plane of the channel carries the rows
// that the next stripe shares with this one over to it, as they were before
// the replacement: the context rows below the stripe are still original
// there, and the stripe's own last rows are set aside in the smoothed plane's
// context rows, which the replacement no longer reads.
int32_t smoothChannel(MemPool* pool, const ImageView& buffer, int32_t channel, const Planes& planes,
                      int32_t stripeRows) {
    const int32_t rows = buffer.rows;
    int32_t viewTop = 0;
    int32_t viewBottom = 0; // rows of the buffer now in the channel plane: [viewTop, viewBottom)
    for (int32_t top = 0; top < rows; top += stripeRows) {
        const int32_t bottom = std::min(rows, top + stripeRows);
        const int32_t newTop = std::max(0, top - kStripeContextRows);
        const int32_t newBottom = std::min(rows, bottom + kStripeContextRows);
        if (top == 0) {
            const ImageView source = bufferRows(buffer, 0, newBottom);
            const ImageView target = planeRows(planes.channel, 0, newBottom);
            copyChannel(&source, channel, &target);
        } else {
            // Rows [newTop, top) are set aside in the smoothed plane, rows
            // [top, viewBottom) are still in the channel plane.
            const int32_t setAside = top - newTop;
            copyPlaneRows(planes.channel, top - viewTop, planes.channel, setAside, viewBottom - top);
            copyPlaneRows(planes.smoothed, top - viewTop, planes.channel, 0, setAside);
            const ImageView source = bufferRows(buffer, viewBottom, newBottom - viewBottom);
            const ImageView target = planeRows(planes.channel, viewBottom - newTop, newBottom - viewBottom);
            copyChannel(&source, channel, &target);
        }
        viewTop = newTop;
        viewBottom = newBottom;
        const int32_t viewRows = viewBottom - viewTop;
        const ImageView channelView = planeRows(planes.channel, 0, viewRows);
        const ImageView smoothedView = planeRows(planes.smoothed, 0, viewRows);
        const ImageView edgesView = planeRows(planes.edges, 0, viewRows);
        int32_t status = smoothAndDetectEdges(pool, &channelView, 0, &smoothedView, &edgesView);
        if (status != ZEV_IF_OK) {
            return status;
        }
        status = dilateEdges(pool, &edgesView, &edgesView);
        if (status != ZEV_IF_OK) {
            return status;
        }
        if (bottom < rows) {
            copyPlaneRows(planes.channel, bottom - kStripeContextRows - viewTop, planes.smoothed,
                          bottom - viewTop, kStripeContextRows);
        }
        const int32_t first = top - viewTop;
        const int32_t count = bottom - top;
        const ImageView stripeChannel = planeRows(planes.channel, first, count);
        const ImageView stripeSmoothed = planeRows(planes.smoothed, first, count);
        const ImageView stripeProtection = planeRows(planes.edges, first, count);
        replaceUnprotected(&stripeChannel, 0, &stripeSmoothed, &stripeProtection);
        const ImageView stripeBuffer = bufferRows(buffer, top, count);
        storeChannel(&stripeBuffer, channel, &stripeChannel);
    }
    return ZEV_IF_OK;
}

} // namespace

int32_t smoothBand(PageJob* job) {
    const ImageView buffer{job->bufWidth, job->bufRows, job->bufWidth, job->bufPixelBytes, job->bandBuffer};
    const int32_t stripeRows =
        std::max(kMinStripeRows, (job->bufRows + kStripesPerBand - 1) / kStripesPerBand);
    // One stripe takes the whole band; otherwise a stripe with its context
    // rows, and room below it for the rows set aside for the next stripe.
    const int32_t planeRowCount =
        job->bufRows <= stripeRows ? job->bufRows : stripeRows + 2 * kStripeContextRows;
    const uint64_t planeBytes = static_cast<uint64_t>(job->bufWidth) * static_cast<uint64_t>(planeRowCount);
    PoolArray<uint8_t> smoothedPlane(job->pool, planeBytes);
    if (!smoothedPlane) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    PoolArray<uint8_t> edgePlane(job->pool, planeBytes);
    if (!edgePlane) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    PoolArray<uint8_t> channelPlane(job->pool, planeBytes);
    if (!channelPlane) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    const Planes planes{ImageView{job->bufWidth, planeRowCount, job->bufWidth, 1, channelPlane.data()},
                        ImageView{job->bufWidth, planeRowCount, job->bufWidth, 1, smoothedPlane.data()},
                        ImageView{job->bufWidth, planeRowCount, job->bufWidth, 1, edgePlane.data()}};
    for (const int32_t channel : kChannelOrder) {
        const int32_t status = smoothChannel(job->pool, buffer, channel, planes, stripeRows);
        if (status != ZEV_IF_OK) {
            return status;
        }
    }
    return ZEV_IF_OK;
}

} // namespace zev
