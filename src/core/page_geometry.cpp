#include "core/page_geometry.h"

#include "core/page_job.h"

namespace zev {
namespace {

constexpr int32_t kBlockPixelsAt300Dpi = 32;
constexpr int32_t kReferenceDpi = 300;
constexpr int32_t kHoleAreaAt300Dpi = 50;
constexpr int32_t kSpeckAreaAt300Dpi = 4;

// Cells are blockSize / 2 page pixels, and the half-resolution grid takes a
// cell as blockSize / 4 samples. The two agree only when the cell edge is
// even, so an odd cell edge is brought down to the even one below it.
int32_t blockSizeFor(int32_t resolution) {
    int32_t blockSize = kBlockPixelsAt300Dpi * resolution / kReferenceDpi;
    if ((blockSize / 2) % 2 != 0) {
        blockSize -= 2;
    }
    return blockSize;
}

int32_t areaFor(int32_t resolution, int32_t areaAt300Dpi) {
    const int64_t dpi = resolution;
    return static_cast<int32_t>(dpi * dpi * areaAt300Dpi / (int64_t{kReferenceDpi} * kReferenceDpi));
}

} // namespace

PageGeometry derivePageGeometry(int32_t width, int32_t height, int32_t resolution) {
    PageGeometry geometry{};
    geometry.blockSize = blockSizeFor(resolution);
    geometry.minArea = areaFor(resolution, kHoleAreaAt300Dpi);
    geometry.minArea4 = areaFor(resolution, kSpeckAreaAt300Dpi);
    const int64_t block = geometry.blockSize;
    geometry.paddedWidth = (int64_t{width} + block - 1) / block * block;
    geometry.bandRows = int64_t{height} + block - int64_t{height} % block;
    geometry.bufWidth = geometry.paddedWidth + kBandMarginColumns;
    geometry.bufRows = geometry.bandRows + kCarriedRows;
    return geometry;
}

} // namespace zev
