// The indication listener under the network attack's flood: a stranger's
// bad requests, more connections than the listener holds that never finish
// their request, and forged exports. The trace keeps a few lines of each
// kind with their running counts (the first ten, then one at each
// doubling), and the CIM server's own indication still becomes an event.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/e2e/AgentProcess.h"
#include "tests/fixtures/cim/CimAgentConfig.h"
#include "tests/fixtures/cim/CimServerProcess.h"

namespace {

using cimfixture::answerOf;
using cimfixture::CimServerProcess;
using cimfixture::connectFrom;

std::vector<std::string> eventsOf(ControlSession& session, const std::string& id, size_t wanted) {
    std::vector<std::string> events;
    for (int i = 0; i < 20 && events.size() < wanted; i++) {
        std::vector<std::string> more = replyRows(session.ask({"EVENTS", id, "1000"}));
        events.insert(events.end(), more.begin(), more.end());
    }
    return events;
}

class ListenerFloodTest : public ::testing::Test {
protected:
    void TearDown() override {
        std::string err = agent_.err();
        EXPECT_FALSE(contains(err, "runtime error") || contains(err, "Sanitizer")) << err;
    }
    AgentProcess agent_;
};

TEST_F(ListenerFloodTest, AStrangersFloodLeavesASmallTraceAndTheServersIndicationGetsThrough) {
    CimServerProcess server(std::string(CIM_FIXTURE_DIR) + "/instances.json", {});
    ASSERT_NE(server.port(), 0);
    agent_.setEnv("CIM_AUTH", "BASIC");
    agent_.setEnv("CIM_USERID", "pat");
    agent_.setEnv("CIM_PWD", "s3cret-pw");
    agent_.setEnv("CIM_HOSTNAME", "localhost");
    agent_.setEnv("CIM_PORT", std::to_string(server.port()));
    agent_.setEnv("WBS1_LISTEN_PORT", "0");
    agent_.setEnv("AGENT_REF_FILE", agent_.write("agent.xml", cimfixture::agentConfig("UNIX")));
    agent_.setEnv("ZVW_TLG1", "ERROR >" + (agent_.dir() / "trace.log").string());
    ASSERT_TRUE(agent_.start(PROVAGENT, {"inst1", "TEST"}));
    ASSERT_TRUE(agent_.waitLoaded()) << agent_.err();
    cimfixture::Listener listener;
    ASSERT_TRUE(cimfixture::listenerOf(server.destination(), &listener)) << server.control("instances");
    ControlSession session(agent_.socket());
    Finished opened = session.ask({"OPEN", "KZYAGENT", "KZYCIMA"});
    ASSERT_EQ(opened.out.rfind("ID ", 0), 0u) << opened.out;
    const std::string id = opened.out.substr(3, opened.out.find('\n') - 3);
    const size_t traceBefore = readFile(agent_.dir() / "trace.log").size();

    const int kBad = 300, kHeld = 64 + 200, kForged = 100;
    for (int i = 0; i < kBad; i++) {
        int fd = connectFrom("127.0.0.2", listener.port, "hello there\r\n\r\n");
        ASSERT_GE(fd, 0);
        EXPECT_EQ(answerOf(fd).rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
    }
    // More than the listener holds, each with part of a request: the oldest
    // are closed to make room for the newer.
    std::vector<int> held;
    for (int i = 0; i < kHeld; i++) {
        int fd = connectFrom("127.0.0.2", listener.port, "POST " + listener.path + " HTTP/1.1\r\n");
        if (fd >= 0) held.push_back(fd);
    }
    const std::string forged = cimfixture::exportRequest("forged", 9);
    for (int i = 0; i < kForged; i++)
        EXPECT_EQ(cimfixture::requestFrom("127.0.0.2", listener.port, "POST", listener.path, forged), 403);
    for (int fd : held) close(fd);

    std::string sent = server.control("indicate", "{\"class\": \"Test_Alert\", \"properties\": {\"Message\": "
                                                  "\"genuine\", \"Severity\": 4}}");
    EXPECT_TRUE(contains(sent, "\"answered\": true")) << sent;
    EXPECT_EQ(eventsOf(session, id, 1), std::vector<std::string>({"genuine\t4"}));

    // 300 bad requests: 1..10, 16, 32, 64, 128, 256; 200 to 300 connections
    // closed to make room (the forged exports take room too): the same or
    // without 256; 100 forged exports: 1..10, 16, 32, 64.
    std::string text = readFile(agent_.dir() / "trace.log");
    EXPECT_EQ(countOf(text, "Bad request from 127.0.0.2"), 15u) << text;
    EXPECT_TRUE(contains(text, "(256 bad so far)")) << text;
    size_t crowded = countOf(text, "Too many open HTTP connections");
    EXPECT_GE(crowded, 10u + 4u) << text;
    EXPECT_LE(crowded, 10u + 5u) << text;
    EXPECT_EQ(countOf(text, "refused so far"), 13u) << text;
    // What the flood added: about 45 lines, where one line per connection
    // would be some 700.
    EXPECT_LT(text.size() - traceBefore, 20u * 1024) << text;
    EXPECT_FALSE(contains(text, listener.token)) << "the token is in the trace";
}

}  // namespace
