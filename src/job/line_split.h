// The split of one input line into the pre-filter's three plane rows, as
// blue, green, red.
#pragma once

#include <cstdint>

#include "core/vector_units.h"

namespace zev {

// Writes width pixels of three bytes into three plane rows of rowWidth
// bytes as the band's row holds them: byte 0 of each row is the white
// margin column, byte 1 + x is channel c of pixel x in planes[c] (blue,
// green, red; red, green, blue input has its first and third byte
// swapped), and the bytes from 1 + width on are white. rowWidth is at least
// width + 2.
void splitLineIntoPlanes(const uint8_t* in, uint8_t* const (&planes)[3], int32_t width, int32_t rowWidth,
                         bool inputIsBgr, VectorUnits units = VectorUnits::kWidest);

} // namespace zev
