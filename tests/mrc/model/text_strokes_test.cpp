// The text layers keep every part of the glyphs, the small ones the doubled
// half-resolution mask misses included: i-dots, umlaut dots, commas, the
// dots of colons; dark text on paper and light text on a dark box alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "drawn_pages.h"
#include "model/page_model.h"
#include "model/page_preview.h"
#include "model/pixel_planes.h"

namespace {

using namespace zevseg::mrc;
using zevtest::blankPage;
using zevtest::drawText;
using zevtest::fillBox;
using zevtest::fontPath;
using zevtest::luminance;
using zevtest::squareArea;

// Passed to both model calls. The glyph size below is given in pixels and does not follow from
// this value, so a change to one needs a matching change to the other.
constexpr int kDpi = 300;
constexpr int kGlyphPixels = 40; // about 10 points at 300 dpi
constexpr int kDarkBelow = 128;

// Chosen for letters and signs whose parts do not touch: i and j, umlauts, accents, colons,
// semicolons and runs of full stops. Each loose dot becomes a component of its own in
// inkComponents, so losing it cannot hide behind the coverage of its letter. Both tests index
// exactly three entries.
const std::u32string kLines[] = {
    U"Fräulein Müller’s idea: älter, jünger; fix it!",
    U"Jürgen öffnet die Tür, ißt Äpfel und Öl: ja?",
    U"Zoë’s naïve résumé; i j ï ü ö ä ... done.",
};

// The page pixels that one of the text layers paints.
Plane textCover(const MrcPage& page) {
    Plane cover(page.width, page.height);
    for (const TextLayer& layer : page.text) {
        for (int y = 0; y < page.height; ++y) {
            for (int x = 0; x < page.width; ++x) {
                if (bitAt(layer.mask, x, y)) {
                    // Sets 1 instead of counting, so a pixel painted by two layers still adds one
                    // to a component's covered count and covered can never exceed pixels.
                    cover.row(y)[x] = 1;
                }
            }
        }
    }
    return cover;
}

struct Component {
    int pixels = 0;
    int covered = 0;
    int left = 0, top = 0, right = 0, bottom = 0; // its box, right and bottom exclusive
};

// 8-connected components of the pixels `ink` selects, with how many of
// their pixels `cover` holds.
template <typename Ink>
std::vector<Component> inkComponents(const RgbImage& page, const Plane& cover, Ink ink) {
    Plane seen(page.width, page.height);
    std::vector<Component> components;
    std::vector<std::pair<int, int>> stack;
    for (int y = 0; y < page.height; ++y) {
        for (int x = 0; x < page.width; ++x) {
            if (seen.row(y)[x] != 0 || !ink(x, y)) {
                continue;
            }
            Component component{0, 0, x, y, x + 1, y + 1};
            seen.row(y)[x] = 1;
            stack.push_back({x, y});
            while (!stack.empty()) {
                const auto [cx, cy] = stack.back();
                stack.pop_back();
                ++component.pixels;
                component.covered += cover.row(cy)[cx];
                component.left = std::min(component.left, cx);
                component.top = std::min(component.top, cy);
                component.right = std::max(component.right, cx + 1);
                component.bottom = std::max(component.bottom, cy + 1);
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = cx + dx;
                        const int ny = cy + dy;
                        if (nx >= 0 && ny >= 0 && nx < page.width && ny < page.height &&
                            seen.row(ny)[nx] == 0 && ink(nx, ny)) {
                            seen.row(ny)[nx] = 1;
                            stack.push_back({nx, ny});
                        }
                    }
                }
            }
            components.push_back(component);
        }
    }
    return components;
}

// Checks each part by itself and then the sum, since a lost dot of a few pixels would vanish in a
// page-wide share. It returns void because the ASSERT macros need that, and a failed ASSERT leaves
// only this helper, not the calling test.
void expectEveryComponentKept(const std::vector<Component>& components) {
    // Without a minimum count, an empty list would pass the loop and the final 0 >= 0 check.
    ASSERT_GT(components.size(), 60u) << "the glyphs and their dots were drawn";
    int pixels = 0;
    int covered = 0;
    for (const Component& c : components) {
        pixels += c.pixels;
        covered += c.covered;
        // Integer division rounds the demand down: a dot of 12 pixels needs 108 / 10 = 10 covered,
        // so two edge pixels may be missing.
        ASSERT_GE(c.covered, c.pixels * 9 / 10) << "a glyph part of " << c.pixels << " pixels was lost";
    }
    EXPECT_GE(covered, pixels * 99 / 100);
}

// Runs the whole model from the bare page, with no segmentation handed in, and compares the layers
// with the ink as drawn. The ink test reads the input page, so glyph edges count as ink only where
// they are darker than half.
TEST(TextStrokes, DarkTextKeepsDotsAccentsAndPunctuation) {
    RgbImage page = blankPage(1700, 420, {248, 246, 240});
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(drawText(page, fontPath("DejaVuSerif.ttf"), kGlyphPixels, 60, 120 + 90 * i, kLines[i],
                             {20, 20, 25}));
    }
    const ModelResult result = buildMrcPage(page, kDpi, ModelOptions{});
    ASSERT_TRUE(result.ok()) << result.error;
    ASSERT_FALSE(result.page.text.empty());
    const Plane cover = textCover(result.page);
    expectEveryComponentKept(
        inkComponents(page, cover, [&](int x, int y) { return luminance(page, x, y) < kDarkBelow; }));
}

// The library finds light text in dark boxes as the box's paper: the area
// here is the one it reports for light strokes, a mask sampled at every
// second pixel and doubled.
SegmentedArea lightTextArea(const RgbImage& page, int left, int top, int width, int height) {
    SegmentedArea area;
    area.left = left;
    area.top = top;
    area.width = width;
    area.height = height;
    area.colour = {245, 245, 240};
    area.background = {30, 35, 60};
    area.toneLow = 180;
    area.toneHigh = 255;
    area.toneRgbIndex = 2;
    area.mask.width = width;
    area.mask.height = height;
    // The loop below only sets bits, so the mask has to start out cleared.
    area.mask.bits.assign(static_cast<size_t>(area.mask.rowBytes()) * height, 0);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Clearing the lowest bit makes each 2 × 2 block share its upper left sample: x = 6
            // and x = 7 both read offset 6. Light pixels found only at odd offsets are therefore
            // missing from this mask, which is the loss the text layer has to make good.
            if (luminance(page, left + (x & ~1), top + (y & ~1)) >= 180) {
                // The leftmost pixel is the highest bit of its byte: x = 10 sets 0x80 >> 2 = 0x20
                // in byte 1.
                area.mask.bits[static_cast<size_t>(y) * area.mask.rowBytes() + x / 8] |=
                    static_cast<uint8_t>(0x80 >> (x % 8));
            }
        }
    }
    return area;
}

// Skips the segmentation and feeds buildLayers a hand-made two-tone area, lying 20 pixels inside
// the dark box on each side.
TEST(TextStrokes, LightTextOnADarkBoxIsPaintedLight) {
    RgbImage page = blankPage(1700, 460, {250, 250, 250});
    fillBox(page, 40, 40, 1620, 380, {30, 35, 60});
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(drawText(page, fontPath("DejaVuSans-Bold.ttf"), kGlyphPixels, 80, 140 + 100 * i,
                             kLines[i], {245, 245, 240}));
    }
    PageSegmentation segmentation;
    segmentation.twoTone.push_back(lightTextArea(page, 60, 60, 1580, 340));
    const MrcPage layers = buildLayers(page, kDpi, segmentation, ModelOptions{});
    ASSERT_EQ(layers.text.size(), 1u);
    EXPECT_GT(layers.text[0].colour.blue, 200) << "light strokes get a light colour";
    const Plane cover = textCover(layers);
    // The ink test is limited to the box because the surrounding paper, at 250, is as light as the
    // strokes and would otherwise be counted as one huge uncovered component.
    expectEveryComponentKept(inkComponents(page, cover, [&](int x, int y) {
        return x > 40 && y > 40 && x < 1660 && y < 420 && luminance(page, x, y) >= kDarkBelow;
    }));
}

// The library can return a line of light text on a dark box only as the
// counters of its letters: dark-on-light areas in the box's colour, each
// over one hole of a letter. Here they are the dark pixels of the line that
// light ones enclose.
std::vector<SegmentedArea> countersOf(const RgbImage& page, int left, int top, int width, int height, Rgb box,
                                      Rgb text) {
    Plane outside(page.width, page.height);
    std::vector<std::pair<int, int>> stack;
    auto dark = [&](int x, int y) { return luminance(page, x, y) < kDarkBelow; };
    auto reach = [&](int x, int y) {
        if (x >= left && y >= top && x < left + width && y < top + height && outside.row(y)[x] == 0 &&
            dark(x, y)) {
            outside.row(y)[x] = 1;
            stack.push_back({x, y});
        }
    };
    for (int x = left; x < left + width; ++x) {
        reach(x, top);
        reach(x, top + height - 1);
    }
    for (int y = top; y < top + height; ++y) {
        reach(left, y);
        reach(left + width - 1, y);
    }
    while (!stack.empty()) {
        const auto [x, y] = stack.back();
        stack.pop_back();
        reach(x + 1, y);
        reach(x - 1, y);
        reach(x, y + 1);
        reach(x, y - 1);
    }
    Plane hole(page.width, page.height);
    for (int y = top; y < top + height; ++y) {
        for (int x = left; x < left + width; ++x) {
            hole.row(y)[x] = dark(x, y) && outside.row(y)[x] == 0 ? 1 : 0;
        }
    }
    std::vector<SegmentedArea> counters;
    for (const Component& c : inkComponents(page, hole, [&](int x, int y) { return hole.row(y)[x] != 0; })) {
        SegmentedArea area;
        area.left = c.left;
        area.top = c.top;
        area.width = c.right - c.left;
        area.height = c.bottom - c.top;
        area.colour = box;
        area.background = text;
        area.toneHigh = 86;
        area.mask.width = area.width;
        area.mask.height = area.height;
        area.mask.bits.assign(static_cast<size_t>(area.mask.rowBytes()) * area.height, 0xff);
        counters.push_back(area);
    }
    return counters;
}

TEST(TextStrokes, LightTextFoundOnlyThroughItsCountersIsPaintedLight) {
    const Rgb box{30, 35, 60};
    const Rgb text{245, 245, 240};
    RgbImage page = blankPage(1700, 380, {250, 250, 250});
    fillBox(page, 40, 40, 1620, 300, box);
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(drawText(page, fontPath("DejaVuSans-Bold.ttf"), kGlyphPixels, 80, 150 + 100 * i,
                             kLines[i + 1], text));
    }
    PageSegmentation segmentation;
    segmentation.twoTone = countersOf(page, 60, 80, 1580, 200, box, text);
    ASSERT_GT(segmentation.twoTone.size(), 20u) << "the letters' counters were found";
    SegmentedArea fill = squareArea(AreaKind::FlatTone, 40, 40, 300);
    fill.width = 1620;
    fill.mask.width = fill.width / 2;
    fill.mask.bits.assign(static_cast<size_t>(fill.mask.rowBytes()) * fill.mask.height, 0xff);
    fill.colour = box;
    segmentation.flatTone.push_back(fill);

    const MrcPage layers = buildLayers(page, kDpi, segmentation, ModelOptions{});
    ASSERT_EQ(layers.flats.size(), 1u) << "the box is one fill";
    const Plane cover = textCover(layers);
    expectEveryComponentKept(inkComponents(page, cover, [&](int x, int y) {
        return x > 40 && y > 40 && x < 1660 && y < 340 && luminance(page, x, y) >= kDarkBelow;
    }));
    for (const TextLayer& layer : layers.text) {
        EXPECT_TRUE(layer.colour.blue > 200 || layer.colour.blue < 100)
            << "painted as the letters or the box";
    }
}

// Ink whose strokes' edges cross mid-grey: anti-aliased grey ink on tinted
// paper, and the blurred edges of black ink photographed on grey paper,
// which still look dark more than halfway from the ink to the paper. A
// stencil shows every pixel it covers in one colour.
struct InkOnPaper {
    const char* name;
    Rgb paper;
    Rgb ink;
    int blurPasses; // 3 × 3 box blurs over the drawn page
};

const InkOnPaper kInks[] = {
    {"grey ink on yellowed paper", {215, 205, 185}, {105, 100, 95}, 0},
    {"blurred black ink on grey paper", {175, 175, 172}, {20, 20, 20}, 1},
    {"pale orange ink on white", {250, 250, 250}, {235, 165, 60}, 0},
};

int luminanceOf(const Rgb& colour) {
    RgbImage pixel = blankPage(1, 1, colour);
    return luminance(pixel, 0, 0);
}

void boxBlur(RgbImage& page) {
    const RgbImage source = page;
    for (int y = 1; y + 1 < page.height; ++y) {
        for (int x = 1; x + 1 < page.width; ++x) {
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        sum += source.pixels[(static_cast<size_t>(y + dy) * page.width + x + dx) * 3 + c];
                    }
                }
                page.pixels[(static_cast<size_t>(y) * page.width + x) * 3 + c] =
                    static_cast<uint8_t>((sum + 4) / 9);
            }
        }
    }
}

TEST(TextStrokes, EveryPixelKeepsHowDarkItLooks) {
    for (const InkOnPaper& ink : kInks) {
        SCOPED_TRACE(ink.name);
        RgbImage page = blankPage(1700, 420, ink.paper);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(drawText(page, fontPath("DejaVuSerif.ttf"), kGlyphPixels, 60, 120 + 90 * i, kLines[i],
                                 ink.ink));
        }
        for (int pass = 0; pass < ink.blurPasses; ++pass) {
            boxBlur(page);
        }
        const ModelResult result = buildMrcPage(page, kDpi, ModelOptions{});
        ASSERT_TRUE(result.ok()) << result.error;
        ASSERT_FALSE(result.page.text.empty()) << "the text is a stencil";

        // A stencil whose colour looks dark covers only pixels that look dark.
        for (const TextLayer& layer : result.page.text) {
            const bool layerDark = luminanceOf(layer.colour) < kDarkBelow;
            int64_t otherLook = 0;
            for (int y = 0; y < page.height; ++y) {
                for (int x = 0; x < page.width; ++x) {
                    otherLook += bitAt(layer.mask, x, y) && (luminance(page, x, y) < kDarkBelow) != layerDark;
                }
            }
            EXPECT_EQ(otherLook, 0) << "pixels painted darker or lighter than they look";
        }

        // The glyphs' cores stay strokes, whether the ink looks dark or
        // light.
        const int paper = luminanceOf(ink.paper);
        const int core = luminanceOf(ink.ink) + (paper - luminanceOf(ink.ink)) / 4;
        expectEveryComponentKept(inkComponents(page, textCover(result.page),
                                               [&](int x, int y) { return luminance(page, x, y) <= core; }));

        // On the page drawn back, nothing around the text turns dark and
        // the text's dark pixels stay dark.
        const RgbImage drawn = composePage(result.page);
        int64_t light = 0;
        int64_t turnedDark = 0;
        int64_t dark = 0;
        int64_t turnedLight = 0;
        for (int y = 0; y < page.height; ++y) {
            for (int x = 0; x < page.width; ++x) {
                const bool wasDark = luminance(page, x, y) < kDarkBelow;
                const bool isDark = luminance(drawn, x, y) < kDarkBelow;
                light += wasDark ? 0 : 1;
                turnedDark += !wasDark && isDark ? 1 : 0;
                dark += wasDark ? 1 : 0;
                turnedLight += wasDark && !isDark ? 1 : 0;
            }
        }
        EXPECT_LE(turnedDark, light / 1000);
        EXPECT_LE(turnedLight, dark / 100);
    }
}

} // namespace
