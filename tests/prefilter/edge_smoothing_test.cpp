#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/page_job.h"
#include "prefilter/edge_smoothing.h"
#include "prefilter/smoothed_buffer.h"
#include "prefilter/smoothing_steps.h"
#include "support/counting_host.h"
#include "support/page_feeder.h"

namespace {

using zevtest::ChannelPattern;
using zevtest::CountingHost;

// A 40 x 40 page at 300 dpi: a band buffer of 66 x 94 pixels.
constexpr int32_t kPageSide = 40;
constexpr int32_t kBufWidth = 66;
constexpr int32_t kBufRows = 94;

// The pixels the smoothing window covers completely.
bool inSmoothedArea(int32_t x, int32_t y) {
    return x >= 6 && x <= kBufWidth - 6 && y >= 6 && y <= kBufRows - 6;
}

class SmoothBand : public testing::Test {
protected:
    void SetUp() override {
        const ZEV_IF_Param param = zevtest::makeParam(host, kPageSide, kPageSide, 300);
        ASSERT_EQ(ZEV_IF_Open(&param, &handle), ZEV_IF_OK);
        job = static_cast<zev::PageJob*>(handle);
        ASSERT_EQ(job->bufWidth, kBufWidth);
        ASSERT_EQ(job->bufRows, kBufRows);
        ASSERT_EQ(job->bufPixelBytes, 3);
    }
    void TearDown() override { ZEV_IF_Close(nullptr, &handle); }

    // Channel c of buffer pixel (x, y), counted from the buffer's first byte.
    uint8_t& at(int32_t x, int32_t y, int32_t channel) const {
        return job->bandBuffer[(static_cast<size_t>(y) * kBufWidth + x) * 3 + channel];
    }
    void fill(int32_t channel, ChannelPattern pattern) const {
        for (int32_t y = 0; y < kBufRows; ++y) {
            for (int32_t x = 0; x < kBufWidth; ++x) {
                at(x, y, channel) = pattern(x, y);
            }
        }
    }
    std::vector<uint8_t> bufferBytes() const {
        return {job->bandBuffer, job->bandBuffer + static_cast<size_t>(kBufWidth) * kBufRows * 3};
    }

    CountingHost host;
    void* handle = nullptr;
    zev::PageJob* job = nullptr;
};

uint8_t step(int32_t x, int32_t) { return x < 30 ? 0 : 255; }
uint8_t alternatingColumns(int32_t x, int32_t) { return x % 2 == 0 ? 120 : 136; }
uint8_t checkerboard(int32_t x, int32_t y) { return (x + y) % 2 == 0 ? 120 : 136; }
uint8_t blackPixel(int32_t x, int32_t y) { return x == 30 && y == 40 ? 0 : 255; }
uint8_t dot2x2(int32_t x, int32_t y) { return x / 2 == 15 && y / 2 == 20 ? 0 : 255; }
uint8_t dotScreen4(int32_t x, int32_t y) { return x % 4 < 2 && y % 4 < 2 ? 0 : 255; }
uint8_t dotScreen3(int32_t x, int32_t y) { return x % 3 == 0 && y % 3 == 0 ? 0 : 255; }

// No gradient at all, so the whole area is smoothed.
uint8_t smoothedAlternatingColumns(int32_t x, int32_t y) {
    if (!inSmoothedArea(x, y)) {
        return alternatingColumns(x, y);
    }
    return alternatingColumns(x, y) == 120 ? 128 : 127;
}

// A window holds 3 or 4 dot columns and 3 or 4 dot rows: 9 dots with one at
// its centre, 12, or 16.
uint8_t smoothedDotScreen3(int32_t x, int32_t y) {
    if (!inSmoothedArea(x, y)) {
        return dotScreen3(x, y);
    }
    const bool dotColumn = x % 3 == 0;
    const bool dotRow = y % 3 == 0;
    return dotColumn && dotRow ? 228 : (dotColumn || dotRow ? 230 : 222);
}

struct OutcomeCase {
    const char* name;
    int32_t channel;
    ChannelPattern pattern;
    ChannelPattern expected;
};

const OutcomeCase kOutcomes[] = {
    {"constant", 0, [](int32_t, int32_t) -> uint8_t { return 77; },
     [](int32_t, int32_t) -> uint8_t { return 77; }},
    // The step is protected next to it, and farther away the window does
    // not reach it.
    {"step 0 / 255", 1, step, step},
    {"alternating 120 / 136 columns", 2, alternatingColumns, smoothedAlternatingColumns},
    // |Gv| + |Gh| stays at 510 or below: the pixel is smoothed away.
    {"single black pixel", 0, blackPixel,
     [](int32_t x, int32_t y) -> uint8_t {
         if (x == 30 && y == 40) {
             return 244;
         }
         return x >= 25 && x <= 35 && y >= 35 && y <= 45 ? 252 : 255;
     }},
    // Next to the dot |Gv| + |Gh| reaches 2040, in a screen of such dots
    // 3060: both are protected.
    {"2 x 2 dot", 1, dot2x2, dot2x2},
    {"2 x 2 dots every 4 pixels", 0, dotScreen4, dotScreen4},
    {"dot screen of pitch 3", 2, dotScreen3, smoothedDotScreen3},
};

TEST_F(SmoothBand, ChannelOutcomes) {
    for (const OutcomeCase& c : kOutcomes) {
        SCOPED_TRACE(c.name);
        std::fill(job->bandBuffer, job->bandBuffer + static_cast<size_t>(kBufWidth) * kBufRows * 3, 200);
        fill(c.channel, c.pattern);
        ASSERT_EQ(zev::smoothBand(job), ZEV_IF_OK);
        for (int32_t y = 0; y < kBufRows; ++y) {
            for (int32_t x = 0; x < kBufWidth; ++x) {
                for (int32_t channel = 0; channel < 3; ++channel) {
                    const uint8_t want = channel == c.channel ? c.expected(x, y) : 200;
                    ASSERT_EQ(at(x, y, channel), want) << "channel " << channel << " at " << x << ", " << y;
                }
            }
        }
    }
}

// Each channel's protection comes from its own edges: the step in green does
// not shield the flat texture of red or blue beside it.
TEST_F(SmoothBand, ChannelsDoNotInfluenceEachOther) {
    fill(1, step);
    fill(2, alternatingColumns);
    fill(0, dotScreen3);
    ASSERT_EQ(zev::smoothBand(job), ZEV_IF_OK);
    for (int32_t y = 0; y < kBufRows; ++y) {
        for (int32_t x = 0; x < kBufWidth; ++x) {
            ASSERT_EQ(at(x, y, 1), step(x, y)) << x << ", " << y;
            ASSERT_EQ(at(x, y, 2), smoothedAlternatingColumns(x, y)) << x << ", " << y;
            ASSERT_EQ(at(x, y, 0), smoothedDotScreen3(x, y)) << x << ", " << y;
        }
    }
}

// A checkerboard changes wherever it is smoothed, which shows the border the
// window never reaches: six rows and columns at the top and left, five at the
// bottom and right. On the page, columns 0 ... 4 and paddedWidth - 4 ...
// paddedWidth - 1 lie in it.
TEST_F(SmoothBand, BorderRowsAndColumnsStayUnsmoothed) {
    for (int32_t channel = 0; channel < 3; ++channel) {
        fill(channel, checkerboard);
    }
    ASSERT_EQ(zev::smoothBand(job), ZEV_IF_OK);
    for (int32_t y = 0; y < kBufRows; ++y) {
        for (int32_t x = 0; x < kBufWidth; ++x) {
            const uint8_t original = checkerboard(x, y);
            const uint8_t want = inSmoothedArea(x, y) ? (original == 120 ? 127 : 128) : original;
            for (int32_t channel = 0; channel < 3; ++channel) {
                ASSERT_EQ(at(x, y, channel), want) << "channel " << channel << " at " << x << ", " << y;
            }
        }
    }
    EXPECT_EQ(job->paddedWidth, kBufWidth - 2);
}

// Bands of 50 rows by turns: one pattern per channel, and a ramp along both
// axes, so that stripes cut across both kinds.
void fillPatternsAndRamps(const zev::PageJob& job) {
    const ChannelPattern patterns[] = {dotScreen3, checkerboard, step};
    const size_t bandBytes = static_cast<size_t>(job.bufWidth) * job.bufRows * 3;
    for (size_t b = 0; b < bandBytes; ++b) {
        const auto x = static_cast<int32_t>(b / 3 % static_cast<size_t>(job.bufWidth));
        const auto y = static_cast<int32_t>(b / 3 / static_cast<size_t>(job.bufWidth));
        job.bandBuffer[b] = (y / 50) % 2 == 0 ? patterns[b % 3](x, y) : static_cast<uint8_t>(x * 7 + y * 13);
    }
}

// A band of several stripes smoothed stripe by stripe as its rows arrive, in
// steps of a varying number of rows, comes out as smoothed at once; the
// planes are held from the first stripe to the band's end and then released,
// also when a stripe's request is refused.
TEST(SmoothBandAsRowsArrive, MatchesTheWholeBandAtOnce) {
    CountingHost host;
    const ZEV_IF_Param param = zevtest::makeParam(host, 70, 900, 300);
    void* handle = nullptr;
    ASSERT_EQ(ZEV_IF_Open(&param, &handle), ZEV_IF_OK);
    auto* job = static_cast<zev::PageJob*>(handle);
    const size_t bandBytes = static_cast<size_t>(job->bufWidth) * job->bufRows * 3;
    fillPatternsAndRamps(*job);
    const std::vector<uint8_t> original(job->bandBuffer, job->bandBuffer + bandBytes);
    ASSERT_EQ(zev::smoothBand(job), ZEV_IF_OK);
    const std::vector<uint8_t> atOnce(job->bandBuffer, job->bandBuffer + bandBytes);
    ASSERT_NE(atOnce, original);
    const size_t blocksBefore = host.liveBlocks();

    // The rows not in yet hold other values, which no stripe may read.
    const size_t rowBytes = static_cast<size_t>(job->bufWidth) * 3;
    std::fill(job->bandBuffer, job->bandBuffer + bandBytes, 0x5A);
    int32_t rowsIn = 0;
    for (int32_t rows = 1; rows < job->bufRows; rows += 1 + rows % 37) {
        std::copy(original.begin() + static_cast<ptrdiff_t>(rowsIn * rowBytes),
                  original.begin() + static_cast<ptrdiff_t>(rows * rowBytes),
                  job->bandBuffer + static_cast<ptrdiff_t>(rowsIn * rowBytes));
        rowsIn = rows;
        ASSERT_EQ(zev::smoothArrivedStripes(job, rows), ZEV_IF_OK);
        EXPECT_EQ(host.liveBlocks(), blocksBefore + (job->smoothedRows > 0 ? 1 : 0)) << rows << " rows in";
    }
    std::copy(original.begin() + static_cast<ptrdiff_t>(rowsIn * rowBytes), original.end(),
              job->bandBuffer + static_cast<ptrdiff_t>(rowsIn * rowBytes));
    EXPECT_GT(job->smoothedRows, 0);
    ASSERT_EQ(zev::smoothBand(job), ZEV_IF_OK);
    EXPECT_EQ(std::vector<uint8_t>(job->bandBuffer, job->bandBuffer + bandBytes), atOnce);
    EXPECT_EQ(host.liveBlocks(), blocksBefore);
    EXPECT_EQ(job->smoothedRows, 0);

    std::copy(original.begin(), original.end(), job->bandBuffer);
    ASSERT_EQ(zev::smoothArrivedStripes(job, job->bufRows / 2), ZEV_IF_OK);
    host.refuseFromRequest(host.requests() + 1);
    EXPECT_EQ(zev::smoothArrivedStripes(job, job->bufRows - 1), ZEV_IF_ERR_STAGE_MEMORY);
    host.refuseNothing();
    EXPECT_EQ(job->smoothingPlanes, nullptr);
    EXPECT_EQ(host.liveBlocks(), blocksBefore);
    ZEV_IF_Close(nullptr, &handle);
    EXPECT_EQ(host.liveBlocks(), 0u);
}

// The intake's way in: rows taken one by one into the planes, the band
// smoothed stripe by stripe after each, comes out as smoothed at once. The
// band holds other values wherever a row arrives through the planes, which
// no stripe may read, and its rows that do not (the rows carried from the
// band before, the white ones below the page's last line) are split from it,
// whichever stripe they fall in.
TEST(SmoothBandAsRowsArrive, RowsTakenIntoThePlanesMatchTheWholeBandAtOnce) {
    struct Case {
        const char* name;
        int32_t rowsInBand; // the band's first rows, there before any is taken
        int32_t rowsLeft;   // the band's last rows, put in the band after the rest
    };
    const Case cases[] = {{"every row taken", 0, 0},
                          {"rows carried from the band before", 30, 0},
                          {"white rows below the page", 0, 150},
                          {"both", 30, 150}};
    CountingHost host;
    const ZEV_IF_Param param = zevtest::makeParam(host, 70, 900, 300);
    void* handle = nullptr;
    ASSERT_EQ(ZEV_IF_Open(&param, &handle), ZEV_IF_OK);
    auto* job = static_cast<zev::PageJob*>(handle);
    const size_t rowBytes = static_cast<size_t>(job->bufWidth) * 3;
    const size_t bandBytes = rowBytes * job->bufRows;
    fillPatternsAndRamps(*job);
    const std::vector<uint8_t> original(job->bandBuffer, job->bandBuffer + bandBytes);
    ASSERT_EQ(zev::smoothBand(job), ZEV_IF_OK);
    const std::vector<uint8_t> atOnce(job->bandBuffer, job->bandBuffer + bandBytes);
    const size_t blocksBefore = host.liveBlocks();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t lastTaken = job->bufRows - c.rowsLeft;
        std::fill(job->bandBuffer, job->bandBuffer + bandBytes, 0x5A);
        std::copy(original.begin(), original.begin() + static_cast<ptrdiff_t>(c.rowsInBand * rowBytes),
                  job->bandBuffer);
        for (int32_t y = c.rowsInBand; y < lastTaken; ++y) {
            job->nextRow = y;
            uint8_t* rows[3];
            ASSERT_EQ(zev::takeNextRowIntoPlanes(job, rows), ZEV_IF_OK) << y;
            for (int32_t x = 0; x < job->bufWidth; ++x) {
                for (int32_t channel = 0; channel < 3; ++channel) {
                    rows[channel][x] = original[y * rowBytes + 3 * static_cast<size_t>(x) + channel];
                }
            }
            ASSERT_EQ(zev::smoothArrivedStripes(job, y + 1), ZEV_IF_OK) << y;
        }
        EXPECT_GT(job->smoothedRows, 0);
        std::copy(original.begin() + static_cast<ptrdiff_t>(lastTaken * rowBytes), original.end(),
                  job->bandBuffer + static_cast<ptrdiff_t>(lastTaken * rowBytes));
        ASSERT_EQ(zev::smoothBand(job), ZEV_IF_OK);
        EXPECT_TRUE(std::equal(atOnce.begin(), atOnce.end(), job->bandBuffer));
        EXPECT_EQ(host.liveBlocks(), blocksBefore);
    }
    ZEV_IF_Close(nullptr, &handle);
}

// However the band is cut into stripes (into twelve, or by their bytes on a
// wide page), it comes out as each channel smoothed in one pass over its
// whole plane.
TEST(SmoothBandInStripes, MatchesOnePassOverEachWholeChannel) {
    struct Case {
        int32_t width, height;
    };
    const Case cases[] = {{70, 900}, {5000, 2400}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        CountingHost host;
        const ZEV_IF_Param param = zevtest::makeParam(host, c.width, c.height, 300);
        void* handle = nullptr;
        ASSERT_EQ(ZEV_IF_Open(&param, &handle), ZEV_IF_OK);
        auto* job = static_cast<zev::PageJob*>(handle);
        const zev::ImageView band{job->bufWidth, job->bufRows, job->bufWidth, 3, job->bandBuffer};
        const size_t bandBytes = static_cast<size_t>(job->bufWidth) * job->bufRows * 3;
        fillPatternsAndRamps(*job);
        std::vector<uint8_t> want(job->bandBuffer, job->bandBuffer + bandBytes);
        zevtest::Plane plane(job->bufWidth, job->bufRows);
        zev::ImageView planeView = plane.view();
        zev::ImageView wantView = band;
        wantView.data = want.data();
        for (int32_t channel = 0; channel < 3; ++channel) {
            zev::copyChannel(&wantView, channel, &planeView);
            ASSERT_EQ(zev::smoothRowsAwayFromEdges(job->pool, &planeView, 0, planeView.rows), ZEV_IF_OK);
            zev::storeChannel(&wantView, channel, &planeView);
        }
        ASSERT_EQ(zev::smoothBand(job), ZEV_IF_OK);
        EXPECT_TRUE(std::equal(want.begin(), want.end(), job->bandBuffer));
        ZEV_IF_Close(nullptr, &handle);
    }
}

// The stage obtains the three channel planes, then per channel (green, red, blue)
// the column sums, the column differences and the rows of smoothed values,
// edges and original values the pass keeps. Refusing any of them returns 2
// with every block released; the channels before the failing one are
// smoothed, the failing one and those after it are as they were.
TEST_F(SmoothBand, RefusalAtEachAllocation) {
    constexpr int32_t kPlaneRequests = 1;
    constexpr int32_t kRequestsPerChannel = 3;
    constexpr uint32_t kKeptRows = 8;
    constexpr int32_t kChannelOrder[] = {1, 2, 0};
    const auto loadTextures = [&] {
        fill(0, blackPixel);
        fill(1, checkerboard);
        fill(2, dotScreen3);
    };

    loadTextures();
    const std::vector<uint8_t> original = bufferBytes();
    const int64_t before = host.requests();
    ASSERT_EQ(zev::smoothBand(job), ZEV_IF_OK);
    const std::vector<uint8_t> smoothed = bufferBytes();
    const int64_t stageRequests = host.requests() - before;
    ASSERT_EQ(stageRequests, kPlaneRequests + 3 * kRequestsPerChannel);
    const uint32_t planeBlock = 3 * kBufWidth * kBufRows + 4;
    // Two running rows, each of two halves of the row's even columns rounded
    // up to whole 32-byte vectors, with the room to align them.
    constexpr uint32_t kVectorLanes = 16;
    constexpr uint32_t kHalfLanes = ((kBufWidth + 1) / 2 + kVectorLanes - 1) / kVectorLanes * kVectorLanes;
    const uint32_t sumsBlock = 2 * 2 * kHalfLanes * 2 + 28 + 4;
    const uint32_t keptRowsBlock = kBufWidth * kKeptRows + 4;
    for (int64_t k = 0; k < stageRequests; ++k) {
        const int64_t inChannel = (k - kPlaneRequests) % kRequestsPerChannel;
        EXPECT_EQ(host.requestSizes()[static_cast<size_t>(before + k)],
                  k < kPlaneRequests ? planeBlock : (inChannel < 2 ? sumsBlock : keptRowsBlock));
    }

    const size_t blocksBefore = host.liveBlocks();
    for (int64_t k = 1; k <= stageRequests; ++k) {
        SCOPED_TRACE(testing::Message() << "request " << k << " of the stage refused");
        loadTextures();
        host.refuseRequest(host.requests() + k);
        EXPECT_EQ(zev::smoothBand(job), ZEV_IF_ERR_STAGE_MEMORY);
        host.refuseNothing();
        EXPECT_EQ(host.liveBlocks(), blocksBefore);
        EXPECT_TRUE(host.faults().empty());

        const int64_t channelsDone = k <= kPlaneRequests ? 0 : (k - kPlaneRequests - 1) / kRequestsPerChannel;
        for (int32_t i = 0; i < 3; ++i) {
            const int32_t channel = kChannelOrder[i];
            const std::vector<uint8_t>& want = i < channelsDone ? smoothed : original;
            size_t mismatches = 0;
            for (size_t b = static_cast<size_t>(channel); b < want.size(); b += 3) {
                mismatches += job->bandBuffer[b] != want[b];
            }
            EXPECT_EQ(mismatches, 0u) << "channel " << channel;
        }
    }
    EXPECT_NE(original, smoothed);
}

} // namespace
