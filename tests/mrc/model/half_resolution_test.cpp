// Pages too large for the library's memory budget are analysed at half
// resolution and still coded at full resolution.
#include <gtest/gtest.h>

#include "drawn_pages.h"
#include "model/page_model.h"
#include "model/pixel_planes.h"
#include "zev_if.h"

namespace {

using namespace zevseg::mrc;
using zevseg::mrc::bitAt;
using zevtest::blankPage;
using zevtest::drawText;
using zevtest::fontPath;
using zevtest::luminance;

TEST(HalfResolution, PredictionSendsOnlyOversizedPagesToHalfResolution) {
    EXPECT_LT(predictedPeakPoolBytes(2480, 3508, 300), ZEV_IF_MEMORY_BUDGET) << "A4 at 300 dpi";
    EXPECT_LT(predictedPeakPoolBytes(4961, 7016, 600), ZEV_IF_MEMORY_BUDGET) << "A4 at 600 dpi";
    EXPECT_LT(predictedPeakPoolBytes(7016, 9921, 600), ZEV_IF_MEMORY_BUDGET)
        << "A3 at 600 dpi fits (220 MiB measured)";
    EXPECT_GT(predictedPeakPoolBytes(9921, 14031, 600), ZEV_IF_MEMORY_BUDGET) << "A2 at 600 dpi";
}

TEST(HalfResolution, TallPageBeyondTheBudgetKeepsFullResolutionText) {
    // A strip of paper 1000 pixels wide and 25 feet long at 300 dpi, with a
    // few lines of text at its top.
    constexpr int kWidth = 1000;
    constexpr int kHeight = 90000; // even the band buffer alone is beyond the budget
    ASSERT_GT(predictedPeakPoolBytes(kWidth, kHeight, 300), ZEV_IF_MEMORY_BUDGET);
    RgbImage page = blankPage(kWidth, kHeight, {250, 250, 248});
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(drawText(page, fontPath("DejaVuSans.ttf"), 40, 40, 120 + 80 * i,
                             U"Jürgen’s naïve idea: fix it!", {15, 15, 15}));
    }
    const ModelResult result = buildMrcPage(page, 300, ModelOptions{});
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.statistics.analysisScale, 2);
    ASSERT_FALSE(result.segmentation.twoTone.empty());
    for (const SegmentedArea& area : result.segmentation.twoTone) {
        EXPECT_EQ(area.maskScale, 2);
        EXPECT_LE(area.left + area.width, kWidth);
        EXPECT_LT(area.top + area.height, 400) << "the text lies in the page's top 400 rows";
    }
    ASSERT_FALSE(result.page.text.empty());
    const TextLayer& text = result.page.text[0];
    ASSERT_EQ(text.mask.width, kWidth);
    ASSERT_EQ(text.mask.height, kHeight);
    int dark = 0;
    int kept = 0;
    for (int y = 0; y < 400; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (luminance(page, x, y) < 128) {
                ++dark;
                kept += bitAt(text.mask, x, y) ? 1 : 0;
            }
        }
    }
    ASSERT_GT(dark, 5000);
    EXPECT_GE(kept, dark * 97 / 100);
}

} // namespace
