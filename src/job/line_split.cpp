/*
 * Splits a line of three-byte pixels into three plane rows: splitPixelRow does the front, a plain
 * loop the pixels it left, then the margins turn white.
 */
#include "job/line_split.h"

#include <cstring>

#include "core/page_job.h"
#include "prefilter/pixel_shuffles.h"

namespace zev {

void splitLineIntoPlanes(const uint8_t* in, uint8_t* const (&planes)[3], int32_t width, int32_t rowWidth,
                         bool inputIsBgr, VectorUnits units) {
    // The input's byte c goes to the plane of its band channel.
    constexpr int32_t kRed = 2;
    const int32_t firstChannel = inputIsBgr ? 0 : kRed;
    uint8_t* const pixels[] = {planes[firstChannel] + 1, planes[1] + 1, planes[kRed - firstChannel] + 1};
    const int32_t split = splitPixelRow(in, pixels, width, units);
    for (int32_t x = split; x < width; ++x) {
        for (int32_t c = 0; c < kPixelBytes; ++c) {
            pixels[c][x] = in[kPixelBytes * x + c];
        }
    }
    for (uint8_t* plane : planes) {
        plane[0] = kWhite;
        // Width 100 and rowWidth 104 whiten bytes 101 to 103; a rowWidth below width + 1 would
        // become a huge size.
        std::memset(plane + 1 + width, kWhite, static_cast<size_t>(rowWidth - 1 - width));
    }
}

} // namespace zev
