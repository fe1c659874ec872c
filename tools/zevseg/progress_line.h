// The progress line a long run keeps on a terminal's stderr, and the
// messages printed above it.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace zevseg_tool {

struct Message {
    bool error = false; // a warning otherwise
    std::string text;
};

class Progress {
public:
    // Shows nothing unless `enabled` (stderr is a terminal and not --quiet).
    Progress(size_t total, bool enabled);

    // Prints "zevseg: error: ..." or "zevseg: warning: ..." on its own line.
    void print(const Message& message);
    // Redraws the line with `done` of the total pages.
    void update(size_t done);
    // Ends the line, if one is shown.
    void finish();

private:
    using Clock = std::chrono::steady_clock;
    void clear();

    size_t total_;
    bool enabled_;
    bool shown_ = false;
    Clock::time_point start_;
};

// True when progress belongs on stderr: a terminal, and not asked to be quiet.
bool progressWanted(bool quiet);

} // namespace zevseg_tool
