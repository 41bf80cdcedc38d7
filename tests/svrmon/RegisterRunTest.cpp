// The registration and request thread against a stand-in agent on a real
// loopback socket: registration, configuration codes, the rows of the four
// groups built from fixture listings and the component-process map, and the
// failures answered with -4.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/cp.h"
#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"
#include "svrmon/ListingScanner.h"
#include "svrmon/RegisterRun.h"
#include "svrmon/ServerLogFollower.h"
#include "svrmon/ServerLogScanner.h"
#include "svrmon/SrvrmgrQuery.h"
#include "svrmon/SvrmonConfig.h"
#include "svrmon/SvrmonShared.h"
#include "tests/client/FakeServer.h"
#include "tests/support/TestProcess.h"
#include "tests/svrmon/SvrmonTestSupport.h"

namespace {

using svrmontest::contains;
using Rows = std::vector<std::vector<std::string>>;

// The values of every row of a dataResponse line (escapes left as sent).
Rows rowsOf(const std::string& line) {
    // Each row runs from its opening tags to the next closing pair, and only the quoted values
    // between them are kept.
    Rows rows;
    size_t at = 0;
    while ((at = line.find("<in><al>", at)) != std::string::npos) {
        size_t end = line.find("</al></in>", at);
        std::vector<std::string> values;
        // The bound at end keeps the search from taking values of the following row. The 6 is the
        // length of the text searched for: found at 10, the value starts at 16, and with SRV1 the
        // closing quote is at 20, so four characters are copied.
        for (size_t v = line.find("<a v=\"", at); v != std::string::npos && v < end; v = line.find("<a v=\"", v)) {
            v += 6;
            values.push_back(line.substr(v, line.find('"', v) - v));
        }
        rows.push_back(values);
        at = end;
    }
    return rows;
}

// Tests compare this with the whole line received, so an answer that carried rows beside the error
// would not match.
std::string errorLine(const std::string& id, const std::string& group, int rc) {
    return "<dataResponse id=\"" + id + "\"><attrGroup name=\"" + group + "\"><error rc=\"" + std::to_string(rc) +
           "\"/></attrGroup></dataResponse>";
}

// The fixture sets the process-wide state first, then a test prepares listings or the map, calls
// start() and asks one question at a time. The thread works on handles_, which points into
// queries_ and compName_, so it must be joined before the fixture goes away.
class RegisterRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These are globals that the thread reads, and another test in the same process may have
        // changed them, as the one that sets 1002 does.
        return_code = 0;
        siebelNumVer = 8;
        siebelNumRel = 1;
        shutdownClient = false;
        xsgHoldEventErrors();
        for (t_smgrQuery& q : queries_) svrmontest::publish(&q, nullptr);
        // The port must be set before the thread runs, since that is where it connects.
        cp_setPort(server_.port());
    }
    void TearDown() override {
        // Losing the connection is what ends the thread, so the close has to come before the join
        // or the join would wait.
        server_.closeClient();
        // thread_ holds no valid value unless start() created the thread, and a thread may not be
        // joined twice.
        if (started_) pthread_join(thread_, nullptr);
        EXPECT_TRUE(shutdownClient.load()) << "a lost connection wakes the other threads";
        cp_CloseConnection();
        cp_setPort(-1);
        {
            MutexLock hold(&comp_srvrlog_mutex);
            // The entries are released before the map that holds them, and the null pointer lets
            // the next test begin without a map.
            xsgFreeCompNameHash(nameHashMap);
            delete nameHashMap;
            nameHashMap = nullptr;
        }
        shutdownClient = false;
    }

    // Starts the thread and takes its registration.
    void start() {
        ASSERT_EQ(pthread_create(&thread_, nullptr, xsgRegisterRun, &handles_), 0);
        // Set directly after creation, so that TearDown joins the thread even when one of the
        // assertions below ends this helper early.
        started_ = true;
        ASSERT_TRUE(server_.acceptClient());
        std::string registration = server_.readLine();
        for (const char* group : {"<attrGroup name=\"Comp_Detail\" ver=\"1\"/>", "<attrGroup name=\"Task_Detail\" ver=\"2\"/>",
                                  "<attrGroup name=\"Siebel_Server\" ver=\"3\"/>", "<attrGroup name=\"Comp_Name\" ver=\"4\"/>"})
            EXPECT_TRUE(contains(registration, group)) << registration;
    }
    // One line out, one line back: a line left unread by an earlier step would be taken for this
    // answer.
    std::string ask(const std::string& id, const std::string& group) {
        server_.send("<dataRequest id=\"" + id + "\" requestStartedID=\"0\"><attrGroup name=\"" + group +
                     "\"/></dataRequest>\n");
        return server_.readLine();
    }
    // Writes what the fixture's srvrmgr prints for kind into the query's
    // first file and publishes it.
    void listing(int kind) {
        // The command has to finish with status 0 before the file is published, so a request never
        // meets a half-written listing. On failure the assertion leaves this helper and nothing is
        // published.
        testsupport::Launch launch;
        launch.outputFile = files_[kind];
        ASSERT_EQ(testsupport::run({fixture_.root().string() + "/bin/srvrmgr", "/q", "/e", "SBA_81", "/g", "gw", "/u",
                                    "SADMIN", "/p", "pw", "/s", "SRV1", "/c",
                                    xsgQueryText(kind, "SRV1", siebelNumVer, siebelNumRel)},
                                   launch)
                      .status,
                  0);
        svrmontest::publish(&queries_[kind], files_[kind].c_str());
    }

    // fixture_ must stay declared above files_, whose initializers call fixture_.dir(). Both
    // files_ and queries_ are indexed by query kind.
    svrmontest::FixtureCopy fixture_;
    FakeServer server_;
    t_smgrQuery queries_[XSG_QUERY_COUNT];
    char compName_ = 0;
    XsgHandles handles_ = {&queries_[0], &queries_[1], &queries_[2], &compName_};
    std::string files_[XSG_QUERY_COUNT] = {(fixture_.dir() / "comps").string(), (fixture_.dir() / "tasks").string(),
                                           (fixture_.dir() / "servers").string()};
    pthread_t thread_;
    bool started_ = false;
};

TEST_F(RegisterRunTest, AConfigurationCodeGoesToEveryGroupAndEveryRequest) {
    return_code = 1002;
    start();
    for (const char* group : {"Comp_Detail", "Task_Detail", "Siebel_Server", "Comp_Name"})
        EXPECT_EQ(server_.readLine(),
                  std::string("<pureEvent><attrGroup name=\"") + group + "\"><error rc=\"1002\"/></attrGroup></pureEvent>");
    // With a listing in place, the 1002 below cannot come from missing data. Comp_Name has no map
    // here, yet it too answers 1002 and not -4.
    listing(XSG_QUERY_COMPS);
    EXPECT_EQ(ask("7", "Comp_Detail"), errorLine("7", "Comp_Detail", 1002));
    EXPECT_EQ(ask("8", "Comp_Name"), errorLine("8", "Comp_Name", 1002));
}

TEST_F(RegisterRunTest, RowsOfTheFourGroups) {
    for (int kind = 0; kind < XSG_QUERY_COUNT; kind++) listing(kind);
    {
        MutexLock hold(&comp_srvrlog_mutex);
        handle_pids8(SIEBEL_FIXTURE "/logs/server-v8.log", &nameHashMap);
    }
    start();

    Rows comps = rowsOf(ask("1", "Comp_Detail"));
    ASSERT_EQ(comps.size(), 5u);
    for (const auto& row : comps) EXPECT_EQ(row.size(), 7u);
    EXPECT_EQ(comps[0], std::vector<std::string>({"SRV1", "ServerMgr", "Server Manager", "System", "Interactive",
                                                  "Running", "3"}));

    Rows tasks = rowsOf(ask("2", "Task_Detail"));
    ASSERT_EQ(tasks.size(), 4u);
    // The tenth value joins pid, component and task number: 4711, ServerMgr and 5 give
    // 4711:ServerMgr:5.
    EXPECT_EQ(tasks[0], std::vector<std::string>({"SRV1", "ServerMgr", "System", "5", "4711", "Running",
                                                  "Admin session", "0", "2008-10-08 14:05:00", "4711:ServerMgr:5",
                                                  "Processing commands"}));
    EXPECT_EQ(tasks[2][4], "-1") << "a blank pid";
    EXPECT_EQ(tasks[2][9], "-1:EIM:7");

    Rows servers = rowsOf(ask("3", "Siebel_Server"));
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(servers[0], std::vector<std::string>({"SRV1", "sblhost1", "/siebel/siebsrvr", "Running",
                                                    "2008-10-08 09:00:00", " ", "8.1.1 [21112] LANG_INDEPENDENT",
                                                    "15", ""}));
    // The total is counted afresh for every answer.
    EXPECT_EQ(rowsOf(ask("4", "Siebel_Server"))[0][7], "15");

    Rows names = rowsOf(ask("5", "Comp_Name"));
    // The rows come out of a hash map, so the test does not depend on their order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, Rows({{"SCBroker", "4711"}, {"SRBroker", "4712"}, {"WorkMon", "4714"}}));
}

TEST_F(RegisterRunTest, WhatCannotBeAnsweredGetsMinus4) {
    start();
    EXPECT_EQ(ask("1", "Task_Detail"), errorLine("1", "Task_Detail", -4)) << "no listing yet";
    EXPECT_EQ(ask("2", "Comp_Name"), errorLine("2", "Comp_Name", -4)) << "no map";

    // The servers listing alone is not enough, because the row also carries a total that needs the
    // components listing.
    listing(XSG_QUERY_SERVERS);
    EXPECT_EQ(ask("3", "Siebel_Server"), errorLine("3", "Siebel_Server", -4)) << "no components listing";
    svrmontest::writeText(files_[0], "Connected to 0 server(s) out of a total of 1 server(s) in the enterprise\n");
    svrmontest::publish(&queries_[0], files_[0].c_str());
    EXPECT_EQ(ask("4", "Siebel_Server"), errorLine("4", "Siebel_Server", -4));
    EXPECT_EQ(ask("5", "Comp_Detail"), errorLine("5", "Comp_Detail", -4));
    svrmontest::writeText(files_[0], "Siebel Server Manager\n");
    EXPECT_EQ(ask("6", "Comp_Detail"), errorLine("6", "Comp_Detail", -4)) << "a listing without rows";

    {
        // The request thread is already running, so the map is swapped in under the lock. TearDown
        // deletes it.
        MutexLock hold(&comp_srvrlog_mutex);
        nameHashMap = new HashMap();
    }
    EXPECT_EQ(ask("7", "Comp_Name"), errorLine("7", "Comp_Name", -4)) << "an empty map";
}

TEST_F(RegisterRunTest, AnEventErrorFromBeforeTheRegistrationReachesTheAgentAfterIt) {
    // The components listing fails before the request thread has registered.
    std::string trace = (fixture_.dir() / "trace.log").string();
    UTL1_PutEnv(("ZVW_TLG1=ALL >" + trace).c_str());
    TLG1_Reconfigure();
    // The command exits with 3, while the event expected later carries rc 2: the exit status is
    // not passed on as it is.
    t_smgrQuery& comps = queries_[XSG_QUERY_COMPS];
    snprintf(comps.outFile1, sizeof comps.outFile1, "%s", files_[0].c_str());
    snprintf(comps.outFile2, sizeof comps.outFile2, "%s.b", files_[0].c_str());
    comps.command = "exit 3";
    // The long wait keeps the poller from starting a second run during the test, and its trace
    // line shows that the first has ended.
    comps.pollSeconds = 900;
    pthread_t poller;
    ASSERT_EQ(pthread_create(&poller, nullptr, xsgWritePipeToFile, &comps), 0);
    EXPECT_TRUE(testsupport::eventually([&] { return contains(svrmontest::readFile(trace), "Waiting <900> seconds"); }))
        << "the run has ended and its event was sent";

    start();
    EXPECT_EQ(server_.readLine(), "<pureEvent><attrGroup name=\"Comp_Detail\"><error rc=\"2\"/></attrGroup></pureEvent>");

    // The request thread ends first, and clearing started_ stops TearDown from joining it again.
    // The poller may still be in its 900 second wait, so it is signalled before its join, which
    // must happen while queries_ exists.
    server_.closeClient();
    pthread_join(thread_, nullptr);
    started_ = false;
    xsgSignalShutdown();
    pthread_join(poller, nullptr);
    UTL1_UnsetEnv("ZVW_TLG1");
    TLG1_Reconfigure();
}

TEST(RowRulesTest, ValuesByVersion) {
    t_smgrListRow row = {};
    const char* texts[] = {"S", "C", "G", "9", " ", "Run", "L", "0", "P", "0", "T"};
    for (int i = 0; i < 11; i++) row.text[i] = const_cast<char*>(texts[i]);
    EXPECT_EQ(xsgCompDetailValues(&row, 6)[3], "N/A");
    EXPECT_EQ(xsgCompDetailValues(&row, 7)[3], "9");
    // Version 6.3 has none of the three values, 7.5 has the first two, and 7.7 onwards has all
    // three.
    struct {
        int ver, rel;
        std::vector<std::string> sevenToNine;
    } cases[] = {{6, 3, {"N/A", "N/A", "N/A"}}, {7, 5, {"L", "0", "N/A"}}, {7, 7, {"L", "0", "P"}},
                 {7, 8, {"L", "0", "P"}},        {8, 1, {"L", "0", "P"}}};
    for (const auto& c : cases) {
        std::vector<std::string> values = xsgTaskDetailValues(&row, c.ver, c.rel);
        ASSERT_EQ(values.size(), 11u);
        EXPECT_EQ(std::vector<std::string>(values.begin() + 6, values.begin() + 9), c.sevenToNine) << c.ver << c.rel;
        // The pid text is a single blank, which becomes -1, followed by texts 1 and 3.
        EXPECT_EQ(values[9], "-1:C:9");
    }
    // The full key would be 500 digits plus :C:9, 504 characters, so the cut falls inside the pid.
    std::string longPid(500, '7');
    row.text[4] = const_cast<char*>(longPid.c_str());
    EXPECT_EQ(xsgTaskDetailValues(&row, 8, 1)[9].size(), 384u) << "the task key is cut at 384 characters";
}

}  // namespace
