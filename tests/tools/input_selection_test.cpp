// Which pages a run reads: an image piped in on standard input, and page
// ranges of multi-page inputs given with --pages or after a file's name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tool_process.h"

namespace zevtool {
namespace {

// Pages told apart by their width: page n is kBaseWidth + n pixels wide.
constexpr int kBaseWidth = 80;

// Page numbers count from 1, so a five-page file has widths 81 to 85. A page read from the wrong
// place in the file then shows in its reported width, even if its reported number looks right.
std::string writeNumberedTiff(const Scratch& scratch, const std::string& leaf, int pages) {
    const std::string path = scratch.path(leaf);
    PIXA* pixa = pixaCreate(pages);
    for (int n = 1; n <= pages; ++n) {
        PIX* pix = pixCreate(kBaseWidth + n, 60, 1);
        pixSetResolution(pix, 100, 100);
        // L_INSERT hands the pix over to the pixa, so pixaDestroy below frees it and the loop must
        // not.
        pixaAddPix(pixa, pix, L_INSERT);
    }
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // a string.
    EXPECT_EQ(pixaWriteMultipageTiff(path.c_str(), pixa), 0);
    pixaDestroy(&pixa);
    return path;
}

// Returns the numbers in the order of the report, without sorting, so comparing the result also
// checks page order. Each width is checked on the way; a mismatch fails the test but the page is
// still collected.
std::vector<int> pageNumbers(const nlohmann::json& report) {
    std::vector<int> numbers;
    for (const auto& page : report.at("pages")) {
        EXPECT_EQ(page.at("width"), kBaseWidth + page.at("page").get<int>());
        numbers.push_back(page.at("page").get<int>());
    }
    return numbers;
}

TEST(InputSelection, StandardInputIsReadLikeAFile) {
    const Scratch scratch;
    const std::string png = makeSample(scratch, "page.png", 60);
    const ToolRun fromFile = runTool("segment " + quoted(png));
    const ToolRun piped = runToolWithInput("segment -", png);
    ASSERT_EQ(piped.exitCode, 0) << piped.err;
    const nlohmann::json page = piped.json().at("pages").at(0);
    EXPECT_EQ(page.at("file"), "-");
    EXPECT_EQ(page.at("name"), "stdin-1");
    EXPECT_EQ(page.at("dpi"), 60);
    // The same areas as from the file itself.
    nlohmann::json expected = fromFile.json().at("pages").at(0);
    // These two fields depend on how the page came in, so they are set to the piped run's values
    // before the rest is compared.
    expected["file"] = "-";
    expected["name"] = "stdin-1";
    EXPECT_EQ(withoutTimings(page.dump(2)), withoutTimings(expected.dump(2)));

    // A multi-page TIFF on standard input, some of its pages.
    const std::string tiff = writeNumberedTiff(scratch, "five.tif", 5);
    const ToolRun ranged = runToolWithInput("segment --pages 2,4 -", tiff);
    ASSERT_EQ(ranged.exitCode, 0) << ranged.err;
    EXPECT_EQ(pageNumbers(ranged.json()), (std::vector<int>{2, 4}));

    // Naming standard input twice is a usage error, exit 2; an input that cannot be read as an
    // image, as below, is exit 1.
    const ToolRun twice = runToolWithInput("segment - -", png);
    EXPECT_EQ(twice.exitCode, 2);
    EXPECT_NE(twice.err.find("standard input (-) can be read only once"), std::string::npos) << twice.err;

    const ToolRun empty = runTool("segment -");
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_NE(empty.err.find("zevseg: error: -: not an image in a supported format"), std::string::npos)
        << empty.err;
}

TEST(InputSelection, PageRangesChooseThePagesInFileOrder) {
    const Scratch scratch;
    const std::string tiff = writeNumberedTiff(scratch, "five.tif", 5);
    const std::string png = makeSample(scratch, "single.png", 60);
    // A list acts as a set: [3,1,3] gives pages 1 and 3, once each. A range past the end still
    // yields the pages that exist: [3-9] of five pages gives 3, 4 and 5, and the error names 9.
    const struct {
        std::string args;
        std::vector<int> pages;
        std::string error; // empty: exit 0
    } cases[] = {
        {"--pages 2-3,5 " + quoted(tiff), {2, 3, 5}, ""},
        {quoted(tiff + "[4-]"), {4, 5}, ""},
        {quoted(tiff + "[3,1,3]"), {1, 3}, ""},
        {"--pages 5 " + quoted(tiff + "[1-2]"), {1, 2}, ""}, // the file's own list wins
        {quoted(tiff + "[3-9]"), {3, 4, 5}, tiff + ": no page 9: the file has 5 pages"},
        {quoted(tiff + "[7-]"), {}, tiff + ": no page 7: the file has 5 pages"},
        {"--pages 2 " + quoted(png), {}, png + ": no page 2: the file has 1 page"},
    };
    for (const auto& c : cases) {
        const ToolRun run = runTool("segment " + c.args);
        EXPECT_EQ(run.exitCode, c.error.empty() ? 0 : 1) << c.args << "\n" << run.err;
        // The report is parsed for failing runs too, since it must still hold the pages that were
        // found.
        const nlohmann::json report = run.json();
        EXPECT_EQ(pageNumbers(report), c.pages) << c.args;
        if (!c.error.empty()) {
            EXPECT_NE(run.err.find("zevseg: error: " + c.error), std::string::npos) << c.args << "\n"
                                                                                    << run.err;
            // One error for the whole range, though [3-9] misses four pages, 6 to 9.
            ASSERT_EQ(report.at("errors").size(), 1u) << c.args;
        }
    }

    // Lists that are wrong whatever the file holds: page 0, a reversed range, a trailing comma, a
    // non-number. They exit with 2, unlike a well-formed list that asks for a missing page, which
    // exits with 1.
    for (const std::string& args : {"--pages 0 " + quoted(tiff), "--pages 3-1 " + quoted(tiff),
                                    "--pages 2, " + quoted(tiff), quoted(tiff + "[x]")}) {
        const ToolRun run = runTool("segment " + args);
        EXPECT_EQ(run.exitCode, 2) << args;
        EXPECT_NE(run.err.find("is not a list of pages such as 3-7,9"), std::string::npos) << args << "\n"
                                                                                           << run.err;
    }
}

} // namespace
} // namespace zevtool
