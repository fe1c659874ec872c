// The preparation as the tool uses it: `segment` feeds the prepared page by
// default and reports it, `--prepare none` feeds the page as it is, colours
// and overlays stay the original's, and `prepare` writes the prepared pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tool_process.h"

namespace {

using nlohmann::json;
using namespace zevtool;

constexpr int kDpi = 150;
constexpr l_uint32 kYellowed = 0xdecca200; // red 222, green 204, blue 162

// The tool's sample page printed on yellowed paper.
std::string yellowedPage(const Scratch& scratch) {
    const std::string path = scratch.path("yellowed.png");
    zevtool::Pix sample = readImage(makeSample(scratch, "sample.png", kDpi));
    EXPECT_TRUE(sample);
    zevtool::Pix yellowed(pixMultiplyByColor(nullptr, sample.get(), nullptr, kYellowed));
    pixSetResolution(yellowed.get(), kDpi, kDpi);
    EXPECT_EQ(pixWrite(path.c_str(), yellowed.get(), IFF_PNG), 0);
    return path;
}

// The largest share of the page that one area's box of the kind covers.
double largestShare(const json& page, const char* kind) {
    const double pageArea = page.at("width").get<double>() * page.at("height").get<double>();
    double largest = 0;
    for (const json& area : page.at(kind)) {
        const json& box = area.at("box");
        largest =
            std::max(largest, box.at("width").get<double>() * box.at("height").get<double>() / pageArea);
    }
    return largest;
}

int channel(l_uint32 pixel, int shift) { return static_cast<int>((pixel >> shift) & 0xff); }

TEST(PagePreparationTool, TextOnYellowedPaperIsTwoToneOnlyWhenPrepared) {
    const Scratch scratch;
    const std::string page = yellowedPage(scratch);
    const ToolRun raw = runTool("segment --prepare none " + quoted(page));
    ASSERT_EQ(raw.exitCode, 0) << raw.err;
    const json rawPage = raw.json().at("pages")[0];
    EXPECT_EQ(rawPage.at("preparation"), json({{"mode", "none"}}));

    const std::string overlay = scratch.path("overlay.png");
    const ToolRun ready = runTool("segment --overlay " + quoted(overlay) + " " + quoted(page));
    ASSERT_EQ(ready.exitCode, 0) << ready.err;
    const json readyPage = ready.json().at("pages")[0];
    const json& preparation = readyPage.at("preparation");
    EXPECT_EQ(preparation.at("mode"), "auto");
    EXPECT_GT(preparation.at("paperTiles").get<int>(), 0);
    // As it is, the paper comes back as one page-sized flat-tone area under
    // the text; prepared, it is paper again.
    EXPECT_GT(largestShare(rawPage, "flatTone"), 0.9);
    EXPECT_LT(largestShare(readyPage, "flatTone"), 0.5);
    EXPECT_GE(readyPage.at("twoTone").size(), rawPage.at("twoTone").size());

    // Colours are the page's own: text stands on the yellowed paper.
    int onPaper = 0;
    for (const json& area : readyPage.at("twoTone")) {
        unsigned r = 0, g = 0, b = 0;
        ASSERT_EQ(std::sscanf(area.at("background").get<std::string>().c_str(), "#%2x%2x%2x", &r, &g, &b), 3);
        onPaper += std::abs(static_cast<int>(b) - 162) < 20 && std::abs(static_cast<int>(r) - 222) < 20;
    }
    EXPECT_GT(onPaper * 2, static_cast<int>(readyPage.at("twoTone").size()));
    // So is the overlay's: its margin, outside every area, is the page's own.
    zevtool::Pix drawn = readImage(overlay);
    zevtool::Pix input = readImage(page);
    ASSERT_TRUE(drawn && input);
    l_uint32 shown = 0;
    l_uint32 original = 0;
    const int x = pixGetWidth(input.get()) - 3;
    const int y = pixGetHeight(input.get()) / 2;
    pixGetPixel(drawn.get(), x, y, &shown);
    pixGetPixel(input.get(), x, y, &original);
    EXPECT_EQ(shown >> 8, original >> 8);
}

TEST(PagePreparationTool, PrepareWritesEveryPreparedPage) {
    const Scratch scratch;
    const std::string page = yellowedPage(scratch);
    const std::string second = scratch.path("second.png");
    std::filesystem::copy_file(page, second);

    const ToolRun run = runTool("prepare " + quoted(page) + " " + quoted(second) + " -o " +
                                quoted(scratch.path("ready-{page}.png")));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.out.empty()) << "prepare prints no report";
    zevtool::Pix original = readImage(page);
    for (const char* leaf : {"ready-yellowed-1.png", "ready-second-1.png"}) {
        zevtool::Pix prepared = readImage(scratch.path(leaf));
        ASSERT_TRUE(prepared) << leaf;
        EXPECT_EQ(pixGetWidth(prepared.get()), pixGetWidth(original.get()));
        EXPECT_EQ(pixGetHeight(prepared.get()), pixGetHeight(original.get()));
        EXPECT_EQ(pixGetXRes(prepared.get()), kDpi);
        l_uint32 pixel = 0;
        pixGetPixel(prepared.get(), pixGetWidth(prepared.get()) - 3, pixGetHeight(prepared.get()) / 2,
                    &pixel);
        for (int shift : {L_RED_SHIFT, L_GREEN_SHIFT, L_BLUE_SHIFT}) {
            EXPECT_GE(channel(pixel, shift), 248) << leaf << ": the paper is levelled to white";
        }
    }
}

TEST(PagePreparationTool, UsageErrors) {
    const Scratch scratch;
    const std::string page = makeSample(scratch, "sample.png", kDpi);
    struct Case {
        const char* what;
        std::string args;
    };
    const Case cases[] = {
        {"an unknown mode", "segment --prepare always " + quoted(page)},
        {"two pages into one file",
         "prepare " + quoted(page) + " " + quoted(page) + " -o " + quoted(scratch.path("one.png"))},
        {"no output", "prepare " + quoted(page)},
        {"the input as output", "prepare " + quoted(page) + " -o " + quoted(page)},
    };
    for (const Case& c : cases) {
        const ToolRun run = runTool(c.args);
        EXPECT_EQ(run.exitCode, 2) << c.what << ": " << run.err;
    }
    EXPECT_FALSE(std::filesystem::exists(scratch.path("one.png")));
}

} // namespace
