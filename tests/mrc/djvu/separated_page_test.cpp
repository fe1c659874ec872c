/*
 * Checks how a layered page is turned into the two colour parts of a separated DjVu page, the
 * foreground runs and the reduced background. The tests start from a page of plain paper, add
 * text, fill or picture layers by hand and pass it to the function under test. Foreground bytes go
 * through a small reader that checks their format while turning them back into a palette and one
 * index per pixel, so that single pixels can be asked for. Backgrounds are compared with worked
 * values or with the composed page averaged block by block.
 */
#include "djvu/separated_page.h"

#include <gtest/gtest.h>

#include "../pdf/test_pages.h"
#include "model/page_preview.h"
#include <algorithm>
#include <cstdio>
#include <string>

namespace {

using namespace zevseg::mrc;
using zevseg::mrc::testing::emptyBitmap;
using zevseg::mrc::testing::fillRect;
using zevseg::mrc::testing::solidImage;

// The highest value of a run's 12-bit index field, 4095, marks pixels without ink, so no palette
// entry can have that index.
constexpr uint16_t kTransparent = 0xFFF;

// Paper only, with no layers. The background size is rounded up so that a partial last block still
// gets its pixel: 50 x 20 at scale 3 gives 17 x 7. The scale is a divisor here and must not be 0.
MrcPage blankPage(int width, int height, int scale = 3) {
    MrcPage page;
    page.width = width;
    page.height = height;
    page.dpi = 300;
    page.backgroundScale = scale;
    page.background =
        solidImage((width + scale - 1) / scale, (height + scale - 1) / scale, Rgb{250, 240, 220});
    return page;
}

// The foreground read back: its palette and one palette index per pixel.
struct Foreground {
    int width = 0;
    int height = 0;
    std::vector<Rgb> palette;
    // Row by row without gaps; at() relies on exactly `width` entries for each row.
    std::vector<uint16_t> index;
    uint16_t at(int x, int y) const { return index[static_cast<size_t>(y) * width + x]; }
};

// Reads a text header of magic, width, height and colour count, then three bytes per colour, then
// 4-byte runs until each row is full. Format errors are reported as test failures from in here.
Foreground readForeground(const std::vector<uint8_t>& runs) {
    Foreground fg;
    size_t colours = 0;
    // The header is short text and the rest is binary, so a copy of at most 64 bytes gives sscanf
    // a terminated string to work on.
    const std::string text(runs.begin(),
                           runs.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(64, runs.size())));
    char magic[3] = {};
    int consumed = 0;
    // %n stores the number of characters read and does not count as a conversion, hence 4 and not
    // 5.
    EXPECT_EQ(std::sscanf(text.c_str(), "%2s %d %d %zu%n", magic, &fg.width, &fg.height, &colours, &consumed),
              4);
    EXPECT_EQ(std::string(magic), "R6");
    // Exactly one separator byte is skipped. A palette byte may have the value of a space or
    // newline, so skipping white space in general could swallow colours.
    size_t at = static_cast<size_t>(consumed) + 1;
    for (size_t c = 0; c < colours; ++c, at += 3) {
        fg.palette.push_back(Rgb{runs[at], runs[at + 1], runs[at + 2]});
    }
    for (int y = 0; y < fg.height; ++y) {
        int x = 0;
        while (x < fg.width) {
            if (at + 4 > runs.size()) {
                ADD_FAILURE() << "runs end in row " << y;
                return fg;
            }
            const uint32_t word = (uint32_t{runs[at]} << 24) | (uint32_t{runs[at + 1]} << 16) |
                                  (uint32_t{runs[at + 2]} << 8) | runs[at + 3];
            at += 4;
            // The upper 12 bits are the index and the lower 20 the length: the big-endian word
            // 0x00200019 paints 25 pixels in colour 2.
            const auto index = static_cast<uint16_t>(word >> 20);
            const int length = static_cast<int>(word & 0xFFFFF);
            EXPECT_TRUE(index == kTransparent || index < colours) << "index " << index;
            EXPECT_LE(x + length, fg.width) << "row " << y << " overruns";
            // A run that overruns its row is cut at the edge, so the rows after it still start at
            // multiples of the width.
            fg.index.insert(fg.index.end(), static_cast<size_t>(std::min(length, fg.width - x)), index);
            x += length;
        }
    }
    EXPECT_EQ(at, runs.size()) << "bytes after the last row";
    return fg;
}

TEST(ForegroundRuns, LaterLayersPaintOverEarlierOnesOnATransparentPage) {
    MrcPage page = blankPage(50, 20);
    TextLayer first{emptyBitmap(50, 20), Rgb{10, 10, 10}, {}, 0};
    fillRect(first.mask, 5, 2, 25, 8);
    TextLayer second{emptyBitmap(50, 20), Rgb{200, 0, 0}, {}, 0};
    // The first layer covers columns 5 to 29 and rows 2 to 9, this one columns 20 to 44 and rows 5
    // to 14. So (25, 7) lies in both, and (44, 14) is the last pixel of this one.
    fillRect(second.mask, 20, 5, 25, 10);
    page.text = {first, second};

    const Foreground fg = readForeground(foregroundRuns(page));
    ASSERT_EQ(fg.palette.size(), 2u);
    EXPECT_EQ(fg.palette[0].red, 10);
    EXPECT_EQ(fg.palette[1].red, 200);
    EXPECT_EQ(fg.at(0, 0), kTransparent);
    EXPECT_EQ(fg.at(6, 3), 0);
    EXPECT_EQ(fg.at(25, 7), 1); // both layers: the later one shows
    EXPECT_EQ(fg.at(44, 14), 1);
    EXPECT_EQ(fg.at(45, 14), kTransparent);
    EXPECT_EQ(fg.at(49, 19), kTransparent);
}

TEST(ForegroundRuns, PageWithoutTextIsTransparentWithOneColour) {
    // The format needs a colour even when no pixel takes it; a row longer
    // than the longest run splits into several.
    for (const int width : {37, 0x100005}) {
        // A 20-bit length ends at 1048575. The wide page has 1048581 columns, which leaves 6
        // pixels of each row for a second run.
        const Foreground fg = readForeground(foregroundRuns(blankPage(width, 2)));
        EXPECT_EQ(fg.palette.size(), 1u);
        EXPECT_EQ(fg.index, std::vector<uint16_t>(static_cast<size_t>(width) * 2, kTransparent));
    }
}

TEST(ForegroundRuns, ColourImageLayerTakesTheClosestOfABoundedPalette) {
    MrcPage page = blankPage(64, 16);
    // One colour stands for 4 x 4 mask pixels, so 64 x 16 needs 16 x 4 colours. The mask covers
    // the whole page because the loop below looks up every pixel's index in the palette.
    TextLayer layer{emptyBitmap(64, 16), Rgb{}, RgbImage{16, 4, {}}, 4};
    fillRect(layer.mask, 0, 0, 64, 16);
    // Left half two near reds, right half a column of greys in 32 steps:
    // far more colours than a layer may keep.
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 16; ++x) {
            // The rows alternate between two reds, and the greys run from 0 to 248 in steps of 8,
            // which makes 34 colours in all.
            const Rgb colour = x < 8 ? Rgb{static_cast<uint8_t>(200 + (y & 1)), 20, 20}
                                     : Rgb{static_cast<uint8_t>((x - 8) * 32 + y * 8),
                                           static_cast<uint8_t>((x - 8) * 32 + y * 8),
                                           static_cast<uint8_t>((x - 8) * 32 + y * 8)};
            layer.colours.pixels.insert(layer.colours.pixels.end(), {colour.red, colour.green, colour.blue});
        }
    }
    page.text = {layer};

    const Foreground fg = readForeground(foregroundRuns(page));
    EXPECT_LE(fg.palette.size(), static_cast<size_t>(kMaxColoursPerTextLayer));
    EXPECT_GE(fg.palette.size(), 8u);
    // The distance is the largest difference in any one channel, not a sum over the three.
    const auto distance = [](const Rgb& a, const uint8_t* b) {
        return std::max({std::abs(a.red - b[0]), std::abs(a.green - b[1]), std::abs(a.blue - b[2])});
    };
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 64; ++x) {
            // Pixel (37, 9) takes its colour from column 9, row 2 of the colour image, which is
            // grey 32 + 16 = 48.
            const uint8_t* want = layer.colours.pixels.data() + ((y / 4) * 16 + x / 4) * 3;
            const int got = distance(fg.palette[fg.at(x, y)], want);
            EXPECT_LE(got, 24) << "at " << x << "," << y;
            // The chosen entry may be at most 2 levels farther away than the nearest one.
            for (const Rgb& entry : fg.palette) {
                EXPECT_GE(distance(entry, want), got - 2) << "a closer entry at " << x << "," << y;
            }
        }
    }
}

TEST(DjvuBackground, PageWithoutPicturesKeepsItsBackground) {
    const MrcPage page = blankPage(100, 50);
    EXPECT_EQ(djvuBackground(page, page.backgroundScale).pixels, page.background.pixels);
}

TEST(DjvuBackground, PicturesArePaintedInAtTheBackgroundsResolutionAndFillsLeftOut) {
    MrcPage page = blankPage(12, 6, 2); // background pixels of 2 x 2 page pixels
    PictureLayer picture;
    picture.left = 3; // covers half of the background pixels at x = 1 and 3
    picture.top = 0;
    picture.width = 4;
    picture.height = 2;
    picture.image = solidImage(4, 2, Rgb{0, 0, 250});
    page.pictures.push_back(picture);
    Bitmap whole = emptyBitmap(4, 2);
    fillRect(whole, 0, 0, 4, 2);
    // The fill covers page columns 8 to 11, which are background columns 4 and 5. They must stay
    // paper, since fills belong to the foreground.
    page.flats.push_back(FlatLayer{8, 0, 4, 2, whole, Rgb{0, 100, 0}});

    const RgbImage background = djvuBackground(page, page.backgroundScale);
    ASSERT_EQ(background.width, 6);
    ASSERT_EQ(background.height, 3);
    const auto pixel = [&](int x, int y) {
        const uint8_t* p = background.pixels.data() + (y * background.width + x) * 3;
        return std::vector<int>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(pixel(0, 0), (std::vector<int>{250, 240, 220}));
    // Page column 2 is paper and column 3 picture, so each channel is the mean of the two: (250 +
    // 0) / 2, (240 + 0) / 2 and (220 + 250) / 2.
    EXPECT_EQ(pixel(1, 0), (std::vector<int>{125, 120, 235})); // half paper, half picture
    EXPECT_EQ(pixel(2, 0), (std::vector<int>{0, 0, 250}));
    EXPECT_EQ(pixel(3, 0), (std::vector<int>{125, 120, 235}));
    EXPECT_EQ(pixel(4, 0), (std::vector<int>{250, 240, 220})); // under the fill: paper
    EXPECT_EQ(pixel(0, 1), (std::vector<int>{250, 240, 220}));
}

// Fills are bilevel: in the foreground, sharp, each in its colour where its
// stencil (at any resolution over its box, sampled as a viewer shows it)
// is set, under the text and cut at the page's edge.
TEST(ForegroundRuns, FillsArePaintedInTheirColoursUnderTheText) {
    MrcPage page = blankPage(30, 20);
    Bitmap coarse = emptyBitmap(5, 4); // over a 10 x 8 box: 2 x 2 pixels each
    fillRect(coarse, 0, 0, 2, 4);
    page.flats.push_back(FlatLayer{2, 2, 10, 8, coarse, Rgb{0, 120, 240}});
    // A fill with an empty stencil paints its whole box, here columns 24 to 33 and rows 12 to 21
    // of a page that ends at column 29 and row 19.
    page.flats.push_back(FlatLayer{24, 12, 10, 10, {}, Rgb{90, 10, 10}});
    TextLayer text{emptyBitmap(30, 20), Rgb{10, 10, 10}, {}, 0};
    fillRect(text.mask, 3, 3, 1, 1);
    page.text.push_back(text);

    const Foreground fg = readForeground(foregroundRuns(page));
    // Fills take the first palette entries in their order on the page, and the text follows them.
    ASSERT_EQ(fg.palette.size(), 3u);
    EXPECT_EQ(fg.palette[0].blue, 240);
    EXPECT_EQ(fg.palette[1].red, 90);
    EXPECT_EQ(fg.palette[2].red, 10);
    EXPECT_EQ(fg.at(2, 2), 0);
    EXPECT_EQ(fg.at(5, 9), 0);
    EXPECT_EQ(fg.at(6, 2), kTransparent); // the stencil's third column is clear
    EXPECT_EQ(fg.at(3, 3), 2);            // text over the fill
    EXPECT_EQ(fg.at(1, 2), kTransparent);
    EXPECT_EQ(fg.at(24, 12), 1);
    EXPECT_EQ(fg.at(29, 19), 1); // the box runs off the page
    EXPECT_EQ(fg.at(23, 12), kTransparent);
}

// The mean of each scale x scale block of the page as a viewer paints it.
RgbImage reducedPainting(const MrcPage& page, int scale) {
    const RgbImage painted = composePage(page);
    RgbImage out{(page.width + scale - 1) / scale, (page.height + scale - 1) / scale, {}};
    for (int by = 0; by < out.height; ++by) {
        for (int bx = 0; bx < out.width; ++bx) {
            int sums[3] = {0, 0, 0};
            int count = 0;
            for (int y = by * scale; y < std::min(page.height, (by + 1) * scale); ++y) {
                for (int x = bx * scale; x < std::min(page.width, (bx + 1) * scale); ++x, ++count) {
                    for (int c = 0; c < 3; ++c) {
                        sums[c] += painted.pixels[static_cast<size_t>((y * page.width + x) * 3 + c)];
                    }
                }
            }
            for (int c = 0; c < 3; ++c) {
                // Adding half the count rounds to the nearest level. Blocks at the right and
                // bottom edges are divided by the pixels they really hold: at 103 x 77 and scale 3
                // the corner block has 1 x 2. The rounded-up output size leaves no block empty, so
                // the count is never 0.
                out.pixels.push_back(static_cast<uint8_t>((sums[c] + count / 2) / count));
            }
        }
    }
    return out;
}

// Overlapping pictures, clipped by stencils at other resolutions,
// partly off the page, on a page whose sizes are no multiple of the
// reduction: the background is the viewer's painting, reduced.
TEST(DjvuBackground, IsThePaintedPageReduced) {
    MrcPage page = blankPage(103, 77, 3);
    RgbImage gradient{17, 9, {}};
    for (int i = 0; i < 17 * 9; ++i) {
        gradient.pixels.insert(
            gradient.pixels.end(),
            {static_cast<uint8_t>(i * 7), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i % 50)});
    }
    Bitmap ring = emptyBitmap(10, 10);
    fillRect(ring, 0, 0, 10, 10);
    Bitmap hole = emptyBitmap(4, 4);
    // Only the middle four of the 16 cells are set, so this stencil shows the centre of its
    // picture and hides the rim, the reverse of the ring.
    fillRect(hole, 1, 1, 2, 2);
    for (int y = 3; y < 7; ++y) {
        for (int x = 3; x < 7; ++x) {
            // The leftmost pixel is the highest bit of a byte: column 3 clears 0x10.
            ring.bits[static_cast<size_t>(y * ring.rowBytes() + x / 8)] &=
                static_cast<uint8_t>(~(0x80 >> (x % 8)));
        }
    }
    page.pictures.push_back(PictureLayer{-5, 4, 50, 31, gradient, {}});
    page.pictures.push_back(PictureLayer{30, 20, 41, 40, gradient, ring});
    // This box reaches column 119 and row 89, past the right and bottom edges, while the first
    // picture starts 5 columns left of the page.
    page.pictures.push_back(PictureLayer{60, 50, 60, 40, gradient, hole});
    EXPECT_EQ(djvuBackground(page, page.backgroundScale).pixels, reducedPainting(page, 3).pixels);
}

TEST(DjvuBackground, ReductionBeyondTheEncodersLimitIsResampled) {
    const MrcPage page = blankPage(100, 50, 16);
    const RgbImage background = djvuBackground(page, page.backgroundScale);
    EXPECT_EQ(background.width, (100 + kMaxDjvuBackgroundScale - 1) / kMaxDjvuBackgroundScale);
    EXPECT_EQ(background.height, (50 + kMaxDjvuBackgroundScale - 1) / kMaxDjvuBackgroundScale);
    // Paper of one colour stays the same under any averaging, so the resampled pixels can be
    // compared exactly.
    EXPECT_EQ(background.pixels, solidImage(background.width, background.height, Rgb{250, 240, 220}).pixels);
}

TEST(SeparatedPage, RefusesPagesTheEncoderCannotTake) {
    std::vector<uint8_t> out;
    EXPECT_NE(appendSeparatedPage(MrcPage{}, 1, out), "");
    // The zero scale is set afterwards because blankPage divides by it. A returned text means
    // refusal, and the output must then stay empty.
    MrcPage unscaled = blankPage(10, 10);
    unscaled.backgroundScale = 0;
    EXPECT_NE(appendSeparatedPage(unscaled, 1, out), "");
    EXPECT_TRUE(out.empty());
}

} // namespace
