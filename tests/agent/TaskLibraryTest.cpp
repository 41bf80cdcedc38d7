// The task library and the framework's command callback: dispatch of a
// take-action text, the mapped answer, handlers, TASKLOGNAME, time limits
// and the refusal of new commands while too many are still running.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "agent/ActionCallback.h"
#include "agent/AgentSecrets.h"
#include "agent/TaskLibrary.h"
#include "agent/TaskResult.h"
#include "agent/setzvwtlg1env.h"
#include "platform/framework/ymf.h"
#include "platform/framework/Shutdown.h"
#include "tests/agent/TaskTestSupport.h"

namespace {

const char kTimedOutMessage[] = "Take Action did not complete in allowed time.";

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string tasksDocument(const std::string& dir) {
    return "<agent>"
           "<task name=\"Echo return code\" key=\"EchoRc\" command=\"exit CODE\">"
           "<param name=\"CODE\" default=\"0\" quote=\"false\"/>"
           "<rc rc=\"3\" msg=\"Already running\" type=\"ALREADY_RUNNING\"/>"
           "<rc rc=\"3\" msg=\"second row for 3\" type=\"WARNING\"/>"
           "<rc rc=\"0\" msg=\"Done\" type=\"OK\"/>"
           "<rc rc=\"-2\" msg=\"never consulted\" type=\"WARNING\"/>"
           "</task>"
           "<task name=\"Say\" key=\"Say\" command=\"printf %s TEXT &gt; " + dir + "/said\">"
           "<param name=\"TEXT\" default=\"nothing\"/>"
           "</task>"
           "<task name=\"Show log name\" key=\"ShowLog\" command=\"printf %s &quot;$TASKLOGNAME&quot; &gt; " + dir +
           "/logname\"/>"
           "<task name=\"Elsewhere\" key=\"Elsewhere\" command=\"&lt;task not defined for interp&gt;\"/>"
           "<task name=\"Forwarded\" key=\"Forward\" command=\"fwd ARG\">"
           "<param name=\"ARG\" default=\"none\" quote=\"false\"/>"
           "<rc rc=\"5\" msg=\"Client said five\" type=\"WARNING\"/>"
           "<rc rc=\"-1\" msg=\"Client unreachable\" type=\"GENERAL_ERROR\"/>"
           "</task>"
           "</agent>";
}

class TaskLibraryTest : public ::testing::Test {
protected:
    TaskLibraryTest() : dir_(), tasks_(tasksDocument(dir_.path())) {}

    struct Answer {
        std::string name;
        RETURN_CODE rc;
        std::string message;
        int applicationRc;
    };
    static Answer run(const char* text) {
        std::unique_ptr<TaskResult> result(taskLibrary->executeTaskRequest(text));
        return {result->getTaskName(), result->getTaskReturnCode(), result->getTaskMessage(),
                result->getApplicationReturnCode()};
    }
    std::string read(const char* name) const { return dir_.read(name); }
    // Runs text with the whole trace on; what the trace then holds.
    std::string tracedRun(const char* text) {
        UTL1_PutEnv(("ZVW_TLG1=ALL >" + dir_.file("trace.log")).c_str());
        TLG1_Reconfigure();
        run(text);
        UTL1_UnsetEnv("ZVW_TLG1");
        TLG1_Reconfigure();
        return read("trace.log");
    }

    ConfigTempDir dir_;
    LoadedTasks tasks_;
};

TEST_F(TaskLibraryTest, MapsEachTextToItsAnswer) {
    ASSERT_TRUE(tasks_.loaded());
    struct Case {
        const char* text;
        const char* name;
        RETURN_CODE rc;
        const char* message;
        int applicationRc;
    } cases[] = {
        {"EchoRc [3]", "Echo return code", ALREADY_RUNNING, "Already running", 3},
        {"echorc [0] trailing words", "Echo return code", OK, "Done", 0},
        {"ECHORC []", "Echo return code", OK, "Done", 0},
        {"EchoRc [4]", "Echo return code", NOT_MAPPED, "N/A", 4},
        // What was wrong with the text is in the answer.
        {"EchoRc", "Echo return code", GENERAL_ERROR,
         "ZQQ9999E There was an internal error with the task request.  The task will not be run. (the task EchoRc "
         "takes 1 value in brackets after its name ([] takes the default); the text gives 0)", -1},
        {"EchoRc 3", "Echo return code", GENERAL_ERROR,
         "ZQQ9999E There was an internal error with the task request.  The task will not be run. (the task EchoRc "
         "takes 1 value in brackets after its name ([] takes the default); the text gives 0)", -1},
        {"EchoRc [3", "Echo return code", GENERAL_ERROR,
         "ZQQ9999E There was an internal error with the task request.  The task will not be run. (the text's value 1 "
         "has no closing bracket)", -1},
        {"Elsewhere", "Elsewhere", GENERAL_ERROR,
         "ZQQ9998E This task is not supported on this platform.  The task will not be run.", -1},
        // No task of that name: the text runs as it stands; its exit code is never mapped.
        {"true", "true", NOT_MAPPED, "N/A", 0},
        {"exit 3", "exit 3", NOT_MAPPED, "N/A", 3},
        {"SHUTDOWN now 2>/dev/null", "SHUTDOWN now 2>/dev/null", NOT_MAPPED, "N/A", 127},
        // An action that ran without its log says why, and the answer with it.
        {"echo 'The log file /tmp/x.log was refused (a directory); the action runs without its log.'; exit 3",
         "echo 'The log file /tmp/x.log was refused (a directory); the action runs without its log.'; exit 3",
         NOT_MAPPED, "N/A (The log file /tmp/x.log was refused (a directory); the action runs without its log.)", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Answer answer = run(c.text);
        EXPECT_EQ(answer.name, c.name);
        EXPECT_EQ(answer.rc, c.rc);
        EXPECT_EQ(answer.message, c.message);
        EXPECT_EQ(answer.applicationRc, c.applicationRc);
    }
}

TEST_F(TaskLibraryTest, AnOperatorValueReachesTheCommandAsPlainText) {
    std::string marker = dir_.file("pwned");
    for (std::string value : {"$(touch " + marker + ")", "`touch " + marker + "`", "x'; touch " + marker + "; '",
                              std::string("$HOME\\")}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(run(("Say [" + value + "]").c_str()).rc, NOT_MAPPED);
        EXPECT_EQ(read("said"), value);
        EXPECT_FALSE(std::filesystem::exists(marker));
    }
    run("Say []");
    EXPECT_EQ(read("said"), "nothing");
}

TEST_F(TaskLibraryTest, TheTaskLogIsNamedAfterTheConfiguredTask) {
    UTL1_PutEnv(
        ("ZVW_TLG1_LOG=" + dir_.file("hostA_xd_provagent_4B2A10F0-.log") + " COUNT=05 LIMIT=2 MAXFILES=8").c_str());
    run("showlog");
    EXPECT_EQ(read("logname"), dir_.file("hostA_xd_ShowLog.log"));
    EXPECT_EQ(env("TASKLOGNAME"), dir_.file("hostA_xd_ShowLog.log"));

    // Operator text never names a log file.
    run("../../x");
    EXPECT_EQ(env("TASKLOGNAME"), "<unset>");
}

class RecordingHandler : public TaskHandler {
public:
    int handleTaskRequest(const char* taskName, const char* command) override {
        calls.push_back(std::string(taskName) + "|" + command);
        return answer;
    }
    std::vector<std::string> calls;
    int answer = 0;
};

TEST_F(TaskLibraryTest, ARegisteredHandlerRunsItsTaskByExactName) {
    static RecordingHandler handler;  // registrations last for the process:
    registerTaskHandler("Forward", &handler);
    // taken back at the end, so that later tests in the process run "Forward"
    // themselves.
    struct Unregister {
        ~Unregister() { registerTaskHandler("Forward", nullptr); }
    } unregister;
    struct Case {
        int answer;
        RETURN_CODE rc;
        const char* message;
    } cases[] = {
        {5, WARNING, "Client said five"},
        {-1, GENERAL_ERROR, "Client unreachable"},
        {-2, TIMED_OUT, kTimedOutMessage},
        {9, NOT_MAPPED, "N/A"},
    };
    for (const Case& c : cases) {
        handler.answer = c.answer;
        Answer answer = run("Forward [x y]");
        EXPECT_EQ(answer.rc, c.rc);
        EXPECT_EQ(answer.message, c.message);
    }
    EXPECT_EQ(handler.calls.back(), "Forward|fwd 'x' 'y'");

    // The definition is found whatever the case; the handler is not, so the
    // library runs the command itself.
    size_t calls = handler.calls.size();
    Answer answer = run("forward [2>/dev/null]");
    EXPECT_EQ(handler.calls.size(), calls);
    EXPECT_EQ(answer.applicationRc, 127);
}

// One setting, two rules: a command the library runs waits at least 10 s; a
// client's task the number as given. A value with no number waits 10 s
// either way, never 0 s.
TEST(TaskLibraryTimeLimitTest, ComesFromTheEnvironmentByTheRuleOfWhoWaits) {
    EnvironmentSnapshot environment;
    struct Case {
        const char* value;  // null: unset
        int command;
        int clientTask;
    } cases[] = {{nullptr, 20, 20}, {"5", 10, 5},   {"10", 10, 10},   {"11", 11, 11},
                 {"abc", 10, 10},   {"", 10, 10},   {"30s", 30, 30}, {"0", 10, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        if (c.value != nullptr) {
            UTL1_PutEnv((std::string("UMX_DP_ACTION_TIMEOUT=") + c.value).c_str());
        } else {
            UTL1_UnsetEnv("UMX_DP_ACTION_TIMEOUT");
        }
        TaskLibrary library("EGN");
        EXPECT_EQ(library.getTimeoutSeconds(), c.command);
        EXPECT_EQ(actionTimeLimitSeconds(ActionWaiter::kCommand), c.command);
        EXPECT_EQ(actionTimeLimitSeconds(ActionWaiter::kClientTask), c.clientTask);
    }
}

TEST_F(TaskLibraryTest, TenRunningCommandsRefuseTheNextUntilOneEnds) {
    std::string go = dir_.file("go");
    std::string ran = dir_.file("ran");
    std::string waitForGo = waitForFileCommand(go);
    {
        // The limit passes about 100 ms after each command starts.
        SeamClock clock(taskLibrary->getTimeoutSeconds() * 1000L - 100);
        for (int i = 0; i < 10; i++) {
            Answer answer = run(waitForGo.c_str());
            ASSERT_EQ(answer.rc, TIMED_OUT);
            ASSERT_EQ(answer.message, kTimedOutMessage);
        }
        Answer refused = run(("touch " + ran).c_str());
        EXPECT_EQ(refused.rc, TIMED_OUT);
        EXPECT_EQ(refused.applicationRc, -2);
        EXPECT_FALSE(std::filesystem::exists(ran));
    }
    // From here on the real clock: a loaded machine must not park the touch too.

    { std::ofstream(go) << ""; }
    // The parked commands end on their own; the next command cleans them up and runs.
    EXPECT_TRUE(testsupport::eventually([&] {
        run(("touch " + ran).c_str());
        return std::filesystem::exists(ran);
    }));
    // One parked command ending lets the touch run; the others see go
    // later on a loaded machine. Each worker reaps its shell a moment after
    // the shell ends: every one ends and none is left for long.
    EXPECT_TRUE(testsupport::eventually([&] { return childProcesses(false) == 0; }))
        << childProcesses(false) << " children left";
}

TEST_F(TaskLibraryTest, TheOutputIsTracedWithItsSecretsHidden) {
    UTL1_PutEnv("XSG_SIEBEL_ADMINPASSWORD=Adm1n Secret");
    addAgentSecret("deciphered-value");
    std::string text = tracedRun("printenv XSG_SIEBEL_ADMINPASSWORD; echo 'srvrmgr /p Adm1n'; echo "
                                 "token=deciphered-value; echo password=hunter2; echo plain");
    EXPECT_TRUE(contains(text, "0001: ************\n")) << text;
    EXPECT_TRUE(contains(text, "0002: srvrmgr /p *****\n")) << text;
    EXPECT_TRUE(contains(text, "0003: token=****************\n")) << text;
    EXPECT_TRUE(contains(text, "0004: password=********\n")) << text;
    EXPECT_TRUE(contains(text, "0005: plain\n")) << text;
    for (const char* secret : {"Adm1n", "deciphered-value", "hunter2"}) EXPECT_FALSE(contains(text, secret)) << secret;
}

// Command output is any byte: each line reaches the trace as one line,
// control characters escaped (a forged line, a terminal's escape sequence),
// a long one cut, and so does the operator's text.
TEST_F(TaskLibraryTest, TheOutputAndTheActionTextReachTheTraceEscapedAndCut) {
    std::string text = tracedRun("printf 'tab\\there\\033]0;title\\007\\r\\n'; head -c 1000 /dev/zero | tr "
                                 "'\\0' x; echo; echo '\033[2J'");
    EXPECT_TRUE(contains(text, "0001: tab\\x09here\\x1B]0;title\\x07\\x0D\n")) << text;
    EXPECT_TRUE(contains(text, "0002: " + std::string(512, 'x') + "...(488 more bytes)\n")) << text;
    EXPECT_TRUE(contains(text, "run 'system' on the request printf")) << text;
    EXPECT_TRUE(contains(text, "0003: \\x1B[2J\n")) << text;
    for (char raw : {'\033', '\007', '\r'}) EXPECT_EQ(text.find(raw), std::string::npos) << (int)raw;
}

// Keeps the descriptors of the process in use, up to a limit just above
// the highest one open, while alive: two stay free (the sanitizers make a
// pipe now and then), too few for a command's standard input and output.
class DescriptorsUsedUp {
public:
    DescriptorsUsedUp() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 2;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, atoi(entry.path().filename().c_str()));
        struct rlimit low = saved_;
        // Room for at least the two left free, whatever the gaps below.
        low.rlim_cur = (rlim_t)highest + 3;
        setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = dup(0)) >= 0;) fillers_.push_back(fd);
        for (int i = 0; i < 2 && !fillers_.empty(); i++) {
            close(fillers_.back());
            fillers_.pop_back();
        }
    }
    ~DescriptorsUsedUp() {
        for (int fd : fillers_) close(fd);
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    DescriptorsUsedUp(const DescriptorsUsedUp&) = delete;
    DescriptorsUsedUp& operator=(const DescriptorsUsedUp&) = delete;

private:
    struct rlimit saved_;
    std::vector<int> fillers_;
};

TEST_F(TaskLibraryTest, ACommandThatCannotStartSaysWhyInTheAnswer) {
    std::string trace = dir_.file("trace.log");
    UTL1_PutEnv(("ZVW_TLG1=ERROR >" + trace).c_str());
    TLG1_Reconfigure();
    Answer plain, mapped;
    {
        DescriptorsUsedUp full;
        plain = run("true");
        mapped = run("Forward [x]");  // its rc -1 row keeps its code and message
    }
    UTL1_UnsetEnv("ZVW_TLG1");
    TLG1_Reconfigure();
    const std::string why = std::string(strerror(EMFILE)) + " (errno " + std::to_string(EMFILE) + ")";
    EXPECT_EQ(plain.rc, NOT_MAPPED);
    EXPECT_EQ(plain.applicationRc, -1);
    EXPECT_EQ(plain.message, "Take Action could not be started: " + why);
    EXPECT_EQ(mapped.rc, GENERAL_ERROR);
    EXPECT_EQ(mapped.message, "Client unreachable (" + why + ")");
    EXPECT_TRUE(contains(read("trace.log"), "The command could not be started: " + why)) << read("trace.log");
    // And once descriptors are free again, commands run.
    EXPECT_EQ(run("exit 3").applicationRc, 3);
}

// The framework side of one command: a capsule without a request.
struct Capsule {
    explicit Capsule(const char* text) : capsule(nullptr, text) {}
    QwegnAutomationCapsule capsule;
};

TEST(ActionCallbackTest, AnswersThroughTheTaskLibrary) {
    ConfigTempDir dir;
    {
        LoadedTasks tasks(tasksDocument(dir.path()));
        Capsule mapped("EchoRc [3]");
        EXPECT_EQ(actionCallback(&mapped.capsule), 0);
        EXPECT_TRUE(mapped.capsule.WaitFinished(0));
        EXPECT_EQ(mapped.capsule.Results(), ALREADY_RUNNING);
        EXPECT_STREQ(mapped.capsule.Message(), "Already running");

        Capsule shell("true");
        actionCallback(&shell.capsule);
        EXPECT_EQ(shell.capsule.Results(), NOT_MAPPED);
        EXPECT_STREQ(shell.capsule.Message(), "N/A");
    }
    Capsule none("EchoRc [3]");  // no task library
    actionCallback(&none.capsule);
    EXPECT_TRUE(none.capsule.WaitFinished(0));
    EXPECT_EQ(none.capsule.Results(), -1);
    EXPECT_STREQ(none.capsule.Message(), "N/A");
}

// In a child process: the shutdown stays requested, and would stop every
// command of a later test.
TEST(ActionCallbackTest, ShutdownInAnyCaseStopsTheFrameworkFiveSecondsLater) {
    inChildProcess([] {
        SeamClock clock(0);
        Capsule shutdown("ShutDown");
        EXPECT_EQ(actionCallback(&shutdown.capsule), 0);
        EXPECT_TRUE(shutdown.capsule.WaitFinished(0));
        EXPECT_EQ(shutdown.capsule.Results(), OK);
        EXPECT_STREQ(shutdown.capsule.Message(), "Shutting down...");
        EXPECT_TRUE(testsupport::eventually([&] { return ymf::ShutdownRequested(); }));
        EXPECT_EQ(SeamClock::lastSleepMs(), 5000);
    });
    EXPECT_FALSE(ymf::ShutdownRequested());
}

}  // namespace
