/*
 * Draws synthetic 800 x 800 pages, runs each through open, feed, result and close, and checks
 * which kinds of region come out. The tests paint a TestPage and judge the counts that segment
 * returns. Host and job live only inside segment, so no state passes from one test to the next.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/page_job.h"
#include "support/counting_host.h"
#include "support/page_feeder.h"

namespace {

using zevtest::CountingHost;
using zevtest::Rgb;
using zevtest::TestPage;

struct PageKinds {
    int32_t count1 = 0;
    int32_t count2 = 0;
    int32_t count12 = 0;
    int32_t candidates12 = 0; // kind-12 regions in the table before the result
};

// Feeds the page at 300 dpi, counts the table's kind-12 regions, takes the
// result and closes; every block the host handed out must come back.
PageKinds segment(const TestPage& page) {
    CountingHost host;
    const ZEV_IF_Param param = zevtest::makeParam(host, page.width, page.height, 300);
    void* handle = nullptr;
    PageKinds kinds;
    EXPECT_EQ(ZEV_IF_Open(&param, &handle), ZEV_IF_OK);
    EXPECT_EQ(zevtest::feedPage(&handle, page), ZEV_IF_OK);
    // The opaque handle is the page job itself, so its table can be read directly. This has to
    // happen before the close ends the job.
    const auto* job = static_cast<const zev::PageJob*>(handle);
    for (int32_t i = 0; i < job->regionCount; ++i) {
        kinds.candidates12 += job->regions[i].kind == zev::kKindTwoTone ? 1 : 0;
    }
    ZEV_IF_Result result{};
    EXPECT_EQ(ZEV_IF_OutData(&result, &handle), ZEV_IF_OK);
    // The counts are copied out first because the close below is handed the result as well as the
    // job.
    kinds.count1 = result.count1;
    kinds.count2 = result.count2;
    kinds.count12 = result.count12;
    ZEV_IF_Close(&result, &handle);
    EXPECT_EQ(host.liveBlocks(), 0u);
    EXPECT_TRUE(host.faults().empty());
    return kinds;
}

TEST(ClassifiedPages, SmoothColourPhotographIsContinuousTone) {
    TestPage page(800, 800);
    for (int32_t y = 200; y < 600; ++y) {
        for (int32_t x = 200; x < 600; ++x) {
            const double u = (x - 200) / 400.0;
            const double v = (y - 200) / 400.0;
            // The blob peaks at 1, which keeps red within 40 to 219, green within 60 to 180 and
            // blue within 50 to 240, so no cast to uint8_t leaves its range.
            const double blob = std::exp(-((u - 0.5) * (u - 0.5) + (v - 0.4) * (v - 0.4)) * 8.0);
            page.set(x, y,
                     Rgb{static_cast<uint8_t>(40 + 180 * u), static_cast<uint8_t>(60 + 120 * v * (1 - blob)),
                         static_cast<uint8_t>(200 - 150 * u * v + 40 * blob)});
        }
    }
    const PageKinds kinds = segment(page);
    EXPECT_EQ(kinds.count1, 1);
    EXPECT_EQ(kinds.count2, 0);
}

TEST(ClassifiedPages, LargeFlatColourBoxIsFlatTone) {
    TestPage page(800, 800);
    page.fillRect(150, 150, 500, 400, Rgb{200, 40, 40});
    const PageKinds kinds = segment(page);
    EXPECT_EQ(kinds.count2, 1);
    EXPECT_EQ(kinds.count1, 0);
}

TEST(ClassifiedPages, DarkTextOnWhiteIsTwoTone) {
    TestPage page(800, 800);
    // Lines of letter-like outlined glyphs with strokes three pixels wide.
    for (int32_t line = 0; line < 8; ++line) {
        for (int32_t g = 0; g < 24; ++g) {
            const int32_t left = 80 + g * 26;
            const int32_t top = 100 + line * 70;
            page.fillRect(left, top, 18, 3, Rgb{20, 20, 20});
            page.fillRect(left, top + 27, 18, 3, Rgb{20, 20, 20});
            page.fillRect(left, top, 3, 30, Rgb{20, 20, 20});
            // Every third glyph lacks its right stroke and stays open like a C; the others are
            // closed boxes around white.
            if (g % 3 != 0) {
                page.fillRect(left + 15, top, 3, 30, Rgb{20, 20, 20});
            }
        }
    }
    const PageKinds kinds = segment(page);
    // Lower bounds leave open how the glyphs are grouped into regions.
    EXPECT_GE(kinds.candidates12, 1);
    EXPECT_GE(kinds.count12, 1);
    EXPECT_EQ(kinds.count1 + kinds.count2, 0);
}

} // namespace
