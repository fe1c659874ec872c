/*
 * Keeps a single progress line on stderr by rewriting it in place; shown_ records whether it is on
 * screen, so that print can wipe it before a message and finish ends it only once.
 */
#include "progress_line.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace zevseg_tool {

Progress::Progress(size_t total, bool enabled) : total_(total), enabled_(enabled), start_(Clock::now()) {}

void Progress::print(const Message& message) {
    clear();
    std::cerr << "zevseg: " << (message.error ? "error: " : "warning: ") << message.text << '\n';
}

void Progress::update(size_t done) {
    if (!enabled_) {
        return;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    char line[128];
    // Before any time has passed the speed is shown as 0.00, which avoids a division by zero.
    std::snprintf(line, sizeof line, "\rzevseg: %zu/%zu pages, %.2f pages/s", done, total_,
                  seconds > 0 ? static_cast<double>(done) / seconds : 0.0);
    std::cerr << line << std::flush;
    shown_ = true;
}

void Progress::finish() {
    if (shown_) {
        std::cerr << '\n';
        shown_ = false;
    }
}

void Progress::clear() {
    if (shown_) {
        std::cerr << "\r\033[K";
        shown_ = false;
    }
}

bool progressWanted(bool quiet) { return !quiet && isatty(STDERR_FILENO) != 0; }

} // namespace zevseg_tool
