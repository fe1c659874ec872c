// Unpacking of region mask rows into byte views (0 or 1 per pixel).
#pragma once

#include <cstdint>

#include "core/image_view.h"

namespace zev {

// Writes mask rows firstRow ... firstRow + n - 1 into view rows 0 ... n - 1.
// The mask's rows are (view.width + 7) / 8 bytes apart. Returns 1.
int32_t unpackMaskRows(int32_t n, const uint8_t* mask, const ImageView* view, int32_t firstRow);

} // namespace zev
