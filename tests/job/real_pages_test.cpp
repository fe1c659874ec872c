// Whole real scans through the public interface: every call succeeds, every
// block comes back, the pool stays within its budget, and the areas make
// sense for what the page shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "job/result_lists.h"
#include "support/counting_host.h"
#include "support/packed_fields.h"
#include "support/page_feeder.h"
#include "support/png_page.h"
#include "zev_if.h"

namespace {

using zevtest::CountingHost;
using zevtest::TestPage;

// A rectangle of page pixels.
struct Box {
    int32_t left;
    int32_t top;
    int32_t right; // exclusive
    int32_t bottom;
};

// What a page shows, in page pixels: boxes that hold body text only, and
// boxes that hold pictures only.
//
// absorbedText holds text that the analysis does not find as two-tone: on
// paper darker than white-like in some channel (yellowed, or lit unevenly)
// the active cells of a component that reaches the page's left edge are
// compared with white, so the paper itself becomes foreground and the
// resulting page-sized picture or flat area takes the text in. That text is
// still inside an area an encoder codes, which is what is checked for it.
struct PageContent {
    const char* file;
    std::vector<Box> text;
    std::vector<Box> pictures;
    bool colourPictures; // continuous-tone pictures rather than printed screens
    std::vector<Box> absorbedText = {};
};

const std::vector<PageContent>& knownPages() {
    static const std::vector<PageContent> pages = {
        {"brochure-300.png", {{350, 400, 2180, 1220}, {350, 2330, 2180, 2980}}, {}, false},
        {"camera-photo.png", {{560, 400, 2040, 960}}, {}, false, {{540, 2060, 2040, 2560}}},
        {"engraving-300.png", {}, {}, false, {{920, 520, 1680, 1640}, {1740, 520, 2540, 2900}}},
        {"form-144.png", {{40, 140, 1250, 580}}, {}, false},
        {"magazine-bw-300.png",
         {{280, 620, 860, 2260}, {1700, 620, 2270, 2240}},
         {{900, 1060, 1640, 2240}},
         false},
        {"magazine-halftone-300.png",
         {{310, 1970, 1330, 3110}, {2030, 380, 2390, 1820}},
         {{320, 80, 1980, 1800}},
         false},
        {"newspaper-300.png", {}, {}, false, {{70, 900, 990, 2980}, {1030, 960, 1990, 2980}}},
        {"plate-189.png", {}, {{190, 270, 1020, 1480}}, true},
    };
    return pages;
}

// The dpi the sources table of the folder gives for a file, or 0.
int32_t listedResolution(const std::string& file) {
    std::ifstream sources(std::filesystem::path(zevtest::testPagesFolder()) / "SOURCES.md");
    const std::string start = "| " + file + " |";
    std::string line;
    while (std::getline(sources, line)) {
        if (line.rfind(start, 0) == 0) {
            return std::atoi(line.c_str() + start.size());
        }
    }
    return 0;
}

int32_t luma(int32_t red, int32_t green, int32_t blue) {
    return (299 * red + 587 * green + 114 * blue) / 1000;
}

// Ink: clearly dark, on any paper these pages show.
constexpr int32_t kInkLuma = 100;
// A background at least this bright is light.
constexpr int32_t kLightLuma = 128;

enum Cover : uint8_t {
    kInTwoToneMask = 1,
    kInContinuousToneMask = 2,
    kInFlatToneMask = 4,
    kInPictureBox = 8, // the box of a continuous-tone or flat-tone area
};

// Which reported areas each page pixel lies in.
class CoverMap {
public:
    CoverMap(int32_t width, int32_t height)
        : width_(width), height_(height), flags_(size_t(width) * height) {}

    // A mask of one bit per cell of scale x scale page pixels.
    void addMask(const ZEV_IF_Area& area, int32_t scale, uint8_t flag) {
        const uint8_t* mask = area.mask;
        const int32_t rowBytes = (area.width + 7) / 8;
        for (int32_t y = 0; y < area.height; ++y) {
            for (int32_t x = 0; x < area.width; ++x) {
                if ((mask[size_t(y) * rowBytes + x / 8] >> (7 - x % 8)) & 1) {
                    mark(scale * (area.left + x), scale * (area.top + y), scale, scale, flag);
                }
            }
        }
    }
    void addBox(const ZEV_IF_Area& area, int32_t scale, uint8_t flag) {
        mark(scale * area.left, scale * area.top, scale * area.width, scale * area.height, flag);
    }
    uint8_t at(int32_t x, int32_t y) const { return flags_[size_t(y) * width_ + x]; }

private:
    void mark(int32_t left, int32_t top, int32_t w, int32_t h, uint8_t flag) {
        for (int32_t y = std::max(top, 0); y < std::min(top + h, height_); ++y) {
            for (int32_t x = std::max(left, 0); x < std::min(left + w, width_); ++x) {
                flags_[size_t(y) * width_ + x] |= flag;
            }
        }
    }

    int32_t width_;
    int32_t height_;
    std::vector<uint8_t> flags_;
};

// Share of the box's pixels that pass select whose cover has one of flags.
template <typename Select>
double coveredShare(const TestPage& page, const CoverMap& cover, const Box& box, uint8_t flags,
                    Select select) {
    uint64_t selected = 0;
    uint64_t covered = 0;
    for (int32_t y = box.top; y < box.bottom; ++y) {
        for (int32_t x = box.left; x < box.right; ++x) {
            const uint8_t* p = page.line(y) + size_t(x) * 3;
            if (!select(p)) {
                continue;
            }
            ++selected;
            covered += (cover.at(x, y) & flags) != 0 ? 1 : 0;
        }
    }
    return selected == 0 ? 0.0 : double(covered) / double(selected);
}

bool isInk(const uint8_t* rgb) { return luma(rgb[0], rgb[1], rgb[2]) < kInkLuma; }
bool anyPixel(const uint8_t*) { return true; }

bool boxesMeet(const ZEV_IF_Area& area, const Box& box) {
    return area.left < box.right && box.left < area.left + area.width && area.top < box.bottom &&
           box.top < area.top + area.height;
}

// Checks that hold for every area of every page.
void expectWellFormedAreas(const ZEV_IF_Result& result, int32_t width, int32_t height) {
    const struct {
        const ZEV_IF_Area* areas;
        int32_t count;
        int32_t scale;
    } lists[] = {{result.areas12, result.count12, 1},
                 {result.areas1, result.count1, 2},
                 {result.areas2, result.count2, 2}};
    for (const auto& list : lists) {
        for (int32_t i = 0; i < list.count; ++i) {
            const ZEV_IF_Area& area = list.areas[i];
            SCOPED_TRACE(testing::Message() << "scale " << list.scale << " area " << i);
            EXPECT_GE(area.left, 0);
            EXPECT_GE(area.top, 0);
            EXPECT_GT(area.width, 0);
            EXPECT_GT(area.height, 0);
            EXPECT_LE(list.scale * (area.left + area.width), width);
            EXPECT_LE(list.scale * (area.top + area.height), height);
            EXPECT_NE(zevtest::maskOf(area), nullptr);
            for (int c = 0; c < 3; ++c) {
                EXPECT_GE(area.colour[c], 0);
                EXPECT_LE(area.colour[c], 255);
            }
        }
    }
    for (int32_t i = 0; i < result.count12; ++i) {
        const ZEV_IF_Area& area = result.areas12[i];
        bool standsOut = false;
        for (int c = 0; c < 3; ++c) {
            standsOut = standsOut || std::abs(area.colour[c] - area.colour[c + 3]) > zev::kMinTwoToneContrast;
        }
        EXPECT_TRUE(standsOut) << "two-tone area " << i;
        EXPECT_LE(area.toneChannel, 2);
        EXPECT_TRUE(area.toneLow == 0 || area.toneHigh == 255) << "two-tone area " << i;
    }
}

// Runs a page through the interface, checks the statuses, the areas and the
// host's blocks, and lets inspect look at the result before the job closes.
void runPage(const TestPage& page, int32_t dpi, const std::function<void(const ZEV_IF_Result&)>& inspect) {
    CountingHost host;
    const ZEV_IF_Param param = zevtest::makeParam(host, page.width, page.height, dpi);
    void* job = nullptr;
    ASSERT_EQ(ZEV_IF_Open(&param, &job), ZEV_IF_OK);
    ZEV_IF_Result result{};
    const int32_t fed = zevtest::feedPage(&job, page);
    const int32_t out = fed == ZEV_IF_OK ? ZEV_IF_OutData(&result, &job) : fed;
    EXPECT_EQ(fed, ZEV_IF_OK);
    EXPECT_EQ(out, ZEV_IF_OK);
    if (out == ZEV_IF_OK) {
        expectWellFormedAreas(result, page.width, page.height);
        inspect(result);
    }
    ZEV_IF_Close(out == ZEV_IF_OK ? &result : nullptr, &job);
    EXPECT_EQ(host.liveBlocks(), 0u);
    EXPECT_TRUE(host.faults().empty());
    EXPECT_LT(host.peakBytes(), uint64_t{ZEV_IF_MEMORY_BUDGET});
}

// The page's dpi: its own, else the one the sources table lists.
int32_t resolutionOf(const zevtest::LoadedPage& loaded, const std::string& file) {
    return loaded.dpi != 0 ? loaded.dpi : listedResolution(file);
}

void expectContentFound(const PageContent& content, const TestPage& page, const ZEV_IF_Result& result) {
    CoverMap cover(page.width, page.height);
    for (int32_t i = 0; i < result.count12; ++i) {
        cover.addMask(result.areas12[i], 1, kInTwoToneMask);
    }
    for (int32_t i = 0; i < result.count1; ++i) {
        cover.addMask(result.areas1[i], 2, kInContinuousToneMask);
        cover.addBox(result.areas1[i], 2, kInPictureBox);
    }
    for (int32_t i = 0; i < result.count2; ++i) {
        cover.addMask(result.areas2[i], 2, kInFlatToneMask);
        cover.addBox(result.areas2[i], 2, kInPictureBox);
    }
    for (const Box& text : content.text) {
        SCOPED_TRACE(testing::Message() << "text at " << text.left << ", " << text.top);
        // The text lines are two-tone content: most of their ink lies in
        // two-tone masks...
        EXPECT_GE(coveredShare(page, cover, text, kInTwoToneMask, isInk), 0.6);
        // ...whose strokes are darker than their light background.
        uint64_t areaPixels = 0;
        uint64_t darkOnLight = 0;
        for (int32_t i = 0; i < result.count12; ++i) {
            const ZEV_IF_Area& area = result.areas12[i];
            if (!boxesMeet(area, text)) {
                continue;
            }
            const uint64_t pixels = uint64_t(area.width) * uint64_t(area.height);
            const int32_t fg = luma(area.colour[0], area.colour[1], area.colour[2]);
            const int32_t bg = luma(area.colour[3], area.colour[4], area.colour[5]);
            areaPixels += pixels;
            darkOnLight += fg + zev::kMinTwoToneContrast < bg && bg >= kLightLuma ? pixels : 0;
        }
        EXPECT_GT(areaPixels, 0u);
        EXPECT_GE(double(darkOnLight), 0.9 * double(areaPixels));
    }
    for (const Box& text : content.absorbedText) {
        SCOPED_TRACE(testing::Message() << "absorbed text at " << text.left << ", " << text.top);
        EXPECT_GE(coveredShare(page, cover, text, kInTwoToneMask | kInPictureBox, isInk), 0.95);
    }
    for (const Box& picture : content.pictures) {
        SCOPED_TRACE(testing::Message() << "picture at " << picture.left << ", " << picture.top);
        if (content.colourPictures) {
            // A continuous-tone picture is one continuous-tone area.
            EXPECT_GE(coveredShare(page, cover, picture, kInContinuousToneMask, anyPixel), 0.9);
        } else {
            // A printed screen is claimed by picture areas.
            EXPECT_GE(coveredShare(page, cover, picture, kInPictureBox, anyPixel), 0.8);
        }
        EXPECT_LE(coveredShare(page, cover, picture, kInTwoToneMask, anyPixel), 0.1);
    }
}

// The description of a page, or null for a page added to the folder
// without one: such a page still has to run cleanly.
const PageContent* describedContent(const std::string& file) {
    const auto found = std::find_if(knownPages().begin(), knownPages().end(),
                                    [&](const PageContent& content) { return file == content.file; });
    return found != knownPages().end() ? &*found : nullptr;
}

// One test per page of the folder; without the folder a single test that
// skips.
std::vector<std::string> pagesToRun() {
    std::vector<std::string> files = zevtest::listTestPages();
    if (files.empty()) {
        files.emplace_back();
    }
    return files;
}

class RealPage : public ::testing::TestWithParam<std::string> {};

TEST_P(RealPage, RunsCleanlyAndFindsItsContent) {
    const std::string& file = GetParam();
    if (file.empty()) {
        GTEST_SKIP() << "no test pages folder";
    }
    const std::optional<zevtest::LoadedPage> loaded =
        zevtest::loadPngPage((std::filesystem::path(zevtest::testPagesFolder()) / file).string());
    ASSERT_TRUE(loaded.has_value());
    const int32_t dpi = resolutionOf(*loaded, file);
    ASSERT_GT(dpi, 0) << "neither the file nor the sources table gives its dpi";
    const PageContent* content = describedContent(file);
    runPage(loaded->page, dpi, [&](const ZEV_IF_Result& result) {
        if (content != nullptr) {
            expectContentFound(*content, loaded->page, result);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(TestPages, RealPage, ::testing::ValuesIn(pagesToRun()),
                         [](const testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param.substr(0, info.param.find('.'));
                             for (char& c : name) {
                                 c = std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
                             }
                             return name.empty() ? std::string("none") : name;
                         });

} // namespace
