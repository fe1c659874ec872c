#include "regions/region_merge.h"

#include "zev_if.h"

namespace zev {

int32_t mergeMask(RegionBox /*outerBox*/, RegionBox /*innerBox*/, uint8_t* /*outerMask*/,
                  const uint8_t* /*innerMask*/) {
    return ZEV_IF_OK;
}

int32_t mergeRegions(Region* /*table*/, int32_t /*from*/, int32_t /*into*/, MemPool* /*pool*/) {
    return ZEV_IF_OK;
}

} // namespace zev
