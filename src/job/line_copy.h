// The copy of one input line into a band buffer row, as blue, green, red.
#pragma once

#include <cstdint>

#include "core/vector_units.h"

namespace zev {

// Copies width pixels of three bytes; red, green, blue input has its first
// and third byte swapped, blue, green, red input is copied as it is. in and
// out do not overlap; nothing past the width-th pixel of out is written.
void copyLineAsBgr(const uint8_t* in, uint8_t* out, int32_t width, bool inputIsBgr,
                   VectorUnits units = VectorUnits::kWidest);

} // namespace zev
