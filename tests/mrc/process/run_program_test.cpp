#include "process/run_program.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <pthread.h>
#include <string>

namespace {

using zevseg::mrc::runProgram;

struct RunCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string message; // empty: success
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name where it
// would otherwise dump the struct's bytes.
void PrintTo(const RunCase& run, std::ostream* out) { *out << run.name; }

class RunProgram : public testing::TestWithParam<RunCase> {};

TEST_P(RunProgram, ReportsHowTheProgramEnded) {
    EXPECT_EQ(runProgram(GetParam().arguments), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Endings, RunProgram,
    testing::Values(RunCase{"Success", {"sh", "-c", "echo chatter; echo warning >&2; exit 0"}, ""},
                    RunCase{"ExitStatusAndFirstErrorLine",
                            {"sh", "-c", "echo 'bad input' >&2; echo more >&2; exit 3"},
                            "sh exited with status 3: bad input"},
                    RunCase{"SilentFailure", {"sh", "-c", "exit 1"}, "sh exited with status 1"},
                    RunCase{"Signal", {"sh", "-c", "kill -9 $$"}, "sh was killed by signal 9"},
                    RunCase{"MissingProgram",
                            {"zevseg-no-such-program"},
                            "zevseg-no-such-program could not be started: No such file or directory"},
                    RunCase{"NoProgram", {}, "no program to run"},
                    // An argument is passed as it is, never read by a shell.
                    RunCase{"ArgumentsAsGiven", {"test", "a b;c", "=", "a b;c"}, ""}),
    [](const testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// A host that blocks SIGTERM in its threads (to take it in one place) still
// starts programs that a SIGTERM ends.
TEST(RunProgramSignals, TheProgramStartsWithNoSignalBlocked) {
    sigset_t terminate;
    sigset_t previous;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &terminate, &previous), 0);
    // An inherited mask would leave the shell's own SIGTERM pending, so sh would go on to exit 0
    // and the returned text would be empty.
    const std::string ended = runProgram({"sh", "-c", "kill -TERM $$; exit 0"});
    // Restored before the check, so later tests in this process run with the old mask.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    EXPECT_EQ(ended, "sh was killed by signal " + std::to_string(SIGTERM));
}

// Bytes go in and come back whole, larger than a pipe holds, whatever order
// the program reads and writes them in.
TEST(RunProgramInMemory, TheProgramReadsItsInputAndItsOutputComesBack) {
    std::vector<uint8_t> input(3 << 20);
    for (size_t i = 0; i < input.size(); ++i) {
        input[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
    }
    std::vector<uint8_t> output;
    EXPECT_EQ(runProgram({"cat"}, input, output), "");
    EXPECT_TRUE(output == input);
    // Output written before any input is read, then the input.
    EXPECT_EQ(runProgram({"sh", "-c", "head -c 1000000 /dev/zero; cat"}, input, output), "");
    ASSERT_EQ(output.size(), 1000000 + input.size());
    EXPECT_TRUE(std::equal(input.begin(), input.end(), output.begin() + 1000000));
    EXPECT_EQ(runProgram({"sh", "-c", "echo refused >&2; exit 4"}, input, output),
              "sh exited with status 4: refused");
}

} // namespace
