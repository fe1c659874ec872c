// The preparation on generated pages: what the segmentation makes of the
// prepared copy, and that levelling leaves pictures, flat fills and tinted
// boxes with their tones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "page_preparation.h"
#include "support/counting_host.h"
#include "support/page_feeder.h"
#include "support/sample_pages.h"
#include "zev_mrc.h"

namespace {

using zevtest::Rgb;
using zevtest::TestPage;

// The page size below and the resolution belong together, and both the segmentation and the
// preparation are given this value.
constexpr int kDpi = 150;
constexpr int kWidth = 1240; // A4 at 150 dpi
constexpr int kHeight = 1754;
constexpr Rgb kYellowedPaper = {222, 204, 162};

struct Box {
    int left, top, width, height;
    bool contains(int x, int y) const {
        return x >= left && y >= top && x < left + width && y < top + height;
    }
};

// The area boxes the library finds on a page, in page pixels, by kind.
struct Found {
    std::vector<Box> twoTone, continuousTone, flatTone;
};

// Runs one job of the library from opening to closing. A refusal or failure is recorded as a test
// failure and gives an empty Found, so the caller's coverage checks still run, on no boxes.
Found segment(const TestPage& page) {
    zevtest::CountingHost host;
    const ZEV_IF_Param param = zevtest::makeParam(host, page.width, page.height, kDpi);
    void* job = nullptr;
    Found found;
    if (ZEV_IF_Open(&param, &job) != ZEV_IF_OK) {
        ADD_FAILURE() << "the library refused the page";
        return found;
    }
    ZEV_IF_Result result{};
    if (zevtest::feedPage(&job, page) != ZEV_IF_OK || ZEV_IF_OutData(&result, &job) != ZEV_IF_OK) {
        ADD_FAILURE() << "the library failed on the page";
        // The job was opened, so it is closed on this path too, with no result to hand over.
        ZEV_IF_Close(nullptr, &job);
        return found;
    }
    // Copies the areas into boxes of page pixels. Two-tone areas are taken as they are, the other
    // two kinds are doubled: an area at left 30 and 100 wide becomes left 60 and 200 wide.
    auto boxes = [](const ZEV_IF_Area* areas, int32_t count, int scale) {
        std::vector<Box> out;
        for (int32_t i = 0; i < count; ++i) {
            out.push_back({areas[i].left * scale, areas[i].top * scale, areas[i].width * scale,
                           areas[i].height * scale});
        }
        return out;
    };
    found.twoTone = boxes(result.areas12, result.count12, 1);
    found.continuousTone = boxes(result.areas1, result.count1, 2);
    found.flatTone = boxes(result.areas2, result.count2, 2);
    // Comes after the boxes are copied, because the result goes to the closing call together with
    // the job.
    ZEV_IF_Close(&result, &job);
    return found;
}

// Prepares into a second page of the same size, so the original stays available for comparison.
// The rows are packed, three bytes to a pixel.
TestPage prepared(const TestPage& page) {
    TestPage out(page.width, page.height);
    const int stride = page.width * 3;
    EXPECT_TRUE(zevseg::mrc::preparePage(page.pixels.data(), page.width, page.height, stride, kDpi,
                                         out.pixels.data(), stride, nullptr));
    return out;
}

// The row offset is computed in size_t. On a page 1240 wide, (10, 2) lies at byte (2 * 1240 + 10)
// * 3 = 7470.
const uint8_t* at(const TestPage& page, int x, int y) {
    return page.pixels.data() + (static_cast<size_t>(y) * page.width + x) * 3;
}

// Of the dark pixels of `original` inside `region`, the share that lies in
// one of `boxes`.
double inkCovered(const TestPage& original, const Box& region, const std::vector<Box>& boxes) {
    int64_t ink = 0;
    int64_t covered = 0;
    for (int y = region.top; y < region.top + region.height; ++y) {
        for (int x = region.left; x < region.left + region.width; ++x) {
            // Judges darkness by the green channel alone. Yellowed paper has 204 there, so bare
            // paper is not taken for ink.
            if (at(original, x, y)[1] >= 100) {
                continue;
            }
            ++ink;
            // Adds one if any box holds the pixel, so overlapping boxes do not count it twice.
            covered +=
                std::any_of(boxes.begin(), boxes.end(), [&](const Box& b) { return b.contains(x, y); });
        }
    }
    // A region without ink gives 0 instead of a division by zero, and so fails the checks that
    // demand a high share.
    return ink == 0 ? 0.0 : static_cast<double>(covered) / static_cast<double>(ink);
}

// Share of `inner` covered by the union of `boxes`.
double boxCovered(const Box& inner, const std::vector<Box>& boxes) {
    int64_t covered = 0;
    for (int y = inner.top; y < inner.top + inner.height; ++y) {
        for (int x = inner.left; x < inner.left + inner.width; ++x) {
            covered +=
                std::any_of(boxes.begin(), boxes.end(), [&](const Box& b) { return b.contains(x, y); });
        }
    }
    // The whole area of the region is the divisor, so it must not be empty.
    return static_cast<double>(covered) / (static_cast<double>(inner.width) * inner.height);
}

// The mixed sample page (words, a picture, a flat box, light text on a dark
// box) printed on paper of colour `paper`: every pixel scaled by it.
TestPage onPaper(TestPage page, Rgb paper) {
    const int scale[3] = {paper.red, paper.green, paper.blue};
    for (size_t i = 0; i < page.pixels.size(); ++i) {
        // Works as multiplying by the paper's reflectance: white turns into the paper colour, and
        // a red of 128 on paper of red 222 becomes 128 * 222 / 255 = 111. Index modulo 3 picks the
        // channel because the pixels are packed without padding.
        page.pixels[i] = static_cast<uint8_t>(page.pixels[i] * scale[i % 3] / 255);
    }
    return page;
}

// Where the mixed page has its words, its picture and its flat box.
const Box kWords = {40, 40, kWidth - 80, kHeight / 3 - 60};
// With kHeight / 3 = 584, the picture spans columns 60 to 559 and the flat box columns 650 to
// 1179, both on rows 614 to 1137.
const Box kPicture = {60, kHeight / 3 + 30, kWidth / 2 - 120, kHeight / 3 - 60};
const Box kFlatBox = {kWidth / 2 + 30, kHeight / 3 + 30, kWidth / 2 - 90, kHeight / 3 - 60};

// A blank page must come back byte for byte, while a page with content may move by one level per
// byte, which leaves room for rounding but not for a change of tone.
TEST(PagePreparation, WhitePageIsLeftAsItIs) {
    TestPage blank(kWidth, kHeight);
    EXPECT_EQ(prepared(blank).pixels, blank.pixels);
    const TestPage mixed = zevtest::makeMixedPage(kWidth, kHeight, kDpi, 3);
    const TestPage out = prepared(mixed);
    for (size_t i = 0; i < mixed.pixels.size(); ++i) {
        ASSERT_LE(std::abs(out.pixels[i] - mixed.pixels[i]), 1) << "byte " << i;
    }
}

TEST(PagePreparation, TextOnYellowedPaperIsTwoToneOnlyWhenPrepared) {
    const TestPage page = onPaper(zevtest::makeMixedPage(kWidth, kHeight, kDpi, 5), kYellowedPaper);
    // The control: without preparation, less than a fifth of the words' ink lies in two-tone
    // areas, so the high share below is owed to the preparation.
    EXPECT_LT(inkCovered(page, kWords, segment(page).twoTone), 0.2);

    const TestPage ready = prepared(page);
    const Found found = segment(ready);
    // The ink is looked up on the unprepared page, where its darkness does not depend on the
    // levelling. That works because preparation keeps every pixel in its place.
    EXPECT_GT(inkCovered(page, kWords, found.twoTone), 0.95);
    EXPECT_GT(boxCovered(kPicture, found.continuousTone), 0.9);
    EXPECT_GT(boxCovered(kFlatBox, found.flatTone), 0.9);
    // The paper itself comes out white.
    const uint8_t* margin = at(ready, 10, kHeight / 2);
    EXPECT_GE(std::min({margin[0], margin[1], margin[2]}), 250);
}

TEST(PagePreparation, DarkBorderOnTwoSidesIsPaintedOver) {
    TestPage page = onPaper(zevtest::makeMixedPage(kWidth, kHeight, kDpi, 7), kYellowedPaper);
    const Box left = {0, 0, 70, kHeight};
    const Box bottom = {0, kHeight - 60, kWidth, 60};
    for (const Box& band : {left, bottom}) {
        for (int y = band.top; y < band.top + band.height; ++y) {
            for (int x = band.left; x < band.left + band.width; ++x) {
                // Gives a dark texture instead of a flat fill: the remainder is 0 to 22, so red
                // and blue run from 25 to 47 and green is 10 higher.
                const auto v = static_cast<uint8_t>(25 + (x * 7 + y * 13) % 23);
                page.set(x, y, {v, static_cast<uint8_t>(v + 10), v});
            }
        }
    }
    zevseg::mrc::PreparationReport report;
    TestPage ready(kWidth, kHeight);
    ASSERT_TRUE(zevseg::mrc::preparePage(page.pixels.data(), kWidth, kHeight, kWidth * 3, kDpi,
                                         ready.pixels.data(), kWidth * 3, &report));
    // The two bands share the bottom left corner, so the second term leaves out its 70 columns: 70
    // * 1754 + 60 * 1170 = 192980 pixels.
    EXPECT_GE(report.borderPixels, int64_t{70} * kHeight + int64_t{60} * (kWidth - 70));
    // Two points in the left band, one of them five columns from its inner edge, and one in the
    // bottom band.
    for (const auto& [x, y] : {std::pair{5, 300}, std::pair{65, 900}, std::pair{600, kHeight - 5}}) {
        const uint8_t* p = at(ready, x, y);
        EXPECT_EQ(std::min({p[0], p[1], p[2]}), 255) << x << "," << y;
    }
    // The region starts at column 80 and not at 40 like kWords, because the band covers columns 0
    // to 69 and its dark pixels would count as ink. The right edge is the same.
    EXPECT_GT(inkCovered(page, {80, 40, kWidth - 120, kHeight / 3 - 60}, segment(ready).twoTone), 0.95);
}

TEST(PagePreparation, TintedBoxPictureAndFlatFillKeepTheirTones) {
    TestPage page = zevtest::makeMixedPage(kWidth, kHeight, kDpi, 9);
    // Lies over the right part of the words, columns 620 to 1179. It is filled before the paper
    // colour is applied, so the tint is darkened like everything else on the page.
    const Box tint = {kWidth / 2, 60, kWidth / 2 - 60, kHeight / 3 - 120};
    page.fillRect(tint.left, tint.top, tint.width, tint.height, {200, 222, 245});
    page = onPaper(page, kYellowedPaper);
    const TestPage ready = prepared(page);
    // Levelling takes the paper to white; a region that is not paper keeps
    // its colour relative to it (the paper's gain) instead of turning white.
    const int paper[3] = {kYellowedPaper.red, kYellowedPaper.green, kYellowedPaper.blue};
    for (const Box& region : {tint, kPicture, kFlatBox}) {
        // Starts 10 pixels inside the region to stay clear of its edges, and samples a coarse grid
        // instead of every pixel.
        for (int y = region.top + 10; y < region.top + region.height - 10; y += 17) {
            for (int x = region.left + 10; x < region.left + region.width - 10; x += 13) {
                const uint8_t* before = at(page, x, y);
                const uint8_t* after = at(ready, x, y);
                for (int c = 0; c < 3; ++c) {
                    // Undoes the paper's scaling per channel. The tint's red of 200 was printed as
                    // 200 * 222 / 255 = 174 and is expected back as 174 * 255 / 222 = 199. The cap
                    // at 255 covers values brighter than the paper.
                    const int expected = std::min(255, before[c] * 255 / paper[c]);
                    ASSERT_NEAR(after[c], expected, 8) << "at " << x << "," << y << " channel " << c;
                }
            }
        }
    }
}

TEST(PagePreparationInterface, PreparesInPlaceAndRefusesBadArguments) {
    TestPage page = onPaper(zevtest::makeMixedPage(kWidth, kHeight, kDpi, 11), kYellowedPaper);
    // Has to be made before the call below, which overwrites the page with its own result.
    const TestPage copy = prepared(page);
    ZEV_MRC_Preparation report{};
    uint8_t* data = page.pixels.data();
    const int stride = kWidth * 3;
    // The same buffer serves as input and output, and the result must equal the one written to a
    // separate page.
    ASSERT_EQ(ZEV_MRC_PreparePage(data, kWidth, kHeight, stride, kDpi, data, stride, &report), ZEV_MRC_OK);
    EXPECT_EQ(page.pixels, copy.pixels);
    EXPECT_NEAR(report.paper[0], kYellowedPaper.red, 3);
    EXPECT_NEAR(report.paper[2], kYellowedPaper.blue, 3);
    // Words fill the top third; the picture, the flat box and the dark box the rest.
    EXPECT_GT(report.paperTiles, report.tiles / 4);
    EXPECT_GT(report.protectedTiles, 0);

    struct Case {
        const char* what;
        int width, height, stride, dpi, outStride;
        bool nullIn, nullOut;
    };
    // Each row spoils a single argument and keeps the others valid, so a refusal can only be due
    // to that one. A row needs 3720 bytes: the short input stride lacks one byte, the short output
    // stride a whole pixel.
    const Case cases[] = {
        {"null input", kWidth, kHeight, stride, kDpi, stride, true, false},
        {"null output", kWidth, kHeight, stride, kDpi, stride, false, true},
        {"zero width", 0, kHeight, stride, kDpi, stride, false, false},
        {"zero height", kWidth, 0, stride, kDpi, stride, false, false},
        {"short stride", kWidth, kHeight, stride - 1, kDpi, stride, false, false},
        {"short output stride", kWidth, kHeight, stride, kDpi, stride - 3, false, false},
        {"zero dpi", kWidth, kHeight, stride, 0, stride, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ZEV_MRC_PreparePage(c.nullIn ? nullptr : data, c.width, c.height, c.stride, c.dpi,
                                      c.nullOut ? nullptr : data, c.outStride, nullptr),
                  ZEV_MRC_ERR_ARGUMENT)
            << c.what;
    }
}

// Goes the opposite way to levelling: colours read on the prepared page are turned back into those
// of the original with the map that the preparation returns.
TEST(PagePreparationInterface, PaperMapGivesColoursBackAsOnTheOriginal) {
    const TestPage page = onPaper(zevtest::makeMixedPage(kWidth, kHeight, kDpi, 13), kYellowedPaper);
    TestPage ready(kWidth, kHeight);
    const int stride = kWidth * 3;
    ZEV_MRC_PaperMap* map = nullptr;
    ASSERT_EQ(ZEV_MRC_PreparePageWithMap(page.pixels.data(), kWidth, kHeight, stride, kDpi,
                                         ready.pixels.data(), stride, nullptr, &map),
              ZEV_MRC_OK);
    ASSERT_NE(map, nullptr);
    // White on the prepared page is the paper on the original; the flat
    // box's colour comes back as the original's too.
    int32_t white[3] = {255, 255, 255};
    // Asks for a 20 × 20 patch at the left edge, outside the words, picture and flat box. The
    // colour array is both input and output, so white goes in and the paper colour comes out.
    ASSERT_EQ(ZEV_MRC_UnlevelColour(map, 0, kHeight / 2, 20, 20, white), ZEV_MRC_OK);
    EXPECT_NEAR(white[0], kYellowedPaper.red, 3);
    EXPECT_NEAR(white[1], kYellowedPaper.green, 3);
    EXPECT_NEAR(white[2], kYellowedPaper.blue, 3);
    const uint8_t* levelled = at(ready, kFlatBox.left + 40, kFlatBox.top + 40);
    const uint8_t* original = at(page, kFlatBox.left + 40, kFlatBox.top + 40);
    int32_t flat[3] = {levelled[0], levelled[1], levelled[2]};
    // Passes the colour of one pixel with the whole flat box as its area, so the correction for
    // the box must also fit that single pixel to within 3 levels.
    ASSERT_EQ(ZEV_MRC_UnlevelColour(map, kFlatBox.left, kFlatBox.top, kFlatBox.width, kFlatBox.height, flat),
              ZEV_MRC_OK);
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(flat[c], original[c], 3) << "channel " << c;
    }
    EXPECT_EQ(ZEV_MRC_UnlevelColour(nullptr, 0, 0, 1, 1, flat), ZEV_MRC_ERR_ARGUMENT);
    // The map pointer is required here, while the report before it may be null, as the successful
    // call above shows.
    EXPECT_EQ(ZEV_MRC_PreparePageWithMap(page.pixels.data(), kWidth, kHeight, stride, kDpi,
                                         ready.pixels.data(), stride, nullptr, nullptr),
              ZEV_MRC_ERR_ARGUMENT);
    // The caller owns the map and releases it once, after its last use. Releasing null is allowed
    // and does nothing that needs checking.
    ZEV_MRC_ReleasePaperMap(map);
    ZEV_MRC_ReleasePaperMap(nullptr);
}

} // namespace
