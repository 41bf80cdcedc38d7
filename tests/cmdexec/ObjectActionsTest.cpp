// Component, group and task actions against the fixture's srvrmgr.
#include "ActionFixture.h"

using namespace cmdexec_test;

namespace {

class ObjectActionsTest : public ActionFixture {};

TEST_F(ObjectActionsTest, StartupOfUnavailableComponentShutsDownThenStarts) {
    setTable("components", "|EIM|EAI|Batch|Online|", "|EIM|EAI|Batch|Unavailable|");
    EXPECT_EQ(act([] { return cmdexec::StartupComp("EIM", "cmdexec comp startup EIM"); }), 0) << out();
    std::string args = argLog();
    size_t shutdown = args.find("srvrmgr-command: shutdown comp EIM");
    size_t startup = args.find("srvrmgr-command: startup comp EIM");
    ASSERT_NE(shutdown, std::string::npos) << args;
    ASSERT_NE(startup, std::string::npos) << args;
    EXPECT_LT(shutdown, startup);
    EXPECT_NE(out().find("Component EIM started."), std::string::npos);
    expectCleanLog(0);
}

TEST_F(ObjectActionsTest, ComponentOutcomes) {
    EXPECT_EQ(act([] { return cmdexec::StartupComp("EIM", "a"); }), 1);  // already online
    EXPECT_EQ(act([] { return cmdexec::StartupComp("Nope", "a"); }), 13);
    // Started, but the listing shows it shut down: not started.
    setenv("FIXTURE_STARTUP_STATE", "Shutdown", 1);
    EXPECT_EQ(act([] { return cmdexec::StartupComp("WorkMon", "a"); }), 2);
    EXPECT_NE(out().find("Component WorkMon failed to start."), std::string::npos);
    expectCleanLog(2);
    EXPECT_EQ(act([] { return cmdexec::ShutdownComp("WorkMon", "a"); }), 1);
    EXPECT_EQ(act([] { return cmdexec::ShutdownComp("SCBroker", "a"); }), 0);
}

TEST_F(ObjectActionsTest, GroupOutcomes) {
    EXPECT_EQ(act([] { return cmdexec::OnlineCompGrp("Nope", "a"); }), 13);
    EXPECT_NE(out().find("The Component Group Nope does not exist."), std::string::npos);
    EXPECT_EQ(act([] { return cmdexec::OnlineCompGrp("EAI", "a"); }), 1);
    EXPECT_EQ(act([] { return cmdexec::OnlineCompGrp("Workflow", "a"); }), 0);
    EXPECT_EQ(act([] { return cmdexec::OfflineCompGrp("Workflow", "a"); }), 0);
    EXPECT_EQ(act([] { return cmdexec::OfflineCompGrp("Workflow", "a"); }), 1);
}

TEST_F(ObjectActionsTest, PartlyOfflineGroupIsNotAlreadyOnline) {
    setTable("compgrps", "|SRV1|Offline", "|SRV1|Part offline");
    EXPECT_EQ(act([] { return cmdexec::OnlineCompGrp("Workflow", "a"); }), 0) << out();
    EXPECT_NE(argLog().find("srvrmgr-command: online compgrp Workflow"), std::string::npos);
}

TEST_F(ObjectActionsTest, FailedVerifyingListingIsNoSuccess) {
    // Every run after the first fails to log in.
    setenv("FIXTURE_FAIL_MATCH", "^list compgrp", 1);
    EXPECT_EQ(act([] { return cmdexec::OfflineCompGrp("EAI", "a"); }), 2);
    unsetenv("FIXTURE_FAIL_MATCH");
}

TEST_F(ObjectActionsTest, ServerNotRunningAndSrvrmgrMissing) {
    setServerRunning(false);
    EXPECT_EQ(act([] { return cmdexec::StartupComp("EIM", "a"); }), 3);
    EXPECT_EQ(act([] { return cmdexec::OfflineCompGrp("EAI", "a"); }), 3);
    EXPECT_EQ(act([] { return cmdexec::PauseTask("6", "a"); }), 3);
    EXPECT_EQ(act([] { return cmdexec::StopTask("6", "a"); }), 2);
    EXPECT_NE(out().find("The requested operation failed since the Siebel Server is not running."),
              std::string::npos);
    setServerRunning(true);
    unlink((root + "/bin/srvrmgr").c_str());
    EXPECT_EQ(act([] { return cmdexec::StartupComp("EIM", "a"); }), 14);
    EXPECT_EQ(act([] { return cmdexec::OnlineCompGrp("EAI", "a"); }), 14);
    expectCleanLog(14);
}

TEST_F(ObjectActionsTest, TaskStartReadsMessageCodes) {
    setenv("FIXTURE_START_TASK_MESSAGE", "SBL-SVR-00028: No more tasks.", 1);
    EXPECT_EQ(act([] { return cmdexec::StartTask("EIM", nullptr, "a"); }), 3);
    setenv("FIXTURE_START_TASK_MESSAGE", "SBL-ADM-1050 x", 1);
    EXPECT_EQ(act([] { return cmdexec::StartTask("EIM", nullptr, "a"); }), 5);
    unsetenv("FIXTURE_START_TASK_MESSAGE");
    EXPECT_EQ(act([] { return cmdexec::StartTask("EIM", "Param=\"$(x)\"", "a"); }), 0) << out();
    EXPECT_NE(argLog().find("srvrmgr-command: start task for comp EIM with Param=\"$(x)\""), std::string::npos);
    EXPECT_EQ(act([] { return cmdexec::StartTask("Nope", nullptr, "a"); }), 13);
    expectCleanLog(13);
}

TEST_F(ObjectActionsTest, PauseAndResume) {
    EXPECT_EQ(act([] { return cmdexec::PauseTask("8", "a"); }), 1);  // already paused
    EXPECT_EQ(argLog().find("pause task"), std::string::npos);
    EXPECT_EQ(act([] { return cmdexec::PauseTask("6", "a"); }), 0) << out();
    EXPECT_EQ(sleeps(), std::vector<int>{10});
    EXPECT_EQ(act([] { return cmdexec::ResumeTask("6", "a"); }), 0) << out();
    EXPECT_EQ(act([] { return cmdexec::ResumeTask("6", "a"); }), 1);
    EXPECT_EQ(act([] { return cmdexec::PauseTask("99", "a"); }), 13);
}

TEST_F(ObjectActionsTest, StopSeesCompletedOnTheThirdPoll) {
    setenv("FIXTURE_STOP_STATE", "Stopping", 1);
    std::string tasks = root + "/state/tasks";
    cmdexec::setSleeper([&](int seconds) {
        recordSleep(seconds);
        if (sleeps().size() == 2) {
            std::string text = readFile(tasks);
            size_t at = text.find("|6|4712|Stopping|");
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
    setenv("FIXTURE_STOP_STATE", "Stopping", 1);
    EXPECT_EQ(act([] { return cmdexec::StopTask("5", "a"); }), 4);
    EXPECT_EQ(sleeps(), (std::vector<int>{2, 2, 2, 2, 2}));
}

}  // namespace
