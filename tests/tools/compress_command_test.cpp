/*
 * Runs the compress command as a process on small generated pages and judges it from outside: by
 * exit code, error text, the JSON report and the PDF itself, which qpdf opens to read the page
 * sizes. Each test works in a Scratch folder of its own, fills it with samplePages and passes the
 * paths on the command line through quoted or joined. The failure tests also look at what is on
 * disk afterwards, since a failed run must neither write a document nor change an existing file.
 */
#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <fstream>
#include <sstream>

#include "tool_process.h"

namespace zevtool {
namespace {

// Small generated pages (75 dpi keeps them quick), one file per seed.
std::vector<std::string> samplePages(const Scratch& scratch, int count) {
    std::vector<std::string> paths;
    // Seeds count from 1, so paths[i] holds the page of seed i + 1.
    for (int seed = 1; seed <= count; ++seed) {
        paths.push_back(makeSample(scratch, "page" + std::to_string(seed) + ".png", 75, seed));
    }
    return paths;
}

// Puts a space before each path, so the result can be appended straight after an option and an
// empty list adds nothing.
std::string joined(const std::vector<std::string>& paths) {
    std::string out;
    for (const std::string& path : paths) {
        out += " " + quoted(path);
    }
    return out;
}

// In PDF points, 72 to the inch.
struct PageSize {
    double width;
    double height;
};

std::vector<PageSize> pdfPageSizes(const std::string& path) {
    QPDF pdf;
    pdf.processFile(path.c_str());
    std::vector<PageSize> sizes;
    for (QPDFPageObjectHelper& page : QPDFPageDocumentHelper(pdf).getAllPages()) {
        QPDFObjectHandle object = page.getObjectHandle();
        QPDFObjectHandle box = object.getKey("/MediaBox");
        // A MediaBox lists left, bottom, right and top. Right and top equal the width and height
        // only for a box that starts at 0 0, which is what the tests expect of the document.
        sizes.push_back({box.getArrayItem(2).getNumericValue(), box.getArrayItem(3).getNumericValue()});
    }
    return sizes;
}

// Files in the folder besides the inputs: a run must leave no temporary.
std::vector<std::string> leftovers(const Scratch& scratch, const std::vector<std::string>& keep) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(scratch.dir())) {
        // Paths are compared as whole strings, so keep must hold them as scratch.path gives them.
        // The search does not go into subfolders, but a stray folder is itself listed.
        if (std::find(keep.begin(), keep.end(), entry.path().string()) == keep.end()) {
            out.push_back(entry.path().filename().string());
        }
    }
    return out;
}

TEST(CompressCommand, EveryPageOfAMultiPageTiffBecomesAPageOfItsSize) {
    Scratch scratch;
    const std::vector<std::string> pngs = samplePages(scratch, 2);
    // Two pages at different resolutions in one file, then a third file.
    const std::string tiff = scratch.path("pages.tif");
    const int dpis[] = {75, 100};
    for (int i = 0; i < 2; ++i) {
        Pix page = readImage(pngs[i]);
        ASSERT_TRUE(page);
        pixSetResolution(page.get(), dpis[i], dpis[i]);
        // "w" starts the file with the first page and "a" appends the second to it.
        ASSERT_EQ(pixWriteTiff(tiff.c_str(), page.get(), IFF_TIFF_ZIP, i == 0 ? "w" : "a"), 0);
    }
    const std::string pdf = scratch.path("out.pdf");
    const std::string report = scratch.path("report.json");
    const ToolRun run = runTool("compress -q " + quoted(tiff) + " " + quoted(pngs[1]) + " -o " + quoted(pdf) +
                                " --report " + quoted(report));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::vector<PageSize> sizes = pdfPageSizes(pdf);
    ASSERT_EQ(sizes.size(), 3u);
    Pix first = readImage(pngs[0]);
    const double width = pixGetWidth(first.get());
    const double height = pixGetHeight(first.get());
    // Pixels * 72 / dpi gives points; the sizes are doubles, so the division keeps its fraction.
    // The third page is the second PNG as it was made, still at 75 dpi, and the first page's pixel
    // size serves for all three because samples of one dpi are equally large.
    const double expected[][2] = {{width * 72 / 75, height * 72 / 75},
                                  {width * 72 / 100, height * 72 / 100},
                                  {width * 72 / 75, height * 72 / 75}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(sizes[i].width, expected[i][0], 1e-3) << "page " << i + 1;
        EXPECT_NEAR(sizes[i].height, expected[i][1], 1e-3) << "page " << i + 1;
    }
    const nlohmann::json json = nlohmann::json::parse(slurp(report));
    ASSERT_EQ(json["pages"].size(), 3u);
    EXPECT_EQ(json["pages"][1]["file"], tiff);
    EXPECT_EQ(json["pages"][1]["page"], 2);
    EXPECT_EQ(json["pages"][1]["dpi"], 100);
    EXPECT_EQ(json["documentBytes"], std::filesystem::file_size(pdf));
    // The layers of one page must add up to less than the file, which also holds the other two
    // pages and the PDF structure.
    uint64_t layerBytes = 0;
    for (const auto& [layer, bytes] : json["pages"][0]["bytes"].items()) {
        layerBytes += bytes.get<uint64_t>();
    }
    EXPECT_GT(json["pages"][0]["bytes"]["textMasks"].get<uint64_t>(), 0u);
    EXPECT_LT(layerBytes, std::filesystem::file_size(pdf));
}

TEST(CompressCommand, TakesOnlyThePagesAskedFor) {
    Scratch scratch;
    const std::vector<std::string> pngs = samplePages(scratch, 3);
    const std::string tiff = scratch.path("three.tif");
    // All three pages have the same pixel width, so the dpi alone tells them apart in the PDF: 600
    // pixels would come out as 576, 432 and 288 points. The widths below thus show which pages
    // were taken and in what order.
    const int dpis[] = {75, 100, 150};
    for (int i = 0; i < 3; ++i) {
        Pix page = readImage(pngs[i]);
        pixSetResolution(page.get(), dpis[i], dpis[i]);
        ASSERT_EQ(pixWriteTiff(tiff.c_str(), page.get(), IFF_TIFF_ZIP, i == 0 ? "w" : "a"), 0);
    }
    const double width = pixGetWidth(readImage(pngs[0]).get());
    const std::string pdf = scratch.path("out.pdf");
    ToolRun run = runTool("compress -q " + quoted(tiff + "[2-3]") + " -o " + quoted(pdf));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<PageSize> sizes = pdfPageSizes(pdf);
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_NEAR(sizes[0].width, width * 72 / 100, 1e-3);
    EXPECT_NEAR(sizes[1].width, width * 72 / 150, 1e-3);
    // Writes to the same path again, so a single page in the PDF also shows that the earlier
    // two-page document was replaced.
    run = runTool("compress -q --pages 1 " + quoted(tiff) + " -o " + quoted(pdf));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    sizes = pdfPageSizes(pdf);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_NEAR(sizes[0].width, width * 72 / 75, 1e-3);
    // A page the file does not have fails the run.
    const std::string missing = scratch.path("missing.pdf");
    run = runTool("compress -q " + quoted(tiff + "[4]") + " -o " + quoted(missing));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST(CompressCommand, AnyNumberOfJobsGivesTheSameBytes) {
    Scratch scratch;
    const std::string inputs = joined(samplePages(scratch, 4));
    const std::string one = scratch.path("one.pdf");
    const std::string eight = scratch.path("eight.pdf");
    ASSERT_EQ(runTool("compress -q --jobs 1" + inputs + " -o " + quoted(one)).exitCode, 0);
    ASSERT_EQ(runTool("compress -q --jobs 8" + inputs + " -o " + quoted(eight)).exitCode, 0);
    const std::string bytes = slurp(one);
    // Two empty or stunted files would also compare equal, so the size is checked first.
    EXPECT_GT(bytes.size(), 1000u);
    // Compared inside EXPECT_TRUE so that a failure does not print both PDFs.
    EXPECT_TRUE(bytes == slurp(eight)) << "--jobs 1 and --jobs 8 differ";
}

TEST(CompressCommand, APageThatCannotBeReadFailsTheRunAndLeavesTheOldDocument) {
    Scratch scratch;
    std::vector<std::string> inputs = samplePages(scratch, 2);
    const std::string broken = scratch.path("broken.png");
    std::ofstream(broken) << "\x89PNG\r\n\x1a\n not an image";
    // The broken file goes between two good ones, so the run has readable pages both before and
    // after the failure.
    inputs.insert(inputs.begin() + 1, broken);
    const std::string pdf = scratch.path("out.pdf");
    for (const char* jobs : {"1", "4"}) {
        const ToolRun run =
            runTool(std::string("compress -q --jobs ") + jobs + joined(inputs) + " -o " + quoted(pdf));
        EXPECT_EQ(run.exitCode, 1) << jobs;
        EXPECT_NE(run.err.find(broken), std::string::npos) << run.err;
        EXPECT_FALSE(std::filesystem::exists(pdf)) << jobs;
        // Comparing with an empty list, rather than checking a count, makes a failure print the
        // names of the stray files.
        EXPECT_EQ(leftovers(scratch, inputs), std::vector<std::string>{}) << jobs;
    }
    // A document already there stays as it was.
    std::ofstream(pdf) << "previous";
    // The old document is written only after the loop, because the loop expects no file at this
    // path.
    EXPECT_EQ(runTool("compress -q" + joined(inputs) + " -o " + quoted(pdf)).exitCode, 1);
    EXPECT_EQ(slurp(pdf), "previous");
}

TEST(CompressCommand, SkipBadLeavesOutUnreadablePagesAndReportsThem) {
    Scratch scratch;
    std::vector<std::string> inputs = samplePages(scratch, 2);
    const std::string missing = scratch.path("missing.png");
    inputs.insert(inputs.begin() + 1, missing);
    const std::string pdf = scratch.path("out.pdf");
    const std::string report = scratch.path("report.json");
    const ToolRun run = runTool("compress -q --skip-bad" + joined(inputs) + " -o " + quoted(pdf) +
                                " --report " + quoted(report));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find(missing), std::string::npos) << run.err;
    EXPECT_EQ(pdfPageSizes(pdf).size(), 2u);
    const nlohmann::json json = nlohmann::json::parse(slurp(report));
    ASSERT_EQ(json["skipped"].size(), 1u);
    EXPECT_EQ(json["skipped"][0]["file"], missing);
    EXPECT_EQ(json["pages"].size(), 2u);
    // The report's page list closes up over the skipped input: its second entry is the third file
    // given.
    EXPECT_EQ(json["pages"][1]["file"], inputs[2]);

    // Nothing readable at all is still a failure.
    const ToolRun none =
        runTool("compress -q --skip-bad " + quoted(missing) + " -o " + quoted(scratch.path("none.pdf")));
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_FALSE(std::filesystem::exists(scratch.path("none.pdf")));
}

TEST(CompressCommand, RefusesAnOutputThatIsAnInput) {
    Scratch scratch;
    const std::vector<std::string> inputs = samplePages(scratch, 1);
    const std::string before = slurp(inputs[0]);
    const ToolRun run = runTool("compress -q " + quoted(inputs[0]) + " -o " + quoted(inputs[0]));
    // Naming an input as the output ends with 2, as usage errors do, and not with the 1 of a page
    // that failed.
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(slurp(inputs[0]), before);
}

} // namespace
} // namespace zevtool
