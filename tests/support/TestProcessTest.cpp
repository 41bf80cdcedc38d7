// What the tests' launcher promises them: no child outlives its object, a
// wait ends with the child, a run hands back what the program printed, and
// an environment is the test's own with the entries asked for.
#include "tests/support/TestProcess.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"
#include "tests/support/Eventually.h"

namespace {

using testsupport::Launch;
using testsupport::Ran;
using testsupport::TestProcess;

bool gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

using testsupport::eventually;

// The shell leaves a sleep in the background, writes that pid to a file and waits, so two
// processes are alive when the inner scope closes. Killing the shell alone would leave the sleep
// running; only the signal to the group reaches both.
TEST(TestProcessTest, AChildLeftRunningEndsWithItsObjectAndSoDoesItsGroup) {
    TempDir dir("testprocess");
    pid_t child = -1;
    std::string grandchild;
    {
        TestProcess process;
        Launch launch;
        launch.ownGroup = true;
        std::string pidFile = (dir / "pid").string();
        ASSERT_TRUE(process.start({"/bin/sh", "-c", "sleep 300 & echo $! >" + pidFile + "; wait"}, launch));
        child = process.pid();
        ASSERT_TRUE(eventually([&] {
            // The file may not exist yet, or may have been created but not written, so an empty
            // line counts as not ready.
            std::ifstream in(pidFile);
            return std::getline(in, grandchild) && !grandchild.empty();
        }));
        // Shows that the child was still running, so that its end below is the destructor's doing.
        EXPECT_FALSE(process.ended());
    }
    // Reaped: no zombie is left to be waited for.
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1);
    // The sleep is no child of the test and cannot be waited for here. It still has a pid until
    // its new parent reaps it, hence the polling.
    EXPECT_TRUE(eventually([&] { return gone((pid_t)atoi(grandchild.c_str())); }));
}

TEST(TestProcessTest, AWaitEndsWithTheChildAndSaysHowItEnded) {
    TestProcess process;
    // With no child the loop in waitExit is not entered.
    EXPECT_EQ(process.waitExit(0), -1) << "nothing started";
    ASSERT_TRUE(process.start({"sh", "-c", "exit 7"}));
    // Two minutes is only a ceiling for a slow machine; the wait returns soon after the exit.
    EXPECT_EQ(process.waitExit(120000), 7);
    EXPECT_EQ(process.pid(), -1);
    ASSERT_TRUE(process.start({"sleep", "300"}));
    // A wait that runs out leaves the child alone, so the signal below still has a target.
    EXPECT_EQ(process.waitExit(50), -1) << "still running";
    EXPECT_TRUE(process.signal(SIGUSR1));
    // The same -1 as for the timeout above, but now the child is reaped and lastStatus tells the
    // two apart.
    EXPECT_EQ(process.waitExit(120000), -1);
    EXPECT_TRUE(process.lastStatus().signaled());
    EXPECT_EQ(process.lastStatus().signal(), SIGUSR1);
    // stop: the signal asked for, and SIGKILL for one that ignores it.
    TempDir dir("testprocess");
    const std::string ready = (dir / "ready").string();
    // The ready file is made after the trap is set. Without waiting for it, SIGTERM could arrive
    // while the shell still had the default action, and the test would see SIGTERM as the end.
    ASSERT_TRUE(process.start({"sh", "-c", "trap '' TERM; : >" + ready + "; while :; do sleep 1; done"}));
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(ready); }));
    process.stop(SIGTERM, 100);
    EXPECT_EQ(process.pid(), -1);
    EXPECT_EQ(process.lastStatus().signal(), SIGKILL);
    EXPECT_FALSE(process.start({"/no/such/program"}));
    EXPECT_EQ(process.startError(), ENOENT);
}

TEST(TestProcessTest, ARunHandsBackWhatTheProgramPrinted) {
    TempDir dir("testprocess");
    // Standard error is not captured here, so "err" must be missing from plain.out.
    Ran plain = testsupport::runShell("echo out; echo err >&2; exit 3");
    EXPECT_EQ(plain.status, 3);
    EXPECT_EQ(plain.out, "out\n");
    Launch joined;
    joined.joinErrors = true;
    // One shell writes both lines in turn to the same pipe, which fixes their order.
    EXPECT_EQ(testsupport::runShell("echo out; echo err >&2", joined).out, "out\nerr\n");
    Launch files;
    files.outputFile = (dir / "out").string();
    files.errorFile = (dir / "err").string();
    files.directory = dir.path().string();
    files.input = "given\n";
    // cat proves the input and the output file, pwd the working directory and the error file.
    Ran apart = testsupport::run({"sh", "-c", "cat; pwd >&2"}, files);
    EXPECT_EQ(apart.status, 0);
    EXPECT_EQ(apart.out, "given\n");
    EXPECT_EQ(apart.err, dir.path().string() + "\n");
    EXPECT_EQ(testsupport::run({"/no/such/program"}).status, -1);
    // The shell kills itself, so there is no exit code to report.
    EXPECT_EQ(testsupport::runShell("kill -9 $$").status, -1);
}

TEST(TestProcessTest, AnEnvironmentIsTheTestsOwnWithTheEntriesAskedFor) {
    setenv("TESTPROCESS_KEPT", "kept", 1);
    setenv("TESTPROCESS_SET", "old", 1);
    setenv("TESTPROCESS_DROPPED", "dropped", 1);
    Launch launch;
    launch.environment = testsupport::environmentWith(
        {{"TESTPROCESS_SET", "new"}}, [](const std::string& name) { return name == "TESTPROCESS_DROPPED"; });
    // ${NAME-unset} prints "unset" only for a variable that does not exist, which tells a dropped
    // entry from an empty one. echo is built into the shell, so the second run works without a
    // PATH entry.
    const std::string show = "echo \"$TESTPROCESS_KEPT $TESTPROCESS_SET ${TESTPROCESS_DROPPED-unset}\"";
    EXPECT_EQ(testsupport::runShell(show, launch).out, "kept new unset\n");
    launch.environment = testsupport::environmentOf({{"TESTPROCESS_SET", "only"}});
    EXPECT_EQ(testsupport::runShell(show, launch).out, " only unset\n");
    // setenv changed the whole test process, so the names are removed for the tests that follow.
    for (const char* name : {"TESTPROCESS_KEPT", "TESTPROCESS_SET", "TESTPROCESS_DROPPED"}) unsetenv(name);
}

}  // namespace
