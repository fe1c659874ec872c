// Runs the built zevseg program and reads back what it wrote.
#pragma once

#include <leptonica/allheaders.h>

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace zevtool {

struct ToolRun {
    int exitCode = -1;
    std::string out;
    std::string err;
    nlohmann::json json() const; // stdout parsed; fails the test when it is not JSON
};

// Runs `zevseg ARGS` with stdout and stderr captured; a `stdoutTarget`
// sends stdout there instead (ToolRun::out stays empty).
ToolRun runTool(const std::string& args, const std::string& stdoutTarget = "");

// Runs `zevseg ARGS` with the file `stdinPath` as its standard input.
ToolRun runToolWithInput(const std::string& args, const std::string& stdinPath);

// The tool's own "zevseg: error: " lines of stderr, in order. The image
// libraries may add lines of their own, written as a page is decoded, whose
// place depends on the jobs.
std::vector<std::string> errorLines(const std::string& err);

// `zevseg ARGS` started in the background (stdout and stderr to the given
// files), for tests that signal it mid-way.
class BackgroundTool {
public:
    BackgroundTool(const std::string& args, const std::string& outFile, const std::string& errFile);
    ~BackgroundTool();
    void signal(int number) const;
    // Waits for the end: the exit code, or 128 + the signal that ended it.
    int wait();

private:
    int pid_ = -1;
};

// A folder of its own for each test, removed afterwards.
class Scratch {
public:
    Scratch();
    ~Scratch();
    std::string path(const std::string& leaf) const { return (dir_ / leaf).string(); }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path dir_;
};

struct PixDeleter {
    void operator()(PIX* pix) const { pixDestroy(&pix); }
};
using Pix = std::unique_ptr<PIX, PixDeleter>;

Pix readImage(const std::string& path);

// A sample page from the tool itself: `zevseg sample -o PATH --dpi D --seed S`.
std::string makeSample(const Scratch& scratch, const std::string& leaf, int dpi, int seed = 1);

// The JSON text with every elapsedMs value blanked: the one field that may
// differ between two runs over the same pages.
std::string withoutTimings(const std::string& text);

std::string quoted(const std::string& path);

// The whole file's bytes; empty when it cannot be read.
std::string slurp(const std::filesystem::path& path);

} // namespace zevtool
