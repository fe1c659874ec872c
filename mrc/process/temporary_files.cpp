#include "temporary_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>

namespace zevseg::mrc {

namespace {

namespace fs = std::filesystem;

// The temporaries that exist now. Each is created and removed under the
// lock, so removeTemporaries() never misses one that is being made.
struct Temporaries {
    std::mutex mutex;
    std::set<fs::path> paths;
};

// Never destroyed: a signal may be taken while the process exits.
Temporaries& temporaries() {
    static auto* instance = new Temporaries;
    return *instance;
}

void forget(const fs::path& path) {
    std::lock_guard<std::mutex> lock(temporaries().mutex);
    std::error_code ignored;
    fs::remove(path, ignored);
    temporaries().paths.erase(path);
}

} // namespace

fs::path temporaryBeside(const fs::path& finalPath) {
    static std::atomic<unsigned> counter{0};
    const fs::path folder = finalPath.has_parent_path() ? finalPath.parent_path() : fs::path(".");
    // Appended piece by piece: GCC 12 at -O3 takes "." + string for an
    // overlapping copy and fails the Release build with -Werror=restrict.
    std::string leaf = ".";
    leaf += finalPath.filename().string();
    leaf += ".part-";
    leaf += std::to_string(getpid());
    leaf += "-";
    leaf += std::to_string(counter++);
    return folder / leaf;
}

fs::path replacedBy(const fs::path& finalPath) {
    std::error_code error;
    if (fs::is_symlink(finalPath, error)) {
        fs::path pointed = fs::canonical(finalPath, error);
        if (!error) {
            return pointed;
        }
    }
    return finalPath;
}

ScratchFolder::ScratchFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        (fs::path(base != nullptr && *base != '\0' ? base : "/tmp") / "zevseg-XXXXXX").string();
    std::lock_guard<std::mutex> lock(temporaries().mutex);
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder in " + pattern + ": " +
                                 std::strerror(errno));
    }
    path_ = pattern;
    temporaries().paths.insert(path_);
}

ScratchFolder::~ScratchFolder() {
    std::lock_guard<std::mutex> lock(temporaries().mutex);
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    temporaries().paths.erase(path_);
}

std::string replaceFile(const std::string& path, const std::function<std::string(std::FILE*)>& write) {
    const fs::path target = replacedBy(path);
    const fs::path temporary = temporaryBeside(target);
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(temporaries().mutex);
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            return "cannot write " + path + ": " + std::strerror(errno);
        }
        temporaries().paths.insert(temporary);
    }
    std::FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr) {
        const int code = errno;
        ::close(fd);
        forget(temporary);
        return "cannot write " + path + ": " + std::strerror(code);
    }
    std::string failure = write(stream);
    // A write error sticks to the stream; the flush and the close report the
    // ones that only show when the buffer reaches the device.
    const bool failedBefore = std::ferror(stream) != 0;
    const bool flushed = std::fflush(stream) == 0;
    const int flushError = errno;
    const bool closed = std::fclose(stream) == 0;
    const int closeError = errno;
    if (failure.empty() && (failedBefore || !flushed || !closed)) {
        failure = "cannot write " + path + ": " +
                  std::strerror(!flushed  ? flushError
                                : !closed ? closeError
                                          : EIO);
    }
    if (!failure.empty()) {
        forget(temporary);
        return failure;
    }
    std::lock_guard<std::mutex> lock(temporaries().mutex);
    if (std::rename(temporary.c_str(), target.c_str()) != 0) {
        failure = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
    }
    temporaries().paths.erase(temporary);
    return failure;
}

void removeTemporaries() {
    std::lock_guard<std::mutex> lock(temporaries().mutex);
    for (const fs::path& path : temporaries().paths) {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    temporaries().paths.clear();
}

} // namespace zevseg::mrc
