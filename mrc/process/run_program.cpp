/*
 * Starts a program with posix_spawnp, waits for it and turns the outcome into a text that is empty
 * on success. Both public functions go through run(), which connects the child's stdin and stdout
 * to given descriptors or /dev/null, drains its stderr through a pipe to end of file, and only
 * then collects the exit status. The variant with data fills one memory file before the run and
 * reads another after it. Parent and child share each file's offset, so a file is rewound before
 * its next reader.
 */
#include "run_program.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zevseg::mrc {

namespace {

// Compared before a chunk is added, so the kept text can pass it: with 4095 bytes held, a full
// read of 1024 still goes in and makes 5119.
constexpr size_t kKeptErrorBytes = 4096;

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Starts the child with no signal blocked: a caller may block SIGINT and
// SIGTERM in its threads to take them in one place, and a child that
// inherited that mask would outlive an interrupted run.
class SpawnAttributes {
public:
    SpawnAttributes() {
        posix_spawnattr_init(&attributes_);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes_, &none);
        // The mask set above takes effect only with this flag; without it the child would inherit
        // the calling thread's mask.
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_;
};

// Without a newline, find gives npos and substr returns the whole text; a text that starts with a
// newline gives an empty line.
std::string firstLine(const std::string& text) {
    const size_t end = text.find('\n');
    return text.substr(0, end);
}

// A file descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// write may take fewer bytes than asked, so the loop moves on by what was taken and repeats a call
// that a signal interrupted.
bool writeAll(int fd, const uint8_t* bytes, size_t size) {
    while (size > 0) {
        const ssize_t wrote = write(fd, bytes, size);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        bytes += wrote;
        size -= static_cast<size_t>(wrote);
    }
    return true;
}

// Takes the size from fstat and rewinds first, because the child's writes left the shared offset
// at their end. An end of file before that size counts as failure.
bool readAll(int fd, std::vector<uint8_t>& bytes) {
    struct stat info {};
    if (fstat(fd, &info) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
        return false;
    }
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t got = read(fd, bytes.data() + at, bytes.size() - at);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        at += static_cast<size_t>(got);
    }
    return true;
}

// Runs the program with stdin and stdout from the given descriptors (-1:
// /dev/null) and the first line of its stderr in the message.
std::string run(const std::vector<std::string>& arguments, int input, int output) {
    if (arguments.empty()) {
        return "no program to run";
    }
    const std::string& program = arguments.front();
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        // The pointers lead into the caller's strings, which must stay unchanged until the spawn
        // returns; the cast only fits the char* array that posix_spawnp takes.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    // The pipe's ends are closed on exec, so that programs started at the
    // same time by other threads do not hold them open; the child's stderr
    // is a duplicate, which stays open.
    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0) {
        return program + " could not be started: " + std::strerror(errno);
    }
    SpawnActions actions;
    if (input < 0) {
        posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    } else {
        // The duplicate does not carry close-on-exec, so the child keeps it as stdin while the
        // original descriptor closes on exec.
        posix_spawn_file_actions_adddup2(actions.get(), input, STDIN_FILENO);
    }
    if (output < 0) {
        posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_adddup2(actions.get(), output, STDOUT_FILENO);
    }
    posix_spawn_file_actions_adddup2(actions.get(), errorPipe[1], STDERR_FILENO);
    const SpawnAttributes attributes;
    pid_t child = 0;
    const int spawned =
        posix_spawnp(&child, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
    // The parent has to drop its own write end, or the read loop below would never see end of
    // file.
    close(errorPipe[1]);
    // posix_spawnp returns the error number itself, so the message uses that value and not errno.
    if (spawned != 0) {
        close(errorPipe[0]);
        return program + " could not be started: " + std::strerror(spawned);
    }

    std::string errors;
    char buffer[1024];
    for (;;) {
        const ssize_t got = read(errorPipe[0], buffer, sizeof buffer);
        if (got > 0) {
            // Past the limit the bytes are still read but dropped: a child facing a full pipe
            // would block and never exit.
            if (errors.size() < kKeptErrorBytes) {
                errors.append(buffer, static_cast<size_t>(got));
            }
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    close(errorPipe[0]);

    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return program + " could not be waited for: " + std::strerror(errno);
        }
    }
    std::string failure;
    if (WIFSIGNALED(status)) {
        failure = program + " was killed by signal " + std::to_string(WTERMSIG(status));
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        failure = program + " exited with status " + std::to_string(WEXITSTATUS(status));
    } else {
        return {};
    }
    const std::string said = firstLine(errors);
    return said.empty() ? failure : failure + ": " + said;
}

} // namespace

std::string runProgram(const std::vector<std::string>& arguments) { return run(arguments, -1, -1); }

std::string runProgram(const std::vector<std::string>& arguments, const std::vector<uint8_t>& input,
                       std::vector<uint8_t>& output) {
    const std::string program = arguments.empty() ? std::string() : arguments.front();
    const Descriptor in(memfd_create("input", MFD_CLOEXEC));
    const Descriptor out(memfd_create("output", MFD_CLOEXEC));
    if (in.get() < 0 || out.get() < 0) {
        return program + " could not be started: " + std::strerror(errno);
    }
    // Writing leaves the offset at the end; without the rewind the child would find its stdin
    // already at end of file.
    if (!writeAll(in.get(), input.data(), input.size()) || lseek(in.get(), 0, SEEK_SET) != 0) {
        return program + " could not be given its input: " + std::strerror(errno);
    }
    if (std::string failure = run(arguments, in.get(), out.get()); !failure.empty()) {
        return failure;
    }
    if (!readAll(out.get(), output)) {
        return program + "'s output could not be read: " + std::strerror(errno);
    }
    return {};
}

} // namespace zevseg::mrc
