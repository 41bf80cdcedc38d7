// svrmon as a process against a stand-in agent on a real socket, with the
// installation fixture: the srvrmgr options by version, the password kept out
// of every trace, the events the agent receives, and how the process ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/client/FakeServer.h"
#include "tests/siebel/ProcessLog.h"
#include "tests/svrmon/SvrmonProcess.h"

namespace {

using svrmontest::contains;
using svrmontest::event;
using svrmontest::FixtureCopy;
using svrmontest::outputFiles;
using svrmontest::PASSWORD;
using svrmontest::readFile;
using svrmontest::sortedLines;
using svrmontest::startRegistered;
using svrmontest::Svrmon;
using svrmontest::waitForCalls;
using svrmontest::waitForRunsToEnd;
using svrmontest::writeEndlessComponents;
namespace fs = std::filesystem;

TEST(SvrmonProcessTest, WithoutAProductHomeItEndsWithStatus1) {
    FixtureCopy fixture;
    Svrmon svrmon(fixture);
    svrmon.unset("QUILLANHOME");
    ASSERT_TRUE(svrmon.start(SVRMON));
    EXPECT_EQ(svrmon.waitExit(), 1);
    // The setting as it is named here.
    std::string trace = readFile(svrmon.trace());
    EXPECT_TRUE(contains(trace, "Required QUILLANHOME environment variable is NOT defined, exiting.")) << trace;
}

// No options: --help says what svrmon is, who starts it, what it reads and
// where the guide is; any other argument is refused with the same text.
TEST(SvrmonProcessTest, HelpSaysWhatItIsAndAnyArgumentIsRefused) {
    struct {
        std::vector<std::string> arguments;
        int status;
        bool onStandardOutput;
    } cases[] = {{{"--help"}, 0, true}, {{"-x"}, 2, false}, {{"--help", "more"}, 2, false}, {{"inst1"}, 2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        FixtureCopy fixture;
        Svrmon svrmon(fixture);
        ASSERT_TRUE(svrmon.start(SVRMON, c.arguments));
        EXPECT_EQ(svrmon.waitExit(), c.status);
        std::string text = c.onStandardOutput ? svrmon.out() : svrmon.err();
        for (const char* part : {"usage: svrmon [--help]", "The agent starts it", "XSG_SIEBEL_INSTALL_ROOT",
                                 "QUILLANHOME", "XSG_SRVRMGR_MAX_ROWS", "XSG_SRVRMGR_MAX_BYTES",
                                 "docs/operator-guide.md"})
            EXPECT_TRUE(contains(text, part)) << part << "\n" << text;
        EXPECT_EQ(c.onStandardOutput ? svrmon.err() : svrmon.out(), "");
        EXPECT_FALSE(fs::exists(svrmon.trace())) << "nothing ran";
    }
}

// A srvrmgr that prints rows without end: svrmon keeps XSG_SRVRMGR_MAX_ROWS
// of them in the listing, stops reading and ends the run, stays up, and the
// group says why (1014), as an event and to every request, instead of
// sending a part as the whole; the other listings are served as before.
TEST(SvrmonProcessTest, AListingPastItsRowBoundIsCutAndItsGroupSaysWhy) {
    FixtureCopy fixture;
    const std::string row = "SRV1     EIM       EIM      EAI       Batch       Online             1                 \n";
    writeEndlessComponents(fixture, row);
    FakeServer agent;
    Svrmon svrmon(fixture);
    svrmon.set("XSG_SRVRMGR_MAX_ROWS", "5");
    startRegistered(svrmon, agent);
    EXPECT_EQ(agent.readLine(), event("Comp_Detail", 1014)) << "the endless run is not read to its end";
    ASSERT_TRUE(waitForRunsToEnd(fixture, 2)) << "the other listings' runs";
    EXPECT_TRUE(testsupport::eventually([&] { return svrmontest::processesNaming(fixture.dir().string()).empty(); }))
        << "the cut run is ended whole at once";
    std::string kept = readFile(fixture.home() / "wxlagt6" / "xsg_smca_inst1");
    size_t rows = 0;
    for (const std::string& line : svrmontest::splitLines(kept)) rows += line + "\n" == row;
    EXPECT_EQ(rows, 5u) << kept;

    auto ask = [&](const char* group) {
        agent.send(std::string("<dataRequest id=\"7\" requestStartedID=\"0\"><attrGroup name=\"") + group +
                   "\"/></dataRequest>\n");
        return agent.readLine();
    };
    // Siebel_Server's running tasks are the components listing's.
    for (const char* group : {"Comp_Detail", "Siebel_Server"})
        EXPECT_EQ(ask(group), std::string("<dataResponse id=\"7\"><attrGroup name=\"") + group +
                                  "\"><error rc=\"1014\"/></attrGroup></dataResponse>");
    std::string tasks;
    ASSERT_TRUE(testsupport::eventually([&] { return contains(tasks = ask("Task_Detail"), "<in><al>"); })) << tasks;
    EXPECT_TRUE(contains(tasks, "<a v=\"SRV1\"/>")) << tasks;
    std::string trace = readFile(svrmon.trace());
    EXPECT_TRUE(contains(trace, "holds more than 5 rows: the listing is cut there (5 rows kept)")) << trace;
    agent.closeClient();
    EXPECT_EQ(svrmon.waitExit(), 0);
}

// A srvrmgr that prints wide rows without end: within the row bound, the
// listing on disk still stops at XSG_SRVRMGR_MAX_BYTES, and the group says
// why (1014).
TEST(SvrmonProcessTest, AListingPastItsByteBoundIsCutAndItsGroupSaysWhy) {
    FixtureCopy fixture;
    const std::string row = "SRV1     EIM       EIM      EAI       Batch       Online             1" +
                            std::string(1900, ' ') + "\n";
    writeEndlessComponents(fixture, row);
    FakeServer agent;
    Svrmon svrmon(fixture);
    svrmon.set("XSG_SRVRMGR_MAX_BYTES", "100000");
    startRegistered(svrmon, agent);
    EXPECT_EQ(agent.readLine(), event("Comp_Detail", 1014)) << "the endless run is not read to its end";
    ASSERT_TRUE(waitForRunsToEnd(fixture, 2)) << "the other listings' runs";
    EXPECT_TRUE(testsupport::eventually([&] { return svrmontest::processesNaming(fixture.dir().string()).empty(); }))
        << "the cut run is ended whole at once";
    EXPECT_LE(fs::file_size(fixture.home() / "wxlagt6" / "xsg_smca_inst1"), 100000u);
    agent.send("<dataRequest id=\"7\" requestStartedID=\"0\"><attrGroup name=\"Comp_Detail\"/></dataRequest>\n");
    EXPECT_EQ(agent.readLine(),
              "<dataResponse id=\"7\"><attrGroup name=\"Comp_Detail\"><error rc=\"1014\"/></attrGroup></dataResponse>");
    std::string trace = readFile(svrmon.trace());
    EXPECT_TRUE(contains(trace, "XSG_SRVRMGR_MAX_BYTES is <100000> bytes")) << trace;
    EXPECT_TRUE(contains(trace, "holds more than 100000 bytes: the listing is cut there")) << trace;
    agent.closeClient();
    EXPECT_EQ(svrmon.waitExit(), 0);
}

TEST(SvrmonProcessTest, SrvrmgrOptionsByVersionAndNoPasswordInAnyTrace) {
    // Before 6.3 the password is an argument (/p); from 6.3 on srvrmgr reads
    // it from its standard input.
    struct {
        const char* version;
        const char* options;  // the start of the arguments
        const char* comps;
        const char* tasks;
    } cases[] = {
        {"6.2", "password=cmdline/match siebenv=sh args: [/e] [SBA_81] [/g] [gw] [/u] [SADMIN] [/p] [***] [/s] [SRV1] "
                "[/c] [list ",
         "CC_NAME,CT_ALIAS,", "TK_DISP_RUNSTATE,TK_PID,TK_PID,TK_PID,TK_PID,TK_STATUS]"},
        {"6.3", "password=stdin/match siebenv=sh args: [/e] [SBA_81] [/g] [gw] [/u] [SADMIN] [/s] [SRV1] [/c] [list ",
         "CC_NAME,CT_ALIAS,", "TK_DISP_RUNSTATE,TK_PID,TK_PID,TK_PID,TK_PID,TK_STATUS]"},
        {"7.7", "password=stdin/match siebenv=sh args: [/q] [/e] [SBA_81] [/g] [gw] [/u] [SADMIN] [/s] [SRV1] [/c] "
                "[list ",
         "CC_NAME,CG_ALIAS,", "TK_LABEL,TK_PARENT_TASKNUM,TK_PING_TIME,TK_PARENT_TASKNUM,TK_STATUS]"},
        {"8.1", "password=stdin/match siebenv=sh args: [/q] [/e] [SBA_81] [/g] [gw] [/u] [SADMIN] [/s] [SRV1] [/c] "
                "[list ",
         "CC_NAME,CG_ALIAS,", "TK_LABEL,TK_PARENT_TASKNUM,TK_PING_TIME,TK_PARENT_TASKNUM,TK_STATUS]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        FixtureCopy fixture;
        FakeServer agent;
        Svrmon svrmon(fixture);
        svrmon.set("XSG_SIEBEL_VERSION", c.version);
        // srvrmgr logs its argument vector and those of its ancestors (sh, su).
        fixture.set("FIXTURE_PROCLOG", (fixture.dir() / "proc.log").string());
        startRegistered(svrmon, agent);
        ASSERT_TRUE(waitForCalls(fixture, 3)) << svrmon.err();
        // Only srvrmgr's own argument vector may hold it, and only before 6.3;
        // the sh, su and owner's shell above it never do.
        bool onInput = std::string(c.version) != "6.2";
        siebeltest::expectOnlySrvrmgrsArgumentsHoldIt(readFile(fixture.dir() / "proc.log"), PASSWORD, !onInput, "/s");

        std::string all;
        for (const std::string& call : fixture.srvrmgrCalls()) {
            EXPECT_TRUE(contains(call, c.options)) << call;
            all += call + "\n";
        }
        EXPECT_TRUE(contains(all, c.comps)) << all;
        EXPECT_TRUE(contains(all, c.tasks)) << all;
        EXPECT_TRUE(contains(all, "[list servers show SBLSRVR_NAME,")) << all;
        EXPECT_EQ(readFile(fixture.dir() / "sleeps"), "10000\n10000\n") << "threads start 10 seconds apart";

        EXPECT_TRUE(waitForRunsToEnd(fixture));
        agent.closeClient();
        EXPECT_EQ(svrmon.waitExit(), 0) << "the agent's socket closed";
        std::string trace = readFile(svrmon.trace());
        EXPECT_TRUE(contains(trace, "/u SADMIN")) << "the command is traced";
        EXPECT_FALSE(contains(trace, PASSWORD));
        EXPECT_FALSE(contains(svrmon.err(), PASSWORD));
    }
}

// Before 6.3, a password that the shells would read as more than text
// reaches srvrmgr's /p unchanged, and only there.
TEST(SvrmonProcessTest, BeforeSixThreeAnyPrintablePasswordReachesSrvrmgrAlone) {
    const std::string password = " it's \\ \"$(x)\" `y` $HOME * -p ";
    FixtureCopy fixture;
    FakeServer agent;
    Svrmon svrmon(fixture);
    svrmon.set("XSG_SIEBEL_VERSION", "6.2");
    svrmon.set("XSG_SIEBEL_ADMINPASSWORD", password);
    fixture.set("FIXTURE_PASSWORD", password);
    fixture.set("FIXTURE_PROCLOG", (fixture.dir() / "proc.log").string());
    startRegistered(svrmon, agent);
    ASSERT_TRUE(waitForRunsToEnd(fixture)) << svrmon.err();
    for (const std::string& call : fixture.srvrmgrCalls())
        EXPECT_TRUE(contains(call, "password=cmdline/match")) << call;
    siebeltest::expectOnlySrvrmgrsArgumentsHoldIt(readFile(fixture.dir() / "proc.log"), password, true, "/s");
    agent.closeClient();
    EXPECT_EQ(svrmon.waitExit(), 0);
    for (const std::string& text : {readFile(svrmon.trace()), svrmon.err(), svrmon.out()})
        EXPECT_FALSE(siebeltest::holdsPassword(text, password)) << text;
}

TEST(SvrmonProcessTest, AMissingGatewayIsReportedForEveryGroupAndRequest) {
    FixtureCopy fixture;
    FakeServer agent;
    Svrmon svrmon(fixture);
    svrmon.unset("XSG_SIEBEL_GATEWAY");
    startRegistered(svrmon, agent);
    EXPECT_EQ(sortedLines(agent, 4), std::vector<std::string>({event("Comp_Detail", 1002), event("Comp_Name", 1002),
                                                               event("Siebel_Server", 1002),
                                                               event("Task_Detail", 1002)}));
    for (const char* group : {"Comp_Detail", "Comp_Name"}) {
        agent.send(std::string("<dataRequest id=\"9\" requestStartedID=\"0\"><attrGroup name=\"") + group +
                   "\"/></dataRequest>\n");
        EXPECT_EQ(agent.readLine(), std::string("<dataResponse id=\"9\"><attrGroup name=\"") + group +
                                        "\"><error rc=\"1002\"/></attrGroup></dataResponse>");
    }
    agent.closeClient();
    EXPECT_EQ(svrmon.waitExit(), 0);
    // No listing would be read: srvrmgr is not run at all.
    EXPECT_TRUE(fixture.srvrmgrCalls().empty());
    EXPECT_TRUE(contains(readFile(svrmon.trace()), "srvrmgr is not run: configuration error <1002>."));
}

TEST(SvrmonProcessTest, AFailingSrvrmgrGivesEventErrorTwoAndItsOutputStillCounts) {
    FixtureCopy fixture;
    FakeServer agent;
    Svrmon svrmon(fixture);
    svrmon.set("CP_PORT", std::to_string(agent.port()));
    fixture.set("FIXTURE_SRVRMGR_RC", "1");
    ASSERT_TRUE(svrmon.start(SVRMON_FAST));
    ASSERT_TRUE(agent.acceptClient());
    EXPECT_TRUE(contains(agent.readLine(), "<cpciRegister ver=\"2\">"));
    EXPECT_EQ(sortedLines(agent, 3), std::vector<std::string>({event("Comp_Detail", 2), event("Siebel_Server", 2),
                                                               event("Task_Detail", 2)}));
    // The output of the failed run is published right after its event.
    std::string answer;
    ASSERT_TRUE(testsupport::eventually([&] {
        agent.send("<dataRequest id=\"1\" requestStartedID=\"0\"><attrGroup name=\"Comp_Detail\"/></dataRequest>\n");
        answer = agent.readLine();
        return contains(answer, "<in><al>");
    })) << answer;
    EXPECT_TRUE(contains(answer, "<a v=\"ServerMgr\"/>")) << answer;
    EXPECT_TRUE(waitForRunsToEnd(fixture));
    agent.closeClient();
    EXPECT_EQ(svrmon.waitExit(), 0);
}

TEST(SvrmonProcessTest, AShutdownDuringTheRunsLeavesNoOutputFile) {
    FixtureCopy fixture;
    // Every srvrmgr run waits: the shutdown comes while all three are going.
    svrmontest::writeText(fixture.scenario() / "hang", "");
    FakeServer agent;
    Svrmon svrmon(fixture);
    startRegistered(svrmon, agent);
    auto hanging = [&] {
        size_t n = 0;
        for (const std::string& line : svrmontest::splitLines(readFile(fixture.argLog()))) n += line == "srvrmgr-hang";
        return n;
    };
    ASSERT_TRUE(testsupport::eventually([&] { return hanging() >= 3 && outputFiles(fixture).size() >= 3; }))
        << hanging() << " runs hang";
    ASSERT_EQ(outputFiles(fixture).size(), 3u) << "the runs' files are open";
    ASSERT_TRUE(agent.send("<shutdown/>\n"));
    EXPECT_EQ(svrmon.waitExit(), 0);
    EXPECT_EQ(outputFiles(fixture), std::vector<std::string>());
}

// A listing file it cannot open ends svrmon with status 1; the reason is in
// its trace, not only on its standard output (the agent's own). The lock of
// the listings, taken before any of them is opened, is the first to fail.
TEST(SvrmonProcessTest, AnOutputFileItCannotOpenEndsItWithTheReasonInTheTrace) {
    FixtureCopy fixture;
    fs::remove_all(fixture.home() / "wxlagt6");
    FakeServer agent;
    Svrmon svrmon(fixture);
    startRegistered(svrmon, agent);
    EXPECT_EQ(svrmon.waitExit(), 1);
    std::string trace = readFile(svrmon.trace());
    int said = 0;
    for (const char* file : {"xsg_lock_inst1", "xsg_smca_inst1", "xsg_smta_inst1", "xsg_smsa_inst1"}) {
        std::string path = (fixture.home() / "wxlagt6" / file).string();
        if (contains(trace, "fopen returned a non-zero rc. Unable to open file <" + path + "> for writing.")) said++;
    }
    EXPECT_GE(said, 1) << trace;
}

TEST(SvrmonProcessTest, AHangUpIsIgnoredAndSigusr1Ends) {
    FixtureCopy fixture;
    FakeServer agent;
    Svrmon svrmon(fixture);
    startRegistered(svrmon, agent);
    ASSERT_TRUE(waitForRunsToEnd(fixture));
    ASSERT_EQ(kill(svrmon.pid(), SIGHUP), 0);
    std::string answer;
    ASSERT_TRUE(testsupport::eventually([&] {
        agent.send("<dataRequest id=\"1\" requestStartedID=\"0\"><attrGroup name=\"Siebel_Server\"/></dataRequest>\n");
        answer = agent.readLine();
        return contains(answer, "<in><al>");
    })) << "still answering after SIGHUP: " << answer;
    EXPECT_TRUE(contains(answer, "<a v=\"SRV1\"/>")) << "still answering after SIGHUP: " << answer;
    ASSERT_EQ(kill(svrmon.pid(), SIGUSR1), 0);
    EXPECT_EQ(svrmon.waitExit(), -1);
    EXPECT_TRUE(WIFSIGNALED(svrmon.lastStatus()) && WTERMSIG(svrmon.lastStatus()) == SIGUSR1);
}

TEST(SvrmonProcessTest, TheRealSuRunsSrvrmgrAsTheOwner) {
    FixtureCopy fixture;
    FakeServer agent;
    Svrmon svrmon(fixture);
    svrmon.unset("XSG_SU_PROGRAM");
    svrmon.set("CP_PORT", std::to_string(agent.port()));
    ASSERT_TRUE(svrmon.start(SVRMON_FAST));
    ASSERT_TRUE(agent.acceptClient());
    ASSERT_TRUE(waitForCalls(fixture, 3)) << readFile(fixture.argLog()) << svrmon.err();
    for (const std::string& call : fixture.srvrmgrCalls())
        EXPECT_TRUE(contains(call, "password=stdin/match siebenv=sh args: [/q] [/e] [SBA_81]")) << call;
    EXPECT_TRUE(waitForRunsToEnd(fixture));
    agent.closeClient();
    EXPECT_EQ(svrmon.waitExit(), 0);
}

// su runs as root before it switches to the owner: it starts with root's
// fixed environment, nothing of svrmon's (a loader or locale setting, the
// password); the owner's login sets up the owner's side.
TEST(SvrmonProcessTest, SuStartsWithAFixedEnvironment) {
    FixtureCopy fixture;
    fs::path dump = fixture.dir() / "su.env";
    // The fixture's su reads fixture.env first: the environment it started with.
    std::ofstream(fixture.root() / "fixture.env", std::ios::binary | std::ios::app)
        << "[ -n \"$SU_ENV_SEEN\" ] || env >>" << svrmontest::shellWord(dump.string())
        << "\nexport SU_ENV_SEEN=1\n";
    FakeServer agent;
    Svrmon svrmon(fixture);
    svrmon.set("GCONV_PATH", (fixture.dir() / "gconv").string());
    svrmon.set("PERL5OPT", "-Mowner");
    startRegistered(svrmon, agent);
    ASSERT_TRUE(waitForRunsToEnd(fixture)) << svrmon.err();
    agent.closeClient();
    EXPECT_EQ(svrmon.waitExit(), 0);
    std::string seen = readFile(dump);
    EXPECT_TRUE(contains(seen, "LC_ALL=C\n")) << seen;
    for (const char* name : {"GCONV_PATH=", "PERL5OPT=", "XSG_SIEBEL_ADMINPASSWORD=", "QUILLANHOME="})
        EXPECT_FALSE(contains(seen, name)) << seen;
    EXPECT_FALSE(contains(seen, PASSWORD));
}

// The Siebel owner (uid 65534) points bin/srvrmgr at /bin/true, a program of
// root's: svrmon, with the real su, must not become root for it (the owner's
// environment script would run as root). It runs nothing and reports 1011.
TEST(SvrmonProcessTest, ALinkAtSrvrmgrNeverMakesSvrmonRunTheOwnersScriptAsRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the installation to another user";
    FixtureCopy fixture;
    fs::path mark = fixture.markRunsAsRoot();
    fixture.giveTo(65534);
    fs::path srvrmgr = fixture.root() / "bin" / "srvrmgr";
    fs::remove(srvrmgr);
    fs::create_symlink("/bin/true", srvrmgr);
    ASSERT_EQ(lchown(srvrmgr.c_str(), 65534, 65534), 0);

    FakeServer agent;
    Svrmon svrmon(fixture);
    svrmon.unset("XSG_SU_PROGRAM");
    startRegistered(svrmon, agent);
    // The code for every group; with a code no listing is run at all.
    std::vector<std::string> expected;
    for (const char* group : {"Comp_Detail", "Comp_Name", "Siebel_Server", "Task_Detail"})
        expected.push_back(event(group, 1011));
    EXPECT_EQ(sortedLines(agent, 4), expected);
    agent.closeClient();
    EXPECT_EQ(svrmon.waitExit(), 0);
    EXPECT_FALSE(fs::exists(mark)) << "the owner's script ran as root";
    std::string trace = readFile(svrmon.trace());
    EXPECT_TRUE(contains(trace, "srvrmgr is a link; srvrmgr is not run through a link"));
    EXPECT_TRUE(contains(trace, "srvrmgr is not run: configuration error <1011>."));
}

// A second instance that kept the first one's XSG_INSTANCE_NAME (and so its
// listing files in the product home) refuses them: it says why on standard
// error and in the trace, runs nothing, answers 1015, and at its end
// removes nothing; the first goes on with its own files and rows.
TEST(SvrmonProcessTest, ASecondSvrmonOfTheSameInstanceNameLeavesTheFirstsListingsAlone) {
    FixtureCopy fixture;
    FakeServer agent;
    Svrmon first(fixture);
    startRegistered(first, agent);
    std::map<std::string, std::string> before;
    ASSERT_TRUE(testsupport::eventually([&] {
        before.clear();
        for (const std::string& file : outputFiles(fixture)) {
            std::string text = readFile(fixture.home() / "wxlagt6" / file);
            if (contains(text, "Disconnecting from SRV1.\n")) before[file] = text;
        }
        return before.size() == 3;
    })) << "the first's three listings are written";

    FixtureCopy other;
    FakeServer otherAgent;
    Svrmon second(other);
    second.set("QUILLANHOME", fixture.home().string());
    startRegistered(second, otherAgent);
    EXPECT_EQ(sortedLines(otherAgent, 4),
              std::vector<std::string>({event("Comp_Detail", 1015), event("Comp_Name", 1015),
                                        event("Siebel_Server", 1015), event("Task_Detail", 1015)}));
    EXPECT_EQ(svrmontest::answerTo(otherAgent, "Comp_Detail"), svrmontest::errorAnswer("Comp_Detail", 1015));
    std::string said = "The srvrmgr listings of XSG_INSTANCE_NAME <inst1> are held by another collector (pid " +
                       std::to_string(first.pid());
    EXPECT_TRUE(contains(second.err(), "svrmon: " + said)) << second.err();
    EXPECT_TRUE(contains(second.err(), "Give each instance its own XSG_INSTANCE_NAME.")) << second.err();
    EXPECT_TRUE(contains(readFile(second.trace()), "ERROR: " + said)) << readFile(second.trace());
    otherAgent.closeClient();
    EXPECT_EQ(second.waitExit(), 0);
    EXPECT_TRUE(other.srvrmgrCalls().empty()) << "the second runs no srvrmgr";

    std::map<std::string, std::string> after;
    for (const std::string& file : outputFiles(fixture)) after[file] = readFile(fixture.home() / "wxlagt6" / file);
    EXPECT_EQ(after, before) << "the first's files are untouched";
    std::string answer = svrmontest::answerTo(agent, "Comp_Detail");
    EXPECT_TRUE(contains(answer, "<a v=\"ServerMgr\"/>")) << answer;
    agent.closeClient();
    EXPECT_EQ(first.waitExit(), 0);
    EXPECT_TRUE(outputFiles(fixture).empty()) << "the first removes its own files at its end";
}

}  // namespace
