// The line copy against the pixel-by-pixel definition: for every width up to
// a few of its vector steps, in both channel orders, and without a byte
// written past the line's last pixel; in the widest build and the baseline.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "job/line_copy.h"

namespace {

TEST(LineCopy, EveryPixelAsBlueGreenRedAndNothingPastTheLine) {
    std::mt19937 random(3);
    constexpr uint8_t kUntouched = 0x5A;
    constexpr int32_t kSpareBytes = 32;
    for (int32_t width = 1; width <= 80; ++width) {
        for (const auto& [inputIsBgr, units] :
             {std::pair{false, zev::VectorUnits::kWidest}, std::pair{false, zev::VectorUnits::kUpToAvx2},
              std::pair{false, zev::VectorUnits::kBaseline}, std::pair{true, zev::VectorUnits::kWidest}}) {
            std::vector<uint8_t> in(static_cast<size_t>(width) * 3);
            for (uint8_t& byte : in) {
                byte = static_cast<uint8_t>(random());
            }
            std::vector<uint8_t> out(in.size() + kSpareBytes, kUntouched);
            zev::copyLineAsBgr(in.data(), out.data(), width, inputIsBgr, units);
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t* i = in.data() + 3 * x;
                const uint8_t* o = out.data() + 3 * x;
                EXPECT_EQ(o[0], inputIsBgr ? i[0] : i[2]) << width << " " << x;
                EXPECT_EQ(o[1], i[1]) << width << " " << x;
                EXPECT_EQ(o[2], inputIsBgr ? i[2] : i[0]) << width << " " << x;
            }
            for (size_t k = in.size(); k < out.size(); ++k) {
                ASSERT_EQ(out[k], kUntouched) << width << " " << k;
            }
        }
    }
}

} // namespace
