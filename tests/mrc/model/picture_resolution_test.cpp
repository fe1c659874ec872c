// A picture is cut at the coarsest of full, half and a third of the page
// resolution that still draws back faithfully: halftone screens keep every
// pixel, smooth photographs shrink.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "drawn_pages.h"
#include "model/page_model.h"

namespace {

using namespace zevseg::mrc;
using zevtest::blankPage;

constexpr int kLeft = 30;
constexpr int kTop = 24;
constexpr int kSize = 120;

struct ResolutionCase {
    const char* name;
    std::function<uint8_t(int x, int y)> level; // grey level inside the picture
    int reduction;                              // page pixels per picture pixel
};

class PictureResolution : public testing::TestWithParam<ResolutionCase> {};

TEST_P(PictureResolution, CoarsestThatKeepsThePicture) {
    const ResolutionCase& c = GetParam();
    RgbImage page = blankPage(200, 180, {250, 250, 250});
    zevtest::paintSquare(page, kLeft, kTop, kSize, c.level);
    PageSegmentation segmentation;
    segmentation.continuousTone.push_back(zevtest::squareArea(AreaKind::ContinuousTone, kLeft, kTop, kSize));
    const MrcPage layers = buildLayers(page, 300, segmentation, ModelOptions{});
    ASSERT_EQ(layers.pictures.size(), 1u);
    const PictureLayer& picture = layers.pictures[0];
    EXPECT_EQ(picture.width, kSize);
    EXPECT_EQ(picture.image.width, kSize / c.reduction);
    EXPECT_EQ(picture.image.height, kSize / c.reduction);
    // The reduction's loss is handed on to the coder, which adds its own.
    EXPECT_EQ(picture.reductionMse > 0, c.reduction > 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PictureResolution,
    testing::Values(
        ResolutionCase{"HalftoneScreen",
                       [](int x, int y) { return uint8_t((x % 4 < 2) != (y % 4 < 2) ? 20 + x / 2 : 235); },
                       1},
        ResolutionCase{"Waves", [](int x, int) { return uint8_t(128 + std::lround(40 * std::sin(x * 0.5))); },
                       2},
        ResolutionCase{"SmoothPhotograph", [](int x, int y) { return uint8_t(60 + x / 2 + y / 3); }, 3}),
    [](const testing::TestParamInfo<ResolutionCase>& info) { return std::string(info.param.name); });

} // namespace
