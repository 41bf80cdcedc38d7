// provagent as a process: start-up, signals, OUT.LOG and fatal exits; and,
// with a test query class, tables, columns, samples and events through the
// framework's control socket.
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "process/PathWalk.h"
#include "tests/e2e/AgentProcess.h"
#include "tests/e2e/StatusTableMetadata.h"
#include "tests/support/FullFifo.h"
#include "tests/support/InChild.h"
#include "tests/support/TempDir.h"

namespace {

const char kAppl[] =
    "<appl name=\"KZYAGENT\" nodeType=\"KZY\" affinity=\"%0008000\" version=\"06.20.00\" service=\"kzyagent\" "
    "internalAgentVersion=\"6\"/>";

TEST(AgentProcessTest, StartsOnTheExampleAndStopsCleanlyOnTerm) {
    AgentProcess agent;
    agent.setEnv("AGENT_REF_FILE", EXAMPLE_CONFIG);
    ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
    ASSERT_TRUE(agent.waitLoaded()) << agent.err();

    Finished status = agent.ctl({"STATUS"});
    EXPECT_TRUE(contains(status.out, "INSTANCE inst1\n")) << status.out;
    EXPECT_TRUE(contains(status.out, "NODETYPE KZY\n"));
    EXPECT_TRUE(contains(status.out, "AFFINITY AFF_V6\n"));
    EXPECT_TRUE(contains(status.out, "AFFINITY AFF_FEAT_INTERNATIONALIZATION\n"));

    Finished action = agent.ctl({"ACTION", "stop", "the", "world"});
    EXPECT_EQ(action.status, 3);  // answered, with an RC other than 0
    EXPECT_TRUE(contains(action.out, "RC 1\nMESSAGE N/A\n")) << action.out;

    std::string outLog = readFile(agent.dir() / "KZYAGENTOUT.LOG");
    EXPECT_TRUE(contains(outLog, " Main: Entry\n")) << outLog;
    EXPECT_TRUE(contains(outLog, "Control socket: " + agent.socket())) << outLog;
    struct stat outLogStatus;
    ASSERT_EQ(stat((agent.dir() / "KZYAGENTOUT.LOG").c_str(), &outLogStatus), 0);
    EXPECT_EQ(outLogStatus.st_mode & 007, 0u);  // it names the control socket

    // None of these ends the agent or takes its control socket away.
    for (int ignored : {SIGPIPE, SIGHUP, SIGUSR1}) {
        SCOPED_TRACE(ignored);
        ASSERT_EQ(kill(agent.pid(), ignored), 0);
        EXPECT_EQ(agent.ctl({"STATUS"}).status, 0);  // still serving
        EXPECT_EQ(agent.waitExit(0), -1);
        struct stat info;
        EXPECT_EQ(lstat(agent.socket().c_str(), &info), 0);
    }

    auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(agent.pid(), SIGTERM), 0);
    EXPECT_EQ(agent.waitExit(kGenerousMs), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(60));
    EXPECT_FALSE(contains(readFile(agent.dir() / "KZYAGENTOUT.LOG"), "exiting normally"));
}

TEST(AgentProcessTest, ShutdownCommandEndsTheMainLoopNormally) {
    AgentProcess agent;
    agent.setEnv("AGENT_REF_FILE", EXAMPLE_CONFIG);
    ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
    ASSERT_TRUE(agent.waitLoaded()) << agent.err();
    EXPECT_EQ(agent.ctl({"SHUTDOWN"}).status, 0);
    EXPECT_EQ(agent.waitExit(kGenerousMs), 0);
    std::string outLog = readFile(agent.dir() / "KZYAGENTOUT.LOG");
    EXPECT_TRUE(contains(outLog, " main - exiting normally.")) << outLog;
}

// A second agent of the same instance in the same UMX_BINPATH (so on the
// same control socket) is refused before it writes anything of the
// first's, and says which socket is taken; the first goes on serving.
TEST(AgentProcessTest, ASecondAgentOnTheSameSocketRefusesToStart) {
    AgentProcess first;
    first.setEnv("AGENT_REF_FILE", EXAMPLE_CONFIG);
    first.unsetEnv("YMF_CONTROL_SOCKET");
    ASSERT_TRUE(first.start(PROVAGENT, {"inst1", "TEST"}));
    std::string socket = (first.dir() / ".ymf" / "inst1.sock").string();
    ASSERT_TRUE(first.waitLoaded(socket)) << first.err();
    std::string outLog = readFile(first.dir() / "KZYAGENTOUT.LOG");

    // Started in the first's directory: the same start-up directory too.
    AgentProcess second;
    second.setEnv("AGENT_REF_FILE", EXAMPLE_CONFIG);
    second.setEnv("UMX_BINPATH", first.dir().string());
    second.unsetEnv("YMF_CONTROL_SOCKET");
    ASSERT_TRUE(second.start("/bin/sh", {"-c", "cd " + first.dir().string() + " && exec " + PROVAGENT + " inst1 TEST"}));
    int status = second.waitExit(kGenerousMs);
    EXPECT_NE(status, 0);
    EXPECT_NE(status, -1);
    EXPECT_TRUE(contains(second.err(), "Agent instance inst1 cannot use the control socket " + socket)) << second.err();
    EXPECT_EQ(readFile(first.dir() / "KZYAGENTOUT.LOG"), outLog);
    EXPECT_EQ(first.ctl({"STATUS"}, socket).status, 0);
    expectCleanExit(first);
}

// Started as the service starts it (a rotating trace named after the
// instance and the program), a second agent of the same instance is
// refused without opening the first's trace: its bytes stay as they were,
// also after a second start whose configuration is missing, and the
// first's next line follows its own last one (no hole, no cut line).
TEST(AgentProcessTest, ARefusedSecondAgentLeavesTheFirstsTraceAsItWas) {
    AgentProcess first;
    std::filesystem::create_directories(first.dir() / "logs");
    std::string traceSetting = (first.dir() / "logs").string() + "/inst1-$(systask)-.log COUNT=5 LIMIT=10";
    std::filesystem::path trace = first.dir() / "logs" / "inst1-provagent-01.log";
    first.setEnv("AGENT_REF_FILE", EXAMPLE_CONFIG);
    first.setEnv("ZVW_TLG1_LOG", traceSetting);
    first.unsetEnv("YMF_CONTROL_SOCKET");
    ASSERT_TRUE(first.start(PROVAGENT, {"inst1", "TEST"}));
    std::string socket = (first.dir() / ".ymf" / "inst1.sock").string();
    ASSERT_TRUE(first.waitLoaded(socket)) << first.err();
    ASSERT_TRUE(waitFor([&] { return contains(readFile(trace), "control channel " + socket + "\n"); }))
        << readFile(trace);
    std::string before = readFile(trace);
    std::string outLog = readFile(first.dir() / "KZYAGENTOUT.LOG");

    struct Case {
        const char* what;
        std::string config;
        int status;
        std::string err;
    } cases[] = {
        {"the same configuration", EXAMPLE_CONFIG, 3,
         "Agent instance inst1 cannot use the control socket " + socket + " ("},
        {"no configuration file", (first.dir() / "missing.xml").string(), 255,
         "cannot open the configuration file " + (first.dir() / "missing.xml").string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AgentProcess second;
        second.setEnv("AGENT_REF_FILE", c.config);
        second.setEnv("ZVW_TLG1_LOG", traceSetting);
        second.setEnv("UMX_BINPATH", first.dir().string());
        second.unsetEnv("YMF_CONTROL_SOCKET");
        ASSERT_TRUE(
            second.start("/bin/sh", {"-c", "cd " + first.dir().string() + " && exec " + PROVAGENT + " inst1 TEST"}));
        EXPECT_EQ(second.waitExit(kGenerousMs), c.status);
        EXPECT_TRUE(contains(second.err(), c.err)) << second.err();
        EXPECT_EQ(readFile(trace), before);
        EXPECT_EQ(readFile(first.dir() / "KZYAGENTOUT.LOG"), outLog);
        EXPECT_FALSE(std::filesystem::exists(first.dir() / "logs" / "inst1-provagent-02.log"));
    }

    // A text that names no task leaves a line whatever the classes.
    first.ctl({"ACTION", "true"}, socket);
    ASSERT_TRUE(waitFor([&] { return contains(readFile(trace), "Did not find Task name 'true'"); }));
    std::string after = readFile(trace);
    ASSERT_EQ(after.compare(0, before.size(), before), 0) << after;
    std::string added = after.substr(before.size());
    EXPECT_EQ(added.find('\0'), std::string::npos);
    EXPECT_EQ(added.compare(0, 4, before.substr(0, 4)), 0) << added;  // a line of its own, stamped
    expectCleanExit(first);
}

// An agent whose control socket cannot be served ends with a non-zero
// status, not as if it had run, and says why on the terminal: the path and
// the system's limit.
TEST(AgentProcessTest, AnUnservableControlSocketEndsTheAgentWithAnError) {
    AgentProcess agent;
    agent.setEnv("AGENT_REF_FILE", EXAMPLE_CONFIG);
    std::string socket = (agent.dir() / std::string(110, 's')).string();
    agent.setEnv("YMF_CONTROL_SOCKET", socket);
    ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
    int status = agent.waitExit(kGenerousMs);
    EXPECT_NE(status, 0);
    EXPECT_NE(status, -1);
    EXPECT_FALSE(contains(readFile(agent.dir() / "KZYAGENTOUT.LOG"), "exiting normally"));
    EXPECT_TRUE(contains(agent.err(), "Agent instance inst1 cannot use the control socket " + socket +
                                          " (socket path longer than 107 bytes); not started.\n"))
        << agent.err();
}

// The control socket and its lock live only in a directory that passes the
// owner rule: in a shared one (sticky, as /tmp) another user could hold the
// lock or take the socket's name first, so the agent refuses it and says
// so. Where another process holds the lock all the same, the agent names
// it: its pid and user, not "another agent".
TEST(AgentProcessTest, TheControlSocketsLockIsRefusedInASharedDirectoryAndItsHolderNamed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to hold a lock as another user";
    AgentProcess agent;
    agent.setEnv("AGENT_REF_FILE", EXAMPLE_CONFIG);
    // Others may pass through the test's directory, not write it.
    ASSERT_EQ(chmod(agent.dir().c_str(), 0711), 0);

    std::string shared = (agent.dir() / "shared").string();
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    agent.setEnv("YMF_CONTROL_SOCKET", shared + "/ctl.sock");
    ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
    EXPECT_EQ(agent.waitExit(kGenerousMs), 4);
    EXPECT_TRUE(contains(agent.err(), "Agent instance inst1 cannot use the control socket " + shared +
                                          "/ctl.sock (" + shared + " is writable by its group or others (its group is " +
                                          PathWalk::groupName(0) + "; others may write): the control socket "
                                          "needs a directory that only root or this user can write); not started.\n"))
        << agent.err();
    EXPECT_FALSE(std::filesystem::exists(shared + "/ctl.sock.lock"));

    // A lock file others may read, in a directory of root's: uid 65534
    // opens it and holds a lock on it.
    std::string own = (agent.dir() / "own").string();
    ASSERT_EQ(mkdir(own.c_str(), 0755), 0);
    ASSERT_EQ(chmod(own.c_str(), 0755), 0);
    std::string lock = own + "/ctl.sock.lock";
    agent.write("own/ctl.sock.lock", "");
    ASSERT_EQ(chmod(lock.c_str(), 0644), 0);
    int ready[2], release[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
    pid_t holder = fork();
    if (holder == 0) {
        close(ready[0]);
        close(release[1]);  // the end of the release is the parent's close
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
        int fd = open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        struct flock shared = {};
        shared.l_type = F_RDLCK;
        shared.l_whence = SEEK_SET;
        if (fd < 0 || fcntl(fd, F_SETLK, &shared) != 0 || write(ready[1], "r", 1) != 1) _exit(11);
        char byte;
        while (read(release[0], &byte, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    ASSERT_GT(holder, 0);
    close(ready[1]);
    close(release[0]);
    char byte = 0;
    bool holding = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    int status = -1;
    std::string err;
    if (holding) {
        AgentProcess second;
        second.setEnv("AGENT_REF_FILE", EXAMPLE_CONFIG);
        second.setEnv("YMF_CONTROL_SOCKET", own + "/ctl.sock");
        if (second.start(PROVAGENT, {"inst1", "TEST"})) status = second.waitExit(kGenerousMs);
        err = second.err();
    }
    close(release[1]);
    waitpid(holder, nullptr, 0);
    ASSERT_TRUE(holding);
    EXPECT_EQ(status, 3);
    struct passwd* nobody = getpwuid(65534);
    std::string user = nobody != nullptr ? nobody->pw_name : "uid 65534";
    EXPECT_TRUE(contains(err, "Agent instance inst1 cannot use the control socket " + own + "/ctl.sock (" + lock +
                                  " is held by pid " + std::to_string(holder) + ", user " + user + "); not started.\n"))
        << err;
}

// INT and QUIT stop the agent as TERM does; however a stop signal ends it,
// its socket file goes with it.
TEST(AgentProcessTest, IntAndQuitStopLikeTermAndTheSocketFileGoesAtEveryStop) {
    for (int signalNumber : {SIGTERM, SIGINT, SIGQUIT}) {
        SCOPED_TRACE(signalNumber);
        AgentProcess agent;
        agent.setEnv("AGENT_REF_FILE", EXAMPLE_CONFIG);
        ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
        ASSERT_TRUE(agent.waitLoaded()) << agent.err();
        ASSERT_EQ(kill(agent.pid(), signalNumber), 0);
        EXPECT_EQ(agent.waitExit(kGenerousMs), 0);
        struct stat info;
        EXPECT_NE(lstat(agent.socket().c_str(), &info), 0);
    }
}

TEST(AgentProcessTest, WithoutApplTheLogIsOutLogAndTheSocketLiesUnderTheBinPath) {
    AgentProcess agent;
    agent.setEnv("AGENT_REF_FILE", agent.write("agent.xml", "<metadata/>"));
    std::filesystem::create_directory(agent.dir() / "bin");
    agent.setEnv("UMX_BINPATH", (agent.dir() / "bin").string());
    agent.unsetEnv("YMF_CONTROL_SOCKET");
    ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
    std::string socket = (agent.dir() / "bin" / ".ymf" / "inst1.sock").string();
    ASSERT_TRUE(agent.waitLoaded(socket)) << agent.err();
    std::string outLog = readFile(agent.dir() / "OUT.LOG");
    EXPECT_TRUE(contains(outLog, " Main: Entry\n")) << outLog;
    EXPECT_TRUE(contains(outLog, "Control socket: " + socket)) << outLog;
    EXPECT_FALSE(std::filesystem::exists(agent.dir() / "bin" / "OUT.LOG"));
    ASSERT_EQ(kill(agent.pid(), SIGTERM), 0);
    EXPECT_EQ(agent.waitExit(kGenerousMs), 0);
}

// The start-up directory may be /tmp: a link another user put there in
// place of OUT.LOG does not make the agent empty a file of its own user.
TEST(AgentProcessTest, TheStartUpLogIsNotWrittenThroughAnotherUsersLink) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to own a link of another user";
    AgentProcess agent;
    std::string target = agent.write("precious", "keep me\n");
    std::string link = (agent.dir() / "KZYAGENTOUT.LOG").string();
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
    agent.setEnv("AGENT_REF_FILE", EXAMPLE_CONFIG);
    ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
    ASSERT_TRUE(agent.waitLoaded()) << agent.err();
    EXPECT_EQ(readFile(target), "keep me\n");
    EXPECT_TRUE(contains(agent.err(), "KZYAGENTOUT.LOG is a link that another user owns")) << agent.err();
    ASSERT_EQ(kill(agent.pid(), SIGTERM), 0);
    EXPECT_EQ(agent.waitExit(kGenerousMs), 0);
    EXPECT_EQ(readFile(target), "keep me\n");
}

// The trace may go to /tmp: a file another user made there first under its
// name is not written into, where they could read what the agent traces
// (settings, paths, commands) and change it. The agent traces into a file
// of its own in its place, created 0640.
TEST(AgentProcessTest, ATraceFileAnotherUserMadeFirstIsReplacedNotWrittenInto) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const uid_t other = 65534;
    TempDir shared("agente2e", TempDir::kOthersReach);
    ASSERT_EQ(chmod(shared.path().c_str(), 01777), 0);
    std::string trace = shared.file("trace.log");
    ASSERT_EQ(testsupport::inChildAs(other, [&] {
                  int fd = open(trace.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
                  bool made = fd >= 0 && fchmod(fd, 0666) == 0 && write(fd, "theirs\n", 7) == 7;
                  if (fd >= 0) close(fd);
                  return made ? 0 : 1;
              }),
              0);
    AgentProcess agent;
    agent.setEnv("AGENT_REF_FILE", EXAMPLE_CONFIG);
    agent.setEnv("ZVW_TLG1", "ALL >" + trace);
    ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
    ASSERT_TRUE(agent.waitLoaded()) << agent.err();
    struct stat status;
    ASSERT_EQ(lstat(trace.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    std::string text = readFile(trace);
    EXPECT_TRUE(contains(text, "Control socket: " + agent.socket())) << text.substr(0, 4000);
    EXPECT_FALSE(contains(text, "theirs")) << text.substr(0, 4000);
    EXPECT_EQ(testsupport::inChildAs(other, [&] { return open(trace.c_str(), O_RDONLY) < 0 && errno == EACCES ? 0 : 1; }),
              0);
    ASSERT_EQ(kill(agent.pid(), SIGTERM), 0);
    EXPECT_EQ(agent.waitExit(kGenerousMs), 0);
}

// A FIFO in place of the trace file or of OUT.LOG (the start-up directory
// may be /tmp), its reader never reading: the agent is not held by it. It
// says so, answers, runs actions and ends on TERM.
TEST(AgentProcessTest, AFifoInPlaceOfItsLogsDoesNotHoldTheAgent) {
    struct Case {
        const char* fifo;
        const char* said;  // in the trace (standard error when the trace is the FIFO)
    } cases[] = {
        {"trace.log", "trace.log is not a regular file: not written"},
        {"KZYAGENTOUT.LOG", "KZYAGENTOUT.LOG is not a regular file; continuing without it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fifo);
        AgentProcess agent;
        FullFifo fifo((agent.dir() / c.fifo).string());
        ASSERT_TRUE(fifo.ready());
        agent.setEnv("AGENT_REF_FILE", EXAMPLE_CONFIG);
        agent.setEnv("ZVW_TLG1", "ALL >" + (agent.dir() / "trace.log").string());
        ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
        ASSERT_TRUE(agent.waitLoaded()) << agent.err();
        EXPECT_EQ(agent.ctl({"STATUS"}).status, 0);
        EXPECT_EQ(agent.ctl({"SAMPLE", "KZYAGENT", "KZYPOBJST"}).status, 0);
        EXPECT_TRUE(contains(agent.ctl({"ACTION", "stop", "the", "world"}).out, "RC 1\n"));
        std::string trace = std::string(c.fifo) == "trace.log" ? agent.err() : readFile(agent.dir() / "trace.log");
        EXPECT_EQ(countOf(trace, c.said), 1u) << trace.substr(0, 4000);
        ASSERT_EQ(kill(agent.pid(), SIGTERM), 0);
        EXPECT_EQ(agent.waitExit(kGenerousMs), 0);
    }
}

TEST(AgentProcessTest, FatalStartUpErrorsEndWithTheirCode) {
    struct Case {
        const char* what;
        const char* config;  // null: AGENT_REF_FILE unset; "" : a file that does not exist
        std::vector<std::string> args;
        int status;
        const char* err;
    } cases[] = {
        {"AGENT_REF_FILE unset", nullptr, {"inst1", "TEST"}, 255, "Fatal Error (-1) Detected. Exiting\n"},
        {"configuration file missing", "", {"inst1", "TEST"}, 255, "Fatal Error (-1) Detected. Exiting\n"},
        {"malformed configuration", "<agent><metadata></agent>", {"inst1", "TEST"}, 255,
         "Fatal Error (-1) Detected. Exiting\n"},
        {"no instance name from the argument", "<metadata/>", {"noseparator"}, 255,
         "Fatal Error (-1) Detected. Exiting\n"},
        {"unsupported agent version 13", "<appl name=\"KZYAGENT\" affinity=\"%08\" internalAgentVersion=\"13\"/>",
         {"inst1", "TEST"}, 157, "Fatal Error (-99) Detected. Exiting\n"},
        {"unsupported agent version 0", "<appl name=\"KZYAGENT\" affinity=\"&amp;08\" internalAgentVersion=\"0\"/>",
         {"inst1", "TEST"}, 157, "Unsupported agent version used: 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AgentProcess agent;
        if (c.config == nullptr) {
            agent.unsetEnv("AGENT_REF_FILE");
        } else if (c.config[0] == '\0') {
            agent.setEnv("AGENT_REF_FILE", (agent.dir() / "missing.xml").string());
        } else {
            agent.setEnv("AGENT_REF_FILE", agent.write("agent.xml", c.config));
        }
        ASSERT_TRUE(agent.start(PROVAGENT, c.args));
        EXPECT_EQ(agent.waitExit(kGenerousMs), c.status);
        EXPECT_TRUE(contains(agent.err(), c.err)) << agent.err();
    }
}

// A fatal configuration error says on the terminal what it says in the
// trace, even with the trace in a file: the operator who started the agent by
// hand sees why, the system's own text first, with the file and line.
TEST(AgentProcessTest, AFatalConfigurationErrorSaysWhyOnTheTerminal) {
    struct Case {
        const char* what;
        const char* config;  // null: AGENT_REF_FILE unset; "" : a file that does not exist
        const char* err;     // after the "Fatal Error" line; "@" stands for the file's path
    } cases[] = {
        {"AGENT_REF_FILE unset", nullptr, "AGENT_REF_FILE is not set\n"},
        {"configuration file missing", "", "cannot open the configuration file @: No such file or directory\n"},
        {"mismatched end tag", "<ag>\n<metadata>\n</ag>\n",
         "the configuration file @ is not well-formed XML: Mismatched end tag found: ag != metadata (@, line 3)\n"},
        {"element left open", "<ag>\n\n<metadata>\n  <x/>\n",
         "the configuration file @ is not well-formed XML: Missing end tag for element: metadata (@, line 3)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AgentProcess agent;
        agent.setEnv("ZVW_TLG1", "ERROR >" + (agent.dir() / "trace.log").string());
        std::string path = (agent.dir() / (c.config != nullptr && c.config[0] == '\0' ? "missing.xml" : "agent.xml")).string();
        if (c.config == nullptr) {
            agent.unsetEnv("AGENT_REF_FILE");
        } else {
            if (c.config[0] != '\0') agent.write("agent.xml", c.config);
            agent.setEnv("AGENT_REF_FILE", path);
        }
        ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
        EXPECT_EQ(agent.waitExit(kGenerousMs), 255);
        std::string said = c.err;
        for (size_t at; (at = said.find('@')) != std::string::npos;) said.replace(at, 1, path);
        EXPECT_EQ(agent.err(), "Fatal Error (-1) Detected. Exiting\n" + said);
    }
}

// The trace of a malformed file names the file and the line.
TEST(AgentProcessTest, AMalformedConfigurationIsTracedWithItsFileAndLine) {
    AgentProcess agent;
    std::string path = agent.write("agent.xml", "<ag>\n<metadata>\n</ag>\n");
    agent.setEnv("AGENT_REF_FILE", path);
    agent.setEnv("ZVW_TLG1", "ERROR >" + (agent.dir() / "trace.log").string());
    ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
    EXPECT_EQ(agent.waitExit(kGenerousMs), 255);
    std::string trace = readFile(agent.dir() / "trace.log");
    EXPECT_TRUE(contains(trace, "Fatal XML error: Mismatched end tag found: ag != metadata (" + path + ", line 3)"))
        << trace;
}

// --help and -h print the usage (the mode words and the settings read at
// start), --version the version, to standard output and exit 0, without
// starting the agent.
TEST(AgentProcessTest, HelpAndVersionPrintTheirTextAndExitZero) {
    const std::vector<const char*> usage = {"usage: provagent", "INSTANCE TEST", "HOST_INSTANCE", "agent_",
                                            "AGENT_REF_FILE",  "UMX_BINPATH",   "YMF_CONTROL_SOCKET",
                                            "QWEGN_HOSTNAME",  "ZVW_TLG1",      "--version",
                                            "See docs/operator-guide.md"};
    const struct {
        const char* option;
        std::vector<const char*> words;
    } cases[] = {{"--help", usage}, {"-h", usage}, {"--version", {"provagent (siebelwatch) "}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option);
        AgentProcess agent;
        agent.unsetEnv("AGENT_REF_FILE");
        ASSERT_TRUE(agent.start(PROVAGENT, {c.option}));
        EXPECT_EQ(agent.waitExit(kGenerousMs), 0);
        std::string out = readFile(agent.dir() / "agent.out");
        for (const char* word : c.words) EXPECT_TRUE(contains(out, word)) << word << "\n" << out;
        EXPECT_EQ(agent.err(), "");
        EXPECT_FALSE(std::filesystem::exists(agent.dir() / "OUT.LOG"));
    }
}

// Started as a service manager starts it, a session leader (which may not
// change its process group, and leads it already), the agent keeps its group
// without an error in its trace.
TEST(AgentProcessTest, ASessionLeaderKeepsItsGroupWithoutAnError) {
    AgentProcess agent;
    agent.setEnv("AGENT_REF_FILE", agent.write("agent.xml", std::string("<agent>") + kAppl + "</agent>"));
    std::string trace = (agent.dir() / "trace.log").string();
    agent.setEnv("ZVW_TLG1", "ERROR DETAIL >" + trace);
    ASSERT_TRUE(agent.start("setsid", {PROVAGENT, "inst1", "TEST"}));
    ASSERT_TRUE(agent.waitLoaded()) << agent.err();
    // The sixth field of stat: the session, led by the agent itself.
    std::string stat = readFile("/proc/" + std::to_string(agent.pid()) + "/stat");
    std::vector<std::string> fields = split(stat.substr(stat.rfind(')') + 2), ' ');
    ASSERT_GT(fields.size(), 3u) << stat;
    EXPECT_EQ(fields[3], std::to_string(agent.pid())) << stat;
    std::string traced = readFile(trace);
    EXPECT_FALSE(contains(traced, "Error setting agent process group")) << traced;
    EXPECT_TRUE(contains(traced, "Agent already leads its process group.")) << traced;
    expectCleanExit(agent);
}

// The test program: provagent with a query class whose rows and events the
// test gives.
class TestRowsAgent : public ::testing::Test {
protected:
    void SetUp() override {
        fifo_ = (agent_.dir() / "events").string();
        ASSERT_EQ(mkfifo(fifo_.c_str(), 0600), 0);
        std::string config = std::string("<agent>") + kAppl +
                             "<metadata>"
                             "<ag name=\"Test_Rows\" table=\"TROWS\">"
                             "<attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
                             "<attr name=\"Name\" type=\"1\" size=\"8\"/>"
                             "<attr name=\"Flag\" type=\"1\" size=\"1\"/>"
                             "<attr name=\"Count\" type=\"0\" size=\"4\"/>"
                             "<attr name=\"-Hidden\" type=\"1\" size=\"4\"/>"
                             "<attr name=\"Small\" type=\"0\" size=\"2\"/>"
                             "<attr name=\"Big\" type=\"0\" size=\"8\"/>"
                             "</ag>"
                             STATUS_TABLE_METADATA
                             "</metadata>"
                             "<test_rows group=\"Test_Rows\" events=\"" +
                             fifo_ +
                             "\">"
                             "<row Name=\"alpha\" Flag=\"Y\" Count=\"1\" Small=\"70000\" Big=\"4294967301\"/>"
                             "<row Name=\"beta\" Count=\"5\" Small=\"-2\" Big=\"-1\"/>"
                             "<row Name=\"gamma\" Count=\"10\"/>"
                             "</test_rows>"
                             "<test_rows group=\"No_Metadata\"/>"
                             "</agent>";
        agent_.setEnv("AGENT_REF_FILE", agent_.write("agent.xml", config));
        ASSERT_TRUE(agent_.start(PROVAGENT_TEST, {"inst1", "TEST"}));
        ASSERT_TRUE(agent_.waitLoaded()) << agent_.err();
    }

    void TearDown() override {
        ASSERT_EQ(kill(agent_.pid(), SIGTERM), 0);
        EXPECT_EQ(agent_.waitExit(kGenerousMs), 0);
    }

    // Rows of a reply without the header line (ymfctl prints no END line).
    static std::vector<std::string> rows(const Finished& reply) {
        std::vector<std::string> all = lines(reply.out);
        if (all.empty()) return {};
        return std::vector<std::string>(all.begin() + 1, all.end());
    }

    // Drops the ORIGINNODE and Timestamp columns of a row.
    static std::string values(const std::string& row) {
        size_t second = row.find('\t', row.find('\t') + 1);
        return second == std::string::npos ? row : row.substr(second + 1);
    }

    void sendEvents(const std::string& text) {
        int fd = -1;
        // Waits until the reader has the pipe open.
        ASSERT_TRUE(waitFor([&] { return (fd = open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }))
            << strerror(errno);
        ASSERT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
        close(fd);
    }

    AgentProcess agent_;
    std::string fifo_;
};

TEST_F(TestRowsAgent, TablesAreTheClassesWithMetadataColumnsInLayoutOrder) {
    Finished tables = agent_.ctl({"TABLES"});
    EXPECT_EQ(tables.out, "KZYAGENT\tKZYPOBJST\nKZYAGENT\tTROWS\n");
    EXPECT_TRUE(contains(agent_.err(), "ERROR: no metadata for attribute group: No_Metadata")) << agent_.err();

    Finished columns = agent_.ctl({"COLUMNS", "KZYAGENT", "TROWS"});
    EXPECT_EQ(lines(columns.out), (std::vector<std::string>{
                                      "ORIGINNODE\t12\t0\t32",
                                      "Timestamp\t12\t32\t16",
                                      "Name\t12\t48\t8",
                                      "Flag\t12\t56\t1",
                                      "Count\t3\t60\t4",
                                      "Small\t5\t64\t2",
                                      "Big\t3\t66\t8",
                                  }));
}

TEST_F(TestRowsAgent, SamplesFilterSituationsAndKeepEveryRowOnDemand) {
    Finished demand = agent_.ctl({"SAMPLE", "KZYAGENT", "TROWS", "kind=demand", "filter=Count,GT,3"});
    std::vector<std::string> all = rows(demand);
    ASSERT_EQ(all.size(), 3u) << demand.out;
    EXPECT_EQ(lines(demand.out)[0], "ORIGINNODE\tTimestamp\tName\tFlag\tCount\tSmall\tBig");
    EXPECT_EQ(values(all[0]), "alpha\tY\t1\t4464\t4294967301");
    EXPECT_EQ(values(all[1]), "beta\t\t5\t-2\t-1");
    EXPECT_EQ(values(all[2]), "gamma\t\t10\t0\t0");
    std::string origin = all[0].substr(0, all[0].find('\t'));
    EXPECT_TRUE(contains(agent_.ctl({"STATUS"}).out, "ORIGINNODE " + origin + "\n"));
    std::string timestamp = all[0].substr(origin.size() + 1, 16);
    EXPECT_EQ(timestamp.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(timestamp.substr(13), "000");

    Finished situation = agent_.ctl({"SAMPLE", "KZYAGENT", "TROWS", "kind=situation", "filter=Count,GT,3"});
    std::vector<std::string> passed = rows(situation);
    ASSERT_EQ(passed.size(), 2u) << situation.out;
    EXPECT_EQ(values(passed[0]), "beta\t\t5\t-2\t-1");
    EXPECT_EQ(values(passed[1]), "gamma\t\t10\t0\t0");

    Finished both = agent_.ctl(
        {"SAMPLE", "KZYAGENT", "TROWS", "kind=interval", "filter=Count,GT,3", "filter=Name,EQ,gamma"});
    ASSERT_EQ(rows(both).size(), 1u) << both.out;
    EXPECT_EQ(values(rows(both)[0]), "gamma\t\t10\t0\t0");
}

TEST_F(TestRowsAgent, EventsReachEveryOpenRequestThroughItsOwnFilter) {
    ControlSession session(agent_.socket());
    ASSERT_TRUE(session.connected());
    std::vector<std::string> ids;
    for (std::vector<std::string> filters : {std::vector<std::string>{"filter=Count,GT,3"},
                                             std::vector<std::string>{"filter=Name,EQ,alpha"},
                                             std::vector<std::string>{}}) {
        std::vector<std::string> words = {"OPEN", "KZYAGENT", "TROWS"};
        words.insert(words.end(), filters.begin(), filters.end());
        Finished open = session.ask(words);
        ASSERT_EQ(open.status, 0) << open.out;
        ASSERT_EQ(open.out.rfind("ID ", 0), 0u) << open.out;
        ids.push_back(open.out.substr(3, open.out.find('\n') - 3));
    }
    sendEvents("Name=alpha Count=1\nName=beta Count=5 Small=2\nName=gamma Count=10 Big=7\n");

    // The unfiltered request sees every event; once it has all three, so
    // have the others.
    std::vector<std::string> everything;
    for (int i = 0; i < 120 && everything.size() < 3; i++) {
        std::vector<std::string> more = rows(session.ask({"EVENTS", ids[2], "1000"}));
        everything.insert(everything.end(), more.begin(), more.end());
    }
    ASSERT_EQ(everything.size(), 3u);
    EXPECT_EQ(values(everything[0]), "alpha\t\t1\t0\t0");
    EXPECT_EQ(values(everything[1]), "beta\t\t5\t2\t0");
    EXPECT_EQ(values(everything[2]), "gamma\t\t10\t0\t7");

    std::vector<std::string> large = rows(session.ask({"EVENTS", ids[0], "0"}));
    ASSERT_EQ(large.size(), 2u);
    EXPECT_EQ(values(large[0]), "beta\t\t5\t2\t0");
    EXPECT_EQ(values(large[1]), "gamma\t\t10\t0\t7");
    std::vector<std::string> alpha = rows(session.ask({"EVENTS", ids[1], "0"}));
    ASSERT_EQ(alpha.size(), 1u);
    EXPECT_EQ(values(alpha[0]), "alpha\t\t1\t0\t0");

    // Another connection neither reads nor closes them.
    EXPECT_EQ(agent_.ctl({"EVENTS", ids[0], "0"}).err, "END ERROR no open request " + ids[0] + "\n");
    for (const std::string& id : ids) EXPECT_EQ(session.ask({"CLOSE", id}).status, 0);
}

// The performance-object-status table: one row per configured query class.
const char kStatusHeader[] = "ORIGINNODE\tTimestamp\tQuery_Name\tObject_Name\tObject_Type\tObject_Status\tError_Code";

TEST(PerfObjectStatusAgentTest, TheExampleServesTheTableEvenWithoutClassesOfItsOwn) {
    AgentProcess agent;
    agent.setEnv("AGENT_REF_FILE", EXAMPLE_CONFIG);
    ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
    ASSERT_TRUE(agent.waitLoaded()) << agent.err();
    EXPECT_TRUE(contains(agent.ctl({"TABLES"}).out, "KZYAGENT\tKZYPOBJST\n"));
    // The example configures no query class of its own yet: the status
    // class leaves itself out, so the table is empty.
    Finished sample = agent.ctl({"SAMPLE", "KZYAGENT", "KZYPOBJST"});
    EXPECT_EQ(sample.status, 0) << sample.err;
    EXPECT_EQ(lines(sample.out), std::vector<std::string>{kStatusHeader});
    ASSERT_EQ(kill(agent.pid(), SIGTERM), 0);
    EXPECT_EQ(agent.waitExit(kGenerousMs), 0);
}

TEST(PerfObjectStatusAgentTest, ConfiguredClassesShowTheirStatusAndErrorCode) {
    AgentProcess agent;
    std::string config = readFile(EXAMPLE_CONFIG);
    size_t end = config.rfind("</agent>");
    ASSERT_NE(end, std::string::npos);
    config.insert(end,
                  "<test_rows group=\"Siebel_Components\" status=\"1\" error=\"13\"/>"
                  "<test_rows group=\"No_Metadata\" error=\"100\"/>");
    agent.setEnv("AGENT_REF_FILE", agent.write("agent.xml", config));
    ASSERT_TRUE(agent.start(PROVAGENT_TEST, {"inst1", "TEST"}));
    ASSERT_TRUE(agent.waitLoaded()) << agent.err();

    Finished sample = agent.ctl({"SAMPLE", "KZYAGENT", "KZYPOBJST"});
    ASSERT_EQ(sample.status, 0) << sample.err;
    EXPECT_EQ(lines(sample.out)[0], kStatusHeader);
    EXPECT_EQ(replyRows(sample), (std::vector<std::string>{"Siebel_Components\tSiebel_Components\t8\t1\t13",
                                                           "No_Metadata\tNo_Metadata\t8\t0\t100"}));
    Finished failing =
        agent.ctl({"SAMPLE", "KZYAGENT", "KZYPOBJST", "kind=situation", "filter=Object_Status,EQ,1"});
    EXPECT_EQ(replyRows(failing), std::vector<std::string>{"Siebel_Components\tSiebel_Components\t8\t1\t13"});
    ASSERT_EQ(kill(agent.pid(), SIGTERM), 0);
    EXPECT_EQ(agent.waitExit(kGenerousMs), 0);
}

// A pure-event group is sampled from its cache of the newest events.
TEST(PureEventAgentTest, ASampleIsTheNewestCachedEventsNewestFirst) {
    AgentProcess agent;
    std::string fifo = (agent.dir() / "events").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    agent.setEnv("UMX_PURE_EVENT_CACHE_SIZE", "2");
    agent.setEnv("AGENT_REF_FILE",
                 agent.write("agent.xml", std::string("<agent>") + kAppl +
                                              "<metadata><ag name=\"Pure\" table=\"TPURE\" pure=\"true\">"
                                              "<attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
                                              "<attr name=\"Name\" type=\"1\" size=\"8\"/></ag></metadata>"
                                              "<test_rows group=\"Pure\" events=\"" +
                                              fifo + "\"/></agent>"));
    ASSERT_TRUE(agent.start(PROVAGENT_TEST, {"inst1", "TEST"}));
    ASSERT_TRUE(agent.waitLoaded()) << agent.err();
    ControlSession session(agent.socket());
    Finished opened = session.ask({"OPEN", "KZYAGENT", "TPURE"});
    ASSERT_EQ(opened.out.rfind("ID ", 0), 0u) << opened.out;
    std::string id = opened.out.substr(3, opened.out.find('\n') - 3);

    int fd = -1;
    // Waits until the reader has the pipe open.
    ASSERT_TRUE(waitFor([&] { return (fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }))
        << strerror(errno);
    std::string events = "Name=A\nName=B\nName=C\n";
    ASSERT_EQ(write(fd, events.data(), events.size()), (ssize_t)events.size());
    close(fd);
    // The open request keeps as many undelivered rows as the cache: the
    // oldest are dropped and counted.
    size_t delivered = 0;
    size_t dropped = 0;
    waitFor([&] {
        Finished events = session.ask({"EVENTS", id, "1000"});
        delivered += replyRows(events).size();
        size_t comma = events.end.find(", ");  // "END OK 2 rows, 1 dropped"
        if (comma != std::string::npos) dropped += (size_t)atol(events.end.c_str() + comma + 2);
        return delivered + dropped >= 3;
    });
    EXPECT_EQ(delivered + dropped, 3u);
    EXPECT_GE(delivered, 2u);

    EXPECT_EQ(replyRows(agent.ctl({"SAMPLE", "KZYAGENT", "TPURE"})), (std::vector<std::string>{"C", "B"}));
    EXPECT_EQ(session.ask({"CLOSE", id}).status, 0);
    ASSERT_EQ(kill(agent.pid(), SIGTERM), 0);
    EXPECT_EQ(agent.waitExit(kGenerousMs), 0);
}

}  // namespace
