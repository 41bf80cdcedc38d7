// The program as the agent runs it: command line, exit codes and the
// srvrmgr pass-through against the fixture.
#include "SiebelFixture.h"
#include "process/PathWalk.h"
#include "tests/siebel/ProcessLog.h"
#include "tests/siebel/UnreadableSettings.h"
#include "tests/support/Acl.h"
#include "tests/support/InChild.h"

#include <string.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

using namespace cmdexec_test;

namespace {

class ProgramTest : public SiebelFixture {
protected:
    // cmdexec Comp Shutdown SCBroker, as the agent runs it; its output
    // through files of the test's directory.
    testsupport::Ran shutDownSCBroker() {
        testsupport::Launch launch;
        launch.program = CMDEXEC_BIN;
        launch.outputFile = dir + "/stdout.txt";
        launch.errorFile = dir + "/stderr.txt";
        launch.inheritInput = true;
        return testsupport::run({"cmdexec", "Comp", "Shutdown", "SCBroker"}, launch);
    }
};

TEST_F(ProgramTest, AloneOrWithOnlyTheSwitchPrintsUsageAndExits13) {
    for (auto words : {std::vector<std::string>{}, std::vector<std::string>{"-d"}}) {
        RunResult r = run(words);
        EXPECT_EQ(r.rc, 13);
        EXPECT_NE(r.out.find("Command usage:"), std::string::npos);
        EXPECT_NE(r.out.find("Example: cmdexec server start"), std::string::npos);
    }
    // The log copy has the comp line and no examples.
    std::string l = log();
    EXPECT_NE(l.find("comp { startup | shutdown } <component_alias>"), std::string::npos);
    EXPECT_EQ(l.find("Example:"), std::string::npos);
}

TEST_F(ProgramTest, UsageErrorsExit13WithoutRunningAnAction) {
    const std::vector<std::vector<std::string>> cases = {
        {"-x", "server", "start"},          // unknown switch: usage twice
        {"server", "start", "extra"},       // wrong word count
        {"task", "pause", "5", "6"},        // two operands
        {"archivedlog", "delete", "a", "b", "c"},
        {"Help"},
        {"gateway", "restart"},
    };
    for (const auto& words : cases) {
        RunResult r = run(words);
        EXPECT_EQ(r.rc, 13) << words[0];
    }
    RunResult twice = run({"-x", "server", "start"});
    size_t first = twice.out.find("Command usage:");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(twice.out.find("Command usage:", first + 1), std::string::npos);
    EXPECT_EQ(argLog(), "");  // nothing ran
}

TEST_F(ProgramTest, HelpPrintsEveryActionOnceAndExits0) {
    testsupport::Launch launch;
    launch.program = CMDEXEC_BIN;
    launch.outputFile = dir + "/stdout.txt";
    launch.errorFile = dir + "/stderr.txt";
    testsupport::Ran help = testsupport::run({"cmdexec", "--help"}, launch);
    EXPECT_EQ(help.status, 0) << help.out << help.err;
    EXPECT_EQ(help.err, "");
    size_t first = help.out.find("Command usage:");
    ASSERT_NE(first, std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("Command usage:", first + 1), std::string::npos) << help.out;
    for (const char* line : {"gateway { start | stop }", "server  { start | stop }",
                             "comp { startup | shutdown } <component_alias>",
                             "compgrp { online | offline } <component_alias>", "task    start <component_name>",
                             "task    { pause | resume | stop } <task_ID>", "broker  { start | stop }",
                             "archivedLog delete", "srvrmgr <parameters>"})
        EXPECT_NE(help.out.find(line), std::string::npos) << line;
    // A real usage error keeps its code.
    EXPECT_EQ(testsupport::run({"cmdexec", "--helps"}, launch).status, 13);
    EXPECT_EQ(argLog(), "");  // nothing ran
}

TEST_F(ProgramTest, AControlCharacterInAnyOperandRunsNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {"Comp", "Shutdown", "SCBroker\nshutdown comp SRBroker"},
        {"CompGrp", "Offline", "EAI\r"},
        {"Task", "Pause", "5\nexit"},
        {"Task", "Start", "EIM", "Param=1\nshutdown comp SRBroker"},
        {"-d", "Srvrmgr", "-c", "list comps\nshutdown comp SRBroker"},
        {"ArchivedLog", "Delete", "a\tb"},
    };
    for (const auto& words : cases) {
        RunResult r = run(words);
        EXPECT_EQ(r.rc, 13) << words[1];
        EXPECT_NE(r.out.find("Command usage:"), std::string::npos) << r.out;
    }
    EXPECT_EQ(argLog(), "");  // no srvrmgr, no su
    EXPECT_FALSE(exists(root + "/state/components"));
}

TEST_F(ProgramTest, WithoutAProductHomeTheOutputGoesToTheTemporaryDirectory) {
    unsetenv("QUILLANHOME");
    std::string tmp = dir + "/tmp";
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    setenv("TMPDIR", tmp.c_str(), 1);
    RunResult r = run({"Comp", "Shutdown", "SCBroker"});
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("Component SCBroker was shut down."), std::string::npos) << r.out;
    EXPECT_NE(log().find("WEXTEMPFILE value is  <" + tmp + "/tempfile_takeAction>"), std::string::npos) << log();
    EXPECT_EQ(readFile(dir + "/stdout.txt").find("Pipe error"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "the file is removed at the end";
}

TEST_F(ProgramTest, ParsedCommandsRunInTheCLocale) {
    setenv("LANG", "fr_FR.UTF-8", 1);
    setenv("LC_ALL", "fr_FR.UTF-8", 1);
    fixture("FIXTURE_ENVLOG", dir + "/env.log");
    RunResult r = run({"Comp", "Shutdown", "SCBroker"});
    EXPECT_EQ(r.rc, 0) << r.out;
    std::string envLog = readFile(dir + "/env.log");
    // The caller's LANG goes along; LC_ALL=C overrides it.
    for (const char* program : {"ps", "ls"}) {
        EXPECT_NE(envLog.find(std::string(program) + " LC_ALL=C LANG=fr_FR.UTF-8 "), std::string::npos)
            << program << "\n" << envLog;
        EXPECT_EQ(envLog.find(std::string(program) + " env: LC_ALL=fr"), std::string::npos) << envLog;
    }
}

TEST_F(ProgramTest, MissingSettingExits11WithItsMessage) {
    unsetenv("XSG_SIEBEL_SERVERNAME");
    RunResult r = run({"SERVER", "STOP"});
    EXPECT_EQ(r.rc, 11);
    EXPECT_NE(r.out.find("The required environment variable XSG_SIEBEL_SERVERNAME is not set."), std::string::npos);
    EXPECT_EQ(lastLogLine(), "rc=11");
}

// A relative root would name a directory of wherever the action runs (here
// the fixture's copy, so that without the check the action would act).
TEST_F(ProgramTest, ARelativeRootExits11SayingItMustBeAbsolute) {
    struct Case {
        const char* name;
        std::vector<std::string> words;
        const char* kind;
    } cases[] = {
        {"XSG_SIEBEL_INSTALL_ROOT", {"Server", "Stop"}, "Siebel Server"},
        {"XSG_SIEBEL_INSTALL_ROOT", {"Comp", "Shutdown", "SCBroker"}, "Siebel Server"},
        {"XSG_SIEBEL_GATEWAY_NS_ROOT", {"Gateway", "Start"}, "Gateway Name Server"},
    };
    std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0] + " " + c.words[1]);
        setenv(c.name, "siebel", 1);
        RunResult r = run(c.words);
        setenv(c.name, root.c_str(), 1);
        EXPECT_EQ(r.rc, 11) << r.out;
        std::string text = std::string("ERROR: The ") + c.kind + " install root directory <" + c.name +
                           "=siebel> must be an absolute path.";
        EXPECT_NE(r.out.find(text), std::string::npos) << r.out;
        EXPECT_NE(log().find(text), std::string::npos) << log();
        EXPECT_EQ(lastLogLine(), "rc=11");
        EXPECT_EQ(argLog(), "");
    }
    std::filesystem::current_path(cwd);
}

// A setting the agent could not read is a setting that is not set: the
// action ends with 11 before srvrmgr is run.
TEST_F(ProgramTest, AValueTheAgentCouldNotReadIsAMissingSetting) {
    for (const char* name : {"XSG_SIEBEL_ADMINPASSWORD", "XSG_SIEBEL_VERSION"}) {
        for (const std::string& unreadable : siebeltest::unreadableSettingValues()) {
            SCOPED_TRACE(std::string(name) + "=" + unreadable);
            std::string kept = getenv(name);
            setenv(name, unreadable.c_str(), 1);
            RunResult r = run({"-d", "Srvrmgr", "-c", "list comps"});
            setenv(name, kept.c_str(), 1);
            EXPECT_EQ(r.rc, 11);
            EXPECT_NE(r.out.find(std::string("The required environment variable ") + name + " is not set."),
                      std::string::npos)
                << r.out;
            EXPECT_EQ(argLog().find("srvrmgr password="), std::string::npos) << argLog();
        }
    }
}

TEST_F(ProgramTest, UnwritableLogExits12) {
    setenv("TASKLOGNAME", (dir + "/no/such/dir/task.log").c_str(), 1);
    RunResult r = run({"comp", "startup", "EIM"});
    EXPECT_EQ(r.rc, 12);
    EXPECT_EQ(argLog(), "");
}

TEST_F(ProgramTest, ALogLinkAnotherUserPlantedIsNotFollowed) {
    // Root's own file, and a link to it owned by another user where the log
    // goes: the task log, the usage's copy in it, the log in $PWD.
    std::string precious = dir + "/precious";
    writeFile(precious, "root's own\n");
    ASSERT_EQ(chmod(precious.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::vector<std::string> words;
        bool taskLog;
        int rc;
    } cases[] = {
        {"task log", {"comp", "shutdown", "SCBroker"}, true, 12},
        {"usage copy", {"server"}, true, 13},
        {"working directory", {"comp", "shutdown", "SCBroker"}, false, 12},
    };
    for (const Case& c : cases) {
        std::string link = c.taskLog ? dir + "/planted.log" : dir + "/SIEBEL_Shutdown_Component.log";
        unlink(link.c_str());
        ASSERT_EQ(symlink(precious.c_str(), link.c_str()), 0);
        ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
        if (c.taskLog) {
            setenv("TASKLOGNAME", link.c_str(), 1);
        } else {
            unsetenv("TASKLOGNAME");
            setenv("PWD", dir.c_str(), 1);
        }
        RunResult r = run(c.words);
        EXPECT_EQ(r.rc, c.rc) << c.what << "\n" << r.out;
        EXPECT_EQ(readFile(precious), "root's own\n") << c.what;
        if (c.rc == 12) {
            EXPECT_NE(r.out.find(link + ": is a link"), std::string::npos) << c.what << "\n" << r.out;
            EXPECT_NE(r.out.find("Pipe error. Cannot open file " + link + "."), std::string::npos) << r.out;
        }
        unlink(link.c_str());
    }
    EXPECT_EQ(argLog(), "");  // no action ran without its log
    struct stat st {};
    ASSERT_EQ(stat(precious.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Another user takes a task log's name first in a shared directory: their
// link (to a file of root's) or FIFO is replaced by the action's own log; a
// directory, which cannot be, leaves the action to run without its log, and
// it says so on standard error and in its message. No name keeps the
// action from running.
TEST_F(ProgramTest, ALogNameAnotherUserTookFirstKeepsNoActionFromRunning) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    std::string shared = dir + "/shared";
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    std::string precious = dir + "/precious";
    writeFile(precious, "root's own\n");
    ASSERT_EQ(chmod(precious.c_str(), 0600), 0);
    struct Case {
        const char* what;
        std::function<bool(const std::string&)> plant;  // as the other user
        bool logged;
    } cases[] = {
        {"a link to root's file", [&](const std::string& name) { return symlink(precious.c_str(), name.c_str()) == 0; },
         true},
        {"a FIFO", [](const std::string& name) { return mkfifo(name.c_str(), 0666) == 0; }, true},
        {"a directory", [](const std::string& name) { return mkdir(name.c_str(), 0755) == 0; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string name = shared + "/task" + std::to_string(&c - cases) + ".log";
        ASSERT_EQ(testsupport::inChildAs(65534, [&] { return c.plant(name) ? 0 : 1; }), 0);
        setenv("TASKLOGNAME", name.c_str(), 1);
        unlink((root + "/state/components").c_str());  // SCBroker up again
        testsupport::Ran ran = shutDownSCBroker();
        EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
        EXPECT_NE(ran.out.find("Component SCBroker was shut down."), std::string::npos) << ran.out;
        if (c.logged) {
            struct stat st {};
            ASSERT_EQ(lstat(name.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_uid, 0u);
            EXPECT_NE(readFile(name).find("Component SCBroker was shut down."), std::string::npos) << readFile(name);
            EXPECT_EQ(ran.err, "");
        } else {
            std::string why = std::string(strerror(EISDIR));
            EXPECT_NE(ran.err.find(name + ": " + why + "; the action runs without its log"), std::string::npos)
                << ran.err;
            EXPECT_NE(ran.out.find("The log file " + name + " was refused (" + why +
                                   "); the action runs without its log."),
                      std::string::npos)
                << ran.out;
        }
        EXPECT_EQ(readFile(precious), "root's own\n");
    }
}

// A directory of another user on the way to a task log, or one of root's
// that another user may write, decides about the log only, as a name taken
// in a shared directory does: the action runs without its log and says why.
TEST_F(ProgramTest, ADirectoryOfAnotherUserOnTheLogsWayKeepsNoActionFromRunning) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    struct Case {
        const char* what;
        std::function<void(const std::string& way)> make;
        std::string why;  // after "is reached through <way>"
    } cases[] = {
        {"another user's", [](const std::string& way) { ASSERT_EQ(lchown(way.c_str(), 65534, 65534), 0); },
         ", a directory of " + PathWalk::userShown(65534)},
        // Where the file system keeps no ACLs, the group bits stand in for one.
        {"root's, which an ACL lets another user write",
         [](const std::string& way) {
             if (!testsupport::grantByAcl(way, 65534)) {
                 ASSERT_EQ(chmod(way.c_str(), 0775), 0);
             }
         },
         ", a directory writable by its group or others ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string way = dir + "/way" + std::to_string(&c - cases);
        ASSERT_EQ(mkdir(way.c_str(), 0755), 0);
        c.make(way);
        // A directory of root's below it holds the log.
        ASSERT_EQ(mkdir((way + "/logs").c_str(), 0755), 0);
        std::string name = way + "/logs/task.log";
        setenv("TASKLOGNAME", name.c_str(), 1);
        unlink((root + "/state/components").c_str());  // SCBroker up again
        unlink((dir + "/args.log").c_str());
        testsupport::Ran ran = shutDownSCBroker();
        EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
        EXPECT_NE(ran.out.find("Component SCBroker was shut down."), std::string::npos) << ran.out;
        EXPECT_NE(argLog().find("srvrmgr-command: shutdown comp SCBroker"), std::string::npos) << argLog();
        std::string why = "is reached through " + way + c.why;
        EXPECT_NE(ran.err.find(name + ": " + why), std::string::npos) << ran.err;
        EXPECT_NE(ran.err.find("; the action runs without its log"), std::string::npos) << ran.err;
        EXPECT_NE(ran.out.find("The log file " + name + " was refused (" + why), std::string::npos) << ran.out;
        EXPECT_FALSE(exists(name));
    }
}

TEST_F(ProgramTest, PassThroughSendsPasswordOnStdinAndNeverShowsIt) {
    RunResult r = run({"-d", "Srvrmgr", "-c", "list comps"});
    EXPECT_EQ(r.rc, 0) << r.out;
    std::string args = argLog();
    EXPECT_NE(args.find("srvrmgr password=stdin/match siebenv=sh"), std::string::npos) << args;
    EXPECT_NE(args.find("srvrmgr-command: list comps"), std::string::npos) << args;
    EXPECT_NE(log().find("Connected to 1 server(s)"), std::string::npos);
    EXPECT_EQ(lastLogLine(), "rc=0");

    std::string proc = readFile(dir + "/proc.log");
    EXPECT_NE(proc.find("argv:"), std::string::npos);
    EXPECT_NE(proc.find("su - "), std::string::npos) << proc;  // the su shell's argv was seen
    // The C-shell test reaches the owner's shell unevaluated.
    EXPECT_NE(proc.find("/bin/sh -c test -n \"`echo $0 | grep csh`\""), std::string::npos) << proc;
    for (const std::string& text : {r.out, log(), proc, args})
        EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
}

TEST_F(ProgramTest, PasswordOverrideAndPasswordEqualToUserAreMasked) {
    setenv("XSG_SIEBEL_ADMINPASSWORD", "sadmin", 1);
    fixture("FIXTURE_PASSWORD", "other$(pw)");
    RunResult r = run({"-d", "srvrmgr", "-p", "other$(pw)", "-c", "list servers"});
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(argLog().find("password=stdin/match"), std::string::npos);
    for (const std::string& text : {r.out, log()}) {
        EXPECT_EQ(text.find("other$(pw)"), std::string::npos) << text;
        EXPECT_EQ(text.find("sadmin"), std::string::npos) << text;  // the user is the old password
    }
    // The operator gave it on our own command line; no process we start shows it.
    std::istringstream proc(readFile(dir + "/proc.log"));
    std::string line;
    int shells = 0;
    // Each call logs its argv, then its ancestors nearest first; from cmdexec
    // upward the chain is the caller's and varies with where the tests run.
    bool ours = false;
    while (std::getline(proc, line)) {
        if (line.rfind("argv:", 0) == 0) ours = true;
        if (line.find(": cmdexec ") != std::string::npos) ours = false;
        if (!ours) continue;
        if (line.find("sh -c") != std::string::npos) ++shells;
        EXPECT_EQ(line.find("other$(pw)"), std::string::npos) << line;
    }
    EXPECT_EQ(shells, 2);  // the outer shell and the su shell
}

TEST_F(ProgramTest, HostileTextReachesSrvrmgrUnchangedForEveryVersion) {
    for (const char* version : {"7.7.2", "6.2.1", "5.0"}) {
        setenv("XSG_SIEBEL_VERSION", version, 1);
        unlink((dir + "/args.log").c_str());
        // The test's directory has no blank in its name.
        std::string enterprise = "x$(touch${IFS}" + dir + "/pwned1)";
        std::string command = "list comp x$(touch " + dir + "/pwned)";
        RunResult r = run({"srvrmgr", "-e", enterprise, "-c", command});
        EXPECT_EQ(r.rc, 0) << version << r.out;
        std::string args = argLog();
        EXPECT_NE(args.find("srvrmgr-command: " + command), std::string::npos) << args;
        EXPECT_NE(args.find("[-e] [" + enterprise + "]"), std::string::npos) << args;
        EXPECT_FALSE(exists(dir + "/pwned")) << version;
        EXPECT_FALSE(exists(dir + "/pwned1")) << version;
        if (std::string(version) == "6.2.1")
            EXPECT_NE(args.find("password=cmdline/match"), std::string::npos) << args;
        else
            EXPECT_NE(args.find("password=stdin/match"), std::string::npos) << args;
    }
}

// Before 6.3 srvrmgr takes the password on its own command line, the one
// line that may show it: the shell, su and the owner's shell that start
// srvrmgr get it on a pipe. Both ways cmdexec runs srvrmgr (the pass-through
// and an object action, which lists before it acts), with passwords that a
// shell would read as more than text.
TEST_F(ProgramTest, BeforeSixThreeOnlySrvrmgrsOwnCommandLineHoldsThePassword) {
    setenv("XSG_SIEBEL_VERSION", "6.2.1", 1);
    const std::vector<std::string> actions[] = {{"srvrmgr", "-c", "list comps"}, {"comp", "shutdown", "SCBroker"}};
    for (const std::string& password : {std::string(kPassword), std::string(" it's \\ \"$(x)\" `y` $HOME * -p ")}) {
        for (const auto& words : actions) {
            SCOPED_TRACE(password + " " + words[0]);
            setenv("XSG_SIEBEL_ADMINPASSWORD", password.c_str(), 1);
            fixture("FIXTURE_PASSWORD", password);
            unlink((dir + "/args.log").c_str());
            unlink((dir + "/proc.log").c_str());
            std::filesystem::remove_all(root + "/state");  // the component runs again
            RunResult r = run(words);
            EXPECT_EQ(r.rc, 0) << r.out;
            std::string args = argLog();
            EXPECT_EQ(args.find("password=stdin"), std::string::npos) << args;
            EXPECT_EQ(args.find("password=cmdline/mismatch"), std::string::npos) << args;
            EXPECT_NE(args.find("srvrmgr password=cmdline/match"), std::string::npos) << args;

            siebeltest::expectOnlySrvrmgrsArgumentsHoldIt(readFile(dir + "/proc.log"), password, true, "/c");
            for (const std::string& text : {r.out, log()}) EXPECT_FALSE(siebeltest::holdsPassword(text, password)) << text;
        }
    }
}

TEST_F(ProgramTest, PassThroughOutcomes) {
    RunResult noCommand = run({"srvrmgr", "-s", "SRV1"});
    EXPECT_EQ(noCommand.rc, 3);
    EXPECT_NE(noCommand.out.find("The command parameter (/c) of the srvrmgr command was not specified."),
              std::string::npos);

    RunResult otherServer = run({"srvrmgr", "/s", "OTHER", "/c", "list comps"});
    EXPECT_EQ(otherServer.rc, 1);
    EXPECT_NE(otherServer.out.find("The requested operation failed since the Siebel Server is not running."),
              std::string::npos);

    fixture("FIXTURE_SRVRMGR_RC", "1");
    RunResult failed = run({"srvrmgr", "-c", "list comps"});
    EXPECT_EQ(failed.rc, 2);
    EXPECT_NE(failed.out.find("The srvrmgr command failed with return code 256."), std::string::npos);
    EXPECT_EQ(failed.out.find(kPassword), std::string::npos);

    unlink((root + "/bin/srvrmgr").c_str());
    RunResult missing = run({"srvrmgr", "-c", "list comps"});
    EXPECT_EQ(missing.rc, 14);
    EXPECT_EQ(lastLogLine(), "rc=14");
}

TEST_F(ProgramTest, PassThroughCountsOnlyTheOwnersServerAsRunning) {
    // The owner is root here (start_server is root's); uid 1 is anyone else.
    const std::string server = " 30000 1 0 10:00 ? 00:00:01 siebsvc -s siebsrvr -a -g gw1 -e SBA_81 -s SRV1\n";
    struct Case {
        const char* what;
        std::string processes;
        int rc;
    };
    const Case cases[] = {
        {"another user's look-alike", "1" + server, 1},
        {"the owner's server", "0" + server, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(dir + "/ps.txt", c.processes);
        unlink((dir + "/args.log").c_str());
        RunResult r = run({"srvrmgr", "-c", "list comps"});
        EXPECT_EQ(r.rc, c.rc) << r.out;
        EXPECT_EQ(r.out.find("The requested operation failed since the Siebel Server is not running.") !=
                      std::string::npos,
                  c.rc == 1)
            << r.out;
        EXPECT_EQ(argLog().find("srvrmgr-command: list comps") != std::string::npos, c.rc == 0) << argLog();
    }
}

}  // namespace
