// Filling the holes of a region mask: every clear pixel that cannot be
// reached from outside the box through clear pixels, stepping horizontally or
// vertically, becomes set.
#pragma once

#include <cstdint>

#include "core/pool.h"
#include "core/region.h"

namespace zev {

// Changes the region's mask in place. Returns 1, or 2 with the mask unchanged
// when the pool refuses a working buffer.
int32_t fillMaskHoles(Region* region, MemPool* pool);

} // namespace zev
