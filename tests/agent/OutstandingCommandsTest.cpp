// Commands run at every sample: they end with their time limit, together
// with their children, what they leave running ends with them, and while too
// many are outstanding nothing runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "agent/OutstandingCommands.h"
#include "tests/agent/ConfigTestSupport.h"
#include "tests/agent/TaskTestSupport.h"
#include "tests/foundation/TraceCapture.h"
#include "tests/support/ReadFile.h"

namespace {

using testsupport::readFile;

// Running: neither gone nor a zombie waiting for its parent.
bool alive(pid_t pid) {
    std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// Waits up to ms (scaled as tests/support/Eventually.h says) for condition.
template <typename Condition>
bool within(long ms, Condition condition) {
    return testsupport::eventually(condition, std::chrono::milliseconds(ms), std::chrono::milliseconds(20));
}

TEST(OutstandingCommandsTest, ACommandPastItsLimitEndsWithItsChildren) {
    ConfigTempDir dir;
    std::string pids = dir.file("pids");
    // The shell and a child that would outlive it, both in the command's group.
    std::string command = "echo $$ > " + pids + "; sleep 30 & echo $! >> " + pids + "; wait";
    // Time for the shell to start its child, on a busy machine too.
    CommandWithTimeout run(command.c_str(), 5);
    run.setEndOnTimeout(true);
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(run.runCommand(), 1);
    std::string text = readFile(pids);
    pid_t shell = atoi(text.c_str());
    pid_t child = atoi(text.substr(text.find('\n') + 1).c_str());
    ASSERT_GT(shell, 0);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(within(60000, [&] { return run.getStatus() == CWT_FINISHED; }));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_EQ(run.getRC(), 128 + SIGTERM);
    EXPECT_FALSE(alive(shell));
    EXPECT_TRUE(within(60000, [&] { return !alive(child); }));
}

// The shell stops when asked, its child does not: the whole group gets
// SIGKILL after the grace all the same.
TEST(OutstandingCommandsTest, AChildDeafToTheRequestEndsWithTheGroupOnceTheCommandIsPastItsLimit) {
    ConfigTempDir dir;
    std::string pids = dir.file("pids");
    std::string command = "(trap '' TERM; exec sleep 600) & echo $! > " + pids + "; wait";
    CommandWithTimeout run(command.c_str(), 5);
    run.setEndOnTimeout(true);
    ASSERT_EQ(run.runCommand(), 1);
    pid_t child = atoi(readFile(pids).c_str());
    ASSERT_GT(child, 0);
    ASSERT_TRUE(within(60000, [&] { return run.getStatus() == CWT_FINISHED; }));
    EXPECT_EQ(run.getRC(), 128 + SIGTERM);
    EXPECT_TRUE(within(60000, [&] { return !alive(child); }));
    if (alive(child)) kill(child, SIGKILL);
}

// A script table's or a functionality test's command ends what it leaves
// running, by force when asked in vain; a take-action command's background
// child (a server it starts) runs on.
TEST(OutstandingCommandsTest, WhatASampleCommandLeavesRunningEndsWithItButNotWhatAnActionStarts) {
    struct Case {
        bool sampleCommand;
        const char* command;
        bool childEnds;
    } cases[] = {
        {true, "sleep 600 & echo $!; echo o,1,x", true},
        {true, "(trap '' TERM; exec sleep 600) & echo $!; echo o,1,x", true},
        {false, "sleep 600 & echo $!; echo started", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        OutstandingCommands commands(OutstandingCommands::kMaxOutstanding, c.sampleCommand);
        std::unique_ptr<CommandWithTimeout> finished;
        ASSERT_EQ(commands.run(c.command, 60, &finished), OutstandingCommands::RUN_FINISHED);
        EXPECT_EQ(finished->getRC(), 0);
        pid_t child = atoi(finished->getStdout());
        ASSERT_GT(child, 0);
        if (c.childEnds) {
            EXPECT_TRUE(within(60000, [&] { return !alive(child); }));
        } else {
            realPauseMs(3000);  // longer than the grace a sample command's children get
            EXPECT_TRUE(alive(child));
        }
        if (alive(child)) kill(child, SIGKILL);
    }
}

TEST(OutstandingCommandsTest, WhileTheLimitIsOutstandingNothingRunsThenRunsResume) {
    TraceCapture trace("ERROR");
    OutstandingCommands commands(2);
    std::unique_ptr<CommandWithTimeout> finished;
    // Deaf to SIGTERM: ended by SIGKILL after the grace period.
    const char* deaf = "trap '' TERM; sleep 30";
    EXPECT_EQ(commands.run(deaf, 1, &finished), OutstandingCommands::RUN_TIMED_OUT);
    EXPECT_EQ(commands.run(deaf, 1, &finished), OutstandingCommands::RUN_TIMED_OUT);
    EXPECT_EQ(commands.count(), 2);
    EXPECT_EQ(commands.run("true", 1, &finished), OutstandingCommands::RUN_REFUSED);
    EXPECT_EQ(finished, nullptr);
    EXPECT_NE(trace.text().find("There are 2 outstanding invocations of command \"true\" which have not returned.  "
                                "Disabling data collection for this instance.  Collection will resume if these "
                                "commands eventually complete."),
              std::string::npos)
        << trace.text();

    OutstandingCommands::Result result = OutstandingCommands::RUN_REFUSED;
    ASSERT_TRUE(within(60000, [&] {
        result = commands.run("echo resumed", 5, &finished);
        return result != OutstandingCommands::RUN_REFUSED;
    }));
    EXPECT_EQ(result, OutstandingCommands::RUN_FINISHED);
    ASSERT_NE(finished, nullptr);
    EXPECT_STREQ(finished->getStdout(), "resumed\n");
    // The other ends too, and is reaped by the next run.
    EXPECT_TRUE(within(60000, [&] { return commands.run("true", 5, &finished) == 0 && commands.count() == 0; }));
}

}  // namespace
