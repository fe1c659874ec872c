/*
 * Keeps each output in a temporary until commit() renames it over the final name, and cleans up
 * what an error, a destructor or a signal leaves behind. The set of live temporaries links the two
 * halves: an OutputFile enters its path there before creating the file and takes it out under the
 * lock that also covers the rename or unlink, while the watcher thread deletes whatever is still
 * listed. Inputs must be recorded with protectInputs() before a commit can refuse to replace them.
 */
#include "output_file.h"

#include "process/temporary_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

namespace zevseg_tool {

namespace {

namespace fs = std::filesystem;

// The temporaries that exist now. The signal watcher takes the same lock, so
// it never runs between a rename and the removal of its entry.
struct Temporaries {
    // Not recursive: code that holds it must not call abandon() or fail(), which may lock it
    // again.
    std::mutex mutex;
    std::set<std::string> paths;
    std::vector<void (*)()> removers; // of the libraries' own temporaries
};

// Never destroyed: the watcher may take a signal while the process exits.
Temporaries& temporaries() {
    static auto* instance = new Temporaries;
    return *instance;
}

// One input under two identities, taken when protectInputs() ran. Device and inode match it
// through another link; the resolved path still matches after the file was removed or replaced.
struct ProtectedInput {
    dev_t device;
    ino_t inode;
    std::string path;
    fs::path resolved;
};

std::vector<ProtectedInput>& protectedInputs() {
    static std::vector<ProtectedInput> inputs;
    return inputs;
}

// Resolves links in the part of the path that exists and normalises the rest, so an output not yet
// created can be compared too. On an error only the text is tidied: "a/./b/../c" becomes "a/c" and
// stays relative.
fs::path resolved(const std::string& path) {
    std::error_code ec;
    fs::path result = fs::weakly_canonical(path, ec);
    return ec ? fs::path(path).lexically_normal() : result;
}

std::string systemError(int code) { return std::strerror(code); }

} // namespace

OutputFile::OutputFile(std::string finalPath) : finalPath_(std::move(finalPath)) {
    if (toStandardOutput()) {
        stream_ = stdout;
        return;
    }
    const fs::path target = zevseg::mrc::replacedBy(finalPath_);
    const std::string temp = zevseg::mrc::temporaryBeside(target).string();
    {
        // Registered before it exists, so a signal can never miss it.
        std::lock_guard<std::mutex> lock(temporaries().mutex);
        temporaries().paths.insert(temp);
    }
    // O_EXCL makes an existing file of that name an error instead of truncating it, and O_CLOEXEC
    // keeps the descriptor out of helper programs.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int code = errno;
        std::lock_guard<std::mutex> lock(temporaries().mutex);
        temporaries().paths.erase(temp);
        error_ = "cannot write " + finalPath_ + ": " + systemError(code);
        return;
    }
    // Set only once the file was created here, because abandon() unlinks whatever this names, and
    // before fdopen(), so that a failure there is cleaned up.
    tempPath_ = temp;
    finalTarget_ = target.string();
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) {
        const int code = errno;
        ::close(fd);
        abandon();
        error_ = "cannot write " + finalPath_ + ": " + systemError(code);
    }
}

OutputFile::~OutputFile() { abandon(); }

// True means only that the stream took the bytes; a full disk may not show before commit(). After
// a failure the stream is gone, so later calls return false and the first error stays.
bool OutputFile::write(std::string_view bytes) {
    if (stream_ == nullptr) {
        return false;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), stream_) != bytes.size()) {
        return fail(systemError(errno));
    }
    return true;
}

bool OutputFile::fail(const std::string& what) {
    error_ = "cannot write " + (toStandardOutput() ? std::string("the standard output") : finalPath_) + ": " +
             what;
    abandon();
    return false;
}

bool OutputFile::commit() {
    if (stream_ == nullptr) {
        if (error_.empty()) {
            error_ = "cannot write " + finalPath_ + ": already closed";
        }
        return false;
    }
    // Cleared before closing: fclose() ends the stream even when it fails, and abandon(), reached
    // through fail(), would otherwise close it again.
    FILE* stream = stream_;
    stream_ = nullptr;
    // A write error sticks to the stream; the flush and the close report
    // the ones that only show when the buffer reaches the device.
    const bool failedBefore = std::ferror(stream) != 0;
    const bool flushed = std::fflush(stream) == 0;
    const int flushError = errno;
    const bool closed = std::fclose(stream) == 0;
    const int closeError = errno;
    if (failedBefore || !flushed || !closed) {
        // The errno of an earlier failed write is lost by now, so that case reports a general EIO.
        return fail(systemError(!flushed ? flushError : !closed ? closeError : EIO));
    }
    if (toStandardOutput()) {
        return true;
    }
    const std::string input = outputNamesAnInput(finalTarget_);
    if (!input.empty()) {
        return fail("it is the input " + input);
    }
    // Held across the rename and the erase. The failure branch cleans up by itself, since fail()
    // would take this lock a second time.
    std::lock_guard<std::mutex> lock(temporaries().mutex);
    if (std::rename(tempPath_.c_str(), finalTarget_.c_str()) != 0) {
        const int code = errno;
        ::unlink(tempPath_.c_str());
        temporaries().paths.erase(tempPath_);
        tempPath_.clear();
        error_ = "cannot write " + finalPath_ + ": " + systemError(code);
        return false;
    }
    temporaries().paths.erase(tempPath_);
    tempPath_.clear();
    return true;
}

// Can be called repeatedly, and does nothing after a successful commit. Standard output is let go
// but not closed, as it belongs to the process.
void OutputFile::abandon() {
    if (stream_ != nullptr) {
        if (!toStandardOutput()) {
            std::fclose(stream_);
        }
        stream_ = nullptr;
    }
    if (!tempPath_.empty()) {
        std::lock_guard<std::mutex> lock(temporaries().mutex);
        ::unlink(tempPath_.c_str());
        temporaries().paths.erase(tempPath_);
        tempPath_.clear();
    }
}

void protectInputs(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        struct stat info {};
        if (path == kStandardOutput || ::stat(path.c_str(), &info) != 0) {
            continue; // standard input, or nothing there to destroy
        }
        protectedInputs().push_back({info.st_dev, info.st_ino, path, resolved(path)});
    }
}

std::string outputNamesAnInput(const std::string& path) {
    if (path == kStandardOutput) {
        return {};
    }
    struct stat info {};
    const bool exists = ::stat(path.c_str(), &info) == 0;
    const fs::path where = resolved(path);
    for (const ProtectedInput& input : protectedInputs()) {
        if ((exists && info.st_dev == input.device && info.st_ino == input.inode) ||
            where == input.resolved) {
            return input.path;
        }
    }
    return {};
}

// The function runs on the watcher thread with the lock held, so it must not use OutputFile or
// register others.
void alsoRemoveOnSignal(void (*remove)()) {
    std::lock_guard<std::mutex> lock(temporaries().mutex);
    temporaries().removers.push_back(remove);
}

void removeTemporariesOnSignal() {
    // The signals are blocked in every thread (threads inherit the mask) and
    // taken by one watcher, which may lock and unlink like any thread.
    static sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // The thread is detached and outlives this call, which is why the signal set is static.
    std::thread([] {
        int signal = 0;
        while (sigwait(&signals, &signal) != 0) {
        }
        // Kept until the process ends, so a commit still waiting for it never gets to rename.
        std::lock_guard<std::mutex> lock(temporaries().mutex);
        for (const std::string& path : temporaries().paths) {
            ::unlink(path.c_str());
        }
        for (void (*remove)() : temporaries().removers) {
            remove();
        }
        // Skips static destructors and stdio flushing, which could clash with threads still
        // running.
        _exit(128 + signal);
    }).detach();
}

} // namespace zevseg_tool
