#include "prefilter/edge_smoothing.h"

#include <iterator>

#include "core/image_view.h"
#include "core/pool_block.h"
#include "prefilter/smoothing_steps.h"

namespace zev {

namespace {

// Green, red, blue: after a refusal the channels before the failing one stay
// smoothed and the rest are untouched.
constexpr int32_t kChannelOrder[] = {1, 2, 0};

ImageView planeView(const ImageView& buffer, uint8_t* plane) {
    return ImageView{buffer.width, buffer.rows, buffer.width, 1, plane};
}

} // namespace

int32_t smoothBand(PageJob* job) {
    const ImageView buffer{job->bufWidth, job->bufRows, job->bufWidth, job->bufPixelBytes, job->bandBuffer};
    const uint64_t planeBytes = static_cast<uint64_t>(job->bufWidth) * static_cast<uint64_t>(job->bufRows);
    PoolArray<uint8_t> smoothedPlane(job->pool, planeBytes);
    if (!smoothedPlane) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    PoolArray<uint8_t> edgePlane(job->pool, planeBytes);
    if (!edgePlane) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    PoolArray<uint8_t> protectionPlane(job->pool, planeBytes);
    if (!protectionPlane) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    const ImageView smoothed = planeView(buffer, smoothedPlane.data());
    const ImageView edges = planeView(buffer, edgePlane.data());
    const ImageView protection = planeView(buffer, protectionPlane.data());

    // The channel is worked on in a contiguous copy, which the protection
    // plane holds: the dilation runs in place in the edge plane, the copy
    // then takes the smoothed value wherever it is unprotected, and one pass
    // stores it into the buffer while it loads the next channel.
    const ImageView& channelCopy = protection;
    copyChannel(&buffer, kChannelOrder[0], &channelCopy);
    for (size_t i = 0; i < std::size(kChannelOrder); ++i) {
        const int32_t channel = kChannelOrder[i];
        int32_t status = boxSmooth(job->pool, &channelCopy, 0, &smoothed);
        if (status != ZEV_IF_OK) {
            return status;
        }
        status = detectEdges(job->pool, &channelCopy, 0, &edges);
        if (status != ZEV_IF_OK) {
            return status;
        }
        status = dilateEdges(job->pool, &edges, &edges);
        if (status != ZEV_IF_OK) {
            return status;
        }
        replaceUnprotected(&channelCopy, 0, &smoothed, &edges);
        const int32_t next = i + 1 < std::size(kChannelOrder) ? kChannelOrder[i + 1] : channel;
        exchangeChannel(&buffer, channel, &channelCopy, next);
    }
    return ZEV_IF_OK;
}

} // namespace zev
