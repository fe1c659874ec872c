// A picture as one ink over the paper the background shows: the fit finds
// the ink and each pixel's share of it, and the coverage's coded rows decode
// back to its samples.
#include "codec/ink_coverage.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace zevseg::mrc {
namespace {

constexpr int kScale = 3;
constexpr int kPageWidth = 150;
constexpr int kPageHeight = 120;
constexpr int kLeft = 31; // the box, off the background's grid
constexpr int kTop = 20;
constexpr int kWidth = 90;
constexpr int kHeight = 70;
constexpr Rgb kInk{40, 44, 60};

// Paper shaded from left to right and top to bottom, at 1 / kScale.
RgbImage shadedBackground() {
    RgbImage background{(kPageWidth + kScale - 1) / kScale, (kPageHeight + kScale - 1) / kScale, {}};
    for (int y = 0; y < background.height; ++y) {
        for (int x = 0; x < background.width; ++x) {
            const auto level = static_cast<uint8_t>(250 - x / 2 - y / 3);
            background.pixels.insert(background.pixels.end(), {level, static_cast<uint8_t>(level - 6), 222});
        }
    }
    return background;
}

// The paper at page pixel (x, y), channel c: the background drawn with
// bilinear interpolation between its pixels' centres.
double paperAt(const RgbImage& background, int x, int y, int c) {
    const auto axis = [](int page, int samples, int& first, int& second) {
        const double at = std::clamp((page + 0.5) / kScale - 0.5, 0.0, samples - 1.0);
        first = static_cast<int>(at);
        second = std::min(first + 1, samples - 1);
        return at - first;
    };
    int x0, x1, y0, y1;
    const double tx = axis(x, background.width, x0, x1);
    const double ty = axis(y, background.height, y0, y1);
    const auto at = [&](int px, int py) {
        return static_cast<double>(
            background.pixels[(static_cast<size_t>(py) * background.width + px) * 3 + c]);
    };
    const double upper = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * tx;
    const double lower = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * tx;
    return upper + (lower - upper) * ty;
}

// How much of [from, from + width) the pixel [i, i + 1) covers.
double overlap(int i, double from, double width) {
    return std::max(0.0, std::min(i + 1.0, from + width) - std::max(static_cast<double>(i), from));
}

// Thin ruling off the pixel grid, as a scan blurs it: each line covers its
// edge pixels in part.
double ruling(int x, int y) {
    const double across = std::max(overlap(y, 9.3, 1.4), overlap(y, 41.6, 2.2));
    const double down = std::max(overlap(x, 12.7, 1.2), overlap(x, 63.25, 1.7));
    return 1 - (1 - across) * (1 - down);
}

// The page over the box: the ink laid over the paper by the ruling's share;
// beside it, where the clip of the second case hides the box, a colour noise.
RgbImage ruledBox(const RgbImage& background, int shownWidth) {
    RgbImage box{kWidth, kHeight, {}};
    std::mt19937 noise(7);
    const uint8_t ink[3] = {kInk.red, kInk.green, kInk.blue};
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            for (int c = 0; c < 3; ++c) {
                const double paper = paperAt(background, kLeft + x, kTop + y, c);
                const double share = ruling(x, y);
                box.pixels.push_back(x < shownWidth
                                         ? static_cast<uint8_t>(std::lround(paper + (ink[c] - paper) * share))
                                         : static_cast<uint8_t>(noise()));
            }
        }
    }
    return box;
}

// A clip over the box's left `shownWidth` pixels, at half resolution as the
// library's masks are.
Bitmap leftClip(int shownWidth) {
    Bitmap clip{kWidth / 2, kHeight / 2, {}};
    clip.bits.assign(static_cast<size_t>(clip.rowBytes()) * clip.height, 0);
    for (int y = 0; y < clip.height; ++y) {
        for (int x = 0; x < shownWidth / 2; ++x) {
            clip.bits[static_cast<size_t>(y) * clip.rowBytes() + x / 8] |=
                static_cast<uint8_t>(0x80 >> (x % 8));
        }
    }
    return clip;
}

struct FitCase {
    const char* name;
    int shownWidth; // of the box, which the clip lets through
};

class InkCoverageFit : public testing::TestWithParam<FitCase> {};

TEST_P(InkCoverageFit, FindsTheInkAndEachPixelsShareOfItOverTheShadedPaper) {
    const FitCase& c = GetParam();
    const RgbImage background = shadedBackground();
    const RgbImage box = ruledBox(background, c.shownWidth);
    const Bitmap clip = c.shownWidth < kWidth ? leftClip(c.shownWidth) : Bitmap{};
    const InkSamples samples = inkSamplesOf(box, kLeft, kTop, clip, background, kScale);
    const InkCoverage fit = fitInkCoverage(samples, 256, startingInk(samples));
    ASSERT_EQ(fit.width, kWidth);
    ASSERT_EQ(fit.height, kHeight);
    ASSERT_EQ(fit.bits, 8);
    // Only the page's rounding to whole levels is lost.
    EXPECT_GT(fit.psnr, 40.0);
    EXPECT_NEAR(fit.ink.red, kInk.red, 3);
    EXPECT_NEAR(fit.ink.green, kInk.green, 3);
    EXPECT_NEAR(fit.ink.blue, kInk.blue, 3);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint8_t sample = fit.samples[static_cast<size_t>(y) * kWidth + x];
            if (x < c.shownWidth) {
                ASSERT_NEAR(sample / 255.0, ruling(x, y), 0.03) << x << "," << y;
            } else {
                ASSERT_EQ(sample, 0) << "hidden by the clip at " << x << "," << y;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, InkCoverageFit,
                         testing::Values(FitCase{"WholeBox", kWidth}, FitCase{"LeftPartThroughTheClip", 48}),
                         [](const testing::TestParamInfo<FitCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(InkCoverageLevels, FewerLoseMoreOfTheEdgesAndNothingIsFittedWithoutPaper) {
    const RgbImage background = shadedBackground();
    const RgbImage box = ruledBox(background, kWidth);
    const InkSamples samples = inkSamplesOf(box, kLeft, kTop, {}, background, kScale);
    double finer = 99;
    for (int levels : {256, 16, 4, 2}) {
        const InkCoverage fit = fitInkCoverage(samples, levels, startingInk(samples));
        EXPECT_LT(fit.psnr, finer) << levels << " levels";
        finer = fit.psnr;
    }
    EXPECT_TRUE(
        fitInkCoverage(inkSamplesOf(box, kLeft, kTop, {}, RgbImage{}, kScale), 8, kInk).samples.empty());
}

// The coded rows inflated and unpacked again, `bits` a sample from the high bits.
std::vector<uint8_t> decodedSamples(const std::vector<uint8_t>& coded, int width, int height, int bits) {
    const size_t rowBytes = (static_cast<size_t>(width) * bits + 7) / 8;
    std::vector<uint8_t> rows(rowBytes * height);
    uLongf size = static_cast<uLongf>(rows.size());
    if (uncompress(rows.data(), &size, coded.data(), static_cast<uLong>(coded.size())) != Z_OK ||
        size != rows.size()) {
        return {};
    }
    std::vector<uint8_t> samples;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int bit = x * bits;
            const uint8_t byte = rows[static_cast<size_t>(y) * rowBytes + bit / 8];
            samples.push_back(static_cast<uint8_t>((byte >> (8 - bits - bit % 8)) & ((1 << bits) - 1)));
        }
    }
    return samples;
}

TEST(InkCoverageCoding, RowsOfEveryWidthDecodeBackToTheSamples) {
    std::mt19937 random(3);
    for (int bits : {1, 2, 4, 8}) {
        for (int width : {1, 5, 13, 64}) {
            InkCoverage coverage;
            coverage.width = width;
            coverage.height = 7;
            coverage.bits = bits;
            for (int i = 0; i < width * coverage.height; ++i) {
                coverage.samples.push_back(static_cast<uint8_t>(random() % (1u << bits)));
            }
            const std::vector<uint8_t> coded = codeCoverage(coverage);
            ASSERT_FALSE(coded.empty());
            EXPECT_EQ(decodedSamples(coded, width, coverage.height, bits), coverage.samples)
                << bits << " bits, " << width << " wide";
        }
    }
    InkCoverage odd{{}, 4, 4, 3, std::vector<uint8_t>(16, 0), 0};
    EXPECT_TRUE(codeCoverage(odd).empty()) << "3 bits a sample is no image's width";
}

} // namespace
} // namespace zevseg::mrc
