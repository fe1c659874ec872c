#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/page_job.h"
#include "prefilter/edge_smoothing.h"
#include "support/counting_host.h"
#include "support/job_test.h"
#include "support/page_feeder.h"

namespace {

using zevtest::TestPage;

const uint8_t* bufferPixel(const zev::PageJob& job, int32_t column, int32_t row) {
    return job.bandBuffer + (static_cast<size_t>(row) * job.bufWidth + column) * job.bufPixelBytes;
}

using LineIntake = zevtest::JobTest;

// The line reaches the band when the pre-filter merges its stripe, here
// with white rows below it: the pre-filter leaves the page's first columns
// as they are and keeps white where its window sees white only.
TEST_F(LineIntake, StoresBlueGreenRedWhateverTheInputOrder) {
    struct Case {
        int32_t bgrOrder;
        uint8_t input[3];
    };
    const Case cases[] = {{0, {10, 20, 30}}, {1, {30, 20, 10}}, {7, {30, 20, 10}}};
    constexpr int32_t kFirstColumnBeyondTheWindow = 1 + 4 + 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bgrOrder);
        openJob(4, 3, 300, c.bgrOrder);
        uint8_t line[4 * 3];
        for (int i = 0; i < 4; ++i) {
            std::memcpy(line + 3 * i, c.input, 3);
        }
        ASSERT_EQ(ZEV_IF_InImg(line, &handle), ZEV_IF_OK);
        EXPECT_EQ(job().nextRow, 16);
        EXPECT_EQ(job().linesIn, 1);
        const size_t rowBytes = static_cast<size_t>(job().bufWidth) * job().bufPixelBytes;
        std::memset(job().bandBuffer + 16 * rowBytes, zev::kWhite, (job().bufRows - 16) * rowBytes);
        ASSERT_EQ(zev::smoothBand(&job()), ZEV_IF_OK);
        for (int32_t x = 1; x <= 4; ++x) {
            const uint8_t* p = bufferPixel(job(), x, 15);
            EXPECT_EQ(p[0], 30);
            EXPECT_EQ(p[1], 20);
            EXPECT_EQ(p[2], 10);
        }
        // The margin column on the left and the columns right of the page
        // are white, whatever the block held before.
        for (int32_t x = 0; x < job().bufWidth; x = x == 0 ? kFirstColumnBeyondTheWindow : x + 1) {
            const uint8_t* p = bufferPixel(job(), x, 15);
            EXPECT_TRUE(p[0] == 255 && p[1] == 255 && p[2] == 255) << x;
        }
        closeJob();
    }
}

TEST_F(LineIntake, PageOfOneLineIsAnalysedOnItsFirstCall) {
    openJob(50, 1, 300);
    const TestPage page(50, 1, {0, 0, 0});
    ASSERT_EQ(ZEV_IF_InImg(page.line(0), &handle), ZEV_IF_OK);
    EXPECT_EQ(job().bandTop, job().bandRows);
    EXPECT_EQ(job().phase, zev::JobPhase::kAnalysed);
}

// The last line's own pixels are analysed: the white fill starts right
// below it, and the page stays in place for the result afterwards.
TEST_F(LineIntake, LastLineFillsTheRestOfTheBandAndKeepsThePageInPlace) {
    openJob(2480, 3508, 300);
    const zevtest::Rgb ink{10, 20, 30};
    TestPage page(2480, 3508, ink);
    for (int32_t y = 0; y < 3507; ++y) {
        ASSERT_EQ(ZEV_IF_InImg(page.line(y), &handle), ZEV_IF_OK);
    }
    EXPECT_EQ(job().nextRow, 3522);
    EXPECT_EQ(job().phase, zev::JobPhase::kFeeding);
    ASSERT_EQ(ZEV_IF_InImg(page.line(3507), &handle), ZEV_IF_OK);
    EXPECT_EQ(job().bandTop, 3520);
    EXPECT_EQ(job().nextRow, job().bufRows);
    EXPECT_EQ(job().phase, zev::JobPhase::kAnalysed);
    const int32_t middle = 1240;
    for (int32_t row : {15, 29, 3522}) {
        const uint8_t* p = bufferPixel(job(), middle, row);
        EXPECT_EQ(p[0], 30) << row;
        EXPECT_EQ(p[2], 10) << row;
    }
    for (int32_t row : {3523, 3549}) {
        for (int32_t column : {0, middle, job().bufWidth - 1}) {
            EXPECT_EQ(bufferPixel(job(), column, row)[1], 255) << row << "," << column;
        }
    }
}

// Lines after the page are the start of a further band: the buffer's last
// rows move up when the first of them arrives, and after bandRows of them
// the stages run again. The region steps use bandTop as their seam row and
// leave it at 0, so every band ends with bandTop at bandRows.
TEST_F(LineIntake, FurtherLinesStartTheNextBand) {
    openJob(40, 10, 300);
    TestPage page(40, 10, {200, 200, 200});
    ASSERT_EQ(zevtest::feedPage(&handle, page), ZEV_IF_OK);
    const int32_t bandRows = job().bandRows;
    ASSERT_EQ(bandRows, 32);
    std::vector<uint8_t> lastRows(bufferPixel(job(), 0, job().bufRows - 30),
                                  bufferPixel(job(), 0, job().bufRows));
    // Until then the first page rows are still where the page put them.
    EXPECT_EQ(bufferPixel(job(), 1, 15)[0], 200);

    const TestPage next(40, 1, {1, 2, 3});
    ASSERT_EQ(ZEV_IF_InImg(next.line(0), &handle), ZEV_IF_OK);
    EXPECT_EQ(std::memcmp(job().bandBuffer, lastRows.data(), lastRows.size()), 0);
    EXPECT_EQ(job().nextRow, 31);
    for (int32_t i = 1; i < bandRows; ++i) {
        ASSERT_EQ(ZEV_IF_InImg(next.line(0), &handle), ZEV_IF_OK);
    }
    // A half-resolution sample of the new band's lines: the stages keep it.
    EXPECT_EQ(bufferPixel(job(), 1, 31)[0], 3);
    EXPECT_EQ(job().nextRow, job().bufRows);
    EXPECT_EQ(job().bandTop, bandRows);
    EXPECT_EQ(job().linesIn, 10 + bandRows);
    EXPECT_TRUE(job().carryPending);
}

// The region steps keep working rows in the band; the rows the next band
// takes as context must still hold what the intake wrote (white here, page
// and filler alike), whether the labels live in the band (an even
// row length) or in a block of their own (odd).
TEST_F(LineIntake, StagesLeaveTheNextBandsContextAsFed) {
    const struct {
        int32_t width;
        int32_t resolution;
    } cases[] = {{40, 300}, {50, 200}};
    for (const auto& c : cases) {
        openJob(c.width, 10, c.resolution);
        const TestPage page(c.width, 10, {zev::kWhite, zev::kWhite, zev::kWhite});
        ASSERT_EQ(zevtest::feedPage(&handle, page), ZEV_IF_OK);
        const uint8_t* first = bufferPixel(job(), 0, job().bufRows - zev::kCarriedRows);
        const uint8_t* end = bufferPixel(job(), 0, job().bufRows);
        EXPECT_EQ(std::count(first, end, zev::kWhite), end - first) << c.resolution;
        closeJob();
    }
}

TEST_F(LineIntake, RefusesNullArgumentsAndLinesAfterTheResult) {
    openJob(8, 2, 300);
    const TestPage page(8, 2);
    EXPECT_EQ(ZEV_IF_InImg(nullptr, &handle), ZEV_IF_ERR_ARGUMENT);
    EXPECT_EQ(ZEV_IF_InImg(page.line(0), nullptr), ZEV_IF_ERR_ARGUMENT);
    void* noJob = nullptr;
    EXPECT_EQ(ZEV_IF_InImg(page.line(0), &noJob), ZEV_IF_ERR_ARGUMENT);
    EXPECT_EQ(job().linesIn, 0);
    ASSERT_EQ(zevtest::feedPage(&handle, page), ZEV_IF_OK);
    ZEV_IF_Result result{};
    ASSERT_EQ(ZEV_IF_OutData(&result, &handle), ZEV_IF_OK);
    EXPECT_EQ(ZEV_IF_InImg(page.line(0), &handle), ZEV_IF_ERR_ARGUMENT);
    EXPECT_EQ(ZEV_IF_Close(&result, &handle), ZEV_IF_OK);
    handle = nullptr;
}

} // namespace
