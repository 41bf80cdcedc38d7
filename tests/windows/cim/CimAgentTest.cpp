// provagent.exe's CIM tables under wine against the CIM test server, which
// runs on the host (HostCimServer.h), read through ymfctl.exe: a polled
// table over http and https (the test CA taken, an unknown CA refused),
// refused credentials, indications arriving as events, the listener's
// gate, and local authentication as far as wine lets it be seen (its TCP
// table names no process for a host program's socket); wine's TLS has no
// server side, so the https listener is shown refusing, not serving.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/fixtures/cim/CimAgentConfig.h"
#include "tests/windows/ConsoleAgent.h"
#include "tests/windows/cim/HostCimServer.h"

namespace {

using hostcim::HostCimServer;
using std::string;
using std::vector;

using cimfixture::kProcessRows;

bool contains(const string& text, const string& part) { return text.find(part) != string::npos; }

size_t countOf(const string& text, const string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// True once check holds, trying for up to 90 s (the host may be busy).
bool waitFor(const std::function<bool()>& check) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (std::chrono::steady_clock::now() < until) {
        if (check()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return check();
}

class CimAgent : public console_agent::ConsoleAgentTest {
protected:
    string Configuration() override { return cimfixture::agentConfig("WINNT"); }

    // Basic authentication as pat, the server at port; the listener on a
    // free port, and the trace into its own file.
    vector<string> basic(int port, const string& password = "s3cret-pw") {
        return {"CIM_AUTH=BASIC", "CIM_USERID=pat", "CIM_PWD=" + password, "CIM_HOSTNAME=localhost",
                "CIM_PORT=" + std::to_string(port), "WBS1_LISTEN_PORT=0"};
    }
    bool StartWith(vector<string> environment, const string& trace = "trace.log") {
        trace_ = dir_ / trace;
        environment.push_back("ZVW_TLG1=ALL >" + trace_.u8string());
        return Start({"inst1", "TEST"}, "KZYAGENT", environment) && WaitLoaded();
    }
    // The agent's end, waited for.
    int Stop() {
        string ignored;
        ctl({"SHUTDOWN"}, &ignored);
        return Exit(60000);
    }

    // The rows of a sample of table, each without ORIGINNODE and Timestamp.
    vector<string> Sample(const string& table) {
        string out;
        ctl({"SAMPLE", "KZYAGENT", table}, &out, 60);
        return console_agent::sampleRows(out);
    }
    // The status table's "type status error" of a group.
    string Status(const string& group) {
        for (const string& row : Sample("KZYPOBJST")) {
            // Query_Name, Object_Name, Object_Type, Object_Status, Error_Code
            vector<string> f;
            for (size_t start = 0, tab;; start = tab + 1) {
                tab = row.find('\t', start);
                f.push_back(row.substr(start, tab == string::npos ? string::npos : tab - start));
                if (tab == string::npos) break;
            }
            if (f.size() == 5 && f[0] == group) return f[2] + " " + f[3] + " " + f[4];
        }
        return "<none>";
    }
    string Trace() { return console_agent::readFile(trace_); }

    std::filesystem::path trace_;
};

TEST_F(CimAgent, PolledTableOverHttpWithEveryKindOfProperty) {
    HostCimServer server({"--auth", "basic", "--user", "pat", "--password", "s3cret-pw"});
    ASSERT_NE(server.port(), 0) << server.failure();
    ASSERT_TRUE(StartWith(basic(server.port())));
    EXPECT_EQ(Sample("KZYCIMP"), kProcessRows) << Trace();
    EXPECT_EQ(Status("Procs"), "7 0 0");
    // The password and the Basic credentials never reach the trace.
    const string text = Trace();
    EXPECT_TRUE(contains(text, "EnumerateInstances")) << "the trace is written";
    EXPECT_FALSE(contains(text, "s3cret-pw"));
    EXPECT_FALSE(contains(text, "cGF0OnMzY3JldC1wdw=="));
}

TEST_F(CimAgent, RefusedCredentialsShowAsErrorThirtyOneAndTheAgentGoesOn) {
    HostCimServer server({"--auth", "basic", "--user", "pat", "--password", "s3cret-pw"});
    ASSERT_NE(server.port(), 0) << server.failure();
    ASSERT_TRUE(StartWith(basic(server.port(), "guess")));
    EXPECT_TRUE(Sample("KZYCIMP").empty());
    EXPECT_EQ(Status("Procs"), "7 0 31");
    EXPECT_TRUE(contains(Trace(), "Authentication failed = 7c4c8017"));
    string out;
    EXPECT_EQ(ctl({"STATUS"}, &out), 0) << out;
}

// CIM_SSL=YES: the server's certificate checked by SChannel's session and
// the agent's own chain and name checks: the test CA is taken, a CA that
// signed nothing is refused (and the table says so). The filtered class's
// listener would speak https too; under wine it cannot (no TLS server side,
// Wbs1WindowsTest.cpp), and the class says so instead of subscribing.
TEST_F(CimAgent, HttpsWithTheTestCaAndTheRefusalOfAnUnknownCa) {
    const TempDir& certs = hostcim::certificates();
    ASSERT_TRUE(std::filesystem::exists(certs / "made")) << "no test certificates";
    const string hostCerts = hostcim::hostPath(certs.path());
    HostCimServer server({"--auth", "basic", "--user", "pat", "--password", "s3cret-pw", "--tls-cert",
                          hostCerts + "/server.pem", "--tls-key", hostCerts + "/server.key"});
    ASSERT_NE(server.port(), 0) << server.failure();
    for (const char* ca : {"ca.pem", "other-ca.pem"}) {
        SCOPED_TRACE(ca);
        const bool trusted = string(ca) == "ca.pem";
        vector<string> environment = basic(1);
        environment.push_back("CIM_SSL=YES");
        environment.push_back("CIM_SSL_PORT=" + std::to_string(server.port()));
        environment.push_back("WBS1_CA_FILE=" + (certs / ca).u8string());
        environment.push_back("WBS1_LISTEN_CERT_FILE=" + (certs / "server.pem").u8string());
        environment.push_back("WBS1_LISTEN_KEY_FILE=" + (certs / "server.key").u8string());
        ASSERT_TRUE(StartWith(environment, string("trace-") + ca + ".log"));
        EXPECT_EQ(Sample("KZYCIMP"), trusted ? kProcessRows : vector<string>{});
        EXPECT_EQ(Status("Procs"), trusted ? "7 0 0" : "7 0 1");
        if (!trusted) {
            EXPECT_TRUE(contains(Trace(), "certificate not accepted")) << Trace();
        }
        EXPECT_EQ(Status("Alerts"), "7 0 1");
        EXPECT_TRUE(contains(Trace(), "https not possible")) << Trace();
        EXPECT_EQ(server.control("instances"), "[]") << "no subscription";
        EXPECT_EQ(Stop(), 0);
    }
}

// The filtered class subscribes at the start; the server's indications
// become events of its pure-event table; the agent's end deletes the
// subscription, the handler and the filter.
TEST_F(CimAgent, IndicationsArriveAsEventsAndTheSubscriptionEndsWithTheAgent) {
    HostCimServer server({"--auth", "basic", "--user", "pat", "--password", "s3cret-pw"});
    ASSERT_NE(server.port(), 0) << server.failure();
    vector<string> environment = basic(server.port());
    environment.push_back("UMX_DP_CACHE_TTL=1");
    ASSERT_TRUE(StartWith(environment));
    ASSERT_TRUE(contains(server.control("instances"), "\"class\": \"CIM_IndicationSubscription\""))
        << server.control("instances") << Trace();
    EXPECT_TRUE(contains(server.control("instances"), "\"Query\": \"SELECT * FROM Test_Alert WHERE Severity > 1\""));
    EXPECT_EQ(server.destination().rfind("http://localhost:", 0), 0u) << server.destination();
    EXPECT_EQ(Status("Alerts"), "7 0 0");

    for (const char* message : {"disk full", "cpu hot"}) {
        string sent = server.control("indicate", string("{\"class\": \"Test_Alert\", \"properties\": {\"Message\": \"") +
                                                     message + "\", \"Severity\": 4}}");
        EXPECT_TRUE(contains(sent, "\"answered\": true")) << sent;
    }
    // The pure-event table serves its newest events as a sample.
    const vector<string> events = {"cpu hot\t4", "disk full\t4"};
    EXPECT_TRUE(waitFor([&] { return Sample("KZYCIMA") == events; })) << testing::PrintToString(Sample("KZYCIMA"));

    EXPECT_EQ(Stop(), 0);
    EXPECT_EQ(server.control("instances"), "[]");
}

// Ctrl+C in the agent's console ends it as a stop does (as TERM does on
// UNIX), not at once: the subscription, handler and filter are deleted on
// the server, the start-up log shows the orderly end, and the exit code is 0.
TEST_F(CimAgent, CtrlCEndsTheAgentTheOrderlyWayAndItsSubscriptionWithIt) {
    // The console first: its host process inherits the handles the test has
    // open then, and the CIM server's lifeline must not be among them.
    console_agent::SharedConsole console;
    ASSERT_TRUE(console.made()) << GetLastError();
    HostCimServer server({"--auth", "basic", "--user", "pat", "--password", "s3cret-pw"});
    ASSERT_NE(server.port(), 0) << server.failure();
    ASSERT_TRUE(StartWith(basic(server.port())));
    ASSERT_TRUE(contains(server.control("instances"), "\"class\": \"CIM_IndicationSubscription\""))
        << server.control("instances") << Trace();

    ASSERT_TRUE(console.pressCtrlC()) << GetLastError();
    EXPECT_EQ(Exit(60000), 0);
    EXPECT_EQ(server.control("instances"), "[]");
    string log = OutLog();
    for (const char* line : {"ConsoleCtrlHandler: CTRL_C_EVENT received.\n", "StopService: Terminating QW\n",
                             "Main: Returned from main wait\n", "Main: TERMINATION\n"})
        EXPECT_TRUE(contains(log, line)) << line << log;
}

// Others than the CIM server can reach the listener: an export from another
// address, a guessed path and a bare instance are refused, and only the
// server's own indication becomes an event; the token stays out of the trace.
TEST_F(CimAgent, TheListenerTakesEventsOnlyFromItsServerOnItsPath) {
    HostCimServer server({});
    ASSERT_NE(server.port(), 0) << server.failure();
    vector<string> environment = basic(server.port());
    environment.push_back("UMX_DP_CACHE_TTL=1");
    ASSERT_TRUE(StartWith(environment));
    cimfixture::Listener listener;
    ASSERT_TRUE(cimfixture::listenerOf(server.destination(), &listener)) << server.control("instances") << Trace();

    const string forged = cimfixture::exportRequest("forged", 9);
    const int port = listener.port;
    EXPECT_EQ(hostcim::requestFrom("127.0.0.2", port, "POST", listener.path, forged), 403);
    EXPECT_EQ(hostcim::requestFrom("127.0.0.1", port, "POST", "/anything/" + listener.service, forged), 404);
    EXPECT_EQ(hostcim::requestFrom("127.0.0.1", port, "POST", listener.path, cimfixture::kBareInstance), 400);
    string sent = server.control("indicate", "{\"class\": \"Test_Alert\", \"properties\": {\"Message\": "
                                             "\"genuine\", \"Severity\": 4}}");
    EXPECT_TRUE(contains(sent, "\"answered\": true")) << sent;
    EXPECT_TRUE(waitFor([&] { return Sample("KZYCIMA") == vector<string>{"genuine\t4"}; }))
        << testing::PrintToString(Sample("KZYCIMA"));
    const string text = Trace();
    EXPECT_EQ(countOf(text, "refused so far"), 3u) << text;
    EXPECT_FALSE(contains(text, listener.token)) << "the token is in the trace";
}

// Local authentication (CIM_AUTH unset): the server's challenge names a
// file, and the agent answers with its content only when it knows the
// server's user and the file is that user's. wine's TCP table names no
// process for a host program's end of a connection, so here the server's
// user is never known, the challenge is refused and nothing is disclosed
// (which files are answered: ChallengeFileTest.cpp).
TEST_F(CimAgent, LocalAuthenticationDisclosesNothingWhenTheServersUserIsNotKnown) {
    TempDir challenges("challenges");
    HostCimServer server({"--auth", "local", "--local-dir", hostcim::hostPath(challenges.path())});
    ASSERT_NE(server.port(), 0) << server.failure();
    ASSERT_TRUE(StartWith({"CIM_PORT=" + std::to_string(server.port()), "WBS1_LISTEN_PORT=0"}));
    EXPECT_TRUE(Sample("KZYCIMP").empty());
    EXPECT_EQ(Status("Procs"), "7 0 1");
    const string log = server.control("log");
    EXPECT_TRUE(contains(log, "\"kind\": \"challenge\"")) << log;
    EXPECT_FALSE(contains(log, "\"kind\": \"answer\"")) << log;
    EXPECT_TRUE(contains(Trace(), "refused: the server's user is not known")) << Trace();
}

}  // namespace
