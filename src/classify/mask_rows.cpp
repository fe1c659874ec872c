#include "classify/mask_rows.h"

#include "core/region.h"
#include "zev_if.h"

namespace zev {

int32_t unpackMaskRows(int32_t n, const uint8_t* mask, const ImageView* view, int32_t firstRow) {
    const intptr_t maskStride = maskRowBytes(view->width);
    for (int32_t y = 0; y < n; ++y) {
        const uint8_t* maskRow = mask + (static_cast<intptr_t>(firstRow) + y) * maskStride;
        uint8_t* out = viewElement(*view, 0, y);
        for (int32_t x = 0; x < view->width; ++x) {
            *out = (maskRow[x >> 3] >> (7 - (x & 7))) & 1;
            out += view->elementBytes;
        }
    }
    return ZEV_IF_OK;
}

} // namespace zev
