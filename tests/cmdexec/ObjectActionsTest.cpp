// Component, group and task actions against the fixture's srvrmgr.
#include "ActionFixture.h"

#include <pwd.h>
#include <sys/stat.h>

using namespace cmdexec_test;

namespace {

// Runs component, group and task actions against a simulated srvrmgr and checks each one from
// several sides: the exit code from act, the message in out, the log, and the commands recorded in
// argLog. A test first shapes what the action will meet, through the listing tables, the process
// list or FIXTURE_ variables, and then calls the action. The simulated state lasts through a test,
// so the order of calls within one matters. In these tests 0 means done, 1 already in the wanted
// state, 13 an unknown name and 14 a missing srvrmgr, while 2 and 3 depend on the action.
class ObjectActionsTest : public ActionFixture {};

TEST_F(ObjectActionsTest, StartupOfUnavailableComponentShutsDownThenStarts) {
    setTable("components", "|EIM|EAI|Batch|Online|", "|EIM|EAI|Batch|Unavailable|");
    EXPECT_EQ(act([] { return cmdexec::StartupComp("EIM", "cmdexec comp startup EIM"); }), 0) << out();
    std::string args = argLog();
    size_t shutdown = args.find("srvrmgr-command: shutdown comp EIM");
    size_t startup = args.find("srvrmgr-command: startup comp EIM");
    ASSERT_NE(shutdown, std::string::npos) << args;
    ASSERT_NE(startup, std::string::npos) << args;
    // The smaller offset in the log shows that the shutdown was sent first. The two assertions
    // above are needed: npos is the largest size_t, so a startup that was never sent would pass
    // this comparison.
    EXPECT_LT(shutdown, startup);
    EXPECT_NE(out().find("Component EIM started."), std::string::npos);
    expectCleanLog(0);
}

TEST_F(ObjectActionsTest, ComponentOutcomes) {
    EXPECT_EQ(act([] { return cmdexec::StartupComp("EIM", "a"); }), 1);  // already online
    EXPECT_EQ(act([] { return cmdexec::StartupComp("Nope", "a"); }), 13);
    // Started, but the listing shows it shut down: not started.
    fixture("FIXTURE_STARTUP_STATE", "Shutdown");
    EXPECT_EQ(act([] { return cmdexec::StartupComp("WorkMon", "a"); }), 2);
    EXPECT_NE(out().find("Component WorkMon failed to start."), std::string::npos);
    expectCleanLog(2);
    // The startup above left WorkMon listed as Shutdown, so there is nothing to do and the result
    // is 1. SCBroker is still running and gives 0.
    EXPECT_EQ(act([] { return cmdexec::ShutdownComp("WorkMon", "a"); }), 1);
    EXPECT_EQ(act([] { return cmdexec::ShutdownComp("SCBroker", "a"); }), 0);
}

TEST_F(ObjectActionsTest, GroupOutcomes) {
    EXPECT_EQ(act([] { return cmdexec::OnlineCompGrp("Nope", "a"); }), 13);
    EXPECT_NE(out().find("The Component Group Nope does not exist."), std::string::npos);
    EXPECT_EQ(act([] { return cmdexec::OnlineCompGrp("EAI", "a"); }), 1);
    // Each call starts from the state the one before it left: Workflow goes online, then offline,
    // and the repeated offline finds nothing to change.
    EXPECT_EQ(act([] { return cmdexec::OnlineCompGrp("Workflow", "a"); }), 0);
    EXPECT_EQ(act([] { return cmdexec::OfflineCompGrp("Workflow", "a"); }), 0);
    EXPECT_EQ(act([] { return cmdexec::OfflineCompGrp("Workflow", "a"); }), 1);
}

TEST_F(ObjectActionsTest, GroupActionsOnAHostNameWithDashes) {
    // The server's name comes back in srvrmgr's prompt after the listing, the
    // group's description holds a dash: only the dash line under the header
    // ends the header.
    setenv("XSG_SIEBEL_SERVERNAME", "sieb-app01", 1);
    // The process entry carries the dashed name too, so that the server renamed above still counts
    // as running.
    writeFile(dir + "/ps.txt",
              "@bin/start_server 30000 1 0 10:00 ? 00:00:01 siebsvc -s siebsrvr -a -g gw1 -e SBA_81 -s sieb-app01\n");
    setTable("compgrps", "|System|Server administration components|", "|System|Admin - server components|");
    EXPECT_EQ(act([] { return cmdexec::OfflineCompGrp("System", "a"); }), 0) << out() << log();
    EXPECT_NE(out().find("Component Group System is offline."), std::string::npos) << out();
    EXPECT_EQ(act([] { return cmdexec::OnlineCompGrp("System", "a"); }), 0) << out() << log();
    EXPECT_NE(out().find("Component Group System is online."), std::string::npos) << out();
    expectCleanLog(0);
}

TEST_F(ObjectActionsTest, OutputThatCannotBeWrittenEndsWith12) {
    // A full disk under the captured-output file.
    EXPECT_EQ(act([] {
                  // /dev/full opens normally and fails every write with ENOSPC, so the error
                  // appears only once output is written, not at the open.
                  cmdexec::setCaptureFileOpener([] { return open("/dev/full", O_RDWR | O_CLOEXEC); });
                  return cmdexec::ShutdownComp("SCBroker", "a");
              }),
              12);
    EXPECT_NE(out().find("Pipe error. Cannot open file "), std::string::npos) << out();
    // Output that was lost must not be read as a listing in which the component is down; the last
    // check shows that no shutdown was sent either.
    EXPECT_EQ(out().find("not running"), std::string::npos) << out();
    EXPECT_NE(log().find("cannot be written"), std::string::npos) << log();
    expectCleanLog(12);
    EXPECT_EQ(argLog().find("shutdown comp"), std::string::npos);
}

TEST_F(ObjectActionsTest, TheOwnersScriptChoosesNoProgramOfOurs) {
    // siebenv.sh puts the Siebel bin directory first on PATH, where its owner
    // planted a ps, and sets the loader's path.
    writeFile(root + "/bin/ps", "#!/bin/sh\ntouch '" + dir + "/planted-ps-ran'\n");
    // Without the execute bit a search along PATH would pass over the planted ps, and the check
    // for its marker file would hold for the wrong reason.
    chmod((root + "/bin/ps").c_str(), 0755);
    // Appending keeps the lines the script already has. The last assignment tries to pass off
    // touch as the owner's name.
    std::ofstream(root + "/siebenv.sh", std::ios::app)
        << "PATH=" << root << "/bin:${PATH}\nexport PATH\nLD_LIBRARY_PATH=" << root
        << "/lib\nexport LD_LIBRARY_PATH\nSIEBELMgr_GwSvcOwner=touch\n";
    fixture("FIXTURE_ENVLOG", dir + "/env.log");
    EXPECT_EQ(act([] { return cmdexec::ShutdownComp("SCBroker", "a"); }), 0) << out() << log();
    fixture("FIXTURE_ENVLOG", std::nullopt);
    EXPECT_FALSE(exists(dir + "/planted-ps-ran"));
    std::string envLog = readFile(dir + "/env.log");
    EXPECT_NE(envLog.find("ps LC_ALL"), std::string::npos) << envLog;  // the fixture's ps ran
    EXPECT_EQ(envLog.find(root + "/lib"), std::string::npos) << envLog;
    EXPECT_NE(log().find("PATH of " + root + "/siebenv.sh is not applied"), std::string::npos);
    // The owner is still the srvrmgr file's, not what the script named.
    EXPECT_NE(argLog().find("su user=" + std::string(getpwuid(geteuid())->pw_name)), std::string::npos) << argLog();
}

TEST_F(ObjectActionsTest, PartlyOfflineGroupIsNotAlreadyOnline) {
    setTable("compgrps", "|SRV1|Offline", "|SRV1|Part offline");
    // A result of 1 would mean that the partly offline group was taken for an online one; 0 and
    // the logged command show that the action was carried out.
    EXPECT_EQ(act([] { return cmdexec::OnlineCompGrp("Workflow", "a"); }), 0) << out();
    EXPECT_NE(argLog().find("srvrmgr-command: online compgrp Workflow"), std::string::npos);
}

TEST_F(ObjectActionsTest, FailedVerifyingListingIsNoSuccess) {
    // Every run after the first fails to log in.
    fixture("FIXTURE_FAIL_MATCH", "^list compgrp");
    // The offline command may have worked, but the listing that should confirm it fails, so the
    // action reports 2 instead of assuming success.
    EXPECT_EQ(act([] { return cmdexec::OfflineCompGrp("EAI", "a"); }), 2);
    fixture("FIXTURE_FAIL_MATCH", std::nullopt);
}

TEST_F(ObjectActionsTest, ServerNotRunningAndSrvrmgrMissing) {
    setServerRunning(false);
    EXPECT_EQ(act([] { return cmdexec::StartupComp("EIM", "a"); }), 3);
    EXPECT_EQ(act([] { return cmdexec::OfflineCompGrp("EAI", "a"); }), 3);
    EXPECT_EQ(act([] { return cmdexec::PauseTask("6", "a"); }), 3);
    // StopTask has its own code for a server that is not running: 2, where the three actions above
    // give 3.
    EXPECT_EQ(act([] { return cmdexec::StopTask("6", "a"); }), 2);
    EXPECT_NE(out().find("The requested operation failed since the Siebel Server is not running."),
              std::string::npos);
    // With the server running again, the 14 below can only come from the missing srvrmgr, not from
    // the check for a running server.
    setServerRunning(true);
    unlink((root + "/bin/srvrmgr").c_str());
    EXPECT_EQ(act([] { return cmdexec::StartupComp("EIM", "a"); }), 14);
    EXPECT_EQ(act([] { return cmdexec::OnlineCompGrp("EAI", "a"); }), 14);
    expectCleanLog(14);
}

TEST_F(ObjectActionsTest, OnlyTheOwnersServerCountsAsRunning) {
    // The owner is root here (start_server is root's); uid 1 is anyone else.
    const std::string server = " 30000 1 0 10:00 ? 00:00:01 siebsvc -s siebsrvr -a -g gw1 -e SBA_81 -s SRV1\n";
    struct Case {
        const char* what;
        std::string processes;
        int rc;
        const char* message;
    };
    const Case cases[] = {
        {"another user's look-alike", "1" + server, 3,
         "The requested operation failed since the Siebel Server is not running."},
        {"the owner's server", "0" + server, 0, "Component SCBroker was shut down."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(dir + "/ps.txt", c.processes);
        // Removing the log for each case ensures that a command found below was sent by this case.
        unlink((dir + "/args.log").c_str());
        EXPECT_EQ(act([] { return cmdexec::ShutdownComp("SCBroker", "a"); }), c.rc) << out() << log();
        EXPECT_NE(out().find(c.message), std::string::npos) << out();
        // Both sides are booleans: srvrmgr must have received a command exactly when the action
        // succeeded.
        EXPECT_EQ(argLog().find("srvrmgr-command") != std::string::npos, c.rc == 0) << argLog();
    }
}

TEST_F(ObjectActionsTest, TaskStartReadsMessageCodes) {
    // The code inside srvrmgr's message picks the exit code: SBL-SVR-00028 gives 3 and
    // SBL-ADM-1050 gives 5, whether a colon or a blank follows it.
    fixture("FIXTURE_START_TASK_MESSAGE", "SBL-SVR-00028: No more tasks.");
    EXPECT_EQ(act([] { return cmdexec::StartTask("EIM", nullptr, "a"); }), 3);
    fixture("FIXTURE_START_TASK_MESSAGE", "SBL-ADM-1050 x");
    EXPECT_EQ(act([] { return cmdexec::StartTask("EIM", nullptr, "a"); }), 5);
    fixture("FIXTURE_START_TASK_MESSAGE", std::nullopt);
    // The quotes and $(x) must arrive as plain text; a shell that evaluated them on the way would
    // change the command checked on the next line.
    EXPECT_EQ(act([] { return cmdexec::StartTask("EIM", "Param=\"$(x)\"", "a"); }), 0) << out();
    EXPECT_NE(argLog().find("srvrmgr-command: start task for comp EIM with Param=\"$(x)\""), std::string::npos);
    EXPECT_EQ(act([] { return cmdexec::StartTask("Nope", nullptr, "a"); }), 13);
    expectCleanLog(13);
}

TEST_F(ObjectActionsTest, PauseAndResume) {
    EXPECT_EQ(act([] { return cmdexec::PauseTask("8", "a"); }), 1);  // already paused
    EXPECT_EQ(argLog().find("pause task"), std::string::npos);
    EXPECT_EQ(act([] { return cmdexec::PauseTask("6", "a"); }), 0) << out();
    // The pause that was sent asks for a single wait of 10 seconds.
    EXPECT_EQ(sleeps(), std::vector<int>{10});
    EXPECT_EQ(act([] { return cmdexec::ResumeTask("6", "a"); }), 0) << out();
    EXPECT_EQ(act([] { return cmdexec::ResumeTask("6", "a"); }), 1);
    EXPECT_EQ(act([] { return cmdexec::PauseTask("99", "a"); }), 13);
}

TEST_F(ObjectActionsTest, StopSeesCompletedOnTheThirdPoll) {
    fixture("FIXTURE_STOP_STATE", "Stopping");
    std::string tasks = root + "/state/tasks";
    cmdexec::setSleeper([&](int seconds) {
        // Recording comes first because the size tested next has to include the current wait;
        // recorded afterwards, the change would come one wait later.
        recordSleep(seconds);
        // The task completes during the second wait: the first two polls see Stopping, the third
        // sees Completed, and no further wait follows.
        if (sleeps().size() == 2) {
            std::string text = readFile(tasks);
            size_t at = text.find("|6|4712|Stopping|");
            // 17 is the length of the text searched for, including its bars; the task and process
            // numbers in it keep other rows unchanged.
            if (at != std::string::npos) text.replace(at, 17, "|6|4712|Completed|");
            writeFile(tasks, text);
        }
    });
    EXPECT_EQ(act([] { return cmdexec::StopTask("6", "a"); }), 0) << out() << log();
    EXPECT_EQ(sleeps(), (std::vector<int>{2, 2}));
    EXPECT_NE(out().find("Task 6 was stopped."), std::string::npos);
    expectCleanLog(0);
}

TEST_F(ObjectActionsTest, StopThatStaysStoppingExits4) {
    fixture("FIXTURE_STOP_STATE", "Stopping");
    EXPECT_EQ(act([] { return cmdexec::StopTask("5", "a"); }), 4);
    // StopTask gives up after five waits of 2 seconds, 10 in all, and returns 4 because the task
    // never left Stopping.
    EXPECT_EQ(sleeps(), (std::vector<int>{2, 2, 2, 2, 2}));
}

}  // namespace
