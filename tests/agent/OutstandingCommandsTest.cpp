// Commands run at every sample: they end with their time limit, together
// with their children, and while too many are outstanding nothing runs.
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

namespace {

// Running: neither gone nor a zombie waiting for its parent.
bool alive(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

std::string readFileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits up to ms for condition.
template <typename Condition>
bool within(long ms, Condition condition) {
    for (long waited = 0; waited <= ms; waited += 20) {
        if (condition()) return true;
        realPauseMs(20);
    }
    return false;
}

TEST(OutstandingCommandsTest, ACommandPastItsLimitEndsWithItsChildren) {
    ConfigTempDir dir;
    std::string pids = dir.path("pids");
    // The shell and a child that would outlive it, both in the command's group.
    std::string command = "echo $$ > " + pids + "; sleep 30 & echo $! >> " + pids + "; wait";
    CommandWithTimeout run(command.c_str(), 1);
    run.setEndOnTimeout(true);
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(run.runCommand(), 1);
    std::string text = readFileText(pids);
    pid_t shell = atoi(text.c_str());
    pid_t child = atoi(text.substr(text.find('\n') + 1).c_str());
    ASSERT_GT(shell, 0);
    ASSERT_GT(child, 0);
    ASSERT_TRUE(within(5000, [&] { return run.getStatus() == CWT_FINISHED; }));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(run.getRC(), 128 + SIGTERM);
    EXPECT_FALSE(alive(shell));
    EXPECT_TRUE(within(2000, [&] { return !alive(child); }));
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
    ASSERT_TRUE(within(8000, [&] {
        result = commands.run("echo resumed", 5, &finished);
        return result != OutstandingCommands::RUN_REFUSED;
    }));
    EXPECT_EQ(result, OutstandingCommands::RUN_FINISHED);
    ASSERT_NE(finished, nullptr);
    EXPECT_STREQ(finished->getStdout(), "resumed\n");
    // The other ends too, and is reaped by the next run.
    EXPECT_TRUE(within(8000, [&] { return commands.run("true", 5, &finished) == 0 && commands.count() == 0; }));
}

}  // namespace
