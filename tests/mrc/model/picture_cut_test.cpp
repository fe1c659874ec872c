// What a picture's layers carry: a picture of two tones (a bilevel scan's
// halftone) is painted as its ink over the paper the background keeps, and a
// picture's image holds the page only where its clip shows it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "drawn_pages.h"
#include "model/page_model.h"
#include "model/pixel_planes.h"

namespace {

using namespace zevseg::mrc;
using zevtest::blankPage;

constexpr int kLeft = 30;
constexpr int kTop = 24;
constexpr int kSize = 120;
constexpr Rgb kPaper{250, 250, 250};

// Ink dots of a screen on the picture's own, darker paper.
constexpr uint8_t kDot = 20;
constexpr uint8_t kPictureLight = 190;
uint8_t screen(int x, int y) { return (x % 6 < 3 && y % 6 < 3) ? kDot : kPictureLight; }

// Many grey levels: no two tones stand for it.
uint8_t texture(int x, int y) { return static_cast<uint8_t>(20 + (x * 37 + y * 91 + x * y) % 200); }

MrcPage layersOfPicture(const RgbImage& page, const SegmentedArea& area) {
    PageSegmentation segmentation;
    segmentation.continuousTone.push_back(area);
    return buildLayers(page, 300, segmentation, ModelOptions{});
}

TEST(TwoTonePicture, IsItsInkOverThePaperTheBackgroundKeeps) {
    RgbImage page = blankPage(200, 180, kPaper);
    zevtest::paintSquare(page, kLeft, kTop, kSize, screen);
    const MrcPage layers =
        layersOfPicture(page, zevtest::squareArea(AreaKind::ContinuousTone, kLeft, kTop, kSize));
    ASSERT_TRUE(layers.pictures.empty());
    ASSERT_EQ(layers.flats.size(), 1u);
    const FlatLayer& ink = layers.flats[0];
    EXPECT_EQ(ink.colour.red, kDot);
    EXPECT_FALSE(ink.pictureArea.bits.empty());
    // The stencil is the dots, pixel for pixel.
    ASSERT_EQ(ink.mask.width, kSize);
    ASSERT_EQ(ink.mask.height, kSize);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            ASSERT_EQ(bitAt(ink.mask, x, y), screen(x, y) == kDot) << x << "," << y;
        }
    }
    // Between the dots the background shows the picture's paper, not the
    // page's paper filled in from around it.
    const int scale = layers.backgroundScale;
    const int centre = (kLeft + kSize / 2) / scale;
    const uint8_t* middle =
        &layers.background
             .pixels[3 *
                     (static_cast<size_t>((kTop + kSize / 2) / scale) * layers.background.width + centre)];
    EXPECT_NEAR(middle[0], kPictureLight, 4);
}

// An area over the left half of its box: the clip hides the right half.
SegmentedArea leftHalfArea() {
    SegmentedArea area = zevtest::squareArea(AreaKind::ContinuousTone, kLeft, kTop, kSize);
    std::fill(area.mask.bits.begin(), area.mask.bits.end(), 0);
    for (int y = 0; y < area.mask.height; ++y) {
        for (int x = 0; x < area.mask.width / 2; ++x) {
            area.mask.bits[static_cast<size_t>(y) * area.mask.rowBytes() + (x >> 3)] |=
                static_cast<uint8_t>(0x80 >> (x & 7));
        }
    }
    return area;
}

// The clip's margin in page pixels, as the page model keeps it.
constexpr int kMargin = 2;

struct HiddenCase {
    const char* name;
    uint8_t (*shown)(int x, int y); // grey level of the area's own pixels
    int reduction;                  // page pixels per picture pixel
};

class HiddenPixels : public testing::TestWithParam<HiddenCase> {};

TEST_P(HiddenPixels, AreFilledAtTheChosenResolution) {
    const HiddenCase& c = GetParam();
    // The hidden half holds a texture, which no reduction keeps.
    RgbImage page = blankPage(200, 180, kPaper);
    zevtest::paintSquare(page, kLeft, kTop, kSize, [&](int x, int y) {
        return x < kSize / 2 + kMargin ? c.shown(x, y) : texture(x, y);
    });
    const MrcPage layers = layersOfPicture(page, leftHalfArea());
    ASSERT_EQ(layers.pictures.size(), 1u);
    const RgbImage& image = layers.pictures[0].image;
    ASSERT_EQ(image.width, kSize / c.reduction);
    auto level = [&](int x, int y) { return image.pixels[3 * (static_cast<size_t>(y) * image.width + x)]; };
    int lowest = 255;
    int highest = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (c.reduction == 1 && x < kSize / 2 + kMargin) {
                // Inside the clip and its margin: the page itself.
                ASSERT_EQ(level(x, y), c.shown(x, y)) << x << "," << y;
            } else if (x * c.reduction >= 3 * kSize / 4) {
                lowest = std::min(lowest, static_cast<int>(level(x, y)));
                highest = std::max(highest, static_cast<int>(level(x, y)));
            }
        }
    }
    // Far from the clip: a smooth fill, not the texture the clip hides.
    EXPECT_LT(highest - lowest, 40);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HiddenPixels,
    testing::Values(
        HiddenCase{"TextureKeepsFullResolution", texture, 1},
        HiddenCase{"WavesAtHalf",
                   [](int x, int) { return uint8_t(128 + std::lround(40 * std::sin(x * 0.5))); }, 2},
        HiddenCase{"SmoothAtAThird", [](int x, int y) { return uint8_t(60 + x / 2 + y / 3); }, 3}),
    [](const testing::TestParamInfo<HiddenCase>& info) { return std::string(info.param.name); });

} // namespace
