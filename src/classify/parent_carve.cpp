/*
 * Moves pixels from a parent mask to a region lying inside it. The region's own pixels are saved,
 * its holes are filled in place, and each filled pixel is then settled by looking at the parent
 * and at the saved copy. Both requests that can fail come before the first write to the parent, so
 * an error leaves both masks as they were.
 */
#include "classify/parent_carve.h"

#include <cstring>

#include "classify/hole_fill.h"
#include "core/pool_block.h"
#include "zev_if.h"

namespace zev {
namespace {

// Right and bottom edges are exclusive, so a box equal to the outer one counts as inside.
bool boxInside(const Region& outer, const Region& inner) {
    const auto left = static_cast<uint32_t>(inner.left);
    const auto top = static_cast<uint32_t>(inner.top);
    return static_cast<uint32_t>(outer.left) <= left && static_cast<uint32_t>(outer.top) <= top &&
           static_cast<uint32_t>(inner.left + inner.width) <=
               static_cast<uint32_t>(outer.left + outer.width) &&
           static_cast<uint32_t>(inner.top + inner.height) <= static_cast<uint32_t>(outer.top + outer.height);
}

bool bitAt(const uint8_t* row, int32_t x) { return ((row[x >> 3] >> (7 - (x & 7))) & 1) != 0; }

void clearBit(uint8_t* row, int32_t x) { row[x >> 3] &= static_cast<uint8_t>(~(0x80u >> (x & 7))); }

} // namespace

int32_t carveFromParent(const Region* parentView, Region* region, uint8_t* parentMask, MemPool* pool) {
    if (!boxInside(*parentView, *region)) {
        return ZEV_IF_ERR_NOT_INSIDE;
    }
    const int32_t rowBytes = maskRowBytes(region->width);
    const uint64_t bytes = static_cast<uint64_t>(rowBytes) * static_cast<uint64_t>(region->height);
    PoolArray<uint8_t> ownPixels(pool, bytes);
    if (!ownPixels) {
        return ZEV_IF_ERR_STAGE_MEMORY;
    }
    // Must precede the filling, which overwrites the mask: afterwards a filled hole and an
    // original pixel look the same.
    std::memcpy(ownPixels.data(), region->mask, bytes);
    const int32_t status = fillMaskHoles(region, pool);
    if (status != ZEV_IF_OK) {
        return status;
    }
    const int32_t parentRowBytes = maskRowBytes(parentView->width);
    const int32_t dx = region->left - parentView->left;
    const int32_t dy = region->top - parentView->top;
    for (int32_t y = 0; y < region->height; ++y) {
        uint8_t* filledRow = region->mask + static_cast<intptr_t>(y) * rowBytes;
        const uint8_t* ownRow = ownPixels.data() + static_cast<intptr_t>(y) * rowBytes;
        uint8_t* parentRow = parentMask + static_cast<intptr_t>(dy + y) * parentRowBytes;
        for (int32_t x = 0; x < region->width; ++x) {
            if (!bitAt(filledRow, x)) {
                continue;
            }
            // A filled pixel that the parent holds changes owner. One that the parent lacks stays
            // only if it was the region's before filling; otherwise it was a hole and is cleared
            // again.
            if (bitAt(parentRow, dx + x)) {
                clearBit(parentRow, dx + x);
            } else if (!bitAt(ownRow, x)) {
                clearBit(filledRow, x);
            }
        }
    }
    return ZEV_IF_OK;
}

} // namespace zev
