#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "regions/run_samples.h"

namespace {

// The channel sums, one sample at a time.
zev::ChannelSums plainSums(const uint8_t* samples, int32_t pixels, int32_t elementBytes) {
    zev::ChannelSums sums{0, 0, 0};
    for (int32_t i = 0; i < pixels; ++i) {
        sums.blue += samples[i * elementBytes];
        sums.green += samples[i * elementBytes + 1];
        sums.red += samples[i * elementBytes + 2];
    }
    return sums;
}

void expectSums(const zev::ChannelSums& expected, const zev::ChannelSums& actual) {
    EXPECT_EQ(expected.blue, actual.blue);
    EXPECT_EQ(expected.green, actual.green);
    EXPECT_EQ(expected.red, actual.red);
}

// Random samples, all 255 and all 0, at every length and start of a row
// held in exactly its bytes, in every build: the last short runs' loads end
// at its last byte, the longer runs' at their own (a byte read past the run
// shows in the sums of the random and the 255 rows).
TEST(RunSamples, SumsOfEveryRunMatchThePlainSums) {
    constexpr int32_t kPixels = 230;
    std::mt19937 random(5);
    std::uniform_int_distribution<int32_t> sample(0, 255);
    for (const int32_t elementBytes : {3, 6}) {
        for (int32_t fill = 0; fill < 3; ++fill) {
            std::vector<uint8_t> row(static_cast<size_t>(kPixels * elementBytes));
            for (size_t i = 0; i < row.size(); ++i) {
                row[i] = fill == 0 ? static_cast<uint8_t>(sample(random)) : fill == 1 ? 255 : 0;
            }
            for (int32_t x0 = 0; x0 < kPixels; ++x0) {
                for (int32_t pixels = 0; x0 + pixels <= kPixels; ++pixels) {
                    SCOPED_TRACE(testing::Message() << "bytes " << elementBytes << " fill " << fill << " x0 "
                                                    << x0 << " pixels " << pixels);
                    const uint8_t* samples = row.data() + x0 * elementBytes;
                    const zev::ChannelSums expected = plainSums(samples, pixels, elementBytes);
                    expectSums(expected, zev::runSums(samples, pixels, elementBytes));
#ifdef __SSE2__
                    if (elementBytes == zev::kInPlaceSampleBytes && pixels >= 1 &&
                        pixels <= zev::kShortRunPixels && x0 + zev::kShortRunReachPixels <= kPixels) {
                        expectSums(expected, zev::shortRunSums(samples, pixels));
                    }
                    if (elementBytes == zev::kInPlaceSampleBytes && pixels >= zev::kPeriodPixels) {
                        expectSums(expected, zev::longRunSums(samples, pixels));
                    }
#endif
#ifdef ZEVSEG_WIDE_VECTORS
                    if (elementBytes == zev::kInPlaceSampleBytes && pixels >= zev::kWidePeriodPixels &&
                        zev::wideVectorsChosen(zev::VectorUnits::kUpToAvx2)) {
                        expectSums(expected, zev::wideRunSums(samples, pixels));
                    }
#endif
                }
            }
        }
    }
}

} // namespace
