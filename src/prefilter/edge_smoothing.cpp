#include "prefilter/edge_smoothing.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/image_view.h"
#include "core/pool.h"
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
// would from one pass over the whole band. A stripe of a wide band is kept
// to the band bytes of one of an A4 page at 300 dpi, so that it and its
// planes stay in a shared last-level cache however large the page.
constexpr int32_t kStripeContextRows = 9;
constexpr int32_t kStripesPerBand = 12;
constexpr int32_t kMinStripeRows = 128;
constexpr int64_t kMaxStripeBytes = int64_t{5} << 19; // 2.5 MiB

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

// The channels' values over a stripe's rows with their context, and per
// channel the original values of the stripe's last kStripeContextRows rows,
// set aside before the channel is smoothed in place and moved to the
// planes' front after the merge as the next stripe's context above it:
// neither the band nor the smoothed planes hold them then (unused with a
// single stripe).
struct Planes {
    ImageView channels[kChannels];
    ImageView setAside;
};

// The rows of a stripe's view: the stripe [top, bottom) with its context.
struct StripeRows {
    int32_t top;
    int32_t bottom;
    int32_t viewTop;
    int32_t viewBottom;
};

// Buffer rows [from, to) of the band split into the planes' rows of the
// stripe whose view starts at viewTop.
void splitBufferRows(const ImageView& buffer, const Planes& planes, int32_t viewTop, int32_t from,
                     int32_t to) {
    if (from >= to) {
        return;
    }
    const ImageView rows = bufferRows(buffer, from, to - from);
    const ImageView loaded[] = {planeRows(planes.channels[0], from - viewTop, to - from),
                                planeRows(planes.channels[1], from - viewTop, to - from),
                                planeRows(planes.channels[2], from - viewTop, to - from)};
    splitChannels(&rows, loaded);
}

// The next stripe's view starts kStripeContextRows above this stripe's
// bottom: its first rows are the originals set aside, then the rows below
// this stripe, which its smoothing left as they were. A stripe that is
// followed by another is at least two contexts high, so the rows below it
// lie past the places they move to.
static_assert(kMinStripeRows >= 2 * kStripeContextRows);
void moveRowsToNextStripe(const Planes& planes, const StripeRows& stripe) {
    for (int32_t channel = 0; channel < kChannels; ++channel) {
        const ImageView& plane = planes.channels[channel];
        const ImageView setAside =
            planeRows(planes.setAside, channel * kStripeContextRows, kStripeContextRows);
        copyPlaneRows(setAside, 0, plane, 0, kStripeContextRows);
        copyPlaneRows(plane, stripe.bottom - stripe.viewTop, plane, kStripeContextRows,
                      stripe.viewBottom - stripe.bottom);
    }
}

// A band larger than this leaves the last-level cache (32 MiB on the
// machine measured, with the host's page streaming past) before the cell
// stage reads it back, so its merge streams the rows past the cache rather
// than first reading lines that no stage reads before then; a smaller band
// is merged through the cache, where the cell stage finds much of it. The
// bound lies between the band of the newspaper page (18.8 MiB, faster
// cached) and that of an A4 page at 300 dpi (24.2 MiB, faster streamed).
constexpr int64_t kStreamedBandBytes = int64_t{20} << 20;

// The stripe's rows back into the band: the kernel takes the columns it
// can, mergeChannels the few after them.
void mergeStripe(const ImageView& stripeBuffer, const ImageView (&smoothed)[kChannels], PixelStores stores) {
    uint8_t* const planeData[] = {smoothed[0].data, smoothed[1].data, smoothed[2].data};
    const int32_t moved = movePixelChannels(PixelMove::kMerge, stripeBuffer.data,
                                            intptr_t{stripeBuffer.rowStride} * stripeBuffer.elementBytes,
                                            planeData, smoothed[0].rowStride, stripeBuffer.width,
                                            stripeBuffer.rows, VectorUnits::kWidest, stores);
    if (moved == stripeBuffer.width) {
        return;
    }
    const auto rest = [moved](const ImageView& view) {
        return ImageView{view.width - moved, view.rows, view.rowStride, view.elementBytes,
                         viewElement(view, moved, 0)};
    };
    const ImageView restOfRows = rest(stripeBuffer);
    const ImageView restOfPlanes[] = {rest(smoothed[0]), rest(smoothed[1]), rest(smoothed[2])};
    mergeChannels(&restOfRows, restOfPlanes);
}

// One stripe: the rows of its view the planes do not hold yet are split
// into them from the band, each channel is smoothed in its plane, and the
// stripe's rows are merged back in one pass. After a refusal the channels
// smoothed before it are stored.
int32_t smoothStripe(MemPool* pool, const ImageView& buffer, const Planes& planes, const StripeRows& stripe,
                     int32_t rowsInPlanes, PixelStores stores) {
    const int32_t first = stripe.top - stripe.viewTop;
    const int32_t viewRows = stripe.viewBottom - stripe.viewTop;
    const int32_t count = stripe.bottom - stripe.top;
    splitBufferRows(buffer, planes, stripe.viewTop, rowsInPlanes, stripe.viewBottom);
    for (int32_t i = 0; i < kChannels; ++i) {
        const int32_t channel = kChannelOrder[i];
        const ImageView& plane = planes.channels[channel];
        if (stripe.bottom < buffer.rows) {
            copyPlaneRows(plane, stripe.bottom - kStripeContextRows - stripe.viewTop,
                          planeRows(planes.setAside, channel * kStripeContextRows, kStripeContextRows), 0,
                          kStripeContextRows);
        }
        const ImageView view = planeRows(plane, 0, viewRows);
        const int32_t status = smoothRowsAwayFromEdges(pool, &view, first, count);
        if (status != ZEV_IF_OK) {
            const ImageView stripeBuffer = bufferRows(buffer, stripe.top, count);
            for (int32_t k = 0; k < i; ++k) {
                const ImageView done = planeRows(planes.channels[kChannelOrder[k]], first, count);
                storeChannel(&stripeBuffer, kChannelOrder[k], &done);
            }
            return status;
        }
    }
    const ImageView smoothed[] = {planeRows(planes.channels[0], first, count),
                                  planeRows(planes.channels[1], first, count),
                                  planeRows(planes.channels[2], first, count)};
    mergeStripe(bufferRows(buffer, stripe.top, count), smoothed, stores);
    if (stripe.bottom < buffer.rows) {
        moveRowsToNextStripe(planes, stripe);
    }
    return ZEV_IF_OK;
}

struct BandStripes {
    int32_t stripeRows;
    int32_t planeRowCount;
    int32_t setAsideRowCount;
};

BandStripes bandStripes(const PageJob& job) {
    const int64_t rowBytes = static_cast<int64_t>(job.bufWidth) * job.bufPixelBytes;
    const auto rowsInBytes = static_cast<int32_t>(std::min<int64_t>(job.bufRows, kMaxStripeBytes / rowBytes));
    const int32_t stripeRows = std::max(
        kMinStripeRows, std::min(rowsInBytes, (job.bufRows + kStripesPerBand - 1) / kStripesPerBand));
    // One stripe takes the whole band; otherwise a stripe with its context
    // rows, and below the planes room for the rows set aside for the next
    // stripe.
    const bool oneStripe = job.bufRows <= stripeRows;
    return {stripeRows, oneStripe ? job.bufRows : stripeRows + 2 * kStripeContextRows,
            oneStripe ? 0 : kChannels * kStripeContextRows};
}

uint64_t planeBytes(const PageJob& job, int32_t rows) {
    return static_cast<uint64_t>(job.bufWidth) * static_cast<uint64_t>(rows);
}

// The stripe not smoothed yet: the first one below the smoothed rows.
StripeRows pendingStripe(const PageJob& job, const BandStripes& stripes) {
    const int32_t top = job.smoothedRows;
    const int32_t bottom = std::min(job.bufRows, top + stripes.stripeRows);
    return {top, bottom, std::max(0, top - kStripeContextRows),
            std::min(job.bufRows, bottom + kStripeContextRows)};
}

Planes planesOf(const PageJob& job, const BandStripes& stripes) {
    const auto plane = [&](int32_t firstRow, int32_t rows) {
        return ImageView{job.bufWidth, rows, job.bufWidth, 1,
                         job.smoothingPlanes + planeBytes(job, firstRow)};
    };
    const int32_t rows = stripes.planeRowCount;
    return {{plane(0, rows), plane(rows, rows), plane(2 * rows, rows)},
            plane(kChannels * rows, stripes.setAsideRowCount)};
}

// Planes obtained here start with none of the pending stripe's rows in them.
bool obtainPlanes(PageJob* job, const BandStripes& stripes) {
    if (job->smoothingPlanes == nullptr) {
        job->smoothingPlanes = static_cast<uint8_t*>(poolAlloc(
            job->pool, planeBytes(*job, kChannels * stripes.planeRowCount + stripes.setAsideRowCount)));
        job->rowsInPlanes = pendingStripe(*job, stripes).viewTop;
    }
    return job->smoothingPlanes != nullptr;
}

ImageView bandView(const PageJob& job) {
    return ImageView{job.bufWidth, job.bufRows, job.bufWidth, job.bufPixelBytes, job.bandBuffer};
}

} // namespace

void releaseSmoothingPlanes(PageJob* job) {
    poolFree(job->pool, job->smoothingPlanes);
    job->smoothingPlanes = nullptr;
}

int32_t takeNextRowIntoPlanes(PageJob* job, uint8_t* (&rows)[kPixelBytes]) {
    const BandStripes stripes = bandStripes(*job);
    if (!obtainPlanes(job, stripes)) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    const StripeRows stripe = pendingStripe(*job, stripes);
    const Planes planes = planesOf(*job, stripes);
    splitBufferRows(bandView(*job), planes, stripe.viewTop, job->rowsInPlanes, job->nextRow);
    for (int32_t channel = 0; channel < kChannels; ++channel) {
        rows[channel] = viewElement(planes.channels[channel], 0, job->nextRow - stripe.viewTop);
    }
    job->rowsInPlanes = job->nextRow + 1;
    return ZEV_IF_OK;
}

int32_t smoothArrivedStripes(PageJob* job, int32_t rowsIn) {
    const ImageView buffer = bandView(*job);
    const BandStripes stripes = bandStripes(*job);
    const int64_t bandBytes = int64_t{job->bufWidth} * job->bufRows * job->bufPixelBytes;
    const PixelStores stores = bandBytes > kStreamedBandBytes ? PixelStores::kStreamed : PixelStores::kCached;
    while (job->smoothedRows < job->bufRows) {
        const StripeRows stripe = pendingStripe(*job, stripes);
        if (stripe.viewBottom > rowsIn) {
            break;
        }
        if (!obtainPlanes(job, stripes)) {
            return ZEV_IF_ERR_STAGE_MEMORY;
        }
        const int32_t status =
            smoothStripe(job->pool, buffer, planesOf(*job, stripes), stripe, job->rowsInPlanes, stores);
        if (status != ZEV_IF_OK) {
            releaseSmoothingPlanes(job);
            return status;
        }
        job->rowsInPlanes = stripe.viewBottom;
        job->smoothedRows = stripe.bottom;
    }
    return ZEV_IF_OK;
}

int32_t smoothBand(PageJob* job) {
    const int32_t status = smoothArrivedStripes(job, job->bufRows);
    releaseSmoothingPlanes(job);
    job->smoothedRows = 0;
    return status;
}

} // namespace zev
