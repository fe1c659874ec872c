#include "prefilter/edge_smoothing.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/image_view.h"
#include "core/pool_block.h"
#include "prefilter/pixel_shuffles.h"
#include "prefilter/smoothing_steps.h"

namespace zev {

namespace {

// Green, red, blue, within each stripe of rows: after a refusal the stripes
// before the failing one are smoothed in every channel, and of the failing
// stripe the channels before the failing one; the rest is untouched.
constexpr int32_t kChannelOrder[] = {1, 2, 0};
constexpr auto kChannels = static_cast<int32_t>(std::size(kChannelOrder));

// The band is worked on in stripes of rows, each with context rows above and
// below it, so that the planes take a stripe's rows instead of the whole
// band's, and a stripe's pixels are still in the cache when the next channel
// reads them. The smoothed value and the edges of a row are defined by the
// rows up to six rows away, and its protection by the edges up to three rows
// away, so with nine rows of context the rows of a stripe come out as they
// would from one pass over the whole band.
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
    std::memcpy(to.data + static_cast<intptr_t>(toRow) * to.width,
                from.data + static_cast<intptr_t>(fromRow) * from.width,
                static_cast<size_t>(rows) * static_cast<size_t>(from.width));
}

struct Planes {
    ImageView channel;  // the channel's original values over the stripe's rows with their context
    ImageView smoothed; // their smoothed values
    ImageView edges;    // their edges, from which the replacement widens the protection
    // Per channel, the original values of the last context rows of the stripe
    // before, which the band no longer holds; unused with a single stripe.
    ImageView setAside;
};

// The rows of a stripe's view: the stripe [top, bottom) with its context.
struct StripeRows {
    int32_t top;
    int32_t bottom;
    int32_t viewTop;
    int32_t viewBottom;
};

// Loads rows [from, viewBottom) of one channel into the channel plane.
void loadChannelRows(const ImageView& buffer, int32_t channel, const Planes& planes, const StripeRows& stripe,
                     int32_t from) {
    const ImageView source = bufferRows(buffer, from, stripe.viewBottom - from);
    const ImageView target = planeRows(planes.channel, from - stripe.viewTop, stripe.viewBottom - from);
    copyChannel(&source, channel, &target);
}

// One channel of a stripe, whose rows from the stripe's top down the channel
// plane holds already. Storing the stripe's rows loads those of the next
// channel (kNoChannel after the last) in the same pass.
int32_t smoothStripeChannel(MemPool* pool, const ImageView& buffer, int32_t channel, int32_t nextChannel,
                            const Planes& planes, const StripeRows& stripe) {
    const ImageView setAside = planeRows(planes.setAside, channel * kStripeContextRows, kStripeContextRows);
    const int32_t first = stripe.top - stripe.viewTop;
    if (first > 0) {
        copyPlaneRows(setAside, 0, planes.channel, 0, first);
    }
    const int32_t viewRows = stripe.viewBottom - stripe.viewTop;
    const ImageView channelView = planeRows(planes.channel, 0, viewRows);
    const ImageView smoothedView = planeRows(planes.smoothed, 0, viewRows);
    const ImageView edgesView = planeRows(planes.edges, 0, viewRows);
    int32_t status = smoothAndDetectEdges(pool, &channelView, 0, &smoothedView, &edgesView);
    if (status != ZEV_IF_OK) {
        return status;
    }
    if (stripe.bottom < buffer.rows) {
        copyPlaneRows(planes.channel, stripe.bottom - kStripeContextRows - stripe.viewTop, setAside, 0,
                      kStripeContextRows);
    }
    const int32_t count = stripe.bottom - stripe.top;
    status = replaceAwayFromEdges(pool, &edgesView, &channelView, &smoothedView, first, count);
    if (status != ZEV_IF_OK) {
        return status;
    }
    const ImageView stripeChannel = planeRows(planes.channel, first, count);
    const ImageView stripeBuffer = bufferRows(buffer, stripe.top, count);
    exchangeChannel(&stripeBuffer, channel, &stripeChannel, nextChannel);
    if (nextChannel != kNoChannel) {
        loadChannelRows(buffer, nextChannel, planes, stripe, stripe.bottom);
    }
    return ZEV_IF_OK;
}

} // namespace

int32_t smoothBand(PageJob* job) {
    const ImageView buffer{job->bufWidth, job->bufRows, job->bufWidth, job->bufPixelBytes, job->bandBuffer};
    const int32_t stripeRows =
        std::max(kMinStripeRows, (job->bufRows + kStripesPerBand - 1) / kStripesPerBand);
    // One stripe takes the whole band; otherwise a stripe with its context
    // rows, and in the channel plane room below them for the rows set aside
    // for the next stripe.
    const bool oneStripe = job->bufRows <= stripeRows;
    const int32_t planeRowCount = oneStripe ? job->bufRows : stripeRows + 2 * kStripeContextRows;
    const int32_t channelPlaneRowCount = planeRowCount + (oneStripe ? 0 : kChannels * kStripeContextRows);
    const auto bytesOf = [&](int32_t planeRows) {
        return static_cast<uint64_t>(job->bufWidth) * static_cast<uint64_t>(planeRows);
    };
    PoolArray<uint8_t> smoothedPlane(job->pool, bytesOf(planeRowCount));
    if (!smoothedPlane) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    PoolArray<uint8_t> edgePlane(job->pool, bytesOf(planeRowCount));
    if (!edgePlane) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    PoolArray<uint8_t> channelPlane(job->pool, bytesOf(channelPlaneRowCount));
    if (!channelPlane) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    const auto plane = [&](uint8_t* data, int32_t planeRows) {
        return ImageView{job->bufWidth, planeRows, job->bufWidth, 1, data};
    };
    const Planes planes{
        plane(channelPlane.data(), planeRowCount), plane(smoothedPlane.data(), planeRowCount),
        plane(edgePlane.data(), planeRowCount),
        plane(channelPlane.data() + bytesOf(planeRowCount), channelPlaneRowCount - planeRowCount)};
    for (int32_t top = 0; top < job->bufRows; top += stripeRows) {
        const int32_t bottom = std::min(job->bufRows, top + stripeRows);
        const StripeRows stripe{top, bottom, std::max(0, top - kStripeContextRows),
                                std::min(job->bufRows, bottom + kStripeContextRows)};
        loadChannelRows(buffer, kChannelOrder[0], planes, stripe, top);
        for (int32_t i = 0; i < kChannels; ++i) {
            const int32_t next = i + 1 < kChannels ? kChannelOrder[i + 1] : kNoChannel;
            const int32_t status =
                smoothStripeChannel(job->pool, buffer, kChannelOrder[i], next, planes, stripe);
            if (status != ZEV_IF_OK) {
                return status;
            }
        }
    }
    return ZEV_IF_OK;
}

} // namespace zev
