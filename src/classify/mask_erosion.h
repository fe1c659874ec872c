// 3 x 3 erosion of a region mask, worked on whole bytes of eight pixels.
#pragma once

#include <cstdint>

namespace zev {

// Writes into out (the same size as mask: height rows of (width + 7) / 8
// bytes) the pixels whose 3 x 3 neighbourhood lies wholly in the mask.
// Pixels outside the box count as clear, so the first and last row and
// column of out are always clear. mask's bits beyond width must be clear.
void erodeMask(int32_t width, int32_t height, const uint8_t* mask, uint8_t* out);

} // namespace zev
