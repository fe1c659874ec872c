// How the coder draws a picture: thin anti-aliased lines as one ink through
// a coverage over the background's paper, a photograph as its JPEG image;
// either way the renderers show the picture within the PSNR pictures keep.
#include "pdf/coded_page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>

#include "codec/sampled_tiles.h"
#include "pdf/pdf_document.h"
#include "rendering.h"
#include "test_pages.h"

namespace zevseg::mrc {
namespace {

using namespace testing;

constexpr int kPageWidth = 300;
constexpr int kPageHeight = 180;
constexpr int kDpi = 150;
constexpr int kScale = 3;
constexpr Rgb kPaper{236, 232, 224};
constexpr int kLeft = 20; // the picture's box
constexpr int kTop = 31;
constexpr int kWidth = 272; // enough tiles for the coder to choose on a sample of them
constexpr int kHeight = 136;
// What a rendered picture must keep over its clip.
constexpr double kRenderedPicturePsnr = 30.0;
constexpr double kRenderersAgree = 40.0;

// How much of [from, from + width) the pixel [i, i + 1) covers.
double overlap(int i, double from, double width) {
    return std::max(0.0, std::min(i + 1.0, from + width) - std::max(static_cast<double>(i), from));
}

// A form's ruling: thin lines off the pixel grid, their edge pixels grey.
double ruling(int x, int y) {
    double across = 0;
    for (const double top : {6.3, 47.6, 88.45}) {
        across = std::max(across, overlap(y, top, 1.6));
    }
    double down = 0;
    for (const double left : {4.7, 131.2, 190.55}) {
        down = std::max(down, overlap(x, left, 1.3));
    }
    return 1 - (1 - across) * (1 - down);
}

uint8_t ruledLevel(int x, int y, int c) {
    const uint8_t paper[3] = {kPaper.red, kPaper.green, kPaper.blue};
    constexpr double kInk = 30;
    return static_cast<uint8_t>(std::lround(paper[c] + (kInk - paper[c]) * ruling(x, y)));
}

// Whether the pixel lies in one of the tiles the coder's choices are
// measured on.
bool inSampledTile(int x, int y) {
    const int tx = x / kSampleTile;
    const int ty = y / kSampleTile;
    return tx < kWidth / kSampleTile && ty < kHeight / kSampleTile &&
           (tx + kTileRowShift * ty) % kSampledTileEvery == 0;
}

// The ruling under a red-green grain that no share of the ink shows,
// coarser on the sampled tiles: there the fit misses kChosenPicturePsnr by
// a fraction of a dB, over the whole box it keeps it.
uint8_t grainyRuledLevel(int x, int y, int c) {
    const int sign = (x + y) % 2 == 0 ? 1 : -1;
    const int grain = inSampledTile(x, y) ? (c == 0 ? 10 : 9) : 8;
    const int towards[3] = {sign, -sign, 0};
    return static_cast<uint8_t>(std::clamp(ruledLevel(x, y, c) + towards[c] * grain, 0, 255));
}

// A grey photograph: shading with grain, whose every pixel an ink over the
// paper could show, but only at more bytes than its JPEG.
uint8_t photoLevel(int x, int y, int) {
    const double shade = 120 + 60 * std::sin(x * 0.05) * std::cos(y * 0.07);
    const int grain =
        static_cast<int>((static_cast<uint32_t>(x) * 2654435761u ^ static_cast<uint32_t>(y) * 40503u) % 31) -
        15;
    return static_cast<uint8_t>(std::lround(shade) + grain);
}

// The page: the paper with the picture's pixels in its box; the picture
// clipped to the pixels `inClip` marks, at half resolution as the
// library's masks are; the background the paper.
struct PicturePage {
    RgbImage pixels;
    MrcPage layers;
};

PicturePage picturePage(uint8_t (*level)(int x, int y, int c), bool (*inClip)(int x, int y)) {
    PicturePage page;
    page.pixels = solidImage(kPageWidth, kPageHeight, kPaper);
    RgbImage box{kWidth, kHeight, {}};
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p =
                page.pixels.pixels.data() + (static_cast<size_t>(kTop + y) * kPageWidth + kLeft + x) * 3;
            for (int c = 0; c < 3; ++c) {
                p[c] = level(x, y, c);
            }
            box.pixels.insert(box.pixels.end(), p, p + 3);
        }
    }
    Bitmap clip = emptyBitmap(kWidth / 2, kHeight / 2);
    for (int y = 0; y < clip.height; ++y) {
        for (int x = 0; x < clip.width; ++x) {
            if (inClip(2 * x, 2 * y)) {
                setBit(clip, x, y);
            }
        }
    }
    MrcPage& layers = page.layers;
    layers.width = kPageWidth;
    layers.height = kPageHeight;
    layers.dpi = kDpi;
    layers.backgroundScale = kScale;
    layers.background = solidImage(kPageWidth / kScale, kPageHeight / kScale, kPaper);
    layers.pictures.push_back({kLeft, kTop, kWidth, kHeight, box, clip});
    return page;
}

// Within a few pixels of a line, as the library's masks take it.
bool nearRuling(int x, int y) {
    constexpr int kReach = 3;
    for (int dy = -kReach; dy <= kReach; ++dy) {
        for (int dx = -kReach; dx <= kReach; ++dx) {
            if (x + dx >= 0 && y + dy >= 0 && x + dx < kWidth && y + dy < kHeight &&
                ruling(x + dx, y + dy) > 0) {
                return true;
            }
        }
    }
    return false;
}

bool everywhere(int, int) { return true; }

// The PSNR over the picture's clip between the page and a rendering.
double picturePsnr(const PicturePage& page, PIX* rendered) {
    const Bitmap& clip = page.layers.pictures[0].clip;
    double error = 0;
    double samples = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (!bitAt(clip, x * clip.width / kWidth, y * clip.height / kHeight)) {
                continue;
            }
            l_int32 got[3];
            pixGetRGBPixel(rendered, kLeft + x, kTop + y, &got[0], &got[1], &got[2]);
            const uint8_t* want =
                page.pixels.pixels.data() + (static_cast<size_t>(kTop + y) * kPageWidth + kLeft + x) * 3;
            for (int c = 0; c < 3; ++c) {
                error += (got[c] - want[c]) * (got[c] - want[c]);
                samples += 1;
            }
        }
    }
    return psnrOf(error, samples);
}

double renderingsPsnr(PIX* a, PIX* b) {
    double error = 0;
    for (int y = 0; y < kPageHeight; ++y) {
        for (int x = 0; x < kPageWidth; ++x) {
            l_int32 p[3], q[3];
            pixGetRGBPixel(a, x, y, &p[0], &p[1], &p[2]);
            pixGetRGBPixel(b, x, y, &q[0], &q[1], &q[2]);
            for (int c = 0; c < 3; ++c) {
                error += (p[c] - q[c]) * (p[c] - q[c]);
            }
        }
    }
    return psnrOf(error, 3.0 * kPageWidth * kPageHeight);
}

struct WayCase {
    const char* name;
    uint8_t (*level)(int x, int y, int c);
    bool (*inClip)(int x, int y);
    bool inked; // drawn as ink through a coverage, else as its image
};

class PictureWay : public ::testing::TestWithParam<WayCase> {};

TEST_P(PictureWay, IsTheOneOfFewerBytesAndRendersWithinThePictureGoal) {
    const WayCase& c = GetParam();
    const PicturePage page = picturePage(c.level, c.inClip);
    const std::optional<CodedPage> coded = codePage(page.layers, CodingSettings{});
    ASSERT_TRUE(coded.has_value());
    const CodedPicture& picture = coded->pictures.at(0);
    ASSERT_EQ(!picture.coverage.bytes.empty(), c.inked);
    EXPECT_EQ(picture.image.bytes.empty(), c.inked);
    if (c.inked) {
        // Fewer bytes than the image the quality chooser picks, with its clip.
        CodingSettings imageOnly;
        imageOnly.pictures.quality = chooseJpegSettings(page.layers.pictures[0].image, kChosenPicturePsnr, 0,
                                                        &page.layers.pictures[0].clip)
                                         .quality;
        const CodedPicture asImage = codePage(page.layers, imageOnly)->pictures.at(0);
        EXPECT_LT(picture.coverage.bytes.size(), asImage.image.bytes.size() + asImage.clip.bytes.size());
    }

    ScratchFolder scratch;
    const std::string pdf = scratch.path("picture.pdf");
    PdfDocument document;
    ASSERT_TRUE(document.addPage(*coded));
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(document.finishMemory(bytes));
    std::ofstream(pdf, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (runQuietly("command -v qpdf") == 0) {
        EXPECT_EQ(runQuietly("qpdf --check '" + pdf + "'"), 0);
    }
    if (!rendererPresent(Renderer::Poppler)) {
        GTEST_SKIP() << "pdftoppm is not installed";
    }
    const Pix poppler = render(Renderer::Poppler, pdf, 1, kDpi);
    ASSERT_TRUE(poppler);
    EXPECT_GE(picturePsnr(page, poppler.get()), kRenderedPicturePsnr);
    if (rendererPresent(Renderer::Mupdf)) {
        const Pix mupdf = render(Renderer::Mupdf, pdf, 1, kDpi);
        ASSERT_TRUE(mupdf);
        EXPECT_GE(renderingsPsnr(poppler.get(), mupdf.get()), kRenderersAgree);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PictureWay,
    ::testing::Values(WayCase{"ThinRulingIsInk", ruledLevel, nearRuling, true},
                      WayCase{"RulingHardestOnTheSampledTilesIsInk", grainyRuledLevel, everywhere, true},
                      WayCase{"PhotographIsItsImage", photoLevel, everywhere, false}),
    [](const ::testing::TestParamInfo<WayCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace zevseg::mrc
