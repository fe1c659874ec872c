// Cutting a flat-tone region's filled outline out of its parent's mask.
#pragma once

#include <cstdint>

#include "core/pool.h"
#include "core/region.h"

namespace zev {

// Where region's filled outline covers pixels of parentMask (the mask of the
// box of parentView), those pixels leave the parent and join the region;
// holes of the region that the parent did not own stay holes. Returns 1, 6
// with nothing changed when the region's box does not lie inside the
// parent's, or 2 when the pool refuses a working buffer.
int32_t carveFromParent(const Region* parentView, Region* region, uint8_t* parentMask, MemPool* pool);

} // namespace zev
