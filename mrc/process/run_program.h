// Running a helper program as a process of its own.
#pragma once

#include <cstdint>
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

// The same with `input` as the program's standard input and its standard
// output in `output`. Both are files in memory, never on a disk: the
// program may read and write at its own pace, and nothing is left behind
// whatever ends the run.
std::string runProgram(const std::vector<std::string>& arguments, const std::vector<uint8_t>& input,
                       std::vector<uint8_t>& output);

} // namespace zevseg::mrc
