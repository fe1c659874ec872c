// Output files that appear complete or not at all: every file is written to
// a temporary beside its final name and renamed over it once complete, so a
// failed or interrupted run never leaves a partial file under a final name
// and never destroys the previous version. "-" names standard output.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace zevseg_tool {

// The name that writes to standard output instead of a file.
inline constexpr std::string_view kStandardOutput = "-";

class OutputFile {
public:
    // Opens a temporary file in the final path's folder (or standard output
    // for "-"); isOpen() tells whether that worked and error() why not.
    explicit OutputFile(std::string finalPath);
    // Removes the temporary of a file that was not committed.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    bool isOpen() const { return stream_ != nullptr; }
    bool toStandardOutput() const { return finalPath_ == kStandardOutput; }
    const std::string& path() const { return finalPath_; }
    // Where the bytes go until commit; writers that take a FILE* use it.
    FILE* stream() const { return stream_; }
    bool write(std::string_view bytes);

    // Checks every write, flushes and closes, then renames the temporary over
    // the final name; standard output is flushed and closed. False, with
    // error() set and the temporary removed, when any step failed or the
    // final name is one of the protected inputs.
    bool commit();
    // Drops what was written; the final name keeps what it had.
    void abandon();
    const std::string& error() const { return error_; }

private:
    bool fail(const std::string& what);

    std::string finalPath_;
    std::string finalTarget_; // the final name with a link resolved
    std::string tempPath_;
    FILE* stream_ = nullptr;
    std::string error_;
};

// Records the files a run reads: commit() refuses to replace any of them,
// and outputNamesAnInput() tells beforehand.
void protectInputs(const std::vector<std::string>& paths);
// The protected input that `path` resolves to (the same file by device and
// inode, or the same resolved path), or an empty string.
std::string outputNamesAnInput(const std::string& path);

// Call first in main, before any thread starts: SIGINT and SIGTERM then
// remove every temporary still open and end the process with 128 + the
// signal's number (130, 143). A commit in progress finishes first, so each
// output is either complete under its final name or absent.
void removeTemporariesOnSignal();
// Also runs `remove` (for temporaries that libraries hold) when such a
// signal comes, before the process ends.
void alsoRemoveOnSignal(void (*remove)());

} // namespace zevseg_tool
