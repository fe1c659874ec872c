// The pictures `zevseg segment` writes: one 1-bit PNG per area mask, the
// four full-page layers and the overlay.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tool_process.h"

namespace zevtool {
namespace {

using nlohmann::json;

int countOn(PIX* pix) {
    l_int32 count = 0;
    pixCountPixels(pix, &count, nullptr);
    return count;
}

class PictureOutputs : public testing::Test {
protected:
    void SetUp() override {
        const std::string sample = makeSample(scratch, "sample.png", 150);
        run = runTool("segment --masks " + quoted(scratch.path("masks")) + " --layers " +
                      quoted(scratch.path("layers")) + " --overlay " +
                      quoted(scratch.path("overlay-{page}.png")) + " " + quoted(sample));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        page = run.json().at("pages").at(0);
        ASSERT_EQ(page.at("status").at("code"), 1);
    }

    Scratch scratch;
    ToolRun run;
    json page;
};

TEST_F(PictureOutputs, EveryMaskIsAOneBitPngOfItsBox) {
    int masks = 0;
    for (const char* list : {"twoTone", "continuousTone", "flatTone"}) {
        for (const json& area : page.at(list)) {
            SCOPED_TRACE(area.dump());
            const int scale = area.at("maskScale").get<int>();
            Pix mask = readImage(area.at("mask").get<std::string>());
            ASSERT_TRUE(mask);
            EXPECT_EQ(pixGetDepth(mask.get()), 1);
            EXPECT_EQ(pixGetWidth(mask.get()) * scale, area.at("box").at("width").get<int>());
            EXPECT_EQ(pixGetHeight(mask.get()) * scale, area.at("box").at("height").get<int>());
            EXPECT_EQ(countOn(mask.get()), area.at("maskPixels").get<int>());
            ++masks;
        }
    }
    EXPECT_GT(masks, 10);
}

TEST_F(PictureOutputs, LayersArePageSizedUnionsOfTheMasks) {
    const int width = page.at("width").get<int>();
    const int height = page.at("height").get<int>();
    const json& files = page.at("layers");
    Pix layers[4];
    const char* keys[] = {"text", "pictures", "flat", "textFine"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(keys[i]);
        layers[i] = readImage(files.at(keys[i]).get<std::string>());
        ASSERT_TRUE(layers[i]);
        EXPECT_EQ(pixGetDepth(layers[i].get()), 1);
        EXPECT_EQ(pixGetWidth(layers[i].get()), width);
        EXPECT_EQ(pixGetHeight(layers[i].get()), height);
    }
    EXPECT_EQ(
        files.at("textFine").get<std::string>().substr(files.at("textFine").get<std::string>().size() - 13),
        "text-fine.png");

    // A layer holds every area of its kind at page resolution: one
    // half-resolution mask bit is 2 × 2 page pixels. Areas of one kind do not
    // overlap, so the union has exactly their pixels.
    const struct {
        int layer;
        const char* list;
        int perBit;
    } kinds[] = {{0, "twoTone", 1}, {1, "continuousTone", 4}, {2, "flatTone", 4}};
    for (const auto& kind : kinds) {
        long long expected = 0;
        for (const json& area : page.at(kind.list)) {
            expected += area.at("maskPixels").get<long long>() * kind.perBit;
        }
        EXPECT_EQ(countOn(layers[kind.layer].get()), expected) << kind.list;
    }

    // The fine strokes lie within 2 pixels of the coarse text mask and are
    // thinner than it: the 2 × 2 block edges are gone.
    PIX* near = pixDilateBrick(nullptr, layers[0].get(), 5, 5);
    PIX* outside = pixSubtract(nullptr, layers[3].get(), near);
    EXPECT_EQ(countOn(outside), 0);
    pixDestroy(&outside);
    pixDestroy(&near);
    EXPECT_GT(countOn(layers[3].get()), 0);
    EXPECT_LT(countOn(layers[3].get()), countOn(layers[0].get()));
}

// The overlay is the page with its areas tinted and outlined, and a legend in
// a margin below it: outside the areas' boxes the page shows unchanged.
TEST_F(PictureOutputs, OverlayIsTheTintedPageWithItsLegendBelow) {
    const std::string file = page.at("overlay").get<std::string>();
    EXPECT_EQ(file, scratch.path("overlay-" + page.at("name").get<std::string>() + ".png"));
    Pix overlay = readImage(file);
    ASSERT_TRUE(overlay);
    const int width = page.at("width").get<int>();
    const int height = page.at("height").get<int>();
    EXPECT_EQ(pixGetDepth(overlay.get()), 32);
    EXPECT_EQ(pixGetWidth(overlay.get()), width);
    ASSERT_GT(pixGetHeight(overlay.get()), height);
    Pix original = readImage(scratch.path("sample.png"));
    ASSERT_TRUE(original);

    // Where the areas are drawn: their boxes, with the outline's width.
    Pix drawn(pixCreate(width, height, 1));
    for (const char* list : {"twoTone", "continuousTone", "flatTone"}) {
        for (const json& area : page.at(list)) {
            const json& b = area.at("box");
            BOX* box = boxCreate(b.at("left").get<int>() - 1, b.at("top").get<int>() - 1,
                                 b.at("width").get<int>() + 2, b.at("height").get<int>() + 2);
            pixSetInRect(drawn.get(), box);
            boxDestroy(&box);
        }
    }
    long changedOutside = 0;
    long changedInside = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            l_uint32 a = 0;
            l_uint32 b = 0;
            l_uint32 inside = 0;
            pixGetPixel(overlay.get(), x, y, &a);
            pixGetPixel(original.get(), x, y, &b);
            pixGetPixel(drawn.get(), x, y, &inside);
            if ((a & 0xffffff00) != (b & 0xffffff00)) {
                ++(inside != 0 ? changedInside : changedOutside);
            }
        }
    }
    EXPECT_EQ(changedOutside, 0) << "the page is covered outside its areas";
    EXPECT_GT(changedInside, 0) << "the areas are drawn on the page";

    // The margin holds the legend: dark text on white.
    BOX* margin = boxCreate(0, height, width, pixGetHeight(overlay.get()) - height);
    Pix legend(pixClipRectangle(overlay.get(), margin, nullptr));
    boxDestroy(&margin);
    Pix grey(pixConvertRGBToLuminance(legend.get()));
    Pix dark(pixThresholdToBinary(grey.get(), 100));
    EXPECT_GT(countOn(dark.get()), 50);
}

// Reads a raw PBM (P4) by its definition, not through the image library
// that wrote it, and compares it with the mask's bits (set = black = ink).
void expectSameBits(const std::string& file, PIX* mask) {
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    in >> magic;
    ASSERT_EQ(magic, "P4");
    int values[2] = {};
    for (int& value : values) {
        while (in >> std::ws && in.peek() == '#') {
            in.ignore(1 << 20, '\n');
        }
        in >> value;
    }
    in.get(); // the single whitespace byte before the raster
    ASSERT_EQ(values[0], pixGetWidth(mask));
    ASSERT_EQ(values[1], pixGetHeight(mask));
    const int rowBytes = (values[0] + 7) / 8;
    std::vector<unsigned char> row(rowBytes);
    for (int y = 0; y < values[1]; ++y) {
        ASSERT_TRUE(in.read(reinterpret_cast<char*>(row.data()), rowBytes)) << "row " << y;
        for (int x = 0; x < values[0]; ++x) {
            l_uint32 bit = 0;
            pixGetPixel(mask, x, y, &bit);
            ASSERT_EQ((row[x / 8] >> (7 - x % 8)) & 1, static_cast<int>(bit)) << x << "," << y;
        }
    }
    EXPECT_EQ(in.peek(), EOF);
}

// PBM masks carry the same bits as the PNG ones; some rows start with a byte
// that reads as whitespace, which a PBM reader must take as raster.
TEST(PictureOutputMasks, PbmMasksHoldTheSameBits) {
    const Scratch scratch;
    const std::string sample = makeSample(scratch, "sample.png", 100);
    const ToolRun png = runTool("segment --masks " + quoted(scratch.path("png")) + " " + quoted(sample));
    const ToolRun pbm =
        runTool("segment --mask-format pbm --masks " + quoted(scratch.path("pbm")) + " " + quoted(sample));
    ASSERT_EQ(png.exitCode, 0) << png.err;
    ASSERT_EQ(pbm.exitCode, 0) << pbm.err;
    const json pngPage = png.json().at("pages").at(0);
    const json pbmPage = pbm.json().at("pages").at(0);
    int masks = 0;
    for (const char* list : {"twoTone", "continuousTone", "flatTone"}) {
        ASSERT_EQ(pngPage.at(list).size(), pbmPage.at(list).size());
        for (size_t i = 0; i < pbmPage.at(list).size(); ++i) {
            const std::string file = pbmPage.at(list)[i].at("mask").get<std::string>();
            SCOPED_TRACE(file);
            EXPECT_EQ(file.substr(file.size() - 4), ".pbm");
            Pix fromPng = readImage(pngPage.at(list)[i].at("mask").get<std::string>());
            ASSERT_TRUE(fromPng);
            expectSameBits(file, fromPng.get());
            ++masks;
        }
    }
    EXPECT_GT(masks, 10);
}

} // namespace
} // namespace zevtool
