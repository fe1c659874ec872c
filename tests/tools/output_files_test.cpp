// How `zevseg` writes its outputs: complete or not at all, never over an
// input, every failed write an error, one message per page.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "test_files.h"
#include "tool_process.h"

namespace zevtool {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Temporaries the tool left behind anywhere under the folder.
std::vector<std::string> leftovers(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.path().filename().string().find(".part-") != std::string::npos) {
            found.push_back(entry.path().string());
        }
    }
    return found;
}

// Killed while it writes the pages' masks, the tool removes its temporaries,
// exits with 128 + the signal, and the previous report is still whole.
TEST(OutputFiles, SignalLeavesNoPartialFileAndKeepsThePreviousReport) {
    const Scratch scratch;
    const std::string page = makeSample(scratch, "page.png", 300);
    std::string inputs;
    for (int i = 0; i < 8; ++i) {
        const std::string copy = scratch.path("p" + std::to_string(i) + ".png");
        fs::copy_file(page, copy);
        inputs += " " + quoted(copy);
    }
    const std::string report = scratch.path("report.json");
    const std::string previous = "{\"previous\": true}\n";
    std::ofstream(report) << previous;
    const std::string masks = scratch.path("masks");

    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        fs::remove_all(masks);
        BackgroundTool tool("segment -q -o " + quoted(report) + " --masks " + quoted(masks) + inputs,
                            scratch.path("out"), scratch.path("err"));
        // Wait until the first page's masks are being written.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(fs::path(masks) / "p0-1" / "text-000.png") &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        tool.signal(signal);
        EXPECT_EQ(tool.wait(), 128 + signal);
        EXPECT_EQ(readBytes(report), previous);
        EXPECT_TRUE(leftovers(scratch.dir()).empty()) << leftovers(scratch.dir()).front();
        // Every mask under its final name is a whole image.
        for (const auto& entry : fs::recursive_directory_iterator(masks)) {
            if (entry.is_regular_file()) {
                EXPECT_TRUE(readImage(entry.path().string())) << entry.path();
            }
        }
    }
}

// A report that cannot be written is a failure, to a file as to stdout.
TEST(OutputFiles, FailedReportWriteIsAnError) {
    const Scratch scratch;
    const std::string page = makeSample(scratch, "page.png", 60);
    const ToolRun full = runTool("segment " + quoted(page), "/dev/full");
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_NE(full.err.find("zevseg: error: cannot write the standard output: No space left on device"),
              std::string::npos)
        << full.err;

    const ToolRun dashFull = runTool("segment -o - " + quoted(page), "/dev/full");
    EXPECT_EQ(dashFull.exitCode, 1);

    // A report whose folder is a file: no report, exit 1, one message.
    std::ofstream(scratch.path("blocker")) << "a file, not a folder\n";
    const ToolRun blocked =
        runTool("segment -o " + quoted(scratch.path("blocker/report.json")) + " " + quoted(page));
    EXPECT_EQ(blocked.exitCode, 1);
    EXPECT_EQ(errorLines(blocked.err).size(), 1u) << blocked.err;
    EXPECT_NE(blocked.err.find("cannot write " + scratch.path("blocker/report.json")), std::string::npos)
        << blocked.err;
}

TEST(OutputFiles, DashWritesTheReportToStdout) {
    const Scratch scratch;
    const std::string page = makeSample(scratch, "page.png", 60);
    const ToolRun dash = runTool("segment -o - " + quoted(page));
    ASSERT_EQ(dash.exitCode, 0) << dash.err;
    EXPECT_EQ(dash.json().at("pages").at(0).at("file"), page);
    EXPECT_FALSE(fs::exists("-"));
    EXPECT_EQ(withoutTimings(dash.out), withoutTimings(runTool("segment " + quoted(page)).out));
}

// A page whose masks cannot be written says so once, not once per mask, and
// the rest of the page's report stands.
TEST(OutputFiles, UnwritableMasksFolderIsOneMessagePerPage) {
    const Scratch scratch;
    const std::string page = makeSample(scratch, "page.png", 100);
    const std::string masks = scratch.path("masks");
    fs::create_directories(masks);
    std::ofstream(masks + "/page-1") << "a file where the page's folder goes\n";
    const ToolRun run = runTool("segment --masks " + quoted(masks) + " " + quoted(page));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(errorLines(run.err).size(), 1u) << run.err;
    const json report = run.json();
    ASSERT_EQ(report.at("pages").size(), 1u);
    EXPECT_GT(report.at("pages")[0].at("twoTone").size(), 1u);
    EXPECT_EQ(report.at("errors").size(), 1u);
    for (const json& area : report.at("pages")[0].at("twoTone")) {
        EXPECT_FALSE(area.contains("mask"));
    }
}

// Every output that would land on an input is refused before anything is
// written: exit 2, one message, the input untouched.
TEST(OutputFiles, OutputOnAnInputIsRefused) {
    const Scratch scratch;
    const std::string page = makeSample(scratch, "v.png", 60);
    const std::string other = scratch.path("v-1.png");
    fs::copy_file(page, other);
    fs::create_directories(scratch.path("layers/v-1"));
    fs::create_directories(scratch.path("masks/v-1"));
    const std::string layerInput = scratch.path("layers/v-1/text.png");
    const std::string maskInput = scratch.path("masks/v-1/text-000.png");
    fs::copy_file(page, layerInput);
    fs::copy_file(page, maskInput);
    fs::create_hard_link(page, scratch.path("hard-link.png"));
    fs::create_symlink(page, scratch.path("link.png"));
    const std::string original = readBytes(page);

    const struct {
        std::string args;
        std::string input; // the one the message names
    } cases[] = {
        {"segment -o " + quoted(page) + " " + quoted(page), page},
        {"segment -o " + quoted(scratch.dir().string() + "/./v.png") + " " + quoted(page), page},
        {"segment -o " + quoted(scratch.path("hard-link.png")) + " " + quoted(page), page},
        {"segment -o " + quoted(scratch.path("link.png")) + " " + quoted(page), page},
        {"segment --overlay " + quoted(page) + " " + quoted(page), page},
        // v.png's page is named v-1: its overlay is the other input.
        {"segment --overlay " + quoted(scratch.path("{page}.png")) + " " + quoted(page) + " " + quoted(other),
         other},
        {"segment --layers " + quoted(scratch.path("layers")) + " " + quoted(page) + " " + quoted(layerInput),
         layerInput},
        {"segment --masks " + quoted(scratch.path("masks")) + " " + quoted(page) + " " + quoted(maskInput),
         maskInput},
        // The pages `prepare` writes.
        {"prepare -o " + quoted(page) + " " + quoted(page), page},
        {"prepare -o " + quoted(scratch.path("{page}.png")) + " " + quoted(page) + " " + quoted(other),
         other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const ToolRun run = runTool(c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(errorLines(run.err).size(), 1u) << run.err;
        EXPECT_NE(run.err.find("is the input " + c.input), std::string::npos) << run.err;
        EXPECT_TRUE(run.out.empty());
        for (const std::string& input : {page, other, layerInput, maskInput}) {
            EXPECT_TRUE(readBytes(input) == original) << input << " changed";
        }
        EXPECT_TRUE(fs::is_symlink(scratch.path("link.png")));
    }
}

// Pages are named by their file's stem and page number; names stay unique as
// final names, whatever the other inputs are called, so no page's pictures
// overwrite another's.
TEST(OutputFiles, PageNamesAreUniqueAfterSuffixing) {
    const Scratch scratch;
    const std::string page = makeSample(scratch, "page.png", 60);
    fs::create_directories(scratch.path("d1"));
    fs::create_directories(scratch.path("d2"));
    writeTiff(scratch.path("scan.tif"), {page, page});
    const std::vector<std::vector<std::string>> batches = {
        {"d1/a.png", "d2/a.png", "a-2.png"},
        {"scan.tif", "scan-1.png", "scan.png", "scan-2.png"},
    };
    for (const auto& batch : batches) {
        std::string inputs;
        size_t pages = 0;
        for (const std::string& leaf : batch) {
            if (leaf != "scan.tif") {
                fs::copy_file(page, scratch.path(leaf), fs::copy_options::overwrite_existing);
            }
            inputs += " " + quoted(scratch.path(leaf));
            pages += leaf == "scan.tif" ? 2 : 1;
        }
        SCOPED_TRACE(inputs);
        const std::string out = scratch.path("out");
        fs::remove_all(out);
        const ToolRun run = runTool("segment --jobs 3 --overlay " + quoted(out + "/{page}.png") +
                                    " --masks " + quoted(out + "/masks") + inputs);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const json report = run.json();
        ASSERT_EQ(report.at("pages").size(), pages);
        std::set<std::string> names;
        std::set<std::string> overlays;
        for (const json& p : report.at("pages")) {
            names.insert(p.at("name").get<std::string>());
            overlays.insert(p.at("overlay").get<std::string>());
            EXPECT_TRUE(fs::exists(p.at("overlay").get<std::string>()));
            EXPECT_TRUE(fs::exists(p.at("twoTone").at(0).at("mask").get<std::string>()));
        }
        EXPECT_EQ(names.size(), pages);
        EXPECT_EQ(overlays.size(), pages);
        size_t overlayFiles = 0;
        for (const auto& entry : fs::directory_iterator(out)) {
            overlayFiles += entry.is_regular_file() ? 1 : 0;
        }
        EXPECT_EQ(overlayFiles, pages);
    }
}
} // namespace
} // namespace zevtool
