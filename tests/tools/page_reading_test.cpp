// How the tool reads its inputs: pages refused from their header before any
// decoding, files cut inside their pixel data, and multi-page TIFFs read in
// one pass with their pages in order.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "test_files.h"
#include "tool_process.h"

namespace zevtool {
namespace {

TEST(PageReading, PageAboveThePixelLimitIsRefusedFromItsHeader) {
    const Scratch scratch;
    const std::string bomb = scratch.path("bomb.png");
    writeBytes(bomb, bilevelPngBomb(100000));
    const std::string good = makeSample(scratch, "good.png", 60);

    const ToolRun run = runTool("segment " + quoted(bomb) + " " + quoted(good));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(bomb + ": page 1: the page is 100000 x 100000 pixels (10000.0 megapixels), above "
                                  "the limit of 150.0 megapixels (raise it with --max-pixels)"),
              std::string::npos)
        << run.err;
    const nlohmann::json report = run.json();
    ASSERT_EQ(report.at("errors").size(), 1u);
    EXPECT_EQ(report.at("errors")[0].at("file"), bomb);
    ASSERT_EQ(report.at("pages").size(), 1u);
    EXPECT_EQ(report.at("pages")[0].at("file"), good);

    // The limit is the user's to choose: a small one refuses the sample too.
    const ToolRun strict = runTool("segment --max-pixels 100000 " + quoted(good));
    EXPECT_EQ(strict.exitCode, 1);
    EXPECT_NE(strict.err.find("above the limit of 0.1 megapixels"), std::string::npos) << strict.err;
}

// A page the library opens but whose band or page cannot fit its budget:
// predicted from its size, it is not fed, with one message naming the
// budget. Below the prediction the library still has the last word.
TEST(PageReading, PageBeyondTheLibrarysBudgetIsNotFed) {
    const Scratch scratch;
    const struct {
        int width;
        int height;
        int dpi;
        std::string message; // after the file's name
        std::string ending;
        bool reachedLibrary;
    } cases[] = {
        // The band buffer alone fits; with the region steps' records it does not.
        {60000, 1439, 300, "page 1: the page needs at least ",
         " MiB at 300 dpi, beyond the library's budget of 256 MiB a page; not fed", false},
        {14000, 6200, 300,
         "page 1: the library refused the page in ZEV_IF_InImg: status 2 (out of memory during the "
         "analysis, ",
         "beyond the 256 MiB budget of a page)", true},
    };
    for (const auto& c : cases) {
        const std::string path = scratch.path("blank-" + std::to_string(c.width) + ".png");
        Pix blank(pixCreate(c.width, c.height, 1));
        ASSERT_EQ(pixWrite(path.c_str(), blank.get(), IFF_PNG), 0);
        const ToolRun run = runTool("segment --dpi " + std::to_string(c.dpi) + " " + quoted(path));
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_NE(run.err.find("zevseg: error: " + path + ": " + c.message), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.ending), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.json().at("pages").size(), c.reachedLibrary ? 1u : 0u);
    }
}

// An uncompressed or deflated RGB TIFF whose directory comes first, as many
// scanners write it, so that cutting the file leaves the directory whole.
Bytes rgbTiffDirectoryFirst(uint32_t width, uint32_t height, uint32_t rowsPerStrip, bool deflated) {
    std::vector<Bytes> strips;
    for (uint32_t top = 0; top < height; top += rowsPerStrip) {
        std::vector<uint8_t> raw;
        for (uint32_t y = top; y < std::min(height, top + rowsPerStrip); ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                raw.push_back(static_cast<uint8_t>(x * 7 + y));
                raw.push_back(static_cast<uint8_t>(x + y * 3));
                raw.push_back(static_cast<uint8_t>(x ^ y));
            }
        }
        if (!deflated) {
            strips.emplace_back(raw.begin(), raw.end());
            continue;
        }
        uLongf size = compressBound(static_cast<uLong>(raw.size()));
        Bytes packed(size, '\0');
        EXPECT_EQ(compress(reinterpret_cast<Bytef*>(packed.data()), &size, raw.data(), raw.size()), Z_OK);
        packed.resize(size);
        strips.push_back(packed);
    }
    auto put16 = [](Bytes& out, uint32_t v) {
        out.push_back(static_cast<char>(v));
        out.push_back(static_cast<char>(v >> 8));
    };
    auto put32 = [&](Bytes& out, uint32_t v) {
        put16(out, v & 0xffff);
        put16(out, v >> 16);
    };
    const uint32_t strips32 = static_cast<uint32_t>(strips.size());
    const uint32_t entries = 10;
    const uint32_t bitsAt = 8 + 2 + 12 * entries + 4;
    const uint32_t offsetsAt = bitsAt + 6;
    const uint32_t countsAt = offsetsAt + 4 * strips32;
    uint32_t dataAt = countsAt + 4 * strips32;

    Bytes tiff = "II*";
    tiff.push_back('\0');
    put32(tiff, 8);
    put16(tiff, entries);
    auto entry = [&](uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
        put16(tiff, tag);
        put16(tiff, type);
        put32(tiff, count);
        put32(tiff, value); // a SHORT value sits in the low half, little-endian
    };
    constexpr uint32_t kShort = 3;
    constexpr uint32_t kLong = 4;
    entry(256, kShort, 1, width);
    entry(257, kShort, 1, height);
    entry(258, kShort, 3, bitsAt);
    entry(259, kShort, 1, deflated ? 8 : 1);
    entry(262, kShort, 1, 2); // RGB
    entry(273, kLong, strips32, offsetsAt);
    entry(277, kShort, 1, 3);
    entry(278, kShort, 1, rowsPerStrip);
    entry(279, kLong, strips32, countsAt);
    entry(284, kShort, 1, 1); // samples interleaved
    put32(tiff, 0);
    put16(tiff, 8);
    put16(tiff, 8);
    put16(tiff, 8);
    for (const Bytes& strip : strips) {
        put32(tiff, dataAt);
        dataAt += static_cast<uint32_t>(strip.size());
    }
    for (const Bytes& strip : strips) {
        put32(tiff, static_cast<uint32_t>(strip.size()));
    }
    for (const Bytes& strip : strips) {
        tiff += strip;
    }
    return tiff;
}

// Each file is cut at 60 % of its length, inside its pixel data: the page
// is an error that names the damage, never a page of repeated rows.
TEST(PageReading, FileCutInsideItsPixelDataIsAnErrorForItsPage) {
    const Scratch scratch;
    const std::string sample = makeSample(scratch, "sample.png", 100);
    Pix page = readImage(sample);
    ASSERT_TRUE(page);
    const std::string jpeg = scratch.path("whole.jpg");
    ASSERT_EQ(pixWrite(jpeg.c_str(), page.get(), IFF_JFIF_JPEG), 0);

    const struct {
        const char* leaf;
        Bytes whole;
    } cases[] = {
        {"strips.tif", rgbTiffDirectoryFirst(400, 300, 16, false)},
        {"one-strip.tif", rgbTiffDirectoryFirst(400, 300, 300, false)},
        {"deflated.tif", rgbTiffDirectoryFirst(400, 300, 16, true)},
        {"page.png", readBytes(sample)},
        {"page.jpg", readBytes(jpeg)},
    };
    for (const auto& c : cases) {
        const std::string whole = scratch.path(std::string("whole-") + c.leaf);
        writeBytes(whole, c.whole);
        const ToolRun intact = runTool("segment --dpi 100 " + quoted(whole));
        EXPECT_EQ(intact.exitCode, 0) << c.leaf << "\n" << intact.err;

        const std::string cut = scratch.path(std::string("cut-") + c.leaf);
        writeBytes(cut, c.whole.substr(0, c.whole.size() * 6 / 10));
        const ToolRun run = runTool("segment --dpi 100 " + quoted(cut));
        EXPECT_EQ(run.exitCode, 1) << c.leaf;
        EXPECT_NE(run.err.find("zevseg: error: " + cut + ": page 1: "), std::string::npos) << c.leaf << "\n"
                                                                                           << run.err;
        const nlohmann::json report = run.json();
        EXPECT_TRUE(report.at("pages").empty()) << c.leaf;
        EXPECT_EQ(report.at("errors").size(), 1u) << c.leaf;
    }
}

// A few hundred pages, each a different width, come out in file order.
TEST(PageReading, ManyPageTiffPagesComeOutInOrder) {
    const Scratch scratch;
    const std::string tiff = scratch.path("many.tif");
    constexpr int kPages = 300;
    constexpr int kBaseWidth = 64;
    {
        PIXA* pixa = pixaCreate(kPages);
        for (int i = 0; i < kPages; ++i) {
            PIX* pix = pixCreate(kBaseWidth + i, 48, 1);
            pixSetResolution(pix, 100, 100);
            pixaAddPix(pixa, pix, L_INSERT);
        }
        ASSERT_EQ(pixaWriteMultipageTiff(tiff.c_str(), pixa), 0);
        pixaDestroy(&pixa);
    }
    const ToolRun run = runTool("segment " + quoted(tiff)); // as many jobs as cores
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json pages = run.json().at("pages");
    ASSERT_EQ(pages.size(), static_cast<size_t>(kPages));
    for (int i = 0; i < kPages; ++i) {
        EXPECT_EQ(pages[i].at("page"), i + 1);
        EXPECT_EQ(pages[i].at("width"), kBaseWidth + i);
        EXPECT_EQ(pages[i].at("dpi"), 100);
    }
}

} // namespace
} // namespace zevtool
