/*
 * Runs the tool's `compress` command as a child process on two generated pages and checks the DjVu
 * document it writes, or that none is left when it fails or is stopped. Each test gets its own
 * scratch folder and pages from the fixture, and passes them on as one ready-quoted piece of
 * command line. The last two tests steer the child through environment variables, which belong to
 * the whole test process, so they are put back as soon as the child no longer needs them.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tool_process.h"

namespace zevtool {
namespace {

// The DjVu tools' own description of a document: its pages, sizes and dpi.
std::string djvuStructure(const Scratch& scratch, const std::string& document) {
    const std::string out = scratch.path("structure.txt");
    const std::string command = "djvudump -o " + zevtool::quoted(out) + " " + zevtool::quoted(document);
    // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function returning
    // void.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return slurp(out);
}

class CompressDjvu : public testing::Test {
protected:
    void SetUp() override {
        if (std::string(ZEVSEG_CSEPDJVU).empty()) {
            GTEST_SKIP() << "csepdjvu is not installed";
        }
        // The two resolutions differ so that each page can be told apart in the structure dump.
        pages_ = {makeSample(scratch_, "one.png", 75, 1), makeSample(scratch_, "two.png", 100, 2)};
        inputs_ = " " + zevtool::quoted(pages_[0]) + " " + zevtool::quoted(pages_[1]);
    }
    Scratch scratch_;
    std::vector<std::string> pages_;
    std::string inputs_;
};

// An output named *.djvu is a bundled DjVu document with a page of each
// input's size and dpi, the same bytes whatever the number of jobs.
TEST_F(CompressDjvu, OutputNamedDjvuIsABundledDocumentOfThePages) {
    const std::string one = scratch_.path("one-job.djvu");
    const std::string report = scratch_.path("report.json");
    const ToolRun run = runTool("compress -q --jobs 1" + inputs_ + " -o " + zevtool::quoted(one) +
                                " --report " + zevtool::quoted(report));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string structure = djvuStructure(scratch_, one);
    EXPECT_NE(structure.find("bundled, 2 files 2 pages"), std::string::npos) << structure;
    Pix first = readImage(pages_[0]);
    Pix second = readImage(pages_[1]);
    ASSERT_TRUE(first && second);
    // Each pair becomes the text to look for, ending in "75 dpi" for the first page and "100 dpi"
    // for the second. The search covers the whole dump, so page order is not checked.
    for (const auto& [pix, dpi] : {std::pair{first.get(), 75}, std::pair{second.get(), 100}}) {
        const std::string info = "DjVu " + std::to_string(pixGetWidth(pix)) + "x" +
                                 std::to_string(pixGetHeight(pix)) + ", v24, " + std::to_string(dpi) + " dpi";
        EXPECT_NE(structure.find(info), std::string::npos) << info << "\n" << structure;
    }
    const nlohmann::json json = nlohmann::json::parse(slurp(report));
    EXPECT_EQ(json["format"], "djvu");
    EXPECT_GT(json["pages"][1]["bytes"]["textMasks"].get<uint64_t>(), 0u);

    const std::string four = scratch_.path("four-jobs.djvu");
    ASSERT_EQ(runTool("compress -q --jobs 4" + inputs_ + " -o " + zevtool::quoted(four)).exitCode, 0);
    // Compared inside EXPECT_TRUE so that a failure does not print two binary documents.
    EXPECT_TRUE(slurp(one) == slurp(four)) << "--jobs 1 and --jobs 4 differ";

    // The name's ending says nothing of DjVu here, so the format can only come from `--format`.
    const std::string named = scratch_.path("document.bin");
    ASSERT_EQ(runTool("compress -q --format djvu" + inputs_ + " -o " + zevtool::quoted(named)).exitCode, 0);
    EXPECT_TRUE(slurp(named) == slurp(one));
}

TEST_F(CompressDjvu, WithoutTheDjvuToolsNothingIsWritten) {
    const char* saved = std::getenv("PATH");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::string path = saved != nullptr ? saved : "";
    // This folder is never created, so a search of PATH finds no program at all.
    setenv("PATH", scratch_.path("no-tools").c_str(), 1);
    const std::string out = scratch_.path("out.djvu");
    const ToolRun run = runTool("compress -q" + inputs_ + " -o " + zevtool::quoted(out));
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("csepdjvu"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(out));
}

// Interrupted while the pages are being bundled (a stand-in bundler that
// waits), the tool removes the bundler's scratch folder and its own
// temporary, and writes no document.
TEST_F(CompressDjvu, AnInterruptedRunLeavesNoScratchFolder) {
    namespace fs = std::filesystem;
    const fs::path tools = scratch_.path("slow-tools");
    const fs::path temporary = scratch_.path("tmp");
    const std::string bundlerPid = scratch_.path("bundler.pid");
    fs::create_directories(tools);
    fs::create_directories(temporary);
    const fs::path bundler = tools / "djvm";
    // `exec` turns the shell into `sleep` under the same process id, so the id written to the file
    // is the one to kill later. The temporary stream closes the script at the end of the
    // statement, before anything runs it.
    std::ofstream(bundler) << "#!/bin/sh\necho $$ > " << zevtool::quoted(bundlerPid) << "\nexec sleep 30\n";
    fs::permissions(bundler, fs::perms::owner_all);
    const std::string savedPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    const char* savedTemporary = std::getenv("TMPDIR");
    const std::string previousTemporary = savedTemporary != nullptr ? savedTemporary : "";
    // The slow `djvm` comes first and hides an installed one, while the other tools are still
    // found further along.
    setenv("PATH", (tools.string() + ":" + savedPath).c_str(), 1);
    setenv("TMPDIR", temporary.c_str(), 1);
    const std::string out = scratch_.path("out.djvu");
    BackgroundTool tool("compress -q --jobs 1" + inputs_ + " -o " + zevtool::quoted(out),
                        scratch_.path("out"), scratch_.path("err"));
    setenv("PATH", savedPath.c_str(), 1);
    if (savedTemporary != nullptr) {
        setenv("TMPDIR", previousTemporary.c_str(), 1);
    } else {
        unsetenv("TMPDIR");
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The shell creates the file before `echo` fills it, so an empty file still means waiting.
    // Existence is tested first because file_size throws on a missing file.
    while ((!fs::exists(bundlerPid) || fs::file_size(bundlerPid) == 0) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(fs::exists(bundlerPid)) << slurp(scratch_.path("err"));
    // Without this, the emptiness check at the end could pass for a run that never used the
    // folder.
    EXPECT_FALSE(fs::is_empty(temporary)) << "the bundler runs in a scratch folder";
    tool.signal(SIGTERM);
    EXPECT_EQ(tool.wait(), 128 + SIGTERM);
    int pid = 0;
    std::ifstream(bundlerPid) >> pid;
    // A failed read leaves 0, and kill with 0 would signal the test's own process group.
    if (pid > 0) {
        kill(pid, SIGKILL);
    }
    EXPECT_TRUE(fs::is_empty(temporary)) << fs::directory_iterator(temporary)->path();
    EXPECT_FALSE(fs::exists(out));
}

} // namespace
} // namespace zevtool
