// The complete result of fixed pages, checked against the checksums stored
// in result_checksums.h: real scans at their own and two other resolutions,
// and generated pages that reach the places where a faster implementation
// could drift (specks, seams between strips, odd cell sizes, tiny pages). Every build, 64-bit or 32-bit,
// Linux or Windows, must reproduce them bit for bit.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/mixed_page.h"
#include "result_checksums.h"
#include "support/counting_host.h"
#include "support/png_page.h"
#include "support/raw_page.h"
#include "support/result_checksum.h"
#include "support/sample_pages.h"

namespace {

using zevtest::ResultChecksum;
using zevtest::TestPage;

// Real pages without a resolution of their own are taken as 300 dpi scans.
constexpr int32_t kDefaultDpi = 300;
// Besides its own, every real page runs at these: other cell sizes (8 and
// 21 page pixels) over the same pixels.
constexpr int32_t kOtherResolutions[] = {150, 400};

// Runs the page and compares with the stored checksum; a missing or
// different entry prints the line the fixture would need.
void expectStoredResult(const std::string& name, const TestPage& page, int32_t resolution) {
    zevtest::CountingHost host;
    const ResultChecksum actual = zevtest::checksumPage(host, page, resolution);
    EXPECT_EQ(host.liveBlocks(), 0u) << name;
    EXPECT_TRUE(host.faults().empty()) << name;
    const ResultChecksum* stored = zevtest::storedChecksum(name);
    ASSERT_NE(stored, nullptr) << "no stored checksum; fixture line:\n" << zevtest::fixtureLine(name, actual);
    EXPECT_EQ(actual, *stored) << name << ": " << zevtest::describe(actual) << ", stored "
                               << zevtest::describe(*stored) << "; fixture line:\n"
                               << zevtest::fixtureLine(name, actual);
}

// The real page as PNG from the test pages' folder, else as the raw copy a
// build without libpng is given; empty when neither is there.
std::optional<zevtest::LoadedPage> loadRealPage(const std::string& file) {
    const std::string folder = zevtest::testPagesFolder();
    if (!folder.empty()) {
        return zevtest::loadPngPage(folder + "/" + file);
    }
    const std::filesystem::path raw(ZEVSEG_RAW_TEST_PAGES);
    if (raw.empty()) {
        return std::nullopt;
    }
    return zevtest::loadRawPage(raw / (file + zevtest::kRawPageSuffix));
}

// A case's name as a test name: letters and digits, the rest underscores.
std::string testName(std::string name) {
    for (char& ch : name) {
        if (std::isalnum(static_cast<unsigned char>(ch)) == 0) {
            ch = '_';
        }
    }
    return name;
}

class RealPageChecksums : public testing::TestWithParam<const char*> {};

TEST_P(RealPageChecksums, ReproduceTheStoredResults) {
    const std::string file = GetParam();
    const auto loaded = loadRealPage(file);
    if (!loaded) {
        GTEST_SKIP() << file << " is not there";
    }
    std::vector<int32_t> resolutions = {loaded->dpi > 0 ? loaded->dpi : kDefaultDpi};
    resolutions.insert(resolutions.end(), std::begin(kOtherResolutions), std::end(kOtherResolutions));
    for (const int32_t resolution : resolutions) {
        expectStoredResult(file + " at " + std::to_string(resolution) + " dpi", loaded->page, resolution);
    }
}

INSTANTIATE_TEST_SUITE_P(Pages, RealPageChecksums,
                         testing::Values("brochure-300.png", "camera-photo.png", "engraving-300.png",
                                         "form-144.png", "magazine-bw-300.png", "magazine-halftone-300.png",
                                         "newspaper-300.png", "plate-189.png"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return testName(info.param);
                         });

// Dark specks of 1 to 4 pixels square scattered over white, some of them
// below the smallest speck that survives and some above, many per strip.
TestPage speckledPage(int32_t width, int32_t height, int32_t specks, uint32_t seed) {
    TestPage page(width, height);
    uint32_t state = seed;
    const auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (int32_t i = 0; i < specks; ++i) {
        const auto size = static_cast<int32_t>(1 + next() % 4);
        const auto x = static_cast<int32_t>(next() % static_cast<uint32_t>(width - size));
        const auto y = static_cast<int32_t>(next() % static_cast<uint32_t>(height - size));
        const auto ink = static_cast<uint8_t>(next() % 80);
        page.fillRect(x, y, size, size, {ink, ink, static_cast<uint8_t>(ink + 20)});
    }
    return page;
}

TestPage benchA4Page() {
    const zevbench::MixedPage mixed = zevbench::makeMixedPage();
    TestPage page(mixed.width, mixed.height);
    page.pixels = mixed.pixels;
    return page;
}

struct GeneratedCase {
    const char* name;
    std::function<TestPage()> page;
    int32_t resolution;
};

const std::vector<GeneratedCase>& generatedCases() {
    static const std::vector<GeneratedCase> cases = {
        // The A4 page of the benchmarks, and mixed pages at common sizes.
        {"bench A4", benchA4Page, 300},
        {"mixed 1240x1754", [] { return zevtest::makeMixedPage(1240, 1754, 150, 2); }, 150},
        {"mixed 1654x2339", [] { return zevtest::makeMixedPage(1654, 2339, 200, 5); }, 200},
        // Odd cell sizes: 2, 5, 10 and 32 page pixels.
        {"mixed 330x470", [] { return zevtest::makeMixedPage(330, 470, 38, 9); }, 38},
        {"mixed 803x1134", [] { return zevtest::makeMixedPage(803, 1134, 97, 10); }, 97},
        {"mixed 1679x2373", [] { return zevtest::makeMixedPage(1679, 2373, 203, 11); }, 203},
        {"mixed 1803x2404", [] { return zevtest::makeMixedPage(1803, 2404, 601, 12); }, 601},
        // Tall pages whose content crosses several strip seams (a strip is
        // 225 cell rows: 450 page rows at 38 dpi, 1125 at 97, 3600 at 300).
        {"tall 301x2711", [] { return zevtest::makeMixedPage(301, 2711, 38, 13); }, 38},
        {"tall 611x4517", [] { return zevtest::makeMixedPage(611, 4517, 97, 14); }, 97},
        {"tall 700x7999", [] { return zevtest::makeMixedPage(700, 7999, 300, 15); }, 300},
        // Specks, sparse and dense.
        {"specks sparse", [] { return speckledPage(1500, 1100, 2000, 16); }, 300},
        {"specks dense", [] { return speckledPage(1500, 1100, 40000, 17); }, 300},
        {"specks small page", [] { return speckledPage(777, 1001, 6000, 18); }, 97},
        // Tiny pages: one pixel, one row, one column.
        {"one pixel",
         [] {
             return TestPage(1, 1, {10, 10, 10});
         },
         300},
        {"one row", [] { return zevtest::makeMixedPage(997, 1, 300, 19); }, 300},
        {"one column", [] { return zevtest::makeMixedPage(1, 613, 300, 20); }, 300},
    };
    return cases;
}

class GeneratedPageChecksums : public testing::TestWithParam<size_t> {};

TEST_P(GeneratedPageChecksums, ReproduceTheStoredResults) {
    const GeneratedCase& c = generatedCases()[GetParam()];
    expectStoredResult(std::string(c.name) + " at " + std::to_string(c.resolution) + " dpi", c.page(),
                       c.resolution);
}

INSTANTIATE_TEST_SUITE_P(Pages, GeneratedPageChecksums, testing::Range<size_t>(0, generatedCases().size()),
                         [](const testing::TestParamInfo<size_t>& info) {
                             return testName(generatedCases()[info.param].name);
                         });

} // namespace
