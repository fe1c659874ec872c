// The page, band and cell geometry that a page job derives from its size and
// resolution.
#pragma once

#include <cstdint>

namespace zev {

struct PageGeometry {
    int32_t blockSize;   // block edge in page pixels; cells are blockSize / 2
    int32_t minArea;     // smallest background hole kept by the speck folding
    int32_t minArea4;    // smallest foreground speck kept
    int64_t paddedWidth; // width rounded up to a whole block
    int64_t bandRows;    // next multiple of blockSize strictly above height
    int64_t bufWidth;
    int64_t bufRows;
};

// width, height and resolution as validated by ZEV_IF_Open. The values are
// 64-bit so that a huge page is refused by the budget instead of wrapping.
PageGeometry derivePageGeometry(int32_t width, int32_t height, int32_t resolution);

} // namespace zev
