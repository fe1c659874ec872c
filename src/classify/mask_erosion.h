// 3 x 3 erosion of a region mask, worked on whole words of 64 pixels.
#pragma once

#include <cstdint>

namespace zev {

// Writes into out (the same size as mask: height rows of (width + 7) / 8
// bytes) the pixels whose 3 x 3 neighbourhood lies wholly in the mask.
// Pixels outside the box count as clear, so the first and last row and
// column of out are always clear. mask's bits beyond width must be clear.
void erodeMask(int32_t width, int32_t height, const uint8_t* mask, uint8_t* out);

// The same for rows firstRow ... firstRow + rowCount - 1 of out only (clipped
// to the mask's rows); it reads only mask rows firstRow - 1 ... firstRow +
// rowCount and leaves the other rows of out as they are.
void erodeMaskRows(int32_t width, int32_t height, const uint8_t* mask, int32_t firstRow, int32_t rowCount,
                   uint8_t* out);

} // namespace zev
