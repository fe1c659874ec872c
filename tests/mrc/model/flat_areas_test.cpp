// A flat-tone area is painted in one colour only where that colour is
// faithful to the page under it; an area with detail (a halftone screen the
// library takes for flat) becomes a picture, painted as the stencil of its
// ink when its pixels take two tones, and smooth shading stays in the
// background.
#include <gtest/gtest.h>

#include <functional>

#include "drawn_pages.h"
#include "model/page_model.h"

namespace {

using namespace zevseg::mrc;
using zevtest::blankPage;

constexpr int kLeft = 40;
constexpr int kTop = 20;
constexpr int kSize = 120;

struct FlatCase {
    const char* name;
    std::function<uint8_t(int x, int y)> level; // grey level inside the square
    size_t flats;
    size_t pictures;
    uint8_t flatColour = 0;    // red of the flat's colour
    bool inkOfPicture = false; // the flat paints a picture's ink
};

class FlatDecision : public testing::TestWithParam<FlatCase> {};

TEST_P(FlatDecision, PaintsOnlyFaithfulColours) {
    const FlatCase& c = GetParam();
    RgbImage page = blankPage(200, 160, {250, 250, 250});
    zevtest::paintSquare(page, kLeft, kTop, kSize,
                         [&](int x, int y) { return c.level(kLeft + x, kTop + y); });
    PageSegmentation segmentation;
    segmentation.flatTone.push_back(zevtest::squareArea(AreaKind::FlatTone, kLeft, kTop, kSize));
    const MrcPage layers = buildLayers(page, 300, segmentation, ModelOptions{});
    EXPECT_EQ(layers.flats.size(), c.flats);
    EXPECT_EQ(layers.pictures.size(), c.pictures);
    if (!layers.flats.empty()) {
        EXPECT_NEAR(layers.flats[0].colour.red, c.flatColour, 3);
        EXPECT_EQ(layers.flats[0].width, kSize);
        EXPECT_EQ(!layers.flats[0].pictureArea.bits.empty(), c.inkOfPicture);
    }
    if (!layers.pictures.empty()) {
        EXPECT_EQ(layers.pictures[0].left, kLeft);
        EXPECT_EQ(layers.pictures[0].width, kSize);
        EXPECT_EQ(layers.pictures[0].clip.width, kSize / 2);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlatDecision,
    testing::Values(
        FlatCase{"UniformTintWithNoise", [](int x, int y) { return uint8_t(120 + (x * 7 + y * 13) % 5); }, 1,
                 0, 122},
        FlatCase{"BilevelHalftoneScreen",
                 [](int x, int y) { return uint8_t((x % 6 < 3 && y % 6 < 3) ? 20 : 235); }, 1, 0, 20, true},
        FlatCase{"GreyHalftoneScreen",
                 [](int x, int y) { return uint8_t((x % 6 < 3 && y % 6 < 3) ? 20 + x / 2 : 235); }, 0, 1},
        FlatCase{"SmoothShading", [](int x, int) { return uint8_t(120 + x / 2); }, 0, 0}),
    [](const testing::TestParamInfo<FlatCase>& info) { return std::string(info.param.name); });

} // namespace
