#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "cells/cell_activity.h"
#include "core/page_job.h"
#include "open_job.h"

namespace {

using zevtest::OpenJob;

// The edge image and activity map of a job's band as it stands.
struct CellPass {
    int32_t status = 0;
    std::vector<uint8_t> edge;
    zev::ImageView edgeView{};
    std::vector<uint8_t> activity;
    std::vector<uint8_t> samples; // as markActiveCells takes them
    int32_t across = 0;
    int32_t down = 0;

    // Takes the row first, then the column, the reverse of viewElement's x and y.
    uint8_t active(int32_t i, int32_t j) const { return activity[static_cast<size_t>(i) * across + j]; }
    // Sum of the gradient strengths, 255 minus the edge byte, of one channel
    // over the window whose top-left pixel is (left, top).
    uint32_t windowTotal(int32_t left, int32_t top, int32_t size, int32_t channel) const {
        uint32_t total = 0;
        // There is no clipping, so the window has to lie wholly inside the edge image.
        for (int32_t y = top; y < top + size; ++y) {
            for (int32_t x = left; x < left + size; ++x) {
                total += 255u - zev::viewElement(edgeView, x, y)[channel];
            }
        }
        return total;
    }
};

CellPass runCellPass(const zev::PageJob* job, zev::VectorUnits units = zev::VectorUnits::kWidest) {
    CellPass pass;
    pass.edge.assign(static_cast<size_t>(job->paddedWidth) * job->bandRows * job->bufPixelBytes, 0);
    pass.edgeView = {job->paddedWidth, job->bandRows, job->paddedWidth, job->bufPixelBytes, pass.edge.data()};
    pass.across = zev::cellsAcross(*job);
    pass.down = zev::cellsDown(*job);
    pass.activity.assign(static_cast<size_t>(pass.across) * pass.down, 7);
    pass.samples.assign(static_cast<size_t>(pass.across) * pass.down * 3, 7);
    const zev::ImageView activity{pass.across, pass.down, pass.across, 1, pass.activity.data()};
    const zev::ImageView samples{pass.across, pass.down, pass.across, 3, pass.samples.data()};
    pass.status = zev::buildEdgeImage(job, &pass.edgeView, 0, units);
    if (pass.status == ZEV_IF_OK) {
        pass.status = zev::markActiveCells(job, &activity, units, &samples);
    }
    return pass;
}

bool allEqual(const std::vector<uint8_t>& bytes, uint8_t value) {
    return std::all_of(bytes.begin(), bytes.end(), [value](uint8_t b) { return b == value; });
}

TEST(CellActivity, WhitePageIsFlatEverywhere) {
    OpenJob open(2480, 3508, 300);
    const CellPass pass = runCellPass(open.job);
    ASSERT_EQ(pass.status, ZEV_IF_OK);
    // The page is padded to 2496 x 3520, which is 156 by 220 cells of 16 pixels; times 3 channels
    // that gives the 26357760 edge bytes below.
    EXPECT_EQ(pass.across, 156);
    EXPECT_EQ(pass.down, 220);
    EXPECT_EQ(pass.edge.size(), 26357760u);
    EXPECT_TRUE(allEqual(pass.edge, 255));
    EXPECT_TRUE(allEqual(pass.activity, 0));
    // Working memory taken from the host during the pass has to be back by now.
    EXPECT_EQ(open.host.liveBlocks(), open.blocksAfterOpen);
}

TEST(CellActivity, FlatGreyOfAnyLevelIsInactive) {
    for (const uint8_t level : {0, 37, 128, 254}) {
        SCOPED_TRACE(static_cast<int>(level));
        OpenJob open(128, 128, 300);
        // Fills the whole buffer and not just the band: gradients at the rim read neighbours
        // outside the band, and a different level there would count as an edge.
        std::memset(open.job->bandBuffer, level,
                    static_cast<size_t>(open.job->bufWidth) * open.job->bufRows * open.job->bufPixelBytes);
        const CellPass pass = runCellPass(open.job);
        ASSERT_EQ(pass.status, ZEV_IF_OK);
        EXPECT_TRUE(allEqual(pass.edge, 255));
        EXPECT_TRUE(allEqual(pass.activity, 0));
    }
}

TEST(CellActivity, WindowTotalsDecideActivity) {
    struct Case {
        const char* name;
        std::function<void(const OpenJob&)> draw;
        uint32_t total; // in every channel, over the window at (32, 32)
        bool active;
    };
    // In a window of 32 x 32, a mean below 253 means a total strength above 2 * 1024 = 2048, so
    // 885 is too little and 2985 is enough. The single pixel gives 127 at three places and 63 at
    // eight, 885 in all. The line gives 255 on both of its sides in 32 rows, 16320 in all.
    const Case cases[] = {
        {"single pixel", [](const OpenJob& o) { o.setGrey(40, 40, 0); }, 885, false},
        {"2 x 2 dot", [](const OpenJob& o) { o.fillGrey(40, 40, 2, 2, 0); }, 2985, true},
        {"one-pixel line", [](const OpenJob& o) { o.fillGrey(40, 0, 1, 128, 0); }, 16320, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OpenJob open(128, 128, 300);
        c.draw(open);
        const CellPass pass = runCellPass(open.job);
        ASSERT_EQ(pass.status, ZEV_IF_OK);
        for (int32_t channel = 0; channel < 3; ++channel) {
            EXPECT_EQ(pass.windowTotal(32, 32, 32, channel), c.total);
        }
        EXPECT_EQ(pass.active(2, 2), c.active ? 1 : 0);
        EXPECT_EQ(allEqual(pass.activity, 0), !c.active);
    }
}

// The dot's gradients lie in columns 120 to 124, inside the window of cell column 6 (96 to 127)
// but past that of column 5 (80 to 111), so cell columns 6 and 7 are marked. The last column
// starts no window of its own.
TEST(CellActivity, FeatureInTheLastCellColumnActivatesIt) {
    OpenJob open(128, 128, 300); // 8 cell columns of 16 pixels
    open.fillGrey(122, 40, 2, 2, 0);
    const CellPass pass = runCellPass(open.job);
    ASSERT_EQ(pass.status, ZEV_IF_OK);
    for (int32_t i = 0; i < pass.down; ++i) {
        SCOPED_TRACE(i);
        const bool reached = i >= 1 && i <= 3; // windows of cell rows 1 and 2 hold the dot
        for (int32_t j = 0; j < pass.across; ++j) {
            EXPECT_EQ(pass.active(i, j), reached && j >= 6 ? 1 : 0) << j;
        }
    }
}

TEST(CellActivity, OddBlockWindowsPastTheEdgeCountAsFlat) {
    // 72 dpi: blockSize 5, cells of 2 pixels, 50 cell columns over 100 pixels,
    // so the last window of each row reaches one column past the edge image.
    OpenJob open(100, 100, 72);
    ASSERT_EQ(open.job->blockSize, 5);
    ASSERT_EQ(zev::cellsAcross(*open.job) * 2, open.job->paddedWidth);
    // If the column past the edge counted as 0, the mean there would be 255 * 20 / 25 = 204 and a
    // white page would turn active.
    const CellPass white = runCellPass(open.job);
    ASSERT_EQ(white.status, ZEV_IF_OK);
    EXPECT_TRUE(allEqual(white.activity, 0));

    open.setGrey(99, 50, 0);
    const CellPass dot = runCellPass(open.job);
    // The window over columns 96 to 100 holds the pixel's gradients and marks cell columns 48 and
    // 49, the last two.
    EXPECT_EQ(dot.active(25, 49), 1);
}

TEST(CellActivity, SampleIsEachCellsTopLeftPixel) {
    OpenJob open(128, 100, 300);
    const int32_t across = zev::cellsAcross(*open.job);
    const int32_t down = zev::cellsDown(*open.job);
    for (int32_t i = 0; i < down; ++i) {
        for (int32_t j = 0; j < across; ++j) {
            uint8_t* corner = open.pixel(j * 16, i * 16);
            corner[0] = static_cast<uint8_t>(10 * i);
            corner[1] = static_cast<uint8_t>(10 * j);
            corner[2] = static_cast<uint8_t>(100 + i + j);
            open.setGrey(j * 16 + 1, i * 16, 1);
            open.setGrey(j * 16, i * 16 + 1, 2);
        }
    }
    std::vector<uint8_t> activity(static_cast<size_t>(across) * down, 0);
    const zev::ImageView activityView{across, down, across, 1, activity.data()};
    std::vector<uint8_t> samples(static_cast<size_t>(across) * down * 3, 0);
    const zev::ImageView view{across, down, across, 3, samples.data()};
    ASSERT_EQ(zev::markActiveCells(open.job, &activityView, zev::VectorUnits::kWidest, &view), ZEV_IF_OK);
    for (int32_t i = 0; i < down; ++i) {
        for (int32_t j = 0; j < across; ++j) {
            SCOPED_TRACE(testing::Message() << i << ", " << j);
            const uint8_t* s = zev::viewElement(view, j, i);
            EXPECT_EQ(s[0], 10 * i);
            EXPECT_EQ(s[1], 10 * j);
            EXPECT_EQ(s[2], 100 + i + j);
        }
    }
}

TEST(CellActivity, MismatchedBufferWritesNothing) {
    OpenJob open(128, 128, 300);
    ++open.job->bufRows;
    std::vector<uint8_t> edge(static_cast<size_t>(open.job->paddedWidth) * open.job->bandRows * 3, 7);
    const zev::ImageView view{open.job->paddedWidth, open.job->bandRows, open.job->paddedWidth, 3,
                              edge.data()};
    EXPECT_EQ(zev::buildEdgeImage(open.job, &view), ZEV_IF_ERR_NOT_INSIDE);
    EXPECT_TRUE(allEqual(edge, 7));
    std::vector<uint8_t> activity(
        static_cast<size_t>(zev::cellsAcross(*open.job)) * zev::cellsDown(*open.job), 7);
    const zev::ImageView activityView{zev::cellsAcross(*open.job), zev::cellsDown(*open.job),
                                      zev::cellsAcross(*open.job), 1, activity.data()};
    std::vector<uint8_t> samples(activity.size() * 3, 7);
    const zev::ImageView samplesView{zev::cellsAcross(*open.job), zev::cellsDown(*open.job),
                                     zev::cellsAcross(*open.job), 3, samples.data()};
    EXPECT_EQ(zev::markActiveCells(open.job, &activityView, zev::VectorUnits::kWidest, &samplesView),
              ZEV_IF_ERR_NOT_INSIDE);
    EXPECT_TRUE(allEqual(activity, 7));
    EXPECT_TRUE(allEqual(samples, 7));
    EXPECT_EQ(open.host.requests(), open.requestsAfterOpen);
    --open.job->bufRows;
}

// The edge image and the activity map against their definitions, pixel by
// pixel and window by window, on random small pages at every cell size the
// resolutions give (odd block sizes included): noise, black and white only,
// one dark pixel on white and flat black (with the samples the activity map
// takes against each cell's top-left pixel); the edge image also made from a
// later row on; and wide pages, ones whose cells are the tallest whose
// column sums stay below 2^15 and ones whose cells are too tall for 16-bit
// column sums, of an odd and an even block size; and pages whose rows end
// at every byte of a strip of the widest build. In every build.
TEST(CellActivity, RandomPagesMatchTheDefinitions) {
    constexpr int32_t kResolutions[] = {38, 72, 100, 150, 200, 250, 300, 400, 600};
    constexpr int32_t kContents = 4;
    const auto hash = [](uint32_t a, uint32_t b) {
        uint32_t h = a * 0x9E3779B1u ^ b * 0x85EBCA77u;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        return h ^ (h >> 13);
    };
    struct PageCase {
        int32_t resolution;
        int32_t width;
        int32_t height;
        int32_t content;
        uint32_t seed;
        uint32_t inkOdds = 1; // one in inkOdds pixels is dark with kScatteredInk
    };
    std::vector<PageCase> cases;
    uint32_t seed = 1;
    for (const int32_t resolution : kResolutions) {
        for (int32_t content = 0; content < kContents; ++content) {
            ++seed;
            cases.push_back({resolution, 20 + static_cast<int32_t>(hash(seed, 1) % 141),
                             20 + static_cast<int32_t>(hash(seed, 2) % 141), content, seed});
        }
    }
    // Scattered ink leaves some windows just above and some just below the
    // active level, so that a sum that drifts by a column shows.
    constexpr int32_t kScatteredInk = kContents;
    cases.push_back({300, 1100, 40, 0, 91});
    cases.push_back({300, 1100, 40, kScatteredInk, 92, 1024});
    cases.push_back({2400, 1100, 400, kScatteredInk, 97, 448});
    cases.push_back({2500, 1100, 400, 0, 93});
    cases.push_back({2500, 1100, 400, kScatteredInk, 94, 448});
    cases.push_back({5000, 600, 300, kScatteredInk, 95, 448});
    cases.push_back({6000, 700, 300, kScatteredInk, 96, 440});
    // Rows whose bytes leave every remainder of a strip of 64 bytes, as the
    // widest build takes them: at 72 dpi the page is padded to blocks of
    // five pixels, 15 bytes, which step through all of them.
    constexpr int32_t kStripBytes = 64;
    for (int32_t blocks = 1; blocks <= kStripBytes; ++blocks) {
        cases.push_back({72, 5 * blocks, 12, blocks % kContents, 100 + static_cast<uint32_t>(blocks)});
    }
    for (const PageCase& page : cases) {
        const int32_t width = page.width;
        const int32_t content = page.content;
        SCOPED_TRACE(testing::Message() << width << " x " << page.height << " at " << page.resolution
                                        << " dpi, content " << content);
        OpenJob open(width, page.height, page.resolution);
        const zev::PageJob* job = open.job;
        const int32_t spot =
            static_cast<int32_t>(hash(page.seed, 3) % static_cast<uint32_t>(width * page.height));
        for (int32_t y = 0; y < job->bandRows; ++y) {
            for (int32_t x = 0; x < job->paddedWidth; ++x) {
                uint8_t* p = open.pixel(x, y);
                for (int32_t c = 0; c < 3; ++c) {
                    const uint32_t r =
                        hash(page.seed, static_cast<uint32_t>((y * job->paddedWidth + x) * 3 + c));
                    const uint8_t levels[kContents + 1] = {
                        static_cast<uint8_t>(r), (r & 1) != 0 ? uint8_t{255} : uint8_t{0},
                        y * width + x == spot ? uint8_t{0} : uint8_t{255}, 0,
                        r % page.inkOdds == 0 ? uint8_t{0} : uint8_t{255}};
                    p[c] = levels[content];
                }
            }
        }
        for (const zev::VectorUnits units : zev::kEveryVectorUnits) {
            SCOPED_TRACE(zev::vectorUnitsName(units));
            const CellPass pass = runCellPass(job, units);
            ASSERT_EQ(pass.status, ZEV_IF_OK);

            const auto value = [&](int32_t x, int32_t y, int32_t c) { return int32_t{open.pixel(x, y)[c]}; };
            const auto hs = [&](int32_t x, int32_t y, int32_t c) {
                return value(x - 1, y, c) + 2 * value(x, y, c) + value(x + 1, y, c);
            };
            const auto vs = [&](int32_t x, int32_t y, int32_t c) {
                return value(x, y - 1, c) + 2 * value(x, y, c) + value(x, y + 1, c);
            };
            for (int32_t y = 0; y < job->bandRows; ++y) {
                for (int32_t x = 0; x < job->paddedWidth; ++x) {
                    for (int32_t c = 0; c < 3; ++c) {
                        const int32_t a = std::abs(hs(x + 1, y, c) - hs(x + 1, y - 2, c)) >> 2;
                        const int32_t b = std::abs(vs(x + 1, y, c) - vs(x - 1, y, c)) >> 2;
                        ASSERT_EQ(zev::viewElement(pass.edgeView, x, y)[c], 255 - std::max(a, b))
                            << "edge at " << x << ", " << y << ", channel " << c;
                    }
                }
            }

            const int32_t block = job->blockSize;
            const int32_t h = block >> 1;
            std::vector<uint8_t> want(pass.activity.size(), 0);
            for (int32_t i = 0; i + 1 < pass.down; ++i) {
                for (int32_t j = 0; j + 1 < pass.across; ++j) {
                    bool active = false;
                    for (int32_t c = 0; c < 3; ++c) {
                        uint32_t sum = 0;
                        for (int32_t y = i * h; y < i * h + block; ++y) {
                            for (int32_t x = j * h; x < j * h + block; ++x) {
                                const bool inside = x < job->paddedWidth && y < job->bandRows;
                                sum += inside ? zev::viewElement(pass.edgeView, x, y)[c] : 255u;
                            }
                        }
                        active = active || sum / static_cast<uint32_t>(block * block) < 253;
                    }
                    if (active) {
                        for (const int32_t k : {i * pass.across + j, i * pass.across + j + 1,
                                                (i + 1) * pass.across + j, (i + 1) * pass.across + j + 1}) {
                            want[static_cast<size_t>(k)] = 1;
                        }
                    }
                }
            }
            ASSERT_EQ(pass.activity, want);
            std::vector<uint8_t> samples;
            for (int32_t i = 0; i < pass.down; ++i) {
                for (int32_t j = 0; j < pass.across; ++j) {
                    const uint8_t* corner = open.pixel(j * h, i * h);
                    samples.insert(samples.end(), corner, corner + 3);
                }
            }
            ASSERT_EQ(pass.samples, samples);

            // Made from a later band row on, the rows are those of the whole
            // image.
            for (const int32_t firstRow : {1, 2, job->bandRows / 2, job->bandRows - 1}) {
                const int32_t rows = job->bandRows - firstRow;
                std::vector<uint8_t> part(static_cast<size_t>(job->paddedWidth) * rows * 3);
                const zev::ImageView partView{job->paddedWidth, rows, job->paddedWidth, 3, part.data()};
                ASSERT_EQ(zev::buildEdgeImage(job, &partView, firstRow, units), ZEV_IF_OK);
                ASSERT_TRUE(
                    std::equal(part.begin(), part.end(),
                               pass.edge.begin() + static_cast<ptrdiff_t>(firstRow) * job->paddedWidth * 3))
                    << "from row " << firstRow;
            }
        }
    }
}

} // namespace
