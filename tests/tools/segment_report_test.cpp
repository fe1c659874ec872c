// `zevseg segment` reports: the JSON schema, what it finds on the sample page
// and on a two-page TIFF, the conversion of other depths and formats, and the
// independence of the report from the number of jobs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "test_files.h"
#include "tool_process.h"
#include "zev_if.h"

namespace zevtool {
namespace {

using nlohmann::json;

// "#rrggbb" in lower-case hexadecimal digits.
bool isColour(const json& value) {
    // A value that is not a string makes get throw, which fails the test. The length is tested
    // first, so text[0] is read on a seven-character string, and the digit search starts at 1 to
    // skip the '#'. "#EE962A" is refused because upper-case digits are not in the set.
    const std::string text = value.get<std::string>();
    return text.size() == 7 && text[0] == '#' &&
           text.find_first_not_of("0123456789abcdef", 1) == std::string::npos;
}

// Checks one page entry against the documented schema.
void expectPageSchema(const json& page) {
    // ASSERT_TRUE needs a function that returns void and leaves just this helper, not the calling
    // test. Further down, at() throws on a missing key, so an absent field fails the test without
    // a check of its own.
    ASSERT_TRUE(page.is_object());
    EXPECT_TRUE(page.at("file").is_string());
    EXPECT_GE(page.at("page").get<int>(), 1);
    EXPECT_TRUE(page.at("name").is_string());
    const int width = page.at("width").get<int>();
    const int height = page.at("height").get<int>();
    EXPECT_GT(width, 0);
    EXPECT_GT(height, 0);
    EXPECT_GE(page.at("dpi").get<int>(), 38);
    EXPECT_LE(page.at("dpi").get<int>(), 6000);
    const std::string source = page.at("dpiSource").get<std::string>();
    EXPECT_TRUE(source == "file" || source == "option" || source == "default") << source;
    EXPECT_TRUE(page.at("status").at("code").is_number_integer());
    EXPECT_TRUE(page.at("status").at("text").is_string());
    EXPECT_GE(page.at("elapsedMs").get<double>(), 0.0);
    // The whole page is held in the job's band buffer, and the pool never
    // goes above its budget (the two unheaded job records aside).
    const auto peak = page.at("peakPoolBytes").get<uint64_t>();
    // A page that ended with another status may have stopped before its buffer was filled, so the
    // lower bound holds for status 1 alone. At 2480 × 3508 it is 26,099,520 bytes, three per
    // pixel; the cast widens the whole product to 64 bits.
    if (page.at("status").at("code") == 1) {
        EXPECT_GT(peak, static_cast<uint64_t>(width) * height * 3);
    }
    EXPECT_LE(peak, uint64_t{ZEV_IF_MEMORY_BUDGET} + 4096);

    // Each row ties a list's key to the two values its areas must repeat: scale, the page pixels
    // one mask bit spans in each direction, and kind, the hyphenated spelling used inside an area.
    const struct {
        const char* key;
        int scale;
        const char* kind;
    } lists[] = {
        {"twoTone", 1, "two-tone"}, {"continuousTone", 2, "continuous-tone"}, {"flatTone", 2, "flat-tone"}};
    for (const auto& list : lists) {
        for (const json& area : page.at(list.key)) {
            // Puts the list and the whole area into any failure message below; without it a failed
            // number would not tell which area it came from.
            SCOPED_TRACE(std::string(list.key) + " " + area.dump());
            EXPECT_EQ(area.at("kind"), list.kind);
            const json& box = area.at("box");
            const int w = box.at("width").get<int>();
            const int h = box.at("height").get<int>();
            EXPECT_GE(box.at("left").get<int>(), 0);
            EXPECT_GE(box.at("top").get<int>(), 0);
            EXPECT_LT(box.at("left").get<int>(), width);
            EXPECT_LT(box.at("top").get<int>(), height);
            EXPECT_GT(w, 0);
            EXPECT_GT(h, 0);
            EXPECT_EQ(area.at("maskScale").get<int>(), list.scale);
            // Boxes of half-resolution masks cover whole 2 × 2 blocks.
            EXPECT_EQ(w % list.scale, 0);
            // With scale 1 the remainder is 0 for any size, so this pair of checks has an effect
            // on the half-resolution lists alone.
            EXPECT_EQ(h % list.scale, 0);
            const auto pixels = area.at("maskPixels").get<int64_t>();
            EXPECT_GE(pixels, 0);
            // A mask cannot have more bits set than it holds: a 40 × 20 box at scale 2 has a 20 ×
            // 10 mask, so at most 200. Zero is accepted as well.
            EXPECT_LE(pixels, static_cast<int64_t>(w / list.scale) * (h / list.scale));
            // The scale also tells the area's form: the one list with scale 1 has two colours and
            // a tone range, while the other two have a single colour.
            if (list.scale == 1) {
                EXPECT_TRUE(isColour(area.at("foreground")));
                EXPECT_TRUE(isColour(area.at("background")));
                const json& tone = area.at("tone");
                const std::string channel = tone.at("channel").get<std::string>();
                EXPECT_TRUE(channel == "red" || channel == "green" || channel == "blue") << channel;
                // Together with the next two checks this keeps both ends in 0 to 255: low is at
                // least 0 and not above high, and high is at most 255.
                EXPECT_LE(tone.at("low").get<int>(), tone.at("high").get<int>());
                EXPECT_GE(tone.at("low").get<int>(), 0);
                EXPECT_LE(tone.at("high").get<int>(), 255);
            } else {
                EXPECT_TRUE(isColour(area.at("colour")));
            }
        }
    }
}

// Checks the frame of the report and then its pages. The array checks are fatal because the loop
// relies on them, whereas a fatal failure inside expectPageSchema ends the checks for that page
// and the loop goes on with the next.
void expectReportSchema(const json& report) {
    EXPECT_EQ(report.at("tool"), "zevseg");
    EXPECT_TRUE(report.at("version").is_string());
    ASSERT_TRUE(report.at("pages").is_array());
    ASSERT_TRUE(report.at("errors").is_array());
    for (const json& page : report.at("pages")) {
        expectPageSchema(page);
    }
}

struct Rgb {
    int r, g, b;
};
// Expects the "#rrggbb" form that isColour accepts and reads the pairs at offsets 1, 3 and 5 as
// base 16: "#ee962a" gives 238, 150, 42. std::stoi throws if a pair does not start with a
// hexadecimal digit.
Rgb parseColour(const json& text) {
    const std::string s = text.get<std::string>();
    return {std::stoi(s.substr(1, 2), nullptr, 16), std::stoi(s.substr(3, 2), nullptr, 16),
            std::stoi(s.substr(5, 2), nullptr, 16)};
}

// What the sample page holds, at any resolution, in millimetres: text as
// two-tone areas with the heading in its blue, the picture (92 × 64 mm, 18 mm
// from the left edge) as one continuous-tone area, and the orange block as a
// flat-tone area.
void expectSampleContent(const json& page) {
    // Pixels per millimetre, so that one set of limits serves every resolution: about 11.8 at 300
    // dpi and 5.9 at 150 dpi.
    const double px = page.at("dpi").get<double>() / 25.4;
    // Fatal, because the area lists say nothing about the sample unless the page was segmented
    // with success.
    ASSERT_EQ(page.at("status").at("code"), 1);

    const json& text = page.at("twoTone");
    EXPECT_GE(text.size(), 10u);
    int darkText = 0;
    bool heading = false;
    for (const json& area : text) {
        const Rgb fg = parseColour(area.at("foreground"));
        const Rgb bg = parseColour(area.at("background"));
        // The conditional takes in the whole && chain, so an area adds 1 when all three foreground
        // channels are below 100 and the background's red is above 200. Coloured text such as the
        // heading may fail this, which is why fewer dark areas are required than areas in total.
        darkText += fg.r < 100 && fg.g < 100 && fg.b < 100 && bg.r > 200 ? 1 : 0;
        // The heading is recognised by place and colour: its box starts in the top 30 mm, which is
        // 354 pixels at 300 dpi, and its blue exceeds its red by more than 60. One such area is
        // enough.
        heading = heading || (area.at("box").at("top").get<int>() < 30 * px && fg.b > fg.r + 60);
    }
    EXPECT_GE(darkText, 5) << "dark text on light paper is two-tone";
    EXPECT_TRUE(heading) << "the blue heading is a two-tone area in its own colour";

    bool picture = false;
    for (const json& area : page.at("continuousTone")) {
        const json& box = area.at("box");
        // The limits are looser than the drawn size, so a slightly trimmed picture passes but one
        // split into halves does not. At 150 dpi the box must be wider than 472 pixels, taller
        // than 324 and start within 17 pixels or so of column 106.
        picture = picture || (box.at("width").get<int>() > 80 * px && box.at("height").get<int>() > 55 * px &&
                              std::abs(box.at("left").get<int>() - 18 * px) < 3 * px);
    }
    EXPECT_TRUE(picture) << "the picture is one continuous-tone area";

    bool orange = false;
    for (const json& area : page.at("flatTone")) {
        const Rgb c = parseColour(area.at("colour"));
        // The drawn colour is 238, 150, 42 and each channel may be off by up to 19. The width of
        // more than 50 mm keeps a small patch of similar colour from passing for the block.
        orange = orange || (std::abs(c.r - 238) < 20 && std::abs(c.g - 150) < 20 && std::abs(c.b - 42) < 20 &&
                            area.at("box").at("width").get<int>() > 50 * px);
    }
    EXPECT_TRUE(orange) << "the orange block is a flat-tone area of its colour";
}

TEST(SegmentReport, SamplePageMatchesSchemaAndContent) {
    const Scratch scratch;
    const std::string sample = makeSample(scratch, "sample.png", 300);
    const ToolRun run = runTool("segment " + quoted(sample));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json report = run.json();
    expectReportSchema(report);
    ASSERT_EQ(report.at("pages").size(), 1u);
    EXPECT_TRUE(report.at("errors").empty());
    const json& page = report.at("pages")[0];
    EXPECT_EQ(page.at("file"), sample);
    EXPECT_EQ(page.at("page"), 1);
    // An A4 page, 210 × 297 mm, at 300 dpi.
    EXPECT_EQ(page.at("width"), 2480);
    EXPECT_EQ(page.at("height"), 3508);
    EXPECT_EQ(page.at("dpi"), 300);
    // The command has no --dpi, so the resolution must come from the PNG itself. The value 300
    // alone would not show this, as it is also what the tool assumes when nothing is stored.
    EXPECT_EQ(page.at("dpiSource"), "file");
    EXPECT_EQ(page.at("status").at("text"), "ok");
    expectSampleContent(page);
}

TEST(SegmentReport, EveryPageOfAMultiPageTiff) {
    const Scratch scratch;
    const std::string tiff = scratch.path("two-pages.tif");
    // The two pages differ in resolution and seed, so a tool that applied the first page's
    // resolution to the second, or read the first page twice, would fail the checks below.
    writeTiff(tiff, {makeSample(scratch, "a.png", 300, 3), makeSample(scratch, "b.png", 150, 4)});
    const ToolRun run = runTool("segment " + quoted(tiff));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json report = run.json();
    expectReportSchema(report);
    ASSERT_EQ(report.at("pages").size(), 2u);
    const int dpis[] = {300, 150};
    for (int i = 0; i < 2; ++i) {
        const json& page = report.at("pages")[i];
        SCOPED_TRACE("page " + std::to_string(i + 1));
        EXPECT_EQ(page.at("file"), tiff);
        EXPECT_EQ(page.at("page"), i + 1);
        EXPECT_EQ(page.at("dpi"), dpis[i]);
        EXPECT_EQ(page.at("width"), dpis[i] == 300 ? 2480 : 1240);
        expectSampleContent(page);
    }
    // The name goes into output paths, for instance in place of {page} in an overlay path, so two
    // pages of one file must not share it.
    EXPECT_NE(report.at("pages")[0].at("name"), report.at("pages")[1].at("name"));
}

TEST(SegmentReport, JobsDoNotChangeTheReport) {
    const Scratch scratch;
    const std::string a = makeSample(scratch, "a.png", 150, 1);
    const std::string b = makeSample(scratch, "b.png", 200, 2);
    const std::string tiff = scratch.path("ab.tif");
    // The TIFF holds the pages in the reverse of their order on the command line, and its pages
    // carry its own path, so the four inputs make five pages: a, the TIFF twice, b, and a again.
    writeTiff(tiff, {b, a});
    const std::string inputs = quoted(a) + " " + quoted(tiff) + " " + quoted(b) + " " + quoted(a);
    const ToolRun one = runTool("segment --jobs 1 " + inputs);
    const ToolRun four = runTool("segment --jobs 4 " + inputs);
    ASSERT_EQ(one.exitCode, 0) << one.err;
    ASSERT_EQ(four.exitCode, 0) << four.err;
    // Elapsed times vary from run to run and are taken out; everything else must agree, including
    // the order of the pages.
    EXPECT_EQ(withoutTimings(one.out), withoutTimings(four.out));
    // Pages come in input order: the file and page fields say so.
    const json report = four.json();
    ASSERT_EQ(report.at("pages").size(), 5u);
    const std::string files[] = {a, tiff, tiff, b, a};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(report.at("pages")[i].at("file"), files[i]) << i;
    }
    // The same file twice gets two sets of output names.
    EXPECT_NE(report.at("pages")[0].at("name"), report.at("pages")[4].at("name"));
}

// --jsonl: one line per input page in input order whatever the jobs, each the
// page's report entry; a failed input's line names it and its error.
TEST(SegmentReport, JsonLinesOnePerPageInInputOrder) {
    const Scratch scratch;
    const std::string a = makeSample(scratch, "a.png", 100, 1);
    const std::string b = makeSample(scratch, "b.png", 60, 2);
    const std::string missing = scratch.path("missing.png");
    const std::string inputs = quoted(a) + " " + quoted(missing) + " " + quoted(b) + " " + quoted(a);
    // The reference is an ordinary report over the same inputs. Its exit code is not asserted,
    // because the missing file makes the run fail; the three readable pages must still be in it.
    const ToolRun whole = runTool("segment " + inputs);
    json pages = whole.json().at("pages");
    ASSERT_EQ(pages.size(), 3u);
    for (json& page : pages) {
        // The one field dropped before comparing, so peakPoolBytes must also be the same in both
        // kinds of run.
        page.erase("elapsedMs");
    }

    const std::string file = scratch.path("pages.jsonl");
    // "-" sends the lines to standard output, any other value to the file of that name; both must
    // give the same lines.
    for (const std::string& output : {std::string("-"), file}) {
        SCOPED_TRACE(output);
        const ToolRun run = runTool("segment --jsonl --jobs 4 -o " + quoted(output) + " " + inputs);
        EXPECT_EQ(run.exitCode, 1);
        std::string text = run.out;
        if (output == file) {
            std::ifstream in(file);
            // Stream buffer iterators copy every character, newlines included, which the split
            // below depends on.
            text.assign(std::istreambuf_iterator<char>(in), {});
        }
        std::vector<json> lines;
        // Takes just the text that ends in a newline. If the last line lacked one it would be left
        // out and the count would be 3 instead of 4. An empty line would make json::parse throw.
        for (size_t from = 0, end; (end = text.find('\n', from)) != std::string::npos; from = end + 1) {
            lines.push_back(json::parse(text.substr(from, end - from)));
            // Erasing a key that is not there does nothing, so this also works on the failed
            // input's line.
            lines.back().erase("elapsedMs");
        }
        ASSERT_EQ(lines.size(), 4u) << text;
        EXPECT_EQ(lines[0], pages[0]);
        EXPECT_EQ(lines[1].at("file"), missing);
        EXPECT_NE(lines[1].at("errors").at(0).at("message").get<std::string>().find("cannot open"),
                  std::string::npos);
        EXPECT_EQ(lines[2], pages[1]);
        EXPECT_EQ(lines[3], pages[2]);
    }
}

// The same page stored in other depths and formats gives the areas of its
// 8-bit RGB form: the tool converts every variant to the same RGB lines.
struct Variant {
    // Becomes the last part of the test's name, so it must be unique in the list and made of
    // letters and digits.
    const char* name;
    const char* leaf;
    // A Leptonica IFF_ constant, which decides how the file is written; the extension in leaf has
    // to be kept in step by hand.
    int format;
    // Makes the stored variant and, from the same source, the RGB page it
    // must be read as.
    Pix (*stored)(PIX* rgb);
    // Gets both images because the source differs by variant: where storing loses colour or depth
    // the expected page is built from the stored image, and for alpha it is built from the RGB
    // page.
    Pix (*expected)(PIX* rgb, PIX* stored);
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Variant's namespace.
// Without it a failure would print the struct as raw bytes.
void PrintTo(const Variant& variant, std::ostream* os) { *os << variant.name; }

Pix grey(PIX* rgb) { return Pix(pixConvertRGBToLuminance(rgb)); }
// Starts from the stored grey image, since the colours lost in making it cannot be part of what
// the tool reads.
Pix greyExpanded(PIX*, PIX* stored) { return Pix(pixConvertTo32(stored)); }
Pix same(PIX* rgb) { return Pix(pixCopy(nullptr, rgb)); }
Pix unchanged(PIX*, PIX* stored) { return Pix(pixCopy(nullptr, stored)); }
Pix grey16(PIX* rgb) {
    Pix g = grey(rgb);
    // The shift by 8 puts the grey value into the high byte, where grey16Reduced finds it again
    // with L_MS_BYTE.
    return Pix(pixConvert8To16(g.get(), 8));
}
Pix grey16Reduced(PIX*, PIX* stored) {
    Pix g(pixConvert16To8(stored, L_MS_BYTE));
    return Pix(pixConvertTo32(g.get()));
}
// Reduces the page to a colour map of at most 240 entries, without dithering. The colours change,
// so paletteExpanded looks them up from the stored image and does not use the RGB page.
Pix palette(PIX* rgb) { return Pix(pixOctreeColorQuant(rgb, 240, 0)); }
Pix paletteExpanded(PIX*, PIX* stored) { return Pix(pixRemoveColormap(stored, REMOVE_CMAP_TO_FULL_COLOR)); }
// The left third is black but fully transparent: composited on white it is
// paper, so the areas there must disappear exactly as if it were white.
Pix withAlpha(PIX* rgb) {
    Pix out(pixCopy(nullptr, rgb));
    BOX* box = boxCreate(0, 0, pixGetWidth(rgb) / 3, pixGetHeight(rgb));
    // Black pixels make the test tell: a reader that ignored alpha would see a large black block
    // where alphaOnWhite has paper.
    pixSetInRectArbitrary(out.get(), box, 0x00000000);
    Pix alpha(pixCreate(pixGetWidth(rgb), pixGetHeight(rgb), 8));
    // Opaque everywhere first, then 0 inside the box; in the other order the box would be
    // overwritten. At a width of 1240 the box covers the first 413 columns.
    pixSetAllArbitrary(alpha.get(), 255);
    pixSetInRectArbitrary(alpha.get(), box, 0);
    boxDestroy(&box);
    pixSetRGBComponent(out.get(), alpha.get(), L_ALPHA_CHANNEL);
    // Four samples per pixel tell the PNG writer to store the alpha channel; with 3 the file would
    // be plain RGB and the transparency lost.
    pixSetSpp(out.get(), 4);
    return out;
}
Pix alphaOnWhite(PIX* rgb, PIX*) {
    Pix out(pixCopy(nullptr, rgb));
    // Must be the same box as in withAlpha, with the same integer division, or a strip of columns
    // would differ between the two pages.
    BOX* box = boxCreate(0, 0, pixGetWidth(rgb) / 3, pixGetHeight(rgb));
    pixSetInRectArbitrary(out.get(), box, 0xffffff00);
    boxDestroy(&box);
    return out;
}

class FormatConversion : public testing::TestWithParam<Variant> {};

// The areas of a report, without the fields that name or time the input.
json areasOf(const json& page) {
    // Width and height are kept so that a page read at the wrong size fails even if its areas
    // happened to agree.
    return json{{"twoTone", page.at("twoTone")},
                {"continuousTone", page.at("continuousTone")},
                {"flatTone", page.at("flatTone")},
                {"width", page.at("width")},
                {"height", page.at("height")}};
}

TEST_P(FormatConversion, ReadsAsItsRgbForm) {
    const Variant& variant = GetParam();
    const Scratch scratch;
    // A band of the sample page with text, table and picture, at 150 dpi.
    Pix full = readImage(makeSample(scratch, "sample.png", 150));
    ASSERT_TRUE(full);
    // At 150 dpi the page is 1240 pixels wide, so the band is full width and covers rows 560 to
    // 1259.
    BOX* band = boxCreate(0, 560, 1240, 700);
    Pix rgb(pixClipRectangle(full.get(), band, nullptr));
    boxDestroy(&band);
    // Copies of this image inherit three samples per pixel and are written without alpha;
    // withAlpha raises the count on its own copy.
    pixSetSpp(rgb.get(), 3);

    Pix stored = variant.stored(rgb.get());
    ASSERT_TRUE(stored);
    // Has to follow the creation of stored, which several of the expected functions read.
    Pix expected = variant.expected(rgb.get(), stored.get());
    ASSERT_TRUE(expected);
    const std::string storedPath = scratch.path(variant.leaf);
    const std::string expectedPath = scratch.path("expected.png");
    // pixWrite returns 0 on success. A failed write must stop the test here, before the tool is
    // run on a file that is absent or incomplete.
    ASSERT_EQ(pixWrite(storedPath.c_str(), stored.get(), variant.format), 0);
    ASSERT_EQ(pixWrite(expectedPath.c_str(), expected.get(), IFF_PNG), 0);

    // Both runs get the same resolution by option, because a format such as PNM stores none and
    // would be segmented at the assumed 300 dpi while the PNG might not.
    const ToolRun got = runTool("segment --dpi 150 " + quoted(storedPath));
    const ToolRun want = runTool("segment --dpi 150 " + quoted(expectedPath));
    ASSERT_EQ(got.exitCode, 0) << got.err;
    ASSERT_EQ(want.exitCode, 0) << want.err;
    const json wantPage = want.json().at("pages").at(0);
    ASSERT_FALSE(wantPage.at("twoTone").empty()) << "the band must hold text to compare";
    EXPECT_EQ(areasOf(got.json().at("pages").at(0)), areasOf(wantPage));
}

// Grey, same and unchanged serve several rows: the pixels are alike and the file format differs,
// so a failure in one row alone points to the reading of that format.
INSTANTIATE_TEST_SUITE_P(
    Variants, FormatConversion,
    testing::Values(Variant{"GreyPng", "grey.png", IFF_PNG, grey, greyExpanded},
                    Variant{"Grey16Png", "grey16.png", IFF_PNG, grey16, grey16Reduced},
                    Variant{"PalettePng", "palette.png", IFF_PNG, palette, paletteExpanded},
                    Variant{"AlphaPng", "alpha.png", IFF_PNG, withAlpha, alphaOnWhite},
                    Variant{"Pnm", "page.pnm", IFF_PNM, same, unchanged},
                    Variant{"Bmp", "page.bmp", IFF_BMP, same, unchanged},
                    Variant{"TiffZip", "page.tif", IFF_TIFF_ZIP, same, unchanged},
                    Variant{"GreyTiff", "grey.tif", IFF_TIFF_ZIP, grey, greyExpanded}),
    [](const testing::TestParamInfo<Variant>& info) { return std::string(info.param.name); });

// Lossy formats cannot be compared pixel for pixel; they are read, sized and
// segmented like any other page.
class LossyFormat : public testing::TestWithParam<std::pair<const char*, int>> {};

TEST_P(LossyFormat, IsReadAndSegmented) {
    const Scratch scratch;
    Pix page = readImage(makeSample(scratch, "sample.png", 100));
    ASSERT_TRUE(page);
    const std::string path = scratch.path(GetParam().first);
    ASSERT_EQ(pixWrite(path.c_str(), page.get(), GetParam().second), 0);
    // The resolution is given so that the result does not depend on whether the format kept it.
    const ToolRun run = runTool("segment --dpi 100 " + quoted(path));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json report = run.json();
    expectReportSchema(report);
    ASSERT_EQ(report.at("pages").size(), 1u);
    // A4 at 100 dpi is 826.8 × 1169.3 pixels, rounded to 827 × 1169.
    EXPECT_EQ(report.at("pages")[0].at("width"), 827);
    EXPECT_EQ(report.at("pages")[0].at("height"), 1169);
    EXPECT_EQ(report.at("pages")[0].at("status").at("code"), 1);
}

INSTANTIATE_TEST_SUITE_P(Formats, LossyFormat,
                         testing::Values(std::pair{"page.jpg", IFF_JFIF_JPEG},
                                         std::pair{"page.webp", IFF_WEBP}, std::pair{"page.jp2", IFF_JP2}),
                         [](const auto& info) {
                             std::string name = info.param.first;
                             // GoogleTest allows no dot in a test name, so "page.jpg" is cut after
                             // the dot to "jpg".
                             return name.substr(name.find('.') + 1);
                         });

TEST(SegmentReport, ResolutionFromFileOptionOrDefault) {
    const Scratch scratch;
    // Drawn at 120 dpi, a value unlike the default of 300, so the two runs below cannot be
    // mistaken for each other.
    Pix page = readImage(makeSample(scratch, "sample.png", 120));
    ASSERT_TRUE(page);
    const std::string pnm = scratch.path("page.pnm"); // PNM stores no resolution
    ASSERT_EQ(pixWrite(pnm.c_str(), page.get(), IFF_PNM), 0);

    const ToolRun fromDefault = runTool("segment " + quoted(pnm));
    ASSERT_EQ(fromDefault.exitCode, 0) << fromDefault.err;
    EXPECT_EQ(fromDefault.json().at("pages")[0].at("dpi"), 300);
    EXPECT_EQ(fromDefault.json().at("pages")[0].at("dpiSource"), "default");
    EXPECT_NE(fromDefault.err.find("page.pnm: no resolution stored, assuming 300 dpi"), std::string::npos)
        << fromDefault.err;
    // Counting newlines shows that the notice is the whole of the error output and appears once.
    EXPECT_EQ(std::count(fromDefault.err.begin(), fromDefault.err.end(), '\n'), 1) << fromDefault.err;

    const ToolRun fromOption = runTool("segment --dpi 120 " + quoted(pnm));
    ASSERT_EQ(fromOption.exitCode, 0) << fromOption.err;
    EXPECT_EQ(fromOption.json().at("pages")[0].at("dpi"), 120);
    EXPECT_EQ(fromOption.json().at("pages")[0].at("dpiSource"), "option");
    // A resolution given by option leaves nothing to assume, so the notice must be gone.
    EXPECT_TRUE(fromOption.err.empty()) << fromOption.err;
}

TEST(SegmentReport, RealScanFromTheTestPages) {
    const std::filesystem::path page = std::filesystem::path(ZEVSEG_TEST_PAGES) / "form-144.png";
    // The scans are optional: where the file is not present the test counts as skipped, not
    // failed.
    if (!std::filesystem::exists(page)) {
        GTEST_SKIP() << "no test pages at " << ZEVSEG_TEST_PAGES;
    }
    const ToolRun run = runTool("segment " + quoted(page.string()));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json report = run.json();
    expectReportSchema(report);
    const json& result = report.at("pages")[0];
    // No --dpi is given, and 144 is not the assumed 300, so the value has to come from the file.
    EXPECT_EQ(result.at("dpi"), 144);
    EXPECT_EQ(result.at("width"), 1266);
    EXPECT_EQ(result.at("status").at("code"), 1);
    EXPECT_FALSE(result.at("twoTone").empty()) << "the form's printed labels are two-tone";
}

} // namespace
} // namespace zevtool
