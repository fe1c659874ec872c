#include "cells/strip_sampling.h"

namespace zev {

void sampleStrip(const PageJob* job, const ImageView* view, int32_t s) {
    int32_t rows = view->rows;
    if (2 * (rows + s) > job->bandRows) {
        rows = (job->bandRows - 2 * s) / 2;
    }
    const intptr_t bandRowBytes = static_cast<intptr_t>(job->bufWidth) * job->bufPixelBytes;
    const intptr_t bandSampleBytes = 2 * static_cast<intptr_t>(job->bufPixelBytes);
    for (int32_t i = 0; i < rows; ++i) {
        const uint8_t* in = job->bandOrigin + 2 * static_cast<intptr_t>(s + i) * bandRowBytes;
        uint8_t* out = viewElement(*view, 0, i);
        for (int32_t x = 0; x < view->width; ++x) {
            out[0] = in[0];
            out[1] = in[1];
            out[2] = in[2];
            in += bandSampleBytes;
            out += view->elementBytes;
        }
    }
}

} // namespace zev
