// The take-action command runner on Windows, under wine: the command line
// runs as it stands (no cmd.exe in between), standard output and error reach
// it through one pipe, output of any length is kept whole, the exit code is
// the system's (all 32 bits, 259 too) and read only once the command has
// ended, a program that does not exist fails the run, and the time limit
// leaves the command running to be cleaned up later.
#include "agent/CommandWithTimeout.h"
#include "agent/CommandWithTimeoutList.h"

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"
#include "tests/windows/RunProgram.h"

namespace {


std::string sleeperPath() { return besideTest(SLEEPER); }

TEST(CommandRunner, ExitCodesAreTheSystemsOnceTheCommandHasEnded) {
    const struct {
        const char* command;
        int code;
    } cases[] = {
        {"cmd.exe /d /c exit 0", 0},
        {"cmd.exe /d /c exit 3", 3},
        {"cmd.exe /d /c exit 259", 259},  // STILL_ACTIVE's value, yet a real exit code
        {"cmd.exe /d /c exit 70000", 70000},
    };
    for (const auto& c : cases) {
        CommandWithTimeout command(c.command, 30);
        EXPECT_EQ(command.runCommand(), 0) << c.command;
        EXPECT_EQ(command.getRC(), c.code) << c.command;
        EXPECT_EQ(command.getStatus(), CWT_FINISHED);
    }
}

TEST(CommandRunner, OutputOfAnyLengthAndBothStreamsAreKept) {
    TempDir dir("runner");
    std::string text;
    for (int i = 0; i < 4000; i++) text += "0123456789";
    std::ofstream(dir / "big.txt", std::ios::binary) << text;
    CommandWithTimeout big(("cmd.exe /d /c type " + (dir / "big.txt").u8string()).c_str(), 30);
    ASSERT_EQ(big.runCommand(), 0);
    EXPECT_EQ(std::string(big.getStdout()), text);

    CommandWithTimeout both("cmd.exe /d /c echo out& echo err 1>&2", 30);
    ASSERT_EQ(both.runCommand(), 0);
    std::string out = both.getStdout();
    EXPECT_NE(out.find("out"), std::string::npos) << out;
    EXPECT_NE(out.find("err"), std::string::npos) << out;
}

TEST(CommandRunner, AMissingProgramFailsTheRun) {
    CommandWithTimeout missing("no-such-program-here.exe argument", 30);
    EXPECT_EQ(missing.runCommand(), -1);
    EXPECT_EQ(missing.getStatus(), CWT_FAILED);
    EXPECT_EQ(missing.getRC(), -1);
    EXPECT_EQ(missing.getStdout(), nullptr);
    EXPECT_NE(missing.getStartError(), 0);
}

TEST(CommandRunner, TheTimeLimitLeavesTheCommandToEndLater) {
    CommandWithTimeoutList parked;
    CommandWithTimeout* slow = new CommandWithTimeout((sleeperPath() + " 3000").c_str(), 1);
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(slow->runCommand(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(3));
    EXPECT_EQ(slow->getRC(), -1);
    parked.add(slow);
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            parked.cleanupFinishedCommands();
            return parked.getCount() == 0;
        },
        testsupport::kPatience, std::chrono::milliseconds(100)))
        << parked.getCount() << " commands parked";
}

}  // namespace
