// The timed command runner: exit codes, output capture, the line reader,
// time limits and the clean-up of parked commands (how the child starts:
// tests/process/SubprocessTest.cpp).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/CommandWithTimeout.h"
#include "agent/CommandWithTimeoutList.h"
#include "platform/framework/ymf.h"
#include "tests/agent/TaskTestSupport.h"

namespace {

TEST(CommandWithTimeoutTest, ReportsExitCodesAsAShellDoes) {
    struct Case {
        const char* command;
        int rc;
        const char* output;
    } cases[] = {
        {"exit 3", 3, ""},
        {"echo out; echo err >&2", 0, "out\n"},
        {"kill -TERM $$", 128 + SIGTERM, ""},
        {"kill -KILL $$", 128 + SIGKILL, ""},
        {"no_such_command_for_this_test 2>/dev/null", 127, ""},
        {"exit 255", 255, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        CommandWithTimeout run(c.command, 10);
        ASSERT_EQ(run.runCommand(), 0);
        EXPECT_EQ(run.getRC(), c.rc);
        ASSERT_NE(run.getStdout(), nullptr);
        EXPECT_STREQ(run.getStdout(), c.output);
        EXPECT_EQ(run.getStatus(), CWT_FINISHED);
    }
}

TEST(CommandWithTimeoutTest, KeepsOutputOfEverySizeWhole) {
    // 16382 fits the first buffer; 16383 fills it exactly and makes it grow.
    for (int size : {0, 1, 16382, 16383, 16384, 100000}) {
        SCOPED_TRACE(size);
        std::string command = "head -c " + std::to_string(size) + " /dev/zero | tr '\\0' x";
        CommandWithTimeout run(command.c_str(), 10);
        ASSERT_EQ(run.runCommand(), 0);
        EXPECT_EQ(std::string(run.getStdout()), std::string(size, 'x'));
    }
}

TEST(CommandWithTimeoutTest, ReadsLinesInPiecesAndStopsAtAnEmptyLine) {
    CommandWithTimeout run("printf 'abcdefghij\\nxy\\r\\n\\nafter\\n'", 10);
    char buffer[64];
    EXPECT_EQ(run.getNextLineFromStdout(buffer, 4), nullptr);  // nothing before the run
    ASSERT_EQ(run.runCommand(), 0);
    std::vector<std::string> pieces;
    while (run.getNextLineFromStdout(buffer, 4) != nullptr) pieces.push_back(buffer);
    EXPECT_EQ(pieces, (std::vector<std::string>{"abc", "def", "ghi", "j", "xy\r"}));
    // The empty line reads like the end, but the rest is still there.
    ASSERT_NE(run.getNextLineFromStdout(buffer, (int)sizeof buffer), nullptr);
    EXPECT_STREQ(buffer, "after");
    EXPECT_EQ(run.getNextLineFromStdout(buffer, (int)sizeof buffer), nullptr);
}

// Wakes the runner's wait every few milliseconds, as spurious wake-ups would.
class Waker {
public:
    explicit Waker(CommandWithTimeout* run)
        : thread_([this, run] {
              while (!done_.load()) {
                  run->signal();
                  realPauseMs(5);
              }
          }) {}
    ~Waker() {
        done_.store(true);
        thread_.join();
    }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

TEST(CommandWithTimeoutTest, AWakeUpBeforeTheEndIsNeitherATimeOutNorAFailure) {
    CommandWithTimeout run("sleep 0.3; exit 4", 10);
    int outcome;
    {
        Waker waker(&run);
        outcome = run.runCommand();
    }
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(run.getRC(), 4);
}

TEST(CommandWithTimeoutTest, WakeUpsDoNotStretchTheLimit) {
    ConfigTempDir dir;
    std::string go = dir.file("go");
    SeamClock clock(9800);  // a 10 s limit passes after about 200 ms
    auto* run = new CommandWithTimeout(waitForFileCommand(go).c_str(), 10);
    int outcome;
    {
        Waker waker(run);
        // Should the runner wait for the command, the command ends after 30 s.
        std::atomic<bool> answered{false};
        std::thread release([&] {
            testsupport::eventually([&] { return answered.load(); }, std::chrono::milliseconds(30000));
            std::ofstream(go) << "";
        });
        outcome = run->runCommand();
        answered.store(true);
        release.join();
    }
    EXPECT_EQ(outcome, 1);
    delete run;
}

TEST(CommandWithTimeoutTest, APassedLimitParksTheCommandUntilItEnds) {
    ConfigTempDir dir;
    std::string go = dir.file("go");
    SeamClock clock(9800);  // a 10 s limit passes after about 200 ms
    CommandWithTimeoutList parked;
    auto* run = new CommandWithTimeout((waitForFileCommand(go) + "; echo finished").c_str(), 10);
    auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(run->runCommand(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(60));
    EXPECT_EQ(run->getStatus(), CWT_RUNNING);
    parked.add(run);
    parked.cleanupFinishedCommands();
    EXPECT_EQ(parked.getCount(), 1);  // still running: kept

    { std::ofstream(go) << ""; }
    testsupport::eventually([&] { return run->getStatus() != CWT_RUNNING; });
    EXPECT_EQ(run->getStatus(), CWT_FINISHED);
    EXPECT_STREQ(run->getStdout(), "finished\n");
    EXPECT_EQ(zombieChildren(), 0);  // the worker reaped its child
    parked.cleanupFinishedCommands();
    EXPECT_EQ(parked.getCount(), 0);
}

TEST(CommandWithTimeoutTest, ALimitOfZeroTimesOutAtOnce) {
    CommandWithTimeout* run = new CommandWithTimeout("sleep 0.2", 0);
    EXPECT_EQ(run->runCommand(), 1);
    delete run;  // waits for the worker rather than pulling its object away
    EXPECT_EQ(zombieChildren(), 0);
}

bool running(pid_t pid) {
    std::string stat;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::getline(in, stat);
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(CommandWithTimeoutTest, ACommandIsDoneWhenItsProcessEndsWhateverKeepsItsOutputOpen) {
    auto begin = std::chrono::steady_clock::now();
    CommandWithTimeout run("sleep 30 & echo $!; echo started", 20);
    // Within its limit, long before the background child ends.
    ASSERT_EQ(run.runCommand(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
    EXPECT_EQ(run.getRC(), 0);
    std::string output = run.getStdout();
    pid_t background = atoi(output.c_str());
    EXPECT_EQ(output.substr(output.find('\n') + 1), "started\n");
    EXPECT_EQ(zombieChildren(), 0);
    // The background child was not the command's end, nor is it ended by it.
    ASSERT_GT(background, 0);
    EXPECT_TRUE(running(background));
    kill(background, SIGKILL);
}

TEST(CommandWithTimeoutTest, OutputBeyondTheLimitIsCountedAndDropped) {
    struct Case {
        long size;
        size_t limit;  // 0: the default
        size_t kept;
    } cases[] = {
        {3000000, 0, 1048576},
        {5000, 1000, 1000},
        {1000, 1000, 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        std::string command = "head -c " + std::to_string(c.size) + " /dev/zero | tr '\\0' x; exit 2";
        CommandWithTimeout run(command.c_str(), 10);
        if (c.limit > 0) run.setOutputLimit(c.limit);
        ASSERT_EQ(run.runCommand(), 0);
        EXPECT_EQ(run.getRC(), 2);
        EXPECT_EQ(std::string(run.getStdout()), std::string(c.kept, 'x'));
        EXPECT_EQ(run.getDroppedBytes(), c.size - (long)c.kept);
    }
}

// In a child process: the shutdown it requests stays requested in the
// process, and would stop every command of a later test.
TEST(CommandWithTimeoutTest, TheAgentsShutdownEndsTheCommandAndItsProcessGroup) {
    inChildProcess([] {
        // The command ignores the polite request: it is ended by force, with
        // the background child it started.
        // Once the command has started its child and ignores the request.
        ConfigTempDir dir;
        std::string ready = dir.file("ready");
        std::thread stopping([&] {
            testsupport::eventually([&] { return std::filesystem::exists(ready); });
            EGN_Shutdown(1);
        });
        auto begin = std::chrono::steady_clock::now();
        CommandWithTimeout run(
            ("trap '' TERM; sleep 60 & echo $!; : > " + ready + "; while :; do sleep 0.1; done").c_str(), 120);
        int outcome = run.runCommand();
        stopping.join();
        ASSERT_EQ(outcome, 0);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(50));
        EXPECT_EQ(run.getRC(), 128 + SIGKILL);
        pid_t background = atoi(run.getStdout());
        ASSERT_GT(background, 0);
        EXPECT_TRUE(testsupport::eventually([&] { return !running(background); })) << background << " still runs";
        EXPECT_EQ(zombieChildren(), 0);
    });
    EXPECT_EQ(EGN_QueryShutdown(), 0);
}

}  // namespace
