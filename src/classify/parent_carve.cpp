#include "classify/parent_carve.h"

#include <algorithm>
#include <cstring>

#include "classify/hole_fill.h"
#include "core/mask_words.h"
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

constexpr uint32_t kByteBits = 0xFFu;

// One row a mask byte (eight pixels) at a time: the parent's pixels under
// the byte, dx pixels further along its row, straddle two of its bytes
// unless dx is a multiple of eight. The second is read only where the row's
// pixels reach into it.
void carveRow(uint8_t* filledRow, const uint8_t* ownRow, uint8_t* parentRow, int32_t dx, int32_t width) {
    for (int32_t b = 0; b * kMaskBitsPerByte < width; ++b) {
        const int32_t pixels = std::min(width - b * kMaskBitsPerByte, kMaskBitsPerByte);
        const uint32_t inRow = (kByteBits << (kMaskBitsPerByte - pixels)) & kByteBits;
        const uint32_t filled = filledRow[b] & inRow;
        if (filled == 0) {
            continue;
        }
        const int32_t start = dx + b * kMaskBitsPerByte;
        uint8_t* parentByte = parentRow + start / kMaskBitsPerByte;
        const int32_t shift = start % kMaskBitsPerByte;
        const bool straddles = shift + pixels > kMaskBitsPerByte;
        uint32_t parent = (uint32_t{parentByte[0]} << shift) & kByteBits;
        if (straddles) {
            parent |= uint32_t{parentByte[1]} >> (kMaskBitsPerByte - shift);
        }
        // The region takes the parent's pixels under its filled outline and
        // keeps its own; the rest of the outline stays a hole.
        const uint32_t taken = filled & parent;
        filledRow[b] = static_cast<uint8_t>(filledRow[b] & ~(filled & ~parent & ~uint32_t{ownRow[b]}));
        parentByte[0] = static_cast<uint8_t>(parentByte[0] & ~(taken >> shift));
        if (straddles) {
            parentByte[1] = static_cast<uint8_t>(parentByte[1] & ~(taken << (kMaskBitsPerByte - shift)));
        }
    }
}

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
    std::memcpy(ownPixels.data(), region->mask, bytes);
    const int32_t status = fillMaskHoles(region, pool);
    if (status != ZEV_IF_OK) {
        return status;
    }
    const int32_t parentRowBytes = maskRowBytes(parentView->width);
    const int32_t dx = region->left - parentView->left;
    const int32_t dy = region->top - parentView->top;
    for (int32_t y = 0; y < region->height; ++y) {
        carveRow(region->mask + static_cast<intptr_t>(y) * rowBytes,
                 ownPixels.data() + static_cast<intptr_t>(y) * rowBytes,
                 parentMask + static_cast<intptr_t>(dy + y) * parentRowBytes, dx, region->width);
    }
    return ZEV_IF_OK;
}

} // namespace zev
