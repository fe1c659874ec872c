// Mask rows unpacked into byte views agree with reading the mask bit by bit,
// for every width up to a few words, both view layouts and any first row.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "classify/mask_rows.h"
#include "core/region.h"

namespace {

TEST(MaskRows, UnpackingMatchesTheBitsOfTheMask) {
    std::mt19937 random(5);
    constexpr int32_t kMaskRows = 7;
    constexpr uint8_t kUntouched = 0xAB;
    for (int32_t width = 1; width <= 70; ++width) {
        for (const int32_t elementBytes : {1, 3}) {
            const int32_t rowBytes = zev::maskRowBytes(width);
            std::vector<uint8_t> mask(static_cast<size_t>(rowBytes) * kMaskRows);
            for (uint8_t& byte : mask) {
                byte = static_cast<uint8_t>(random());
            }
            const int32_t firstRow = static_cast<int32_t>(random() % 3);
            const int32_t rows = kMaskRows - firstRow;
            // One spare element after every row shows writes past the width.
            const int32_t stride = width + 1;
            std::vector<uint8_t> pixels(static_cast<size_t>(stride) * rows * elementBytes, kUntouched);
            const zev::ImageView view{width, rows, stride, elementBytes, pixels.data()};
            ASSERT_EQ(zev::unpackMaskRows(rows, mask.data(), &view, firstRow), 1);
            for (int32_t y = 0; y < rows; ++y) {
                for (int32_t x = 0; x <= width; ++x) {
                    const size_t at = (static_cast<size_t>(y) * stride + x) * elementBytes;
                    const uint8_t* maskRow = mask.data() + static_cast<size_t>(firstRow + y) * rowBytes;
                    const int expected = x < width ? (maskRow[x / 8] >> (7 - x % 8)) & 1 : kUntouched;
                    ASSERT_EQ(pixels[at], expected) << width << " " << elementBytes << " " << x << "," << y;
                }
            }
        }
    }
}

} // namespace
