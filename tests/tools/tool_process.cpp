/*
 * Drives the built command-line program from tests, through a shell, and gathers what it leaves
 * behind. A foreground run builds one command line, sends the output streams to files in a fresh
 * temporary folder, waits, then reads them into a ToolRun before that folder is removed. A
 * background run forks instead and keeps the child's process id, so that a test can signal the
 * child and then collect its exit.
 */
#include "tool_process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace zevtool {

namespace {} // namespace

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

nlohmann::json ToolRun::json() const {
    // Parsing with exceptions off gives a discarded value for bad text, so the test fails here
    // with the first 400 bytes shown and still runs on.
    nlohmann::json parsed = nlohmann::json::parse(out, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << "stdout is not JSON:\n" << out.substr(0, 400);
    return parsed;
}

namespace {

ToolRun runCaptured(const std::string& args, const std::string& stdoutTarget, const std::string& stdinPath) {
    const Scratch capture;
    const std::string outFile = stdoutTarget.empty() ? capture.path("stdout") : stdoutTarget;
    const std::string errFile = capture.path("stderr");
    const std::string command = quoted(ZEVSEG_TOOL) + " " + args + " >" + quoted(outFile) + " 2>" +
                                quoted(errFile) + " <" + quoted(stdinPath);
    const int status = std::system(command.c_str());
    ToolRun run;
    // -1 stands for a shell that did not end by a normal exit.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = stdoutTarget.empty() ? slurp(outFile) : std::string();
    run.err = slurp(errFile);
    return run;
}

} // namespace

ToolRun runTool(const std::string& args, const std::string& stdoutTarget) {
    return runCaptured(args, stdoutTarget, "/dev/null");
}

ToolRun runToolWithInput(const std::string& args, const std::string& stdinPath) {
    return runCaptured(args, "", stdinPath);
}

std::vector<std::string> errorLines(const std::string& err) {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        // rfind from position 0 matches only at the start of the line, so a line that merely
        // quotes the prefix is not taken.
        if (line.rfind("zevseg: error: ", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

BackgroundTool::BackgroundTool(const std::string& args, const std::string& outFile,
                               const std::string& errFile) {
    // exec replaces the shell with the tool, so pid_ is the tool's own id and a signal reaches it
    // rather than a waiting shell.
    const std::string command = "exec " + quoted(ZEVSEG_TOOL) + " " + args + " >" + quoted(outFile) + " 2>" +
                                quoted(errFile) + " </dev/null";
    pid_ = fork();
    if (pid_ == 0) {
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
}

BackgroundTool::~BackgroundTool() {
    if (pid_ > 0) {
        // Killing and then waiting also reaps the child, so no zombie outlives the test.
        kill(pid_, SIGKILL);
        wait();
    }
}

void BackgroundTool::signal(int number) const { kill(pid_, number); }

int BackgroundTool::wait() {
    int status = 0;
    if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) {
        return -1;
    }
    // Forgetting the id makes a second wait return -1 and leaves the destructor nothing to kill.
    pid_ = -1;
    // A child ended by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Scratch::Scratch() {
    static std::atomic<int> counter{0};
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "suite";
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    // The process id separates test programs running at once, the counter several folders within
    // one test.
    dir_ = std::filesystem::path(testing::TempDir()) /
           ("zevseg-tool-" + name + "-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
}

Scratch::~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

Pix readImage(const std::string& path) { return Pix(pixRead(path.c_str())); }

std::string makeSample(const Scratch& scratch, const std::string& leaf, int dpi, int seed) {
    const std::string path = scratch.path(leaf);
    const ToolRun run = runTool("sample -o " + quoted(path) + " --dpi " + std::to_string(dpi) + " --seed " +
                                std::to_string(seed));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return path;
}

std::string withoutTimings(const std::string& text) {
    const std::string key = "\"elapsedMs\": ";
    std::string out;
    size_t from = 0;
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, from)) {
        // Copies up to and including the key, then skips the number: "elapsedMs": 12.5, becomes
        // "elapsedMs": _, with the comma kept.
        out.append(text, from, at + key.size() - from);
        out += '_';
        from = text.find_first_not_of("0123456789.eE+-", at + key.size());
    }
    out.append(text, from, std::string::npos);
    return out;
}

} // namespace zevtool
