// Folding one region into another, and ORing one box's mask into a mask
// whose box contains it.
#pragma once

#include <cstdint>

#include "core/pool.h"
#include "core/region.h"

namespace zev {

// A box on the half-resolution grid, as the four box fields of a Region.
struct RegionBox {
    int32_t left;
    int32_t top;
    int32_t width;
    int32_t height;
};

// The box of a region.
inline RegionBox regionBox(const Region& region) {
    return {region.left, region.top, region.width, region.height};
}

// ORs innerMask into outerMask so that inner pixel (x, y) lands on outer pixel
// (inner.left - outer.left + x, inner.top - outer.top + y). Returns 1, or 6
// with nothing changed when the inner box does not lie inside the outer box.
int32_t mergeMask(RegionBox outerBox, RegionBox innerBox, uint8_t* outerMask, const uint8_t* innerMask);

// Folds table[from] into table[into]: the survivor takes the union box and
// mask, the pixel-weighted mean colour and the combined counts; table[from]
// becomes free and owns no mask. Returns 1, or 2 when the pool refuses the
// union mask (both regions are then unchanged). Parent links are the
// caller's business.
int32_t mergeRegions(Region* table, int32_t from, int32_t into, MemPool* pool);

} // namespace zev
