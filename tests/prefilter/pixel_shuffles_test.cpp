// The channel moves against their byte-by-byte definition on random pixels,
// for every width up to a few of the widest steps, in rows that follow each
// other without a gap (which the widest build merges as one run) and in
// rows with room between them, which no move may write; in every build,
// the merge also streamed.
// The kernels may leave a row's last pixels to the caller.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "prefilter/pixel_shuffles.h"

namespace {

constexpr uint8_t kUntouched = 0x5A;

struct Layout {
    const char* name;
    int32_t pixelGap; // pixels between the end of a row and the next row's start
    int32_t planeGap;
};

constexpr Layout kLayouts[] = {{"rows without a gap", 0, 0}, {"rows with room between", 5, 3}};
constexpr int32_t kRows = 3;

constexpr zev::PixelStores kEveryPixelStores[] = {zev::PixelStores::kCached, zev::PixelStores::kStreamed};

// Every build with either kind of merge stores (only the AVX-512 build
// streams; the others must still write the same bytes).
std::vector<std::pair<zev::VectorUnits, zev::PixelStores>> everyBuildAndStores() {
    std::vector<std::pair<zev::VectorUnits, zev::PixelStores>> pairs;
    for (const zev::VectorUnits units : zev::kEveryVectorUnits) {
        for (const zev::PixelStores stores : kEveryPixelStores) {
            pairs.emplace_back(units, stores);
        }
    }
    return pairs;
}

std::vector<uint8_t> randomBytes(std::mt19937& random, size_t count) {
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes) {
        byte = static_cast<uint8_t>(random());
    }
    return bytes;
}

TEST(PixelShuffles, SplitAndMergeMoveEveryPixelTheyReportAndNothingElse) {
    std::mt19937 random(11);
    for (const Layout& layout : kLayouts) {
        for (int32_t width = 1; width <= 200; ++width) {
            const intptr_t pixelRowBytes = 3 * intptr_t{width + layout.pixelGap};
            const intptr_t planeRowBytes = width + layout.planeGap;
            for (const auto& [units, stores] : everyBuildAndStores()) {
                SCOPED_TRACE(testing::Message()
                             << zev::vectorUnitsName(units) << ", " << layout.name << ", width " << width
                             << (stores == zev::PixelStores::kStreamed ? ", streamed" : ""));
                std::vector<uint8_t> pixels = randomBytes(random, static_cast<size_t>(pixelRowBytes * kRows));
                std::vector<uint8_t> planeBytes(static_cast<size_t>(3 * planeRowBytes * kRows), kUntouched);
                uint8_t* const planes[] = {planeBytes.data(), planeBytes.data() + planeRowBytes * kRows,
                                           planeBytes.data() + 2 * planeRowBytes * kRows};
                const std::vector<uint8_t> original = pixels;
                const int32_t split =
                    zev::movePixelChannels(zev::PixelMove::kSplit, pixels.data(), pixelRowBytes, planes,
                                           planeRowBytes, width, kRows, units);
                ASSERT_TRUE(split <= width && (split % 16 == 0 || split == width)) << split;
                ASSERT_EQ(pixels, original) << "the split wrote pixels";
                std::vector<uint8_t> merged = randomBytes(random, planeBytes.size());
                for (int32_t c = 0; c < 3; ++c) {
                    for (int32_t y = 0; y < kRows; ++y) {
                        for (intptr_t x = 0; x < planeRowBytes; ++x) {
                            const bool moved = x < split;
                            const uint8_t want = moved ? original[y * pixelRowBytes + 3 * x + c] : kUntouched;
                            ASSERT_EQ(planes[c][y * planeRowBytes + x], want)
                                << "split channel " << c << " at " << x << ", " << y;
                            if (moved) {
                                planes[c][y * planeRowBytes + x] =
                                    merged[(c * kRows + y) * planeRowBytes + x];
                            }
                        }
                    }
                }
                const int32_t mergedPixels =
                    zev::movePixelChannels(zev::PixelMove::kMerge, pixels.data(), pixelRowBytes, planes,
                                           planeRowBytes, width, kRows, units, stores);
                ASSERT_EQ(mergedPixels, split);
                for (int32_t y = 0; y < kRows; ++y) {
                    for (intptr_t b = 0; b < pixelRowBytes; ++b) {
                        const intptr_t x = b / 3;
                        const int32_t c = static_cast<int32_t>(b % 3);
                        const uint8_t want = x < split ? merged[(c * kRows + y) * planeRowBytes + x]
                                                       : original[y * pixelRowBytes + b];
                        ASSERT_EQ(pixels[y * pixelRowBytes + b], want)
                            << "merged byte " << b << " of row " << y;
                    }
                }

                // One row whose pixels are only read, such as a host's line.
                std::vector<uint8_t> rowBytes(static_cast<size_t>(3 * planeRowBytes), kUntouched);
                uint8_t* const rowPlanes[] = {rowBytes.data(), rowBytes.data() + planeRowBytes,
                                              rowBytes.data() + 2 * planeRowBytes};
                const int32_t splitRow = zev::splitPixelRow(original.data(), rowPlanes, width, units);
                ASSERT_EQ(splitRow, split);
                for (int32_t c = 0; c < 3; ++c) {
                    for (intptr_t x = 0; x < planeRowBytes; ++x) {
                        ASSERT_EQ(rowPlanes[c][x], x < split ? original[3 * x + c] : kUntouched)
                            << "row split channel " << c << " at " << x;
                    }
                }
            }
        }
    }
}

} // namespace
