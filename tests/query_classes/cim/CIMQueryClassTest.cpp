// The CIM query class's requests against the CIM test server: settings and
// URL, Basic and local authentication (with the challenge file's checks),
// https, EnumerateInstances into rows and the class's error codes.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "query_classes/cim/CIMSettings.h"
#include "tests/foundation/TraceCapture.h"
#include "tests/query_classes/cim/CimTestSupport.h"
#include "tests/support/Loopback.h"
#include "tests/support/WatchedDevice.h"

namespace {

using cimtest::CimServerProcess;
using cimtest::TestClass;
using httptest::ScopedSetting;

std::string base64(const std::string& text) {
    std::string out;
    CIMQueryClass::encodeBase64(text.data(), text.size(), &out);
    return out;
}

TEST(CIMQueryClassTest, Base64OverUnsignedBytes) {
    const std::pair<std::string, std::string> cases[] = {
        {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}, {":", "Og=="},
        {"\xff\xfe", "//4="}, {"pat:p\xe9:ss", "cGF0OnDpOnNz"},
    };
    for (const auto& c : cases) EXPECT_EQ(base64(c.first), c.second) << c.first;
    std::string out = "x";
    EXPECT_FALSE(CIMQueryClass::encodeBase64("", 0, &out));
    EXPECT_EQ(out, "");
}

TEST(CIMQueryClassTest, SettingsGiveTheUrl) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> settings;
        std::string url;
        bool local;
    };
    const Case cases[] = {
        // Local authentication always speaks to localhost.
        {{{"CIM_HOSTNAME", "cimhost"}}, "http://localhost:5988/cimom", true},
        {{{"CIM_AUTH", "local"}, {"CIM_HOSTNAME", "cimhost"}}, "http://cimhost:5988/cimom", false},
        {{{"CIM_AUTH", "BASIC"}, {"CIM_SSL", "yes"}, {"CIM_PORT", "7001"}}, "http://localhost:7001/cimom", true},
        {{{"CIM_SSL", "YES"}}, "https://localhost:5989/cimom", true},
        {{{"CIM_AUTH", "BASIC"}, {"CIM_SSL", "YES"}, {"CIM_SSL_PORT", "7002"}, {"CIM_HOSTNAME", "::1"}},
         "https://[::1]:7002/cimom", true},
        // Empty counts as unset.
        {{{"CIM_AUTH", ""}, {"CIM_PORT", ""}, {"CIM_HOSTNAME", "cimhost"}}, "http://localhost:5988/cimom", true},
        {{{"CIM_AUTH", "BASIC"}, {"CIM_HOSTNAME", "127.0.0.1"}}, "http://127.0.0.1:5988/cimom", true},
    };
    for (const Case& c : cases) {
        std::vector<std::unique_ptr<ScopedSetting>> set;
        for (const auto& s : c.settings) set.emplace_back(new ScopedSetting(s.first, s.second));
        CIMSettings settings = CIMSettings::read();
        EXPECT_EQ(settings.url(), c.url);
        EXPECT_EQ(settings.serverIsLocal(), c.local) << c.url;
    }
}

TEST(CIMQueryClassTest, NamespaceComponents) {
    for (const char* ns : {"root/cimv2", "root\\cimv2", "/root//cimv2/"}) {
        TestClass queryClass("Procs", ns, "Test_Process");
        EXPECT_EQ(queryClass.joinedNamespace("/"), "root/cimv2") << ns;
        EXPECT_EQ(queryClass.joinedNamespace("%2F"), "root%2Fcimv2") << ns;
    }
}

// The Test_Process columns of instances.json.
void processColumns(TestClass* queryClass) {
    queryClass->column("Handle", "Handle", STRING_DATA, true);
    queryClass->column("Name", "Name", STRING_DATA);
    queryClass->column("Threads", "Threads", NUMERIC_DATA);
    queryClass->column("Memory", "Memory", NUMERIC_DATA);
    queryClass->column("Running", "Running", NUMERIC_DATA);
    queryClass->column("Started", "Started", STRING_DATA);
    queryClass->column("Arguments", "Arguments", STRING_DATA);
}

const std::vector<std::string> kProcessRows = {
    "101: 101|siebmtsh|12|18446744073709551615|1|1240131123045000|--verbose",
    "102: 102|siebprocmw|3|1048576|0|0991231235959000|",
};

class CimRequests : public ::testing::Test {
protected:
    std::string log(const CimServerProcess& server) { return server.control("log"); }
    TempDir dir_{"httptest", TempDir::kOthersReach};  // a server of another user may work in it
};

TEST_F(CimRequests, BasicAuthenticationPollsRowsAndNeverTracesTheCredentials) {
    CimServerProcess server(cimtest::instancesFile(),
                            {"--auth", "basic", "--user", "pat", "--password", "s3cr\xe9t-pw"});
    ASSERT_NE(server.port(), 0);
    ScopedSetting auth("CIM_AUTH", "BASIC"), user("CIM_USERID", "pat"), port("CIM_PORT", std::to_string(server.port()));
    TraceCapture trace("ALL");
    {
        ScopedSetting password("CIM_PWD", "s3cr\xe9t-pw");
        TestClass queryClass("Procs", "root/cimv2", "Test_Process");
        processColumns(&queryClass);
        queryClass.sample();
        EXPECT_EQ(queryClass.rows(), kProcessRows);
        EXPECT_EQ(queryClass.getPerfErrorCode(), OBJECT_ACTIVE);
        EXPECT_EQ(queryClass.getPerfObjectStatus(), PERF_OBJECT_ACTIVE);
        EXPECT_STREQ(queryClass.getPerfObjectName(), "Test_Process");
    }
    EXPECT_TRUE(cimtest::countOf(log(server), "\"auth\": \"basic:pat\"") == 1) << log(server);
    {
        ScopedSetting password("CIM_PWD", "guess");
        TestClass queryClass("Procs", "root/cimv2", "Test_Process");
        processColumns(&queryClass);
        queryClass.sample();
        EXPECT_TRUE(queryClass.rows().empty());
        EXPECT_EQ(queryClass.getPerfErrorCode(), AUTHENTICATION_FAILED);
    }
    std::string text = trace.text();
    EXPECT_NE(text.find("Authentication failed = 7c4c8017"), std::string::npos);
    EXPECT_NE(text.find("Authentication data: Basic ********"), std::string::npos);
    for (const char* secret : {"s3cr", "guess", "cGF0OnMzY3Lp", "cGF0Omd1ZXNz"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST_F(CimRequests, EmptyCredentialsAndCredentialsTooLong) {
    CimServerProcess server(cimtest::instancesFile(), {"--auth", "basic"});
    ASSERT_NE(server.port(), 0);
    ScopedSetting auth("CIM_AUTH", "BASIC"), port("CIM_PORT", std::to_string(server.port()));
    TestClass queryClass("Procs", "root/cimv2", "Test_Process");
    processColumns(&queryClass);
    // Unset user and password: "Basic " and the Base64 of ":".
    queryClass.sample();
    EXPECT_EQ(queryClass.rows().size(), 2u);

    ScopedSetting user("CIM_USERID", std::string(5000, 'u'));
    queryClass.sample();
    EXPECT_TRUE(queryClass.rows().empty());
    EXPECT_EQ(queryClass.getPerfErrorCode(), AUTHENTICATION_FAILED);
    EXPECT_EQ(cimtest::countOf(log(server), "\"kind\": \"operation\""), 1);  // nothing sent
}

TEST_F(CimRequests, ErrorCodesFollowEachSample) {
    CimServerProcess server(cimtest::instancesFile(), {});
    ASSERT_NE(server.port(), 0);
    ScopedSetting port("CIM_PORT", std::to_string(server.port()));
    ScopedSetting auth("CIM_AUTH", "BASIC");
    TestClass failing("Failing", "root/cimv2", "Test_Failing");
    failing.column("Name", "Name", STRING_DATA);
    failing.sample();
    EXPECT_TRUE(failing.rows().empty());
    EXPECT_EQ(failing.getPerfErrorCode(), GENERIC_ERROR);

    TestClass empty("Empty", "root/cimv2", "Test_Empty");
    empty.column("Name", "Name", STRING_DATA);
    empty.sample();
    EXPECT_EQ(empty.getPerfErrorCode(), NO_INSTANCES_RETURNED);

    // A later good sample resets the code.
    TestClass procs("Procs", "root/cimv2", "Test_Process");
    procs.column("Name", "Name", STRING_DATA);
    UTL1_PutEnv(("CIM_PORT=" + std::to_string(cimtest::freePort())).c_str());
    procs.sample();
    EXPECT_EQ(procs.getPerfErrorCode(), GENERIC_ERROR);
    UTL1_PutEnv(("CIM_PORT=" + std::to_string(server.port())).c_str());
    procs.sample();
    EXPECT_EQ(procs.rows().size(), 2u);
    EXPECT_EQ(procs.getPerfErrorCode(), OBJECT_ACTIVE);
}

TEST_F(CimRequests, LocalAuthenticationAnswersTheChallenge) {
    CimServerProcess server(cimtest::instancesFile(), {"--auth", "local", "--local-dir", dir_.path()});
    ASSERT_NE(server.port(), 0);
    ScopedSetting port("CIM_PORT", std::to_string(server.port()));
    ScopedSetting host("CIM_HOSTNAME", "elsewhere.invalid");  // not used: local means localhost
    TraceCapture trace("ALL");
    TestClass queryClass("Procs", "root/cimv2", "Test_Process");
    processColumns(&queryClass);
    queryClass.sample();
    EXPECT_EQ(queryClass.rows(), kProcessRows);
    char user[256];
    UTL1_Info(UTL1_INFO_USER, user, sizeof user);
    std::string serverLog = log(server);
    EXPECT_NE(serverLog.find(std::string("\"auth\": \"local:") + user + "\""), std::string::npos) << serverLog;
    EXPECT_NE(trace.text().find(std::string("Authentication data: Local ") + user), std::string::npos);
    // The challenge's answer never reaches the trace.
    EXPECT_NE(trace.text().find("PegasusAuthorization: ********"), std::string::npos);
}

TEST_F(CimRequests, ChallengeFilesThatAreRefused) {
    CimServerProcess server(cimtest::instancesFile(), {"--auth", "local", "--local-dir", dir_.path()});
    ASSERT_NE(server.port(), 0);
    ScopedSetting port("CIM_PORT", std::to_string(server.port()));
    std::ofstream(dir_.file("elsewhere")) << "not a challenge";
    const std::pair<std::string, std::string> cases[] = {
        {"symlink " + dir_.file("elsewhere"), "refused: a symbolic link"},
        {"large 5000", "refused: too large"},
        {"missing", "Failed to open file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        server.control("challenge", c.first);
        TraceCapture trace("ERROR");
        TestClass queryClass("Procs", "root/cimv2", "Test_Process");
        queryClass.column("Name", "Name", STRING_DATA);
        queryClass.sample();
        EXPECT_TRUE(queryClass.rows().empty());
        EXPECT_EQ(queryClass.getPerfErrorCode(), GENERIC_ERROR);
        EXPECT_NE(trace.text().find(c.second), std::string::npos) << trace.text();
    }
    // No request ever carried an answer.
    EXPECT_EQ(cimtest::countOf(log(server), "\"kind\": \"operation\""), 0);
    EXPECT_EQ(cimtest::countOf(log(server), "\"kind\": \"auth-failed\""), 0);
}

// A server run by another user holds the port: it may name any file, and
// what the agent answers goes back to it. Only its own files are answered.
TEST_F(CimRequests, LocalAuthenticationAnswersOnlyWithAFileOfTheServersUser) {
    if (geteuid() != 0) GTEST_SKIP() << "a server of another user needs root";
    const uid_t nobody = 65534;
    ASSERT_EQ(chown(dir_.path().c_str(), nobody, nobody), 0);  // the server's challenge files go here
    TempDir rootOnly("httptest");
    const std::string token = rootOnly.file("token");
    std::ofstream(token) << "ROOT-ONLY-TOKEN";
    ASSERT_EQ(chmod(token.c_str(), 0600), 0);
    const std::string serversOwn = dir_.file("servers-own");
    std::ofstream(serversOwn) << "the server's own";
    ASSERT_EQ(chown(serversOwn.c_str(), nobody, nobody), 0);

    CimServerProcess server(cimtest::instancesFile(),
                            {"--auth", "local", "--local-dir", dir_.path(), "--run-as", std::to_string(nobody)});
    ASSERT_NE(server.port(), 0);
    ScopedSetting port("CIM_PORT", std::to_string(server.port()));
    struct Case {
        std::string challenge;
        std::string refusal;  // "" when the challenge is answered
    };
    const Case cases[] = {
        {"normal", ""},
        {"path " + token, "refused: owned by root, not by the server's user 65534"},
        {"symlink " + serversOwn, "refused: a symbolic link"},
        {"path " + serversOwn, ""},  // answered (and wrong: the server expected its own secret)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.challenge);
        server.control("challenge", c.challenge);
        TraceCapture trace("ERROR");
        TestClass queryClass("Procs", "root/cimv2", "Test_Process");
        processColumns(&queryClass);
        queryClass.sample();
        if (c.challenge == "normal") {
            EXPECT_EQ(queryClass.rows(), kProcessRows);
        } else {
            EXPECT_TRUE(queryClass.rows().empty());
            EXPECT_NE(queryClass.getPerfErrorCode(), OBJECT_ACTIVE);
        }
        if (!c.refusal.empty()) {
            EXPECT_EQ(queryClass.getPerfErrorCode(), GENERIC_ERROR);
            EXPECT_NE(trace.text().find(c.refusal), std::string::npos) << trace.text();
        }
    }
    std::string serverLog = log(server);
    EXPECT_EQ(serverLog.find("ROOT-ONLY-TOKEN"), std::string::npos) << serverLog;
    EXPECT_NE(serverLog.find("the server's own"), std::string::npos) << serverLog;
    EXPECT_EQ(cimtest::countOf(serverLog, "\"kind\": \"answer\""), 2) << serverLog;
}

// Whoever holds the port may name a device: it is refused without being
// opened (its open may act), as the file is looked at first.
TEST_F(CimRequests, ADeviceTheServerNamesIsRefusedWithoutBeingOpened) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a device";
    testsupport::WatchedDevice device(dir_.file("device"));
    if (!device.ready()) GTEST_SKIP() << "no device of the test's own can be made or watched here";
    CimServerProcess server(cimtest::instancesFile(), {"--auth", "local", "--local-dir", dir_.path()});
    ASSERT_NE(server.port(), 0);
    ScopedSetting port("CIM_PORT", std::to_string(server.port()));
    server.control("challenge", "path " + dir_.file("device"));
    TraceCapture trace("ERROR");
    TestClass queryClass("Procs", "root/cimv2", "Test_Process");
    queryClass.column("Name", "Name", STRING_DATA);
    queryClass.sample();
    EXPECT_TRUE(queryClass.rows().empty());
    EXPECT_EQ(queryClass.getPerfErrorCode(), GENERIC_ERROR);
    EXPECT_NE(trace.text().find("refused: not a regular file"), std::string::npos) << trace.text();
    EXPECT_FALSE(device.opened());
}

// Answers that are not a well-formed CIM-XML response are failures of the
// request, not a class without instances.
TEST_F(CimRequests, AnswersThatAreNotWellFormedAreErrors) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\">"
                             "<MESSAGE ID=\"1\" PROTOCOLVERSION=\"1.0\"><SIMPLERSP>"
                             "<IMETHODRESPONSE NAME=\"EnumerateInstances\"><IRETURNVALUE>";
    const std::string tail = "</IRETURNVALUE></IMETHODRESPONSE></SIMPLERSP></MESSAGE></CIM>\n";
    const std::string instance = "<VALUE.NAMEDINSTANCE><INSTANCENAME CLASSNAME=\"Test_Process\"><KEYBINDING "
                                 "NAME=\"Handle\"><KEYVALUE VALUETYPE=\"string\">7</KEYVALUE></KEYBINDING>"
                                 "</INSTANCENAME><INSTANCE CLASSNAME=\"Test_Process\"><PROPERTY NAME=\"Name\" "
                                 "TYPE=\"string\"><VALUE>%s</VALUE></PROPERTY></INSTANCE></VALUE.NAMEDINSTANCE>";
    auto named = [&](const std::string& name) {
        std::string text = instance;
        return text.replace(text.find("%s"), 2, name);
    };
    struct Case {
        const char* what;
        std::string body;
        size_t rows;
        PERF_OBJECT_ERROR_CODE code;
    };
    const std::vector<Case> cases = {
        {"no instances", head + tail, 0, NO_INSTANCES_RETURNED},
        {"one instance", head + named("a") + tail, 1, OBJECT_ACTIVE},
        {"garbage", "this is no XML at all", 0, GENERIC_ERROR},
        {"an empty body", "", 0, GENERIC_ERROR},
        {"an unknown entity", head + named("&nbsp;") + tail, 0, GENERIC_ERROR},
        {"a short body", head + "<VALUE.NAMEDINSTANCE><INSTANCENAME CLASS", 0, GENERIC_ERROR},
        {"a body cut after an instance", head + named("a"), 1, GENERIC_ERROR},
        {"text after the message", head + tail + "<CIM>trailing", 0, GENERIC_ERROR},
        {"another document", "<html><body>Service Unavailable</body></html>", 0, GENERIC_ERROR},
    };
    size_t next = 0;
    httptest::ScriptedServer peer(
        [&](httptest::Peer& p) {
            p.readRequest();
            const std::string& body = cases[next++].body;
            p.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
        },
        httptest::ScriptedServer::kPlain, "server", AF_INET, (int)cases.size());
    ASSERT_TRUE(peer.usable());
    ScopedSetting auth("CIM_AUTH", "BASIC"), port("CIM_PORT", std::to_string(peer.port()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestClass queryClass("Procs", "root/cimv2", "Test_Process");
        queryClass.column("Name", "Name", STRING_DATA);
        queryClass.sample();
        EXPECT_EQ(queryClass.rows().size(), c.rows);  // rows before a syntax error count
        EXPECT_EQ(queryClass.getPerfErrorCode(), c.code);
    }
}

// A server's texts reach the trace with their control bytes escaped and cut:
// an entity name cannot forge a trace line, a value of megabytes is no line
// of megabytes. The rows keep the texts whole.
TEST_F(CimRequests, AServersTextsReachTheTraceEscapedAndCut) {
    const std::string forged = "&#10;2099-01-01 00:00:00 FORGED trace line&#27;]0;title&#7;";
    const std::string huge(10 * 1024 * 1024, 'A');
    const std::string body =
        "<CIM><MESSAGE><SIMPLERSP><IMETHODRESPONSE NAME=\"EnumerateInstances\"><IRETURNVALUE><VALUE.NAMEDINSTANCE>"
        "<INSTANCENAME CLASSNAME=\"Test_Process" + forged + "\"><KEYBINDING NAME=\"Handle\"><KEYVALUE "
        "VALUETYPE=\"string\">" + forged + "</KEYVALUE></KEYBINDING></INSTANCENAME><INSTANCE CLASSNAME=\"Test_Process\">"
        "<PROPERTY NAME=\"Name\" TYPE=\"string\"><VALUE>" + huge + "</VALUE></PROPERTY><PROPERTY NAME=\"Memo\" "
        "TYPE=\"string\"><VALUE>" + forged + "</VALUE></PROPERTY></INSTANCE></VALUE.NAMEDINSTANCE></IRETURNVALUE>"
        "</IMETHODRESPONSE></SIMPLERSP></MESSAGE></CIM>";
    httptest::ScriptedServer peer([&](httptest::Peer& p) {
        p.readRequest();
        p.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    ASSERT_TRUE(peer.usable());
    ScopedSetting auth("CIM_AUTH", "BASIC"), port("CIM_PORT", std::to_string(peer.port()));
    TraceCapture trace("ALL");
    TestClass queryClass("Procs", "root/cimv2", "Test_Process");
    queryClass.column("Name", "Name", STRING_DATA);
    queryClass.column("Memo", "Memo", STRING_DATA);
    queryClass.sample();
    std::vector<std::string> rows = queryClass.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NE(rows[0].find(huge + "|\n2099-01-01"), std::string::npos);

    std::string text = trace.text();
    EXPECT_NE(text.find("\\x0A2099-01-01 00:00:00 FORGED trace line\\x1B]0;title\\x07"), std::string::npos);
    size_t longest = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_NE(line.rfind("2099-01-01", 0), 0u) << "a forged line";
        EXPECT_EQ(line.find('\x1b'), std::string::npos);
        longest = std::max(longest, line.size());
    }
    EXPECT_LT(longest, 16384u);
}

TEST_F(CimRequests, AFailedConnectionIsTriedTwiceUnderLocalAuthenticationOnceUnderBasic) {
    ScopedSetting port("CIM_PORT", std::to_string(cimtest::freePort()));
    for (const char* mode : {"LOCAL", "BASIC"}) {
        ScopedSetting auth("CIM_AUTH", mode);
        TraceCapture trace("ERROR");
        TestClass queryClass("Procs", "root/cimv2", "Test_Process");
        queryClass.sample();
        EXPECT_EQ(queryClass.getPerfErrorCode(), GENERIC_ERROR);
        EXPECT_EQ(cimtest::countOf(trace.text(), "Failed request activity = 7c4c8005"), mode[0] == 'L' ? 2 : 1)
            << trace.text();
    }
}

// A server that takes the connection and never answers: the read's time
// limit ends the request, and no second attempt waits as long again, under
// local authentication too. The connections wait in the listener's backlog
// (never accepted) and are counted after the sample.
TEST_F(CimRequests, AServerThatLetsTheTimeLimitPassIsAskedOnce) {
    ScopedSetting read("WBS1_READ_TIMEOUT", "1"), exchange("WBS1_EXCHANGE_TIMEOUT", "2");
    for (const char* mode : {"LOCAL", "BASIC"}) {
        SCOPED_TRACE(mode);
        int port = 0;
        testsupport::LoopbackSocket silent = testsupport::listenLoopback(&port, 8);
        ASSERT_NE(silent, testsupport::kNoSocket);
        ScopedSetting auth("CIM_AUTH", mode), at("CIM_PORT", std::to_string(port));
        TraceCapture trace("ERROR");
        TestClass queryClass("Procs", "root/cimv2", "Test_Process");
        processColumns(&queryClass);
        queryClass.sample();
        EXPECT_TRUE(queryClass.rows().empty());
        EXPECT_EQ(queryClass.getPerfErrorCode(), GENERIC_ERROR);
        EXPECT_EQ(cimtest::countOf(trace.text(), "Failed request activity = 7c4c8006"), 1) << trace.text();
        int connections = 0;
        fcntl(silent, F_SETFL, O_NONBLOCK);
        for (int fd; (fd = accept(silent, nullptr, nullptr)) >= 0; connections++) close(fd);
        EXPECT_EQ(connections, 1);
        testsupport::closeSocket(silent);
    }
}

TEST_F(CimRequests, HttpsWithTheTestCaAndRefusalOfAnUnknownOne) {
    const TempDir& certs = httptest::certificates();
    CimServerProcess server(cimtest::instancesFile(),
                            {"--tls-cert", certs.file("server.pem"), "--tls-key", certs.file("server.key")});
    ASSERT_NE(server.port(), 0);
    ScopedSetting auth("CIM_AUTH", "BASIC"), ssl("CIM_SSL", "YES"), port("CIM_SSL_PORT", std::to_string(server.port()));
    TestClass queryClass("Procs", "root/cimv2", "Test_Process");
    processColumns(&queryClass);
    {
        ScopedSetting ca("WBS1_CA_FILE", certs.file("ca.pem"));
        queryClass.sample();
        EXPECT_EQ(queryClass.rows(), kProcessRows);
    }
    ScopedSetting unknown("WBS1_CA_FILE", certs.file("other-ca.pem"));
    queryClass.sample();
    EXPECT_TRUE(queryClass.rows().empty());
    EXPECT_EQ(queryClass.getPerfErrorCode(), GENERIC_ERROR);
}

TEST_F(CimRequests, RequestOnTheWire) {
    std::string received;
    httptest::ScriptedServer peer([&](httptest::Peer& p) {
        received = p.readRequest();
        std::string body = "<CIM><MESSAGE><SIMPLERSP><IMETHODRESPONSE><IRETURNVALUE/></IMETHODRESPONSE></SIMPLERSP>"
                           "</MESSAGE></CIM>";
        p.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    ASSERT_TRUE(peer.usable());
    ScopedSetting auth("CIM_AUTH", "BASIC"), port("CIM_PORT", std::to_string(peer.port()));
    TestClass queryClass("Procs", "/root//cimv2/", "Test_Process");
    queryClass.column("Name", "Name", STRING_DATA);
    int next = CIMQueryClass::takeMessageId() + 1;
    queryClass.sample();
    EXPECT_EQ(queryClass.getPerfErrorCode(), NO_INSTANCES_RETURNED);
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\">\n<MESSAGE ID=\"" +
        std::to_string(next) +
        "\" PROTOCOLVERSION=\"1.0\">\n<SIMPLEREQ>\n<IMETHODCALL NAME=\"EnumerateInstances\">\n"
        "<LOCALNAMESPACEPATH><NAMESPACE NAME=\"root\"/><NAMESPACE NAME=\"cimv2\"/></LOCALNAMESPACEPATH>\n"
        "<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\"Test_Process\"/></IPARAMVALUE>\n"
        "<IPARAMVALUE NAME=\"LocalOnly\"><VALUE>FALSE</VALUE></IPARAMVALUE>\n"
        "<IPARAMVALUE NAME=\"DeepInheritance\"><VALUE>FALSE</VALUE></IPARAMVALUE>\n"
        "</IMETHODCALL>\n</SIMPLEREQ>\n</MESSAGE>\n</CIM>\n";
    size_t head = received.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos) << received;
    EXPECT_EQ(received.substr(head + 4), body);
    EXPECT_EQ(received.rfind("POST /cimom HTTP/1.1\r\n", 0), 0u) << received;
    for (const char* line : {"\r\nAuthorization: Basic Og==\r\n", "\r\nContent-Type: application/xml\r\n",
                             "\r\nCache-Control: no-cache\r\nCIMProtocolVersion: 1.0\r\nCIMOperation: MethodCall\r\n"
                             "CIMMethod: EnumerateInstances\r\nCIMObject: root%2Fcimv2\r\n"})
        EXPECT_NE(received.find(line), std::string::npos) << line << received;
}

}  // namespace
