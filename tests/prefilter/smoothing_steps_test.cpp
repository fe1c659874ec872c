#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "core/pool.h"
#include "prefilter/smoothed_buffer.h"
#include "prefilter/smoothing_steps.h"
#include "support/counting_host.h"

namespace {

using zevtest::CountingHost;
using zevtest::PixelBuffer;
using zevtest::Plane;

// The result depends on position and seed alone, so a failing buffer comes out the same in the
// next run. Unsigned arithmetic wraps by definition, and the shifts bring high bits down for
// callers that take remainders or single bytes.
uint32_t noise(int32_t x, int32_t y, uint32_t seed) {
    uint32_t h = static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y) * 0x85EBCA77u ^ seed;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 13;
    return h;
}

// The windowed steps evaluated straight from their definitions, pixel by
// pixel, to hold the running-sum forms against.
struct Direct {
    // A reference, not a copy: the sums see the buffer as it is at the time of the call, so they
    // have to be compared before the channel is rewritten.
    PixelBuffer& buffer;
    int32_t channel;

    int32_t v(int32_t x, int32_t y) { return buffer.at(x, y, channel); }
    // Both bounds are inclusive and unchecked, so callers first rule out windows that leave the
    // buffer. The largest window here, 11 x 11 of 255, sums to 30855.
    int32_t rectSum(int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
        int32_t sum = 0;
        for (int32_t y = y0; y <= y1; ++y) {
            for (int32_t x = x0; x <= x1; ++x) {
                sum += v(x, y);
            }
        }
        return sum;
    }
    uint8_t smoothed(int32_t x, int32_t y) {
        const int32_t w = buffer.width;
        const int32_t h = buffer.rows;
        // The window reaches 5 pixels each way, yet smoothing starts at 6; at w - 6 and h - 6 the
        // window ends one pixel short of w and h. Width 12 leaves column 6 alone, width 11 none.
        // Other pixels keep their value.
        if (x < 6 || x > w - 6 || y < 6 || y > h - 6) {
            return static_cast<uint8_t>(v(x, y));
        }
        // The centre counts five times, once in the 121 pixels and four more, so the weights add
        // up to 125 and a flat area keeps its value. The division truncates: a single 255 on black
        // gives 5 * 255 / 125 = 10 at its own place and 255 / 125 = 2 beside it.
        return static_cast<uint8_t>((rectSum(x - 5, x + 5, y - 5, y + 5) + 4 * v(x, y)) / 125);
    }
    uint8_t edge(int32_t x, int32_t y) {
        // Columns start at 5 here, one earlier than in smoothed, while the rows have the same
        // range. Width 11 therefore has edge values in column 5 but no smoothing.
        if (x < 5 || x > buffer.width - 6 || y < 6 || y > buffer.rows - 6) {
            return 0;
        }
        // The centre row is left out of gv and the centre column out of gh. Each difference weighs
        // 55 pixels against 55, so its size stays within 55 * 255 = 14025.
        const int32_t gv = rectSum(x - 5, x + 5, y - 5, y - 1) - rectSum(x - 5, x + 5, y + 1, y + 5);
        const int32_t gh = rectSum(x - 5, x - 1, y - 5, y + 5) - rectSum(x + 1, x + 5, y - 5, y + 5);
        return std::abs(gv) + std::abs(gh) > 1100 ? 1 : 0;
    }
};

uint8_t directProtection(const Plane& edges, int32_t x, int32_t y) {
    // Outside these rows and columns the edge value is handed through, not widened. A 7 x 8 map
    // leaves row 4 and columns 3 and 4 for the dilation.
    if (y < 4 || y > edges.rows - 4 || x < 3 || x > edges.width - 3) {
        return edges.at(x, y);
    }
    for (int32_t wy = y - 3; wy <= y + 3; ++wy) {
        // At x = width - 3 the window would reach one column past the row, so it is cut there.
        // Rows need no such test, since y + 3 is at most rows - 1.
        for (int32_t wx = x - 3; wx <= x + 3 && wx < edges.width; ++wx) {
            if (edges.at(wx, wy) != 0) {
                return 1;
            }
        }
    }
    return 0;
}

// Buffer sizes around every place where a window stops fitting: widths and
// heights below, at and just above the smallest that hold a full window.
struct Size {
    int32_t width;
    int32_t rows;
};
// 12 x 12 has a single smoothed pixel, at (6, 6). 11 x 13 has edge values but no smoothing, 13 x
// 11 has neither, and 7 x 8 is large enough for the dilation alone. In 5 x 7 and 1 x 1 no window
// fits for any of the three.
constexpr Size kSizes[] = {{66, 94}, {12, 12}, {11, 13}, {13, 11}, {17, 12}, {7, 8}, {6, 34}, {5, 7}, {1, 1}};

TEST(SmoothingSteps, RunningSumsMatchTheWindowDefinitions) {
    for (const Size size : kSizes) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.rows);
        CountingHost host;
        zev::MemPool pool{host.hooks(), 0};
        // Grain around a mid grey with dark squares, so that the map holds
        // edges and flat stretches; channel 1 of a 3-byte pixel, the others
        // hold other values that must not leak in.
        PixelBuffer buffer(size.width, size.rows);
        for (int32_t y = 0; y < size.rows; ++y) {
            for (int32_t x = 0; x < size.width; ++x) {
                // Dark squares are 20 and the grain runs from 120 to 143, so a boundary between
                // them is a step of at least 100.
                const bool dark = (x / 7 + y / 9) % 5 == 0;
                buffer.at(x, y, 0) = static_cast<uint8_t>(noise(x, y, 1));
                buffer.at(x, y, 1) = static_cast<uint8_t>(dark ? 20 : 120 + noise(x, y, 2) % 24);
                buffer.at(x, y, 2) = static_cast<uint8_t>(noise(x, y, 3));
            }
        }
        const zev::ImageView view = buffer.view();
        // The planes start at 0xA5, which is neither 0 nor 1, so an edge or protection pixel that
        // is left unwritten fails the comparison below.
        Plane smoothed(size.width, size.rows);
        Plane edges(size.width, size.rows);
        const zev::ImageView smoothedView = smoothed.view();
        const zev::ImageView edgesView = edges.view();
        ASSERT_EQ(zev::boxSmooth(&pool, &view, 1, &smoothedView), ZEV_IF_OK);
        ASSERT_EQ(zev::detectEdges(&pool, &view, 1, &edgesView), ZEV_IF_OK);

        // Sparse random edges exercise the dilation on its own.
        Plane sparse(size.width, size.rows, 0);
        for (int32_t y = 0; y < size.rows; ++y) {
            for (int32_t x = 0; x < size.width; ++x) {
                // About one pixel in 29 is marked, so a 7 x 7 window holds fewer than two marks on
                // average and the dilation can meet both empty and marked windows.
                sparse.at(x, y) = noise(x, y, 4) % 29 == 0 ? 1 : 0;
            }
        }
        Plane protection(size.width, size.rows);
        const zev::ImageView sparseView = sparse.view();
        const zev::ImageView protectionView = protection.view();
        ASSERT_EQ(zev::dilateEdges(&pool, &sparseView, &protectionView), ZEV_IF_OK);

        Direct direct{buffer, 1};
        for (int32_t y = 0; y < size.rows; ++y) {
            for (int32_t x = 0; x < size.width; ++x) {
                ASSERT_EQ(smoothed.at(x, y), direct.smoothed(x, y)) << "smoothed at " << x << ", " << y;
                ASSERT_EQ(edges.at(x, y), direct.edge(x, y)) << "edge at " << x << ", " << y;
                ASSERT_EQ(protection.at(x, y), directProtection(sparse, x, y))
                    << "protection at " << x << ", " << y;
            }
        }
        EXPECT_EQ(host.liveBlocks(), 0u);
        EXPECT_EQ(pool.total, 0u);
    }
}

// A step from 0 to `amplitude`, constant across it. |Gh| is 11 * k * amplitude
// at the column k steps inside either end of the ten columns x0 - 5 ... x0 + 4
// (2805, 5610, 8415, 11220, 14025 for 255), and 0 elsewhere; so the edge map
// marks the columns whose k * amplitude exceeds 100, and 1100 itself is no
// edge. A step across the rows gives the same rows through |Gv|.
TEST(SmoothingSteps, StepEdgeFollowsTheGradientProfile) {
    struct Case {
        uint8_t amplitude;
        int32_t inset; // columns or rows left unmarked at each end of x0 - 5 ... x0 + 4
    };
    // The amplitudes sit on both sides of each limit. At 101 the outermost column gives 11 * 101 =
    // 1111 and is marked; at 100 it gives exactly 1100 and is not. At 20 even k = 5 gives just
    // 1100, so nothing is marked.
    const Case cases[] = {
        {255, 0}, {101, 0}, {100, 1}, {51, 1}, {50, 2}, {34, 2}, {33, 3}, {26, 3}, {25, 4}, {21, 4}, {20, 5},
    };
    constexpr int32_t kWidth = 48;
    constexpr int32_t kRows = 40;
    constexpr int32_t kStep = 20;
    for (const bool acrossRows : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << (acrossRows ? "rows" : "columns") << " amplitude " << int{c.amplitude});
            CountingHost host;
            zev::MemPool pool{host.hooks(), 0};
            // The sides are swapped with the direction, so the step lies at 20 of 48 and runs
            // along 40 pixels in both rounds.
            const int32_t w = acrossRows ? kRows : kWidth;
            const int32_t h = acrossRows ? kWidth : kRows;
            PixelBuffer buffer(w, h, 3, 0);
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = 0; x < w; ++x) {
                    // Channels 0 and 1 stay 0, so edge detection on a wrong channel would find
                    // nothing.
                    buffer.at(x, y, 2) = (acrossRows ? y : x) >= kStep ? c.amplitude : 0;
                }
            }
            const zev::ImageView view = buffer.view();
            Plane edges(w, h);
            Plane protection(w, h);
            const zev::ImageView edgesView = edges.view();
            const zev::ImageView protectionView = protection.view();
            ASSERT_EQ(zev::detectEdges(&pool, &view, 2, &edgesView), ZEV_IF_OK);
            ASSERT_EQ(zev::dilateEdges(&pool, &edgesView, &protectionView), ZEV_IF_OK);

            // Amplitude 50 has inset 2, which gives 17 to 22. Amplitude 20 has inset 5, which
            // gives first 20 and last 19, an empty range.
            const int32_t firstMarked = kStep - 5 + c.inset;
            const int32_t lastMarked = kStep + 4 - c.inset;
            const bool anyMarked = firstMarked <= lastMarked;
            for (int32_t y = 0; y < h; ++y) {
                for (int32_t x = 0; x < w; ++x) {
                    // Along the step, the map spans the rows or columns it is
                    // evaluated on: 6 ... rows - 6, 5 ... width - 6.
                    const int32_t across = acrossRows ? y : x;
                    const int32_t along = acrossRows ? x : y;
                    const int32_t alongFirst = acrossRows ? 5 : 6;
                    const int32_t alongLast = acrossRows ? w - 6 : h - 6;
                    const bool edge = across >= firstMarked && across <= lastMarked && along >= alongFirst &&
                                      along <= alongLast;
                    ASSERT_EQ(edges.at(x, y), edge ? 1 : 0) << "edge at " << x << ", " << y;
                    // Widened by 3, within rows 4 ... rows - 4 and columns 3 ... width - 3.
                    const bool inDilated = y >= 4 && y <= h - 4 && x >= 3 && x <= w - 3;
                    // Without anyMarked the widening would turn the empty range 20 ... 19 into 17
                    // ... 22. Along the step no test is needed: the marks end close enough to the
                    // border for the window to reach them from each dilated row or column.
                    const bool near = anyMarked && across >= firstMarked - 3 && across <= lastMarked + 3;
                    ASSERT_EQ(protection.at(x, y), inDilated && near ? 1 : 0)
                        << "protection at " << x << ", " << y;
                }
            }
            if (c.amplitude == 255 && !acrossRows) {
                // Ten edge columns, sixteen protected ones: x0 - 8 ... x0 + 7.
                EXPECT_EQ(lastMarked - firstMarked + 1, 10);
                EXPECT_EQ(protection.at(kStep - 9, 20), 0);
                EXPECT_EQ(protection.at(kStep - 8, 20), 1);
                EXPECT_EQ(protection.at(kStep + 7, 20), 1);
                EXPECT_EQ(protection.at(kStep + 8, 20), 0);
            }
        }
    }
}

// A step between two textured levels at every column of planes about as
// wide as one, two and three blocks of 32 columns of the AVX2 build and of
// 64 columns of the AVX-512 one, all four steps in one pass: the edge
// columns of a step end at each column in turn, also where a block of the
// pass starts and where the last block, which overlaps the one before it,
// takes over, so each column's edges must protect the pixels up to three
// columns past them, and the pixels further off take their smoothed value.
// The step runs down the whole plane, and down its upper rows only, so that
// the edges stop protecting three rows below their last.
TEST(SmoothingSteps, StepsAtEveryColumnSmoothAwayFromTheirEdges) {
    constexpr int32_t kWidths[] = {45, 77, 108, 141, 205};
    constexpr int32_t kRows = 32;
    constexpr int32_t kStepRows[] = {kRows, 12};
    constexpr int32_t kDark = 40;
    constexpr int32_t kLight = 200;
    constexpr uint32_t kTexture = 16;
    for (const int32_t width : kWidths) {
        for (int32_t n = 0; n < 2 * width; ++n) {
            const int32_t step = n / 2;
            const int32_t stepRows = kStepRows[n % 2];
            SCOPED_TRACE(testing::Message()
                         << "width " << width << ", step at column " << step << " down to row " << stepRows);
            PixelBuffer buffer(width, kRows, 1, 0);
            Plane plane(width, kRows);
            for (int32_t y = 0; y < kRows; ++y) {
                for (int32_t x = 0; x < width; ++x) {
                    const uint32_t texture = noise(x, y, static_cast<uint32_t>(step)) % kTexture;
                    const bool light = x >= step || y >= stepRows;
                    plane.at(x, y) = static_cast<uint8_t>((light ? kLight : kDark) + texture);
                    buffer.at(x, y, 0) = plane.at(x, y);
                }
            }
            Direct direct{buffer, 0};
            Plane edges(width, kRows);
            for (int32_t y = 0; y < kRows; ++y) {
                for (int32_t x = 0; x < width; ++x) {
                    edges.at(x, y) = direct.edge(x, y);
                }
            }
            for (const zev::VectorUnits units : zev::kEveryVectorUnits) {
                SCOPED_TRACE(zev::vectorUnitsName(units));
                CountingHost host;
                zev::MemPool pool{host.hooks(), 0};
                Plane replaced = plane;
                const zev::ImageView view = replaced.view();
                ASSERT_EQ(zev::smoothRowsAwayFromEdges(&pool, &view, 0, kRows, units), ZEV_IF_OK);
                for (int32_t y = 0; y < kRows; ++y) {
                    for (int32_t x = 0; x < width; ++x) {
                        const bool kept = directProtection(edges, x, y) != 0;
                        ASSERT_EQ(replaced.at(x, y), kept ? plane.at(x, y) : direct.smoothed(x, y))
                            << "at " << x << ", " << y;
                    }
                }
            }
        }
    }
}

TEST(SmoothingSteps, ReplacementWritesOnlyUnprotectedPixelsOfItsChannel) {
    PixelBuffer buffer(9, 4, 4, 7);
    Plane smoothed(9, 4);
    Plane protection(9, 4, 0);
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 9; ++x) {
            // The values differ from pixel to pixel, from 0 to 38, so one taken from a
            // neighbouring place shows. The protection runs diagonally, which mixes protected and
            // open pixels within each row.
            smoothed.at(x, y) = static_cast<uint8_t>(10 * y + x);
            protection.at(x, y) = (x + y) % 3 == 0 ? 1 : 0;
        }
    }
    const zev::ImageView view = buffer.view();
    const zev::ImageView smoothedView = smoothed.view();
    const zev::ImageView protectionView = protection.view();
    zev::replaceUnprotected(&view, 2, &smoothedView, &protectionView);
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 9; ++x) {
            EXPECT_EQ(buffer.at(x, y, 2), protection.at(x, y) != 0 ? 7 : smoothed.at(x, y));
            EXPECT_EQ(buffer.at(x, y, 0), 7);
            EXPECT_EQ(buffer.at(x, y, 1), 7);
            EXPECT_EQ(buffer.at(x, y, 3), 7);
        }
    }
}

// Random buffers of many shapes against the window definitions: uniform
// noise, black and white only (the largest sums and gradients), a single
// dark or light pixel, flat black and flat white, scattered dark squares on
// white (edges around each, none between them), on one-, three- and
// four-byte pixels, each windowed step alone, with the dilation both into its
// own plane and in place, and all four steps in one pass over a band of rows
// of a plane; every width up to four blocks of 64 columns of the AVX-512
// build (eight of 32 of the AVX2 one), so that each place where a block
// stops fitting in a row comes up, each step in every build.
TEST(SmoothingSteps, RandomBuffersMatchTheWindowDefinitions) {
    enum class Content { kNoise, kBlackWhite, kDarkPixel, kLightPixel, kBlack, kWhite, kDarkSquares };
    constexpr Content kContents[] = {Content::kNoise,      Content::kBlackWhite, Content::kDarkPixel,
                                     Content::kLightPixel, Content::kBlack,      Content::kWhite,
                                     Content::kDarkSquares};
    constexpr int32_t kPixelBytes[] = {1, 3, 4};
    constexpr int32_t kWidths = 256;
    constexpr int32_t kCases = 2 * kWidths;
    for (int32_t n = 0; n < kCases; ++n) {
        const auto pick = [n](uint32_t salt, uint32_t range) { return noise(n, 7, salt) % range; };
        const int32_t width = 1 + n % kWidths;
        const int32_t rows = 1 + static_cast<int32_t>(pick(2, 40));
        const Content content = kContents[n % std::size(kContents)];
        const int32_t pixelBytes = kPixelBytes[pick(3, std::size(kPixelBytes))];
        const int32_t channel = static_cast<int32_t>(pick(4, static_cast<uint32_t>(pixelBytes)));
        SCOPED_TRACE(testing::Message() << width << " x " << rows << ", content " << static_cast<int>(content)
                                        << ", channel " << channel << " of " << pixelBytes);
        PixelBuffer original(width, rows, pixelBytes, 0);
        const int32_t spotX = static_cast<int32_t>(pick(5, static_cast<uint32_t>(width)));
        const int32_t spotY = static_cast<int32_t>(pick(6, static_cast<uint32_t>(rows)));
        for (int32_t y = 0; y < rows; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const uint32_t r = noise(x, y, static_cast<uint32_t>(n));
                for (int32_t c = 0; c < pixelBytes; ++c) {
                    original.at(x, y, c) = static_cast<uint8_t>(r >> (8 * c));
                }
                const bool spot = x == spotX && y == spotY;
                uint8_t& v = original.at(x, y, channel);
                switch (content) {
                case Content::kNoise:
                    break;
                case Content::kBlackWhite:
                    v = (r & 0x10000) != 0 ? 255 : 0;
                    break;
                case Content::kDarkPixel:
                    v = spot ? 0 : 255;
                    break;
                case Content::kLightPixel:
                    v = spot ? 255 : 0;
                    break;
                case Content::kBlack:
                    v = 0;
                    break;
                case Content::kWhite:
                    v = 255;
                    break;
                case Content::kDarkSquares:
                    v = noise(x / 3, y / 3, static_cast<uint32_t>(n)) % 16 == 0 ? 0 : 255;
                    break;
                }
            }
        }
        for (const zev::VectorUnits units : zev::kEveryVectorUnits) {
            SCOPED_TRACE(zev::vectorUnitsName(units));
            PixelBuffer buffer = original;
            CountingHost host;
            zev::MemPool pool{host.hooks(), 0};
            const zev::ImageView view = buffer.view();
            Plane smoothed(width, rows);
            Plane edges(width, rows);
            Plane protection(width, rows);
            const zev::ImageView smoothedView = smoothed.view();
            const zev::ImageView edgesView = edges.view();
            const zev::ImageView protectionView = protection.view();
            ASSERT_EQ(zev::boxSmooth(&pool, &view, channel, &smoothedView, units), ZEV_IF_OK);
            ASSERT_EQ(zev::detectEdges(&pool, &view, channel, &edgesView, units), ZEV_IF_OK);
            ASSERT_EQ(zev::dilateEdges(&pool, &edgesView, &protectionView, units), ZEV_IF_OK);
            Direct direct{buffer, channel};
            for (int32_t y = 0; y < rows; ++y) {
                for (int32_t x = 0; x < width; ++x) {
                    ASSERT_EQ(smoothed.at(x, y), direct.smoothed(x, y)) << "smoothed at " << x << ", " << y;
                    ASSERT_EQ(edges.at(x, y), direct.edge(x, y)) << "edge at " << x << ", " << y;
                    ASSERT_EQ(protection.at(x, y), directProtection(edges, x, y))
                        << "protection at " << x << ", " << y;
                }
            }
            // All four steps in one pass over a band of rows of the
            // channel's plane, from a random row to another: those rows take
            // the smoothed value where they are not protected, from the
            // whole plane's values; the others keep theirs.
            Plane channelPlane(width, rows);
            for (int32_t y = 0; y < rows; ++y) {
                for (int32_t x = 0; x < width; ++x) {
                    channelPlane.at(x, y) = buffer.at(x, y, channel);
                }
            }
            const int32_t bandTop = static_cast<int32_t>(pick(8, static_cast<uint32_t>(rows + 1)));
            const int32_t bandRows = static_cast<int32_t>(pick(9, static_cast<uint32_t>(rows - bandTop + 1)));
            Plane replaced = channelPlane;
            const zev::ImageView replacedView = replaced.view();
            ASSERT_EQ(zev::smoothRowsAwayFromEdges(&pool, &replacedView, bandTop, bandRows, units),
                      ZEV_IF_OK);
            for (int32_t y = 0; y < rows; ++y) {
                for (int32_t x = 0; x < width; ++x) {
                    const bool inBand = y >= bandTop && y < bandTop + bandRows;
                    const bool kept = !inBand || directProtection(edges, x, y) != 0;
                    ASSERT_EQ(replaced.at(x, y), kept ? channelPlane.at(x, y) : smoothed.at(x, y))
                        << "smoothed away from edges at " << x << ", " << y << ", rows " << bandTop << " ... "
                        << bandTop + bandRows - 1;
                }
            }

            Plane inPlace = edges;
            const zev::ImageView inPlaceView = inPlace.view();
            ASSERT_EQ(zev::dilateEdges(&pool, &inPlaceView, &inPlaceView, units), ZEV_IF_OK);
            EXPECT_EQ(inPlace.bytes, protection.bytes) << "dilation in place";

            // The replacement, then a store of a plane into the channel and a
            // copy of another channel into it; for three-byte pixels, the
            // split of every channel into planes and their merge back.
            PixelBuffer want = buffer;
            const int32_t loaded = (channel + 1) % pixelBytes;
            zev::replaceUnprotected(&view, channel, &smoothedView, &protectionView, units);
            Plane plane = smoothed;
            for (int32_t y = 0; y < rows; ++y) {
                for (int32_t x = 0; x < width; ++x) {
                    if (protection.at(x, y) == 0) {
                        want.at(x, y, channel) = smoothed.at(x, y);
                    }
                    plane.at(x, y) = static_cast<uint8_t>(noise(x, y, 99));
                }
            }
            ASSERT_EQ(buffer.bytes, want.bytes) << "replacement";
            const Plane stored = plane;
            const zev::ImageView planeView = plane.view();
            zev::storeChannel(&view, channel, &planeView, units);
            zev::copyChannel(&view, loaded, &planeView, units);
            for (int32_t y = 0; y < rows; ++y) {
                for (int32_t x = 0; x < width; ++x) {
                    want.at(x, y, channel) = stored.at(x, y);
                    ASSERT_EQ(plane.at(x, y), want.at(x, y, loaded)) << "copied at " << x << ", " << y;
                }
            }
            ASSERT_EQ(buffer.bytes, want.bytes) << "stored channel";
            if (pixelBytes == 3) {
                Plane split[] = {Plane(width, rows), Plane(width, rows), Plane(width, rows)};
                const zev::ImageView splitViews[] = {split[0].view(), split[1].view(), split[2].view()};
                zev::splitChannels(&view, splitViews, units);
                for (int32_t c = 0; c < 3; ++c) {
                    for (int32_t y = 0; y < rows; ++y) {
                        for (int32_t x = 0; x < width; ++x) {
                            ASSERT_EQ(split[c].at(x, y), want.at(x, y, c))
                                << "split channel " << c << " at " << x << ", " << y;
                            split[c].at(x, y) =
                                static_cast<uint8_t>(noise(x, y, 100 + static_cast<uint32_t>(c)));
                            want.at(x, y, c) = split[c].at(x, y);
                        }
                    }
                }
                zev::mergeChannels(&view, splitViews, units);
                ASSERT_EQ(buffer.bytes, want.bytes) << "merged planes";
            }
            EXPECT_EQ(host.liveBlocks(), 0u);
        }
    }
}

} // namespace
