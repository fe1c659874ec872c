// Generic region coding with template 0: the arithmetic-coded data of a
// bitmap, each pixel coded in the context of 16 neighbours already coded
// (the four adaptive ones at their usual places), typical prediction off.
#pragma once

#include "model/mrc_page.h"

#include <cstdint>
#include <vector>

namespace zevseg::mrc {

// The adaptive template pixels, as (x, y) offsets from the pixel coded, in
// the order the region segment header lists them.
inline constexpr int8_t kTemplate0AdaptivePixels[4][2] = {{3, -1}, {-3, -1}, {2, -2}, {-2, -2}};

// Appends the coded data of `bitmap` (a set bit codes as 1, black) to `out`,
// terminated as a decoder that knows the region's size expects.
void appendGenericRegionData(const Bitmap& bitmap, std::vector<uint8_t>& out);

} // namespace zevseg::mrc
