/*
 * Zeroes fresh histogram and region records whole, then sets the fields whose starting value must
 * not be zero.
 */
#include "core/region.h"

#include <cstring>

namespace zev {

void clearToneHistogram(ToneHistogram* histogram) {
    std::memset(histogram, 0, sizeof(*histogram));
    histogram->scale = 1;
}

void initRegion(Region* region, uint8_t kind, uint8_t subkind) {
    std::memset(region, 0, sizeof(*region));
    region->kind = kind;
    region->subkind = subkind;
    // Zero would name table entry 0 as the parent.
    region->parent = kParentPending;
    region->mask = nullptr;
    region->lumaHistogram = kNoLumaHistogram;
}

} // namespace zev
