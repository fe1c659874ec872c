// How `zevseg` behaves as a command: failing inputs next to good ones, usage
// errors, help and version, the progress line and the sample page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "test_files.h"
#include "tool_process.h"

namespace zevtool {
namespace {

using nlohmann::json;

// Every failing input gets one message naming it; the good input between
// them is still segmented, and the exit code is 1.
TEST(CommandLine, FailingInputsDoNotStopTheOthers) {
    const Scratch scratch;
    const std::string good = makeSample(scratch, "good.png", 100);
    const std::string corrupt = scratch.path("corrupt.png");
    writeBytes(corrupt, std::string("\x89PNG\r\n\x1a\n", 8) + "not really a PNG stream");
    const std::string text = scratch.path("notes.txt");
    writeBytes(text, "plain text, not an image\n");
    const std::string missing = scratch.path("missing.png");

    // A page whose file states 20 dpi, below what the library takes.
    Pix page = readImage(good);
    ASSERT_TRUE(page);
    pixSetResolution(page.get(), 20, 20);
    const std::string lowDpi = scratch.path("low-dpi.png");
    ASSERT_EQ(pixWrite(lowDpi.c_str(), page.get(), IFF_PNG), 0);

    // A page too wide for the job's 256 MiB budget: the library refuses it
    // when the job is opened. One bit per pixel keeps the file small.
    Pix wide(pixCreate(100000, 1000, 1));
    pixSetResolution(wide.get(), 300, 300);
    const std::string tooLarge = scratch.path("too-large.png");
    ASSERT_EQ(pixWrite(tooLarge.c_str(), wide.get(), IFF_PNG), 0);

    const ToolRun run = runTool("segment " + quoted(corrupt) + " " + quoted(missing) + " " + quoted(good) +
                                " " + quoted(text) + " " + quoted(lowDpi) + " " + quoted(tooLarge));
    EXPECT_EQ(run.exitCode, 1);
    const struct {
        std::string file;
        std::string message;
    } expected[] = {
        {corrupt, corrupt + ": page 1: cannot decode the image"},
        {missing, missing + ": cannot open: No such file or directory"},
        {text, text + ": not an image in a supported format"},
        {lowDpi, lowDpi + ": page 1: resolution 20 dpi is outside 38-6000 dpi"},
        {tooLarge, tooLarge + ": page 1: the library refused the page in ZEV_IF_Open: status 3"},
    };
    for (const auto& e : expected) {
        EXPECT_NE(run.err.find("zevseg: error: " + e.message), std::string::npos) << e.message << "\n"
                                                                                  << run.err;
    }

    const json report = run.json();
    ASSERT_EQ(report.at("errors").size(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(report.at("errors")[i].at("file"), expected[i].file);
    }
    // The good page and the refused one reached the library; the refused one
    // carries its status and no areas.
    ASSERT_EQ(report.at("pages").size(), 2u);
    EXPECT_EQ(report.at("pages")[0].at("file"), good);
    EXPECT_EQ(report.at("pages")[0].at("status").at("code"), 1);
    EXPECT_FALSE(report.at("pages")[0].at("twoTone").empty());
    EXPECT_EQ(report.at("pages")[1].at("file"), tooLarge);
    EXPECT_EQ(report.at("pages")[1].at("status").at("code"), 3);
    EXPECT_TRUE(report.at("pages")[1].at("twoTone").empty());
}

// A batch of good and bad files of every kind, run with several jobs: each
// bad file is one message, in input order; every good page is reported as
// it is on its own; no temporary is left behind, and the same batch with one
// job gives the same report.
TEST(CommandLine, MixedBatchWithJobs) {
    const Scratch scratch;
    const std::string good[] = {makeSample(scratch, "good-a.png", 100, 1),
                                makeSample(scratch, "good-b.png", 60, 2),
                                makeSample(scratch, "good-c.png", 80, 3)};
    const std::string corrupt = scratch.path("corrupt.png");
    writeBytes(corrupt, std::string("\x89PNG\r\n\x1a\n", 8) + "not really a PNG stream");
    const std::string bomb = scratch.path("bomb.png");
    writeBytes(bomb, bilevelPngBomb(100000));
    const std::string truncated = scratch.path("truncated.png");
    const Bytes whole = readBytes(good[0]);
    writeBytes(truncated, whole.substr(0, whole.size() * 6 / 10));
    const std::string folder = scratch.path("folder.png");
    std::filesystem::create_directories(folder);
    const std::string missing = scratch.path("missing.png");

    const std::vector<std::string> inputs = {corrupt, good[0], bomb,    truncated,
                                             good[1], folder,  missing, good[2]};
    const std::vector<std::string> bad = {corrupt, bomb, truncated, folder, missing};
    std::string args;
    for (const std::string& input : inputs) {
        args += " " + quoted(input);
    }
    const std::string out = scratch.path("out");
    const std::string outputs =
        " --masks " + quoted(out + "/masks") + " --overlay " + quoted(out + "/{page}.png");

    const ToolRun four = runTool("segment -q --jobs 4" + outputs + args);
    EXPECT_EQ(four.exitCode, 1);
    // One error line per bad file, in input order, each naming its file.
    const std::vector<std::string> lines = errorLines(four.err);
    ASSERT_EQ(lines.size(), bad.size()) << four.err;
    for (size_t i = 0; i < bad.size(); ++i) {
        EXPECT_EQ(lines[i].find("zevseg: error: " + bad[i] + ": "), 0u) << lines[i];
    }
    const json report = four.json();
    ASSERT_EQ(report.at("errors").size(), bad.size());
    for (size_t i = 0; i < bad.size(); ++i) {
        EXPECT_EQ(report.at("errors")[i].at("file"), bad[i]);
    }
    // Each good page as a run of its own reports it (its name aside).
    ASSERT_EQ(report.at("pages").size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        json alone = runTool("segment " + quoted(good[i])).json().at("pages").at(0);
        json inBatch = report.at("pages")[i];
        for (json* page : {&alone, &inBatch}) {
            page->erase("elapsedMs");
            page->erase("name");
            page->erase("overlay");
            for (const char* list : {"twoTone", "continuousTone", "flatTone"}) {
                for (json& area : page->at(list)) {
                    area.erase("mask");
                }
            }
        }
        EXPECT_EQ(inBatch, alone) << good[i];
        EXPECT_TRUE(std::filesystem::exists(report.at("pages")[i].at("overlay").get<std::string>()));
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.dir())) {
        EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
    }

    const ToolRun one = runTool("segment -q --jobs 1" + outputs + args);
    EXPECT_EQ(one.exitCode, 1);
    EXPECT_EQ(withoutTimings(one.out), withoutTimings(four.out));
    EXPECT_EQ(errorLines(one.err), lines);
}

TEST(CommandLine, UsageErrorsExitWithTwo) {
    const Scratch scratch;
    const std::string good = makeSample(scratch, "good.png", 60);
    const std::string tiff = scratch.path("two.tif");
    writeTiff(tiff, {good, good});
    const struct {
        std::string args;
        std::string message;
    } cases[] = {
        {"", "A subcommand is required"},
        {"segment", "INPUT is required"},
        {"segment --dpi 20 " + quoted(good), "--dpi: Value 20 not in range 38 to 6000"},
        {"segment --dpi 6001 " + quoted(good), "--dpi: Value 6001 not in range 38 to 6000"},
        {"segment --jobs 0 " + quoted(good), "--jobs"},
        {"segment --colour " + quoted(good), "--colour"},
        {"segment --overlay " + quoted(scratch.path("o.png")) + " " + quoted(tiff), "{page}"},
        {"sample", "--output is required"},
    };
    for (const auto& c : cases) {
        const ToolRun run = runTool(c.args);
        EXPECT_EQ(run.exitCode, 2) << c.args;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args << "\n" << run.err;
        EXPECT_TRUE(run.out.empty()) << c.args;
    }
}

TEST(CommandLine, HelpAndVersion) {
    const ToolRun version = runTool("--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_NE(version.out.find("zevseg 0."), std::string::npos) << version.out;

    for (const char* args : {"--help", "segment --help", "sample --help"}) {
        const ToolRun help = runTool(args);
        EXPECT_EQ(help.exitCode, 0) << args;
        EXPECT_NE(help.out.find("Usage:"), std::string::npos) << args;
    }
    EXPECT_NE(runTool("segment --help").out.find("--layers"), std::string::npos);
}

// Every option of every command states its default, and every help ends
// with the exit codes: the man pages are made from this text.
TEST(CommandLine, HelpStatesDefaultsAndExitCodes) {
    const std::string commands[] = {"", "segment ", "sample "};
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const ToolRun help = runTool(command + "--help");
        ASSERT_EQ(help.exitCode, 0);
        // One entry per option: its line and the wrapped description below.
        std::vector<std::string> entries;
        std::istringstream lines(help.out.substr(0, help.out.find("Exit codes:")));
        bool inOptions = false;
        for (std::string line; std::getline(lines, line);) {
            if (line.empty() || line[0] != ' ') {
                inOptions = line == "Options:";
            } else if (inOptions && line.rfind("  -", 0) == 0) {
                entries.push_back(line);
            } else if (inOptions && !entries.empty()) {
                entries.back() += line;
            }
        }
        EXPECT_FALSE(entries.empty()) << help.out;
        for (const std::string& entry : entries) {
            // Help, version and required options have no default to state.
            const bool needsNone = entry.find("--help") != std::string::npos ||
                                   entry.find("--version") != std::string::npos ||
                                   entry.find("REQUIRED") != std::string::npos;
            EXPECT_TRUE(needsNone || entry.find("(default") != std::string::npos) << entry;
        }
        const std::string codes = help.out.substr(std::min(help.out.find("Exit codes:"), help.out.size()));
        for (const char* code : {"\n  0 ", "\n  1 ", "\n  2 ", "130", "143"}) {
            EXPECT_NE(codes.find(code), std::string::npos) << code << "\n" << help.out;
        }
    }
}

// The progress line is for people watching a terminal: never in a log.
TEST(CommandLine, ProgressOnlyOnATerminal) {
    const Scratch scratch;
    const std::string good = makeSample(scratch, "good.png", 60);
    const ToolRun logged = runTool("segment " + quoted(good));
    EXPECT_EQ(logged.exitCode, 0);
    EXPECT_EQ(logged.err.find("pages/s"), std::string::npos) << logged.err;

    if (!std::filesystem::exists("/usr/bin/script")) {
        GTEST_SKIP() << "no script(1) to give the tool a terminal";
    }
    // script(1) runs the tool on a pseudo-terminal and logs what it printed.
    auto onTerminal = [&](const std::string& extra) {
        const std::string log = scratch.path("terminal.log");
        const std::string command = std::string(ZEVSEG_TOOL) + " segment " + extra + " " + quoted(good) +
                                    " -o " + quoted(scratch.path("r.json"));
        const std::string wrapped =
            "script -qec " + quoted(command) + " " + quoted(log) + " >/dev/null 2>&1 </dev/null";
        EXPECT_EQ(std::system(wrapped.c_str()), 0);
        std::ifstream in(log);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    EXPECT_NE(onTerminal("").find("1/1 pages"), std::string::npos);
    EXPECT_EQ(onTerminal("--quiet").find("pages/s"), std::string::npos);
}

TEST(CommandLine, OutputFileHoldsTheReport) {
    const Scratch scratch;
    const std::string good = makeSample(scratch, "good.png", 60);
    const std::string file = scratch.path("report.json");
    const ToolRun run = runTool("segment -o " + quoted(file) + " " + quoted(good));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(run.out.empty());
    std::ifstream in(file);
    const json report = json::parse(in, nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report.at("pages").at(0).at("file"), good);
}

TEST(CommandLine, SamplePageIsDeterministicPerSeed) {
    const Scratch scratch;
    const std::string a = makeSample(scratch, "a.png", 150, 7);
    const std::string b = makeSample(scratch, "b.png", 150, 7);
    const std::string c = makeSample(scratch, "c.png", 150, 8);
    Pix pa = readImage(a);
    Pix pb = readImage(b);
    Pix pc = readImage(c);
    ASSERT_TRUE(pa && pb && pc);
    EXPECT_EQ(pixGetWidth(pa.get()), 1240); // A4 at 150 dpi
    EXPECT_EQ(pixGetHeight(pa.get()), 1754);
    EXPECT_EQ(pixGetXRes(pa.get()), 150);
    l_int32 same = 0;
    pixEqual(pa.get(), pb.get(), &same);
    EXPECT_TRUE(same);
    pixEqual(pa.get(), pc.get(), &same);
    EXPECT_FALSE(same);
}

} // namespace
} // namespace zevtool
