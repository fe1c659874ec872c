// The line's split into plane rows against the pixel-by-pixel definition:
// for every width up to a few of the widest vector steps, in both channel
// orders, with the white margins and without a byte written past a plane
// row; in every build.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "job/line_split.h"

namespace {

TEST(LineSplit, EveryPixelIntoItsPlaneBetweenWhiteMarginsAndNothingPastTheRows) {
    std::mt19937 random(3);
    constexpr uint8_t kUntouched = 0x5A;
    constexpr int32_t kSpareBytes = 80;
    constexpr int32_t kBlueGreenRed[] = {0, 1, 2};
    constexpr int32_t kRedGreenBlue[] = {2, 1, 0};
    for (int32_t width = 1; width <= 200; ++width) {
        const int32_t rowWidth = width + 2 + width % 5;
        for (const zev::VectorUnits units : zev::kEveryVectorUnits) {
            for (const bool inputIsBgr : {false, true}) {
                std::vector<uint8_t> in(static_cast<size_t>(width) * 3);
                for (uint8_t& byte : in) {
                    byte = static_cast<uint8_t>(random());
                }
                std::vector<uint8_t> rows(3 * static_cast<size_t>(rowWidth + kSpareBytes), kUntouched);
                uint8_t* const planes[] = {rows.data(), rows.data() + rowWidth + kSpareBytes,
                                           rows.data() + 2 * (rowWidth + kSpareBytes)};
                zev::splitLineIntoPlanes(in.data(), planes, width, rowWidth, inputIsBgr, units);
                const int32_t(&inputByte)[3] = inputIsBgr ? kBlueGreenRed : kRedGreenBlue;
                for (int32_t c = 0; c < 3; ++c) {
                    SCOPED_TRACE(testing::Message()
                                 << zev::vectorUnitsName(units) << ", width " << width
                                 << (inputIsBgr ? ", blue first" : ", red first") << ", channel " << c);
                    for (int32_t x = 0; x < rowWidth + kSpareBytes; ++x) {
                        const bool onPage = x >= 1 && x <= width;
                        const uint8_t want = onPage ? in[3 * static_cast<size_t>(x - 1) + inputByte[c]]
                                             : x < rowWidth ? uint8_t{255}
                                                            : kUntouched;
                        ASSERT_EQ(planes[c][x], want) << "at " << x;
                    }
                }
            }
        }
    }
}

} // namespace
