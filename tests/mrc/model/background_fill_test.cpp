// The background keeps the paper and nothing of what the other layers paint:
// no halo where strokes were taken out, no picture paid for twice.
#include <gtest/gtest.h>

#include <cstdlib>

#include "drawn_pages.h"
#include "model/background_fill.h"
#include "model/page_model.h"

namespace {

using namespace zevseg::mrc;
using zevtest::blankPage;
using zevtest::drawText;
using zevtest::fillBox;
using zevtest::fontPath;

// Allowed difference in any one channel, on the scale of 0 to 255.
constexpr int kLevelsFromPaper = 3;

// Takes the largest channel difference over the whole image and not a mean, so a single tinted
// pixel is enough to fail a test.
int farthestFrom(const RgbImage& image, Rgb paper) {
    int farthest = 0;
    for (size_t i = 0; i < image.pixels.size(); i += 3) {
        farthest = std::max({farthest, std::abs(image.pixels[i] - paper.red),
                             std::abs(image.pixels[i + 1] - paper.green),
                             std::abs(image.pixels[i + 2] - paper.blue)});
    }
    return farthest;
}

TEST(BackgroundFill, TextLeavesNoHaloOnThePaper) {
    const Rgb paper = {236, 228, 205};
    RgbImage page = blankPage(1500, 400, paper);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(drawText(page, fontPath("DejaVuSerif-Bold.ttf"), 44, 50, 110 + 100 * i,
                             U"Halo? Königsberg, Wörter mit Ä, ß und j; 1234567890", {25, 20, 20}));
    }
    const ModelResult result = buildMrcPage(page, 300, ModelOptions{});
    ASSERT_TRUE(result.ok()) << result.error;
    // Without a text layer nothing would have been taken out of the background, and the check for
    // halos would prove nothing.
    ASSERT_FALSE(result.page.text.empty());
    EXPECT_EQ(result.page.background.width, 500);
    // The page is reduced by 3 with the size rounded up: 400 rows give 134.
    EXPECT_EQ(result.page.background.height, 134);
    EXPECT_LE(farthestFrom(result.page.background, paper), kLevelsFromPaper);
}

TEST(BackgroundFill, CoveredPixelsAreFilledFromTheirSurroundings) {
    // Paper shading from left to right with a dark block that another layer
    // paints: the block's place takes the shading around it.
    RgbImage page = blankPage(300, 120, {0, 0, 0});
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            uint8_t* p = page.pixels.data() + (static_cast<size_t>(y) * page.width + x) * 3;
            // The grey rises by one level every five columns, from 180 at the left edge to 239 at
            // the right.
            p[0] = p[1] = p[2] = static_cast<uint8_t>(180 + x / 5);
        }
    }
    fillBox(page, 100, 30, 90, 60, {10, 10, 10});
    Plane excluded(page.width, page.height);
    for (int y = 30; y < 90; ++y) {
        // Marks the same rectangle the dark block was painted in, columns 100 to 189 of rows 30 to
        // 89.
        std::fill_n(excluded.row(y) + 100, 90, 1);
    }
    const RgbImage background = fillAndReduce(page, excluded, 3);
    ASSERT_EQ(background.width, 100);
    ASSERT_EQ(background.height, 40);
    for (int y = 0; y < background.height; ++y) {
        for (int x = 0; x < background.width; ++x) {
            const int level = background.pixels[(static_cast<size_t>(y) * background.width + x) * 3];
            // Background pixel x stands for page columns 3x to 3x + 2, so the shading is taken at
            // the middle one. For x = 50 that is column 151 and level 210, far from the block's
            // level of 10.
            const int shading = 180 + (3 * x + 1) / 5;
            EXPECT_NEAR(level, shading, 8) << "at " << x << ", " << y;
        }
    }
}

TEST(BackgroundFill, APageCoveredEverywhereIsWhite) {
    const RgbImage page = blankPage(30, 20, {10, 20, 30});
    Plane excluded(page.width, page.height);
    std::fill(excluded.values.begin(), excluded.values.end(), 1);
    // With every pixel excluded there is no paper to fill from, and the result must be pure white,
    // not the page's own colour.
    EXPECT_EQ(farthestFrom(fillAndReduce(page, excluded, 3), {255, 255, 255}), 0);
}

} // namespace
