// Take action end to end: ymfctl ACTION reaches the agent's command callback,
// tasks and shell commands answer with mapped codes, operator values stay
// plain text, a command past its time limit is answered and still reaped, a
// command is done when its shell ends, and SHUTDOWN stops the agent (ending
// a running command and still answering it).
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/AgentProcess.h"
#include "process/PathWalk.h"
#include "tests/support/Acl.h"
#include "tests/support/InChild.h"
#include "tests/support/TempDir.h"

namespace {

const char kTimedOut[] = "RC 8\nMESSAGE Take Action did not complete in allowed time.\n";

std::string configuration(const std::filesystem::path& dir) {
    return "<agent>"
           "<appl name=\"KZYAGENT\" nodeType=\"KZY\" affinity=\"%0008000\" version=\"06.20.00\" service=\"kzyagent\" "
           "internalAgentVersion=\"6\"/>"
           "<task name=\"Echo return code\" key=\"EchoRc\" command=\"exit CODE\">"
           "<param name=\"CODE\" default=\"0\" quote=\"false\"/>"
           "<rc rc=\"0\" msg=\"Done\" type=\"OK\"/>"
           "<rc rc=\"3\" msg=\"Already running\" type=\"ALREADY_RUNNING\"/>"
           "<rc rc=\"4\" msg=\"Already shut down\" type=\"NOT_RUNNING\"/>"
           "<rc rc=\"5\" msg=\"Failed\" type=\"GENERAL_ERROR\"/>"
           "</task>"
           "<task name=\"Say\" key=\"Say\" command=\"printf %s TEXT &gt; " + (dir / "said").string() + "\">"
           "<param name=\"TEXT\" default=\"nothing\"/>"
           "</task>"
           "<task name=\"Slow\" key=\"Slow\" command=\"while [ ! -e " + (dir / "go").string() +
           " ]; do sleep 0.05; done\"/>"
           "<task name=\"Action program usage\" key=\"CmdexecUsage\" command=\"" CMDEXEC " bogus\"/>"
           "</agent>";
}

// The processes whose parent is pid, with their states.
std::vector<std::string> childrenOf(pid_t pid) {
    std::vector<std::string> children;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return children;
    while (struct dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        FILE* stat = fopen((std::string("/proc/") + entry->d_name + "/stat").c_str(), "re");
        if (stat == nullptr) continue;
        char line[1024] = "";
        if (fgets(line, sizeof line, stat) != nullptr) {
            const char* afterName = strrchr(line, ')');
            char state = 0;
            int parent = 0;
            if (afterName != nullptr && sscanf(afterName + 1, " %c %d", &state, &parent) == 2 && parent == pid)
                children.push_back(std::string(entry->d_name) + " " + state);
        }
        fclose(stat);
    }
    closedir(proc);
    return children;
}

class TakeAction : public ::testing::Test {
protected:
    void start(const std::string& program) {
        agent_.setEnv("AGENT_REF_FILE", agent_.write("agent.xml", configuration(agent_.dir())));
        ASSERT_TRUE(agent_.start(program, {"inst1", "TEST"}));
        ASSERT_TRUE(agent_.waitLoaded()) << agent_.err();
    }
    void stop() {
        ASSERT_EQ(kill(agent_.pid(), SIGTERM), 0);
        EXPECT_EQ(agent_.waitExit(kGenerousMs), 0);
    }
    Finished action(const std::string& text) { return agent_.ctl({"ACTION", text}); }

    AgentProcess agent_;
};

TEST_F(TakeAction, TasksAndShellCommandsAnswerWithMappedCodes) {
    agent_.setEnv("ZVW_TLG1", "NONE");  // the trace on standard error, no class on
    start(PROVAGENT);
    EXPECT_EQ(action("EchoRc [3]").out, "RC 6\nMESSAGE Already running\n");
    EXPECT_EQ(action("echorc []").out, "RC 0\nMESSAGE Done\n");
    // A text that names no task runs as a shell command; its exit code is not
    // mapped, but the trace keeps that it ran, and its exit code, whatever
    // the trace classes.
    EXPECT_EQ(action("true").out, "RC 1\nMESSAGE N/A\n");
    EXPECT_EQ(action("exit 3").out, "RC 1\nMESSAGE N/A\n");
    EXPECT_TRUE(contains(agent_.err(), "Did not find Task name 'exit'.  Going to run 'system' on the request exit 3."))
        << agent_.err();
    EXPECT_TRUE(contains(agent_.err(), "Shell command of a text that names no task: result 3 (")) << agent_.err();
    EXPECT_FALSE(contains(agent_.err(), "Did not find Task name 'echorc'")) << agent_.err();
    stop();
}

// ymfctl's exit status tells whether the action did what was asked: 0 for
// RC 0; 4 when the object was already in that state (NOT_RUNNING, RC 4, for
// a stop; ALREADY_RUNNING, RC 6, for a start), so that a script that stops
// twice can take it as done; 3 for any other RC, a text that names no task
// among them (it answers RC 1 whatever its exit code); in one session the
// worst status.
TEST_F(TakeAction, YmfctlExitsNonZeroWhenTheActionsCodeIsNotZero) {
    start(PROVAGENT);
    struct Case {
        std::string text;
        std::string out;
        int status;
    } cases[] = {
        {"EchoRc []", "RC 0\nMESSAGE Done\n", 0},
        {"EchoRc [3]", "RC 6\nMESSAGE Already running\n", 4},
        {"EchoRc [4]", "RC 4\nMESSAGE Already shut down\n", 4},
        {"EchoRc [5]", "RC 2\nMESSAGE Failed\n", 3},
        {"EchoRc [6]", "RC 1\nMESSAGE N/A\n", 3},
        {"exit 3", "RC 1\nMESSAGE N/A\n", 3},
        {"true", "RC 1\nMESSAGE N/A\n", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Finished answer = action(c.text);
        EXPECT_EQ(answer.out, c.out);
        EXPECT_EQ(answer.status, c.status) << answer.err;
    }
    // The command word in any case.
    EXPECT_EQ(agent_.ctl({"action", "exit 3"}).status, 3);
    // In one session: an error reply outweighs a failed action, which
    // outweighs one already in its state, which outweighs success.
    EXPECT_EQ(agent_.ctl({"-"}, "", std::string("action EchoRc []\nSTATUS\n")).status, 0);
    EXPECT_EQ(agent_.ctl({"-"}, "", std::string("ACTION EchoRc [4]\nACTION EchoRc []\n")).status, 4);
    EXPECT_EQ(agent_.ctl({"-"}, "", std::string("ACTION EchoRc []\nACTION exit 3\nACTION EchoRc [3]\n")).status, 3);
    EXPECT_EQ(agent_.ctl({"-"}, "", std::string("BOGUS\nACTION exit 3\nACTION EchoRc []\n")).status, 1);
    stop();
}

TEST_F(TakeAction, AParameterValueIsPlainTextToTheShell) {
    start(PROVAGENT);
    std::filesystem::path marker = agent_.dir() / "pwned";
    for (std::string value : {"$(touch " + marker.string() + ")", "`touch " + marker.string() + "`",
                              "'; touch " + marker.string() + "; '"}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(action("Say [" + value + "]").out, "RC 1\nMESSAGE N/A\n");
        EXPECT_EQ(readFile(agent_.dir() / "said"), value);
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
    stop();
}

TEST_F(TakeAction, ACommandPastItsLimitIsAnsweredAndReapedLater) {
    // The limit is at least 10 s; with the agent's clock 9 s behind it passes
    // about 1 s after the command starts. The command runs until it is let go.
    agent_.setEnv("UMX_DP_ACTION_TIMEOUT", "2");
    agent_.setEnv("E2E_CLOCK_BEHIND_MS", "9000");
    start(PROVAGENT_TEST);
    EXPECT_EQ(action("Slow").out, kTimedOut);
    EXPECT_FALSE(childrenOf(agent_.pid()).empty());  // still running

    { std::ofstream go(agent_.dir() / "go"); }
    std::vector<std::string> left;
    EXPECT_TRUE(waitFor([&] { return (left = childrenOf(agent_.pid())).empty(); }))
        << left[0];  // no zombie: the agent waited for it
    EXPECT_EQ(action("true").out, "RC 1\nMESSAGE N/A\n");
    stop();
}

TEST_F(TakeAction, ACommandIsDoneWhenItsShellEndsAndItsOutputIsBounded) {
    agent_.setEnv("UMX_DP_ACTION_TIMEOUT", "30");
    start(PROVAGENT);
    // The background child keeps the output pipe open; the answer does not wait for it.
    std::string pidFile = (agent_.dir() / "background").string();
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(action("sh -c 'sleep 60 & echo $! > " + pidFile + "; echo started'").out, "RC 1\nMESSAGE N/A\n");
    // Long before the background child's 60 s.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(50 * e2eTimeScale()));
    pid_t background = atoi(readFile(pidFile).c_str());
    ASSERT_GT(background, 0);
    kill(background, SIGKILL);
    // Output far beyond what is kept costs no more than what is kept: the
    // agent's peak memory grows by far less than the 50 MB it was sent (the
    // peak before it is the program's own, which grows with what it links).
    auto peakKb = [&] {
        std::string status = readFile("/proc/" + std::to_string(agent_.pid()) + "/status");
        size_t at = status.find("VmHWM:");
        return at == std::string::npos ? -1L : atol(status.c_str() + at + 6);
    };
    long before = peakKb();
    ASSERT_GT(before, 0);
    EXPECT_EQ(action("head -c 50000000 /dev/zero").out, "RC 1\nMESSAGE N/A\n");
    EXPECT_LT(peakKb() - before, 20000 + (e2eWrapper().empty() ? 0 : 400000)) << "from " << before << " kB";
    stop();
}

// Each task's log (TASKLOGNAME) lies in the agent's log directory, which may
// be shared: a link another user planted there in its place does not lead
// the action program to a file of root's.
TEST_F(TakeAction, TheTaskLogIsNotWrittenThroughAnotherUsersLink) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own a link of another user";
    agent_.setEnv("QWEGN_LOG_PATH", agent_.dir().string());
    std::string target = agent_.write("precious", "keep me\n");
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    std::string link = (agent_.dir() / "CmdexecUsage.log").string();
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
    start(PROVAGENT);
    Finished answer = action("CmdexecUsage");
    EXPECT_EQ(answer.out, "RC 1\nMESSAGE N/A\n") << answer.err;  // answered; the task maps no code
    EXPECT_EQ(readFile(target), "keep me\n");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    stop();
}

// The log directory may be reached through /tmp: a link another user
// planted there on the way to a directory of root's, or one in a directory
// they made there first (${TMPDIR}/kzy/logs after a reboot), leads neither
// the agent's trace nor the action program's log into it. The trace says
// why on standard error, where its messages then go.
TEST_F(TakeAction, TheTraceAndTaskLogAreNotWrittenThroughAnotherUsersLinkOnTheirWay) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    struct Case {
        const char* what;
        const char* directory;  // another user's in /tmp, empty for none
        std::string refusal;    // after the way
    } cases[] = {
        {"their link in /tmp", "", ", a link of " + PathWalk::userShown(65534)},
        {"their link in their directory in /tmp", "kzy", ", a directory of " + PathWalk::userShown(65534)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AgentProcess agent;
        TempDir shared("takeaction", TempDir::kOthersReach);
        TempDir rootOnly("takeaction");
        ASSERT_EQ(chmod(shared.path().c_str(), 01777), 0);
        std::string kept = rootOnly.write("CmdexecUsage.log", "keep me\n");
        ASSERT_EQ(chmod(kept.c_str(), 0600), 0);
        std::string theirs = std::string(c.directory).empty() ? shared.path().string() : shared.file(c.directory);
        std::string link = theirs + "/logs";
        ASSERT_EQ(testsupport::inChildAs(65534,
                                         [&] {
                                             if (theirs != shared.path().string() && mkdir(theirs.c_str(), 0755) != 0)
                                                 return 1;
                                             return symlink(rootOnly.path().c_str(), link.c_str()) == 0 ? 0 : 1;
                                         }),
                  0);
        agent.setEnv("QWEGN_LOG_PATH", link);
        agent.setEnv("ZVW_TLG1", "ERROR >" + link + "/trace.log");
        agent.setEnv("AGENT_REF_FILE", agent.write("agent.xml", configuration(agent.dir())));
        ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
        ASSERT_TRUE(agent.waitLoaded()) << agent.err();
        Finished answer = agent.ctl({"ACTION", "CmdexecUsage"});
        EXPECT_EQ(answer.out, "RC 1\nMESSAGE N/A\n") << answer.err;  // answered; the task maps no code
        EXPECT_EQ(readFile(kept), "keep me\n");
        EXPECT_FALSE(std::filesystem::exists(rootOnly / "trace.log"));
        std::string way = theirs == shared.path().string() ? link : theirs;
        EXPECT_TRUE(contains(agent.err(), "trace: " + link + "/trace.log is reached through " + way + c.refusal +
                                              ": not written"))
            << agent.err();
        ASSERT_EQ(kill(agent.pid(), SIGTERM), 0);
        EXPECT_EQ(agent.waitExit(kGenerousMs), 0);
    }
}

// A directory of root's on the log's way that another user may write, by
// an ACL or as one of root's group, lets them rename what is in it: a
// directory of root's files put at the log directory's name. Neither the
// trace nor the task log is written there.
TEST_F(TakeAction, TheTraceAndTaskLogAreNotWrittenThroughADirectoryOthersMayRenameIn) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    for (bool acl : {true, false}) {
        SCOPED_TRACE(acl ? "an ACL lets another user write it" : "the group root may write it");
        AgentProcess agent;
        TempDir top("takeaction", TempDir::kOthersReach);
        ASSERT_EQ(chmod(top.path().c_str(), 0755), 0);
        std::string granted = top.file("granted");
        ASSERT_EQ(mkdir(granted.c_str(), 0755), 0);
        ASSERT_EQ(mkdir((granted + "/precious").c_str(), 0755), 0);
        std::string kept = granted + "/precious/CmdexecUsage.log";
        std::ofstream(kept) << "keep me\n";
        ASSERT_EQ(chmod(kept.c_str(), 0600), 0);
        if (acl && !testsupport::grantByAcl(granted, 65534)) continue;  // no ACLs here
        if (!acl) ASSERT_EQ(chmod(granted.c_str(), 0775), 0);
        const uid_t renamer = acl ? 65534 : 0;  // in group root, a user could do as root does here
        std::string logs = granted + "/logs";
        ASSERT_EQ(testsupport::inChildAs(renamer,
                                         [&] { return rename((granted + "/precious").c_str(), logs.c_str()) == 0 ? 0 : 1; }),
                  0);
        agent.setEnv("QWEGN_LOG_PATH", logs);
        agent.setEnv("ZVW_TLG1", "ERROR >" + logs + "/trace.log");
        agent.setEnv("AGENT_REF_FILE", agent.write("agent.xml", configuration(agent.dir())));
        ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
        ASSERT_TRUE(agent.waitLoaded()) << agent.err();
        Finished answer = agent.ctl({"ACTION", "CmdexecUsage"});
        EXPECT_EQ(answer.out, "RC 1\nMESSAGE N/A\n") << answer.err;
        EXPECT_EQ(readFile(logs + "/CmdexecUsage.log"), "keep me\n");
        EXPECT_FALSE(std::filesystem::exists(logs + "/trace.log"));
        EXPECT_TRUE(contains(agent.err(), "trace: " + logs + "/trace.log is reached through " + granted +
                                              ", a directory writable by its group or others ("))
            << agent.err();
        ASSERT_EQ(kill(agent.pid(), SIGTERM), 0);
        EXPECT_EQ(agent.waitExit(kGenerousMs), 0);
    }
}

TEST_F(TakeAction, ShutdownWhileAnActionRunsEndsItsProcessesAndAnswersIt) {
    agent_.setEnv("UMX_DP_ACTION_TIMEOUT", "60");
    agent_.setEnv("YMF_ACTION_WAIT", "90");
    start(PROVAGENT);
    std::string pidFile = (agent_.dir() / "background").string();
    ControlSession acting(agent_.socket());
    Finished answer;
    std::thread running([&] { answer = acting.ask({"ACTION", "sleep 60 & echo $! > " + pidFile + "; wait"}); });
    pid_t background = 0;
    waitFor([&] { return (background = atoi(readFile(pidFile).c_str())) > 0; });
    ASSERT_GT(background, 0);
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(agent_.ctl({"SHUTDOWN"}).status, 0);
    running.join();
    EXPECT_EQ(answer.status, 0) << answer.err;
    EXPECT_EQ(answer.out, "RC 1\nMESSAGE N/A\n");
    EXPECT_EQ(agent_.waitExit(kGenerousMs), 0);
    // Long before the action's 60 s.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(50 * e2eTimeScale()));
    EXPECT_TRUE(readFile("/proc/" + std::to_string(background) + "/stat").empty() ||
                contains(readFile("/proc/" + std::to_string(background) + "/stat"), ") Z "));
}

TEST_F(TakeAction, ShutdownAnswersAtOnceAndStopsTheAgentSoonAfter) {
    start(PROVAGENT);
    auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(action("shutdown").out, "RC 0\nMESSAGE Shutting down...\n");
    EXPECT_EQ(agent_.waitExit(0), -1);  // still serving while it waits
    EXPECT_EQ(agent_.waitExit(kGenerousMs), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(60 * e2eTimeScale()));
}

}  // namespace
