// Files and folders that exist only while work is in progress: private
// scratch folders for helper programs, and the temporary a finished file is
// written to before it replaces its final name. Every one of them is known
// to this module while it exists, so that a host that ends the process on a
// signal can remove them all first.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

namespace zevseg::mrc {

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

// A name for a new temporary beside `finalPath`: hidden in listings, and
// naming the final file, this process and a count, so that a leftover from
// a power cut says what it was.
std::filesystem::path temporaryBeside(const std::filesystem::path& finalPath);

// The file that writing `finalPath` replaces: a final name that is a link
// keeps being one, and the file it points to is what gets replaced.
std::filesystem::path replacedBy(const std::filesystem::path& finalPath);

// Writes the file at `path` so that it appears complete or not at all:
// `write` fills a new temporary beside it (an error text, empty on
// success), every write is checked and the temporary is renamed over
// replacedBy(path). On any failure the
// temporary is removed and `path` keeps what it had. Returns an error text,
// empty on success.
std::string replaceFile(const std::string& path, const std::function<std::string(std::FILE*)>& write);

// Removes every scratch folder and temporary file that exists now; work
// still using them fails afterwards. For a host that ends the process on a
// signal: call it from the thread that takes the signal (it locks), then
// exit.
void removeTemporaries();

} // namespace zevseg::mrc
