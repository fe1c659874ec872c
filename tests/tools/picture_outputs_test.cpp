// The pictures `zevseg segment` writes: one 1-bit PNG per area mask, the
// four full-page layers and the overlay.
#include <gtest/gtest.h>

#include <string>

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

TEST_F(PictureOutputs, OverlayIsTheTintedPage) {
    const std::string file = page.at("overlay").get<std::string>();
    EXPECT_EQ(file, scratch.path("overlay-" + page.at("name").get<std::string>() + ".png"));
    Pix overlay = readImage(file);
    ASSERT_TRUE(overlay);
    EXPECT_EQ(pixGetDepth(overlay.get()), 32);
    EXPECT_EQ(pixGetWidth(overlay.get()), page.at("width").get<int>());
    EXPECT_EQ(pixGetHeight(overlay.get()), page.at("height").get<int>());
    Pix original = readImage(scratch.path("sample.png"));
    ASSERT_TRUE(original);
    l_int32 same = 0;
    pixEqual(overlay.get(), original.get(), &same);
    EXPECT_FALSE(same) << "the areas are drawn on the page";
}

} // namespace
} // namespace zevtool
