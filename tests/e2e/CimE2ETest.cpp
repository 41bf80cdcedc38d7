// The CIM query class end to end: the real provagent against the CIM test
// server (cimserver.py), driven through ymfctl: a polled table, the
// authentication and connection failures an operator meets, https, and
// indications arriving as events.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/AgentProcess.h"
#include "tests/fixtures/cim/CimAgentConfig.h"
#include "tests/fixtures/cim/CimServerProcess.h"

namespace {

using cimfixture::CimServerProcess;
using cimfixture::kProcessRows;

// Checks what the agent makes of a CIM server that answers, refuses, hangs, is absent or sends
// indications. A test normally starts the server first, because its port goes into the agent's
// environment, then calls start() and reads rows with sample(), the outcome with status() and
// messages with trace(). server.control() shows or changes the server's side, such as the
// instances the agent has created there. Events are read through a ControlSession: OPEN gives an
// id, and EVENTS with that id fetches what has arrived.
std::string instancesFile() { return std::string(CIM_FIXTURE_DIR) + "/instances.json"; }

// The helpers take the agent as a parameter because some tests run another one beside agent_ or a
// fresh one per case.
class CimE2ETest : public ::testing::Test {
protected:
    // Also runs after a failed ASSERT, so a sanitizer report appears with the failure.
    void TearDown() override {
        std::string err = agent_.err();
        EXPECT_FALSE(contains(err, "runtime error") || contains(err, "Sanitizer")) << err;
    }
    // Basic authentication as pat with password; the listener on a free port.
    void basic(AgentProcess& agent, int port, const std::string& password = "s3cret-pw") {
        // Only fills the environment, so it has to come before the agent's start. The default
        // password is the one the tests give to the server.
        agent.setEnv("CIM_AUTH", "BASIC");
        agent.setEnv("CIM_USERID", "pat");
        agent.setEnv("CIM_PWD", password);
        agent.setEnv("CIM_HOSTNAME", "localhost");
        agent.setEnv("CIM_PORT", std::to_string(port));
    }
    void start(AgentProcess& agent, const std::string& traceClasses = "ERROR") {
        // Port 0 lets the system choose a free port, so several agents can listen on one machine.
        agent.setEnv("WBS1_LISTEN_PORT", "0");
        agent.setEnv("AGENT_REF_FILE", agent.write("agent.xml", cimfixture::agentConfig("UNIX")));
        agent.setEnv("ZVW_TLG1", traceClasses + " >" + (agent.dir() / "trace.log").string());
        ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
        ASSERT_TRUE(agent.waitLoaded()) << agent.err();
    }
    Finished sample(AgentProcess& agent, const std::string& table) {
        return agent.ctl({"--wait", "60", "SAMPLE", "KZYAGENT", table});
    }
    // The status table's "type status error" of a group.
    std::string status(AgentProcess& agent, const std::string& group) {
        // Works by position: a row needs exactly five tab-separated fields, with the group in the
        // first and type, status and error in the last three.
        for (const std::string& row : replyRows(sample(agent, "KZYPOBJST"))) {
            std::vector<std::string> f = split(row, '\t');
            if (f.size() == 5 && f[0] == group) return f[2] + " " + f[3] + " " + f[4];
        }
        return "<none>";
    }
    std::string trace(AgentProcess& agent) { return readFile(agent.dir() / "trace.log"); }

    AgentProcess agent_;
};

TEST_F(CimE2ETest, PolledTableWithEveryKindOfProperty) {
    CimServerProcess server(instancesFile(), {"--auth", "basic", "--user", "pat", "--password", "s3cret-pw"});
    ASSERT_NE(server.port(), 0);
    basic(agent_, server.port());
    // Traces everything, so that the search for the password below covers the requests too.
    start(agent_, "ALL");
    Finished reply = sample(agent_, "KZYCIMP");
    ASSERT_EQ(reply.status, 0) << reply.out << reply.err;
    EXPECT_EQ(lines(reply.out)[0], "ORIGINNODE\tTimestamp\tHandle\tName\tThreads\tDelta\tRunning\tStarted\tArguments");
    EXPECT_EQ(replyRows(reply), kProcessRows);
    EXPECT_EQ(status(agent_, "Procs"), "7 0 0");
    // The password and the Basic credentials never reach the trace.
    std::string text = trace(agent_);
    // Without this check the two searches below would also succeed on an empty trace.
    EXPECT_TRUE(contains(text, "EnumerateInstances")) << "the trace is written";
    EXPECT_FALSE(contains(text, "s3cret-pw"));
    EXPECT_FALSE(contains(text, "cGF0OnMzY3JldC1wdw=="));
}

TEST_F(CimE2ETest, WrongPasswordFailsTheTableAndTheAgentKeepsRunning) {
    CimServerProcess server(instancesFile(), {"--auth", "basic", "--user", "pat", "--password", "s3cret-pw"});
    ASSERT_NE(server.port(), 0);
    basic(agent_, server.port(), "guess");
    start(agent_);
    Finished reply = sample(agent_, "KZYCIMP");
    // The command itself succeeds although the table failed; the failure shows in the empty rows
    // and in the status table.
    EXPECT_EQ(reply.status, 0) << reply.err;
    EXPECT_TRUE(replyRows(reply).empty()) << reply.out;
    // Error 31 stands for the refused login here, while a server that cannot be reached gives 1 in
    // the next test.
    EXPECT_EQ(status(agent_, "Procs"), "7 0 31");
    EXPECT_TRUE(contains(trace(agent_), "Authentication failed = 7c4c8017"));
    EXPECT_EQ(agent_.ctl({"STATUS"}).status, 0);
    // With no time to wait, -1 means that the agent has not exited.
    EXPECT_EQ(agent_.waitExit(0), -1) << "still running";
}

TEST_F(CimE2ETest, ServerDownThenUpRowsReturnAtTheNextSample) {
    // The port is chosen before a server exists, as the agent must know it from the start and the
    // server takes it later.
    int port = cimfixture::freeLoopbackPort();
    ASSERT_NE(port, 0);
    basic(agent_, port);
    // A short cache time, so that a repeated sample soon asks the server again.
    agent_.setEnv("UMX_DP_CACHE_TTL", "1");
    start(agent_);
    // Nothing listens on the port yet: the table is empty and its error is 1.
    EXPECT_TRUE(replyRows(sample(agent_, "KZYCIMP")).empty());
    EXPECT_EQ(status(agent_, "Procs"), "7 0 1");

    CimServerProcess server(instancesFile(), {"--auth", "basic", "--user", "pat", "--password", "s3cret-pw",
                                              "--port", std::to_string(port)});
    ASSERT_EQ(server.port(), port);
    // Polled, because a sample within the cache time may still be the empty one.
    EXPECT_TRUE(waitFor([&] { return replyRows(sample(agent_, "KZYCIMP")) == kProcessRows; }));
    EXPECT_TRUE(waitFor([&] { return status(agent_, "Procs") == "7 0 0"; })) << status(agent_, "Procs");
}

// A server that stops in the middle of its answer: the exchange's time limit
// ends the sample, the table reports it and stays empty, the agent goes on
// answering, and the next answer fills the table again.
TEST_F(CimE2ETest, AServerHangingMidResponseIsCutByTheTimeLimit) {
    // The hang lasts much longer than the limits of 2 and 3 set below, so it is the agent that
    // ends the exchange and not the server.
    CimServerProcess server(instancesFile(), {"--auth", "basic", "--user", "pat", "--password", "s3cret-pw",
                                              "--hang-seconds", "20"});
    ASSERT_NE(server.port(), 0);
    basic(agent_, server.port());
    agent_.setEnv("UMX_DP_CACHE_TTL", "1");
    agent_.setEnv("WBS1_READ_TIMEOUT", "2");
    agent_.setEnv("WBS1_EXCHANGE_TIMEOUT", "3");
    start(agent_);
    // Shows that the set-up works before the fault is introduced. It also fills the cache, which
    // is why the test pauses below.
    EXPECT_EQ(replyRows(sample(agent_, "KZYCIMP")), kProcessRows);

    server.control("hang", "300 1");  // the next answer stops after 300 bytes
    pauseMs(1500);                      // past the cache time of the sample before
    EXPECT_TRUE(replyRows(sample(agent_, "KZYCIMP")).empty());
    // Only success is ruled out; the test does not depend on a particular error code.
    EXPECT_NE(status(agent_, "Procs"), "7 0 0");
    EXPECT_EQ(agent_.ctl({"STATUS"}).status, 0);
    EXPECT_TRUE(waitFor([&] { return replyRows(sample(agent_, "KZYCIMP")) == kProcessRows; }));
    // The status table keeps its own sample for the cache time.
    EXPECT_TRUE(waitFor([&] { return status(agent_, "Procs") == "7 0 0"; })) << status(agent_, "Procs");
    EXPECT_EQ(agent_.waitExit(0), -1) << "still running";
}

TEST_F(CimE2ETest, HttpsWithTheTestCaAndRefusalOfAnUnknownCa) {
    std::string certs = (agent_.dir() / "certs").string();
    // Makes the server's certificate and key and two CA files, of which only ca.pem vouches for
    // the server.
    ASSERT_EQ(testsupport::run({MAKE_TEST_CERTS, certs}).status, 0);
    CimServerProcess server(instancesFile(), {"--auth", "basic", "--user", "pat", "--password", "s3cret-pw",
                                              "--tls-cert", certs + "/server.pem", "--tls-key", certs + "/server.key"});
    ASSERT_NE(server.port(), 0);
    for (const char* ca : {"ca.pem", "other-ca.pem"}) {
        SCOPED_TRACE(ca);
        // A new agent for each CA, since the file is named in the environment it starts with.
        AgentProcess agent;
        // The plain port is a dummy. The rows can only come through CIM_SSL_PORT, so an agent that
        // used the plain port would fail the test.
        basic(agent, 1);
        agent.setEnv("CIM_SSL", "YES");
        agent.setEnv("CIM_SSL_PORT", std::to_string(server.port()));
        agent.setEnv("WBS1_CA_FILE", certs + "/" + ca);
        start(agent);
        bool trusted = std::string(ca) == "ca.pem";
        EXPECT_EQ(replyRows(sample(agent, "KZYCIMP")), trusted ? kProcessRows : std::vector<std::string>{});
        EXPECT_EQ(status(agent, "Procs"), trusted ? "7 0 0" : "7 0 1");
        if (!trusted) {
            // An unreachable server gives error 1 as well, so the trace has to show that TLS was
            // the cause.
            EXPECT_TRUE(contains(trace(agent), "TLS")) << trace(agent);
        }
    }
}

TEST_F(CimE2ETest, IndicationsArriveAsEventsAndTheSubscriptionEndsWithTheAgent) {
    // Local authentication (the default): the challenge file is answered.
    CimServerProcess server(instancesFile(), {"--auth", "local", "--local-dir", agent_.dir().string()});
    ASSERT_NE(server.port(), 0);
    agent_.setEnv("CIM_PORT", std::to_string(server.port()));
    start(agent_);
    // Checked without polling: the subscription must exist by the time the agent reports that it
    // has loaded.
    ASSERT_TRUE(contains(server.control("instances"), "\"class\": \"CIM_IndicationSubscription\""))
        << server.control("instances") << trace(agent_);
    EXPECT_TRUE(contains(server.control("instances"), "\"Query\": \"SELECT * FROM Test_Alert WHERE Severity > 1\""));
    EXPECT_EQ(status(agent_, "Alerts"), "7 0 0");

    // The table is opened before anything is sent, so that both indications fall into the open
    // session.
    ControlSession session(agent_.socket());
    Finished opened = session.ask({"OPEN", "KZYAGENT", "KZYCIMA"});
    ASSERT_EQ(opened.out.rfind("ID ", 0), 0u) << opened.out;
    // Cuts the id out of the first line: with "ID 7" and a line end at index 4, substr(3, 1) gives
    // "7".
    std::string id = opened.out.substr(3, opened.out.find('\n') - 3);
    for (const char* message : {"disk full", "cpu hot"}) {
        // Severity 4 passes the filter "Severity > 1" of the subscription.
        std::string sent = server.control("indicate", std::string("{\"class\": \"Test_Alert\", \"properties\": "
                                                                  "{\"Message\": \"") +
                                                          message + "\", \"Severity\": 4}}");
        EXPECT_TRUE(contains(sent, "\"answered\": true")) << sent;
    }
    std::vector<std::string> events;
    // One answer may bring only one of the two events, so answers are collected until both are
    // there, in at most 120 rounds.
    for (int i = 0; i < 120 && events.size() < 2; i++) {
        std::vector<std::string> more = replyRows(session.ask({"EVENTS", id, "1000"}));
        events.insert(events.end(), more.begin(), more.end());
    }
    // Events come in the order they were sent; the sample below lists the newest first.
    EXPECT_EQ(events, std::vector<std::string>({"disk full\t4", "cpu hot\t4"}));
    // A pure-event table also serves its newest events as a sample.
    EXPECT_EQ(replyRows(sample(agent_, "KZYCIMA")), std::vector<std::string>({"cpu hot\t4", "disk full\t4"}));

    // The agent's end deletes the subscription, the handler and the filter.
    EXPECT_EQ(agent_.ctl({"SHUTDOWN"}).status, 0);
    // The exit is awaited before the server is asked, as the instances are deleted on the agent's
    // way out.
    EXPECT_EQ(agent_.waitExit(kGenerousMs), 0);
    EXPECT_EQ(server.control("instances"), "[]");
}

// SIGTERM ends the agent's main thread before the clean-up runs on the
// signal thread: the server's user must still be found for the local
// authentication, or the three instances stay on the server.
TEST_F(CimE2ETest, ATermEndsTheSubscriptionUnderLocalAuthentication) {
    CimServerProcess server(instancesFile(), {"--auth", "local", "--local-dir", agent_.dir().string()});
    ASSERT_NE(server.port(), 0);
    agent_.setEnv("CIM_PORT", std::to_string(server.port()));
    start(agent_);
    ASSERT_TRUE(contains(server.control("instances"), "\"class\": \"CIM_IndicationSubscription\""))
        << server.control("instances") << trace(agent_);

    // Uses the signal where the test before uses SHUTDOWN; the exit code and the emptied server
    // must be the same.
    ASSERT_EQ(kill(agent_.pid(), SIGTERM), 0);
    EXPECT_EQ(agent_.waitExit(kGenerousMs), 0) << agent_.err();
    EXPECT_EQ(server.control("instances"), "[]");
    EXPECT_FALSE(contains(trace(agent_), "the server's user is not known")) << trace(agent_);
}

TEST_F(CimE2ETest, TwoAgentsOnOneServerKeepTheirOwnSubscriptions) {
    CimServerProcess server(instancesFile(), {});
    ASSERT_NE(server.port(), 0);
    AgentProcess second;
    // Written out instead of calling start(), because each agent needs an instance name of its
    // own.
    for (AgentProcess* agent : {&agent_, &second}) {
        basic(*agent, server.port());
        agent->setEnv("WBS1_LISTEN_PORT", "0");
        agent->setEnv("AGENT_REF_FILE", agent->write("agent.xml", cimfixture::agentConfig("UNIX")));
        ASSERT_TRUE(agent->start(PROVAGENT, {agent == &agent_ ? "inst1" : "inst2", "TEST"}));
        ASSERT_TRUE(agent->waitLoaded()) << agent->err();
    }
    std::string made = server.control("instances");
    // The instance name is part of the names on the server, which keeps the two agents' objects
    // apart.
    EXPECT_TRUE(contains(made, ":inst1:Alerts\"") && contains(made, ":inst2:Alerts\"")) << made;
    // The first agent's end takes only its own three instances away.
    EXPECT_EQ(agent_.ctl({"SHUTDOWN"}).status, 0);
    EXPECT_EQ(agent_.waitExit(kGenerousMs), 0);
    std::string left = server.control("instances");
    EXPECT_FALSE(contains(left, ":inst1:Alerts\"")) << left;
    size_t instances = 0;
    // Counts the "namespace" keys, one for each instance listed: subscription, handler and filter
    // make three. Searching on from at + 1 steps past the last hit.
    for (size_t at = left.find("\"namespace\""); at != std::string::npos; at = left.find("\"namespace\"", at + 1))
        instances++;
    EXPECT_EQ(instances, 3u) << left;

    ControlSession session(second.socket());
    Finished opened = session.ask({"OPEN", "KZYAGENT", "KZYCIMA"});
    ASSERT_EQ(opened.out.rfind("ID ", 0), 0u) << opened.out;
    std::string id = opened.out.substr(3, opened.out.find('\n') - 3);
    std::string sent = server.control("indicate", "{\"class\": \"Test_Alert\", \"properties\": {\"Message\": \"left\", "
                                                  "\"Severity\": 2}}");
    // One delivery and not two: the first agent's subscription is gone.
    EXPECT_TRUE(contains(sent, "\"sent\": 1")) << sent;
    std::vector<std::string> events;
    // Each round replaces events with the latest answer, and the first answer with rows ends the
    // wait.
    waitFor([&] { return !(events = replyRows(session.ask({"EVENTS", id, "1000"}))).empty(); });
    EXPECT_EQ(events, std::vector<std::string>({"left\t2"}));
}

// The events of the Alerts table, once there are wanted of them.
std::vector<std::string> eventsOf(ControlSession& session, const std::string& id, size_t wanted) {
    // Collects answers until enough events are there, then asks once more. That last question
    // matters for the callers, which compare the whole list: an event too many makes them fail
    // instead of going unnoticed.
    std::vector<std::string> events;
    waitFor([&] {
        std::vector<std::string> more = replyRows(session.ask({"EVENTS", id, "1000"}));
        events.insert(events.end(), more.begin(), more.end());
        return events.size() >= wanted;
    });
    // Anything that came with them, or just after.
    std::vector<std::string> late = replyRows(session.ask({"EVENTS", id, "500"}));
    events.insert(events.end(), late.begin(), late.end());
    return events;
}

// Returns the id without its "ID " prefix, or an empty string if the table could not be opened,
// which the callers check before they go on.
std::string openEvents(ControlSession& session) {
    Finished opened = session.ask({"OPEN", "KZYAGENT", "KZYCIMA"});
    if (opened.out.rfind("ID ", 0) != 0) return "";
    return opened.out.substr(3, opened.out.find('\n') - 3);
}

// Others than the CIM server can reach the listener: a forged export from
// another address, a guessed path and a bare instance are refused, and only
// the server's own indication becomes an event.
TEST_F(CimE2ETest, TheListenerTakesEventsOnlyFromItsServerOnItsPath) {
    CimServerProcess server(instancesFile(), {});
    ASSERT_NE(server.port(), 0);
    basic(agent_, server.port());
    start(agent_);
    cimfixture::Listener listener;
    // Port, path and token are taken from the destination the server holds, so the requests below
    // go to the real listener.
    ASSERT_TRUE(cimfixture::listenerOf(server.destination(), &listener))
        << server.control("instances") << trace(agent_);

    ControlSession session(agent_.socket());
    std::string id = openEvents(session);
    ASSERT_FALSE(id.empty());
    const std::string forged = cimfixture::exportRequest("forged", 9);
    const int port = listener.port;
    // Each of the three requests has one thing wrong. This one has the right path but comes from
    // another loopback address and gets 403.
    EXPECT_EQ(cimfixture::requestFrom("127.0.0.2", port, "POST", listener.path, forged), 403);
    // The right address and service name, but another path before it: 404.
    EXPECT_EQ(cimfixture::requestFrom("127.0.0.1", port, "POST", "/anything/" + listener.service, forged), 404);
    // The right address and path, but a body that is a bare instance and not an export message:
    // 400.
    EXPECT_EQ(cimfixture::requestFrom("127.0.0.1", port, "POST", listener.path, cimfixture::kBareInstance), 400);
    std::string sent = server.control("indicate", "{\"class\": \"Test_Alert\", \"properties\": {\"Message\": "
                                                  "\"genuine\", \"Severity\": 4}}");
    EXPECT_TRUE(contains(sent, "\"answered\": true")) << sent;
    // A forged event that had been accepted would stand in this list as an extra row.
    EXPECT_EQ(eventsOf(session, id, 1), std::vector<std::string>({"genuine\t4"}));
    std::string text = trace(agent_);
    // One message for each refused request.
    EXPECT_EQ(countOf(text, "refused so far"), 3u) << text;
    EXPECT_FALSE(contains(text, listener.token)) << "the token is in the trace";
}

// CIM_SSL=YES: requests and the listener both speak https.
TEST_F(CimE2ETest, WithCimSslTheListenerSpeaksHttps) {
    std::string certs = (agent_.dir() / "certs").string();
    ASSERT_EQ(testsupport::run({MAKE_TEST_CERTS, certs}).status, 0);
    // Besides its own certificate the server gets the test CA for its exports, because the agent's
    // listener presents a certificate from that CA.
    CimServerProcess server(instancesFile(), {"--tls-cert", certs + "/server.pem", "--tls-key", certs + "/server.key",
                                              "--export-cafile", certs + "/ca.pem"});
    ASSERT_NE(server.port(), 0);
    // Port 1 is a dummy again; with CIM_SSL the port set below counts.
    basic(agent_, 1);
    agent_.setEnv("CIM_SSL", "YES");
    agent_.setEnv("CIM_SSL_PORT", std::to_string(server.port()));
    agent_.setEnv("WBS1_CA_FILE", certs + "/ca.pem");
    // The listener uses the server's certificate and key, as both ends are reached as localhost.
    agent_.setEnv("WBS1_LISTEN_CERT_FILE", certs + "/server.pem");
    agent_.setEnv("WBS1_LISTEN_KEY_FILE", certs + "/server.key");
    start(agent_);
    // The agent has to register its listener with https, or the server would send its indications
    // in plain http.
    EXPECT_EQ(server.destination().rfind("https://localhost:", 0), 0u) << server.control("instances") << trace(agent_);
    EXPECT_EQ(status(agent_, "Alerts"), "7 0 0");

    ControlSession session(agent_.socket());
    std::string id = openEvents(session);
    ASSERT_FALSE(id.empty());
    std::string sent = server.control("indicate", "{\"class\": \"Test_Alert\", \"properties\": {\"Message\": "
                                                  "\"sealed\", \"Severity\": 5}}");
    EXPECT_TRUE(contains(sent, "\"answered\": true")) << sent;
    EXPECT_EQ(eventsOf(session, id, 1), std::vector<std::string>({"sealed\t5"}));
}

// Local authentication against a server of another user that names a file
// only root may read: the agent refuses the challenge and discloses nothing;
// the server's own challenge files are answered.
TEST_F(CimE2ETest, LocalAuthenticationDisclosesNoFileOfAnotherUser) {
    // Changing a file's owner and running the server as another user both need root.
    if (geteuid() != 0) GTEST_SKIP() << "a server of another user needs root";
    std::filesystem::path challenges = agent_.dir() / "challenges";
    std::filesystem::create_directory(challenges);
    // The server runs as user 65534 and must be able to create its challenge files here.
    ASSERT_EQ(chown(challenges.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(agent_.dir().c_str(), 0711), 0);  // the server reaches its directory, reads nothing else
    std::string token = agent_.write("root-token", "ROOT-ONLY-TOKEN");
    // Readable by root alone: the agent, running as root, could open it, the server could not.
    ASSERT_EQ(chmod(token.c_str(), 0600), 0);
    CimServerProcess server(instancesFile(),
                            {"--auth", "local", "--local-dir", challenges.string(), "--run-as", "65534"});
    ASSERT_NE(server.port(), 0);
    // Makes the server name root's file as its challenge in place of one of its own.
    server.control("challenge", "path " + token);
    agent_.setEnv("CIM_PORT", std::to_string(server.port()));
    agent_.setEnv("UMX_DP_CACHE_TTL", "1");
    start(agent_);
    EXPECT_TRUE(replyRows(sample(agent_, "KZYCIMP")).empty());
    EXPECT_EQ(status(agent_, "Procs"), "7 0 1");
    // Error 1 alone does not tell the cause, so the trace must show that the owner of the file was
    // the reason.
    EXPECT_TRUE(contains(trace(agent_), "refused: owned by root, not by the server's user 65534")) << trace(agent_);
    // The server's log would contain the token if the agent had sent it back.
    EXPECT_FALSE(contains(server.control("log"), "ROOT-ONLY-TOKEN")) << server.control("log");

    server.control("challenge", "normal");
    // With a challenge file of the server's own the same agent gets its rows, so the refusal was
    // about the file and not about local authentication. Polled because of the cache time.
    EXPECT_TRUE(waitFor([&] { return replyRows(sample(agent_, "KZYCIMP")) == kProcessRows; }));
}

}  // namespace
