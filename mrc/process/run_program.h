// Running a helper program as a process of its own, and a private scratch
// folder for the files it reads and writes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zevseg::mrc {

// Runs `arguments[0]` (looked up on PATH when it has no slash) with the
// given arguments, no shell between, stdin empty, stdout discarded, and
// waits for it. Returns an empty text when it exits with status 0, else a
// one-line message: the program could not be started, was killed by a
// signal or exited with a status, followed by the first line it wrote to
// stderr.
std::string runProgram(const std::vector<std::string>& arguments);

// A folder only this process can enter, created in the system's temporary
// folder (TMPDIR) and removed with everything in it on destruction.
class ScratchFolder {
public:
    ScratchFolder(); // throws std::runtime_error when it cannot be created
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

} // namespace zevseg::mrc
