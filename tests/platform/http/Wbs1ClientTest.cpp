// The HTTP client against scripted peers on loopback: what goes on the wire,
// what the caller gets back, the time limits, the body cap, every address of
// a name tried, and TLS with a test CA.
#include <fcntl.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http/Connection.h"
#include "platform/http/wbs1.h"
#include "tests/platform/http/HttpTestSupport.h"

namespace {

using namespace httptest;

const char kOkResponse[] = "HTTP/1.1 200 OK\r\nContent-Type: application/xml; charset=\"utf-8\"\r\nContent-Length: 5\r\n\r\nhello";

TEST(Wbs1Client, SendsHeadersAsWrittenAndReturnsTheAnswer) {
    std::string seen;
    ScriptedServer server([&](Peer& peer) {
        seen = peer.readRequest();
        peer.send(
            "HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nCIMOperation: MethodResponse\r\n"
            "Transfer-Encoding: chunked\r\n\r\n3\r\n<a>\r\n4\r\n</a>\r\n0\r\n\r\n");
    });
    ASSERT_TRUE(server.usable());
    std::vector<WBS1_header_t> headers = {
        header(WBS1_HDR_AUTHORIZATION, "Local\nPegasusAuthorization: Local \"me:/tmp/f:secret\""),
        header(WBS1_HDR_CONTENT_TYPE, "application/xml"),
        header(WBS1_HDR_CACHE_CONTROL, "no-cache\r\nCIMProtocolVersion: 1.0\r\nCIMMethod: EnumerateInstances"),
    };
    Outcome outcome = post(server.url(), headers, "<CIM/>");
    ASSERT_EQ(outcome.status, WBS1_OK) << WBS1_StatusText(outcome.status);
    EXPECT_EQ(outcome.http, 200);
    EXPECT_EQ(outcome.body, "<a></a>");
    EXPECT_EQ(outcome.header(WBS1_HDR_CONTENT_TYPE), "application/xml");
    EXPECT_EQ(outcome.header(WBS1_HDR_LINE), "CIMOperation: MethodResponse");

    EXPECT_EQ(seen.rfind("POST /cimom HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) + "\r\n", 0), 0u)
        << seen;
    for (const char* line :
         {"\r\nAuthorization: Local\r\nPegasusAuthorization: Local \"me:/tmp/f:secret\"\r\n",
          "\r\nContent-Type: application/xml\r\n", "\r\nCache-Control: no-cache\r\nCIMProtocolVersion: 1.0\r\n"
          "CIMMethod: EnumerateInstances\r\n", "\r\nContent-Length: 6\r\n", "\r\nConnection: close\r\n\r\n<CIM/>"})
        EXPECT_NE(seen.find(line), std::string::npos) << line << " in\n" << seen;
}

TEST(Wbs1Client, AuthenticationChallengeAndErrorStatusesKeepTheirAnswers) {
    struct Case {
        const char* response;
        WBS1_stc_t status;
        int http;
        const char* challenge;
        const char* body;
    } cases[] = {
        {"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Local \"/tmp/cimom/challenge\"\r\nContent-Length: 0\r\n\r\n",
         WBS1_E_AUTH_REQUIRED, 401, "Local \"/tmp/cimom/challenge\"", ""},
        {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 4\r\n\r\noops", WBS1_E_HTTP_STATUS, 500, "<none>",
         "oops"},
        {"HTTP/1.0 200 OK\r\n\r\nto the close", WBS1_OK, 200, "<none>", "to the close"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.response);
        ScriptedServer server([&](Peer& peer) {
            peer.readRequest();
            peer.send(c.response);
        });
        Outcome outcome = post(server.url(), {}, "x");
        EXPECT_EQ(outcome.status, c.status) << WBS1_StatusText(outcome.status);
        EXPECT_EQ(outcome.http, c.http);
        EXPECT_EQ(outcome.header(WBS1_HDR_WWW_AUTHENTICATE), c.challenge);
        EXPECT_EQ(outcome.body, c.body);
    }
}

TEST(Wbs1Client, BodyReadInPiecesAndTheLinksOfRepeatedHeaders) {
    ScriptedServer server([&](Peer& peer) {
        peer.readRequest();
        peer.send("HTTP/1.1 200 OK\r\nX-A: 1\r\nWWW-Authenticate: Basic\r\nX-B: 2\r\nContent-Length: 10\r\n\r\n0123456789");
    });
    WBS1_activity_t activity = nullptr;
    ASSERT_EQ(WBS1_NewActivity(nullptr, &activity, server.url().c_str(), -1, WBS1_METHOD_GET, 0, nullptr), WBS1_OK);
    const WBS1_headers_t* headers = nullptr;
    ASSERT_EQ(WBS1_RequestActivity(activity, &headers), WBS1_OK);
    ASSERT_EQ(headers->count, 4);
    EXPECT_EQ(headers->status, 200);
    EXPECT_EQ(headers->entries[0].hinLink, 2);  // X-A to X-B: both without a code
    EXPECT_EQ(headers->entries[1].hinCode, WBS1_HDR_WWW_AUTHENTICATE);
    EXPECT_EQ(headers->entries[1].hinLink, -1);
    EXPECT_STREQ(WBS1_HeaderText(headers, 2), "X-B: 2");
    EXPECT_EQ(headers->entries[2].hinStrLen, 6);
    EXPECT_EQ(WBS1_HeaderText(headers, 4), nullptr);
    std::string body;
    char piece[4];
    for (;;) {
        size_t length = sizeof piece;
        ASSERT_EQ(WBS1_Get(activity, piece, &length), WBS1_OK);
        if (length == 0) break;
        body.append(piece, length);
    }
    EXPECT_EQ(body, "0123456789");
    EXPECT_EQ(WBS1_RequestActivity(activity, &headers), WBS1_E_STATE);  // one exchange per activity
    WBS1_DeleteActivity(activity);
}

TEST(Wbs1Client, RefusesHeadersThatWouldBreakTheMessage) {
    struct Case {
        WBS1_header_t header;
        WBS1_stc_t status;
    } cases[] = {
        {header(WBS1_HDR_CACHE_CONTROL, "no-cache\r\n\r\nPOST /other HTTP/1.1"), WBS1_E_HEADER},
        {header(WBS1_HDR_CACHE_CONTROL, "no-cache\rX-Evil: 1"), WBS1_E_HEADER},
        {header(WBS1_HDR_CACHE_CONTROL, "no-cache\r\nnot a header line"), WBS1_E_HEADER},
        {header(WBS1_HDR_CACHE_CONTROL, "no-cache\r\nContent-Length: 0"), WBS1_E_HEADER},
        {header(WBS1_HDR_LINE, "Host: elsewhere"), WBS1_E_HEADER},
        {WBS1_header_t{WBS1_HDR_CONTENT_TYPE, 5, "a\0b\0c"}, WBS1_E_HEADER},
        {header(77, "x"), WBS1_E_ARGUMENT},
        {WBS1_header_t{WBS1_HDR_CONTENT_TYPE, 3, nullptr}, WBS1_E_ARGUMENT},
    };
    for (const Case& c : cases) {
        WBS1_activity_t activity = nullptr;
        EXPECT_EQ(WBS1_NewActivity(nullptr, &activity, "http://localhost:5988/cimom", -1, WBS1_METHOD_POST, 1,
                                   &c.header),
                  c.status);
        EXPECT_EQ(activity, nullptr);
    }
}

TEST(Wbs1Client, RefusesUnusableUrls) {
    for (const char* url : {"ftp://localhost/x", "localhost:5988/cimom", "http://user:pw@localhost:5988/cimom",
                            "http://localhost:0/", "http://localhost:70000/", "http://localhost:/", "http:///cimom",
                            "http://local host/", "http://[::1/", "https://host\r\nX: y/"}) {
        WBS1_activity_t activity = nullptr;
        EXPECT_EQ(WBS1_NewActivity(nullptr, &activity, url, -1, WBS1_METHOD_POST, 0, nullptr), WBS1_E_URL) << url;
    }
}

TEST(Wbs1Client, TriesEveryAddressOfTheName) {
    // A name with several addresses, the first refusing: the connection is
    // made to the next. (This host's resolver gives localhost one address,
    // so the list is made here.)
    int closedPort;
    {
        ScriptedServer closed([](Peer&) {});
        closedPort = closed.port();
    }
    ScriptedServer server([](Peer& peer) {
        peer.readRequest();
        peer.send(kOkResponse);
    });
    struct sockaddr_in refusing, listening;
    memset(&refusing, 0, sizeof refusing);
    refusing.sin_family = AF_INET;
    refusing.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    refusing.sin_port = htons((uint16_t)closedPort);
    listening = refusing;
    listening.sin_port = htons((uint16_t)server.port());
    struct addrinfo second = {};
    second.ai_family = AF_INET;
    second.ai_socktype = SOCK_STREAM;
    second.ai_addr = reinterpret_cast<struct sockaddr*>(&listening);
    second.ai_addrlen = sizeof listening;
    struct addrinfo first = second;
    first.ai_addr = reinterpret_cast<struct sockaddr*>(&refusing);
    first.ai_next = &second;

    wbs1::Connection connection(1000, wbs1::nowMs() + 5000);
    std::string why;
    ASSERT_EQ(connection.connectAny(&first, "test", 1000, &why), WBS1_OK) << why;
    EXPECT_EQ(connection.peer(), "127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(connection.writeAll("POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", &why), WBS1_OK);
    char reply[256];
    size_t got = 0;
    EXPECT_EQ(connection.readSome(reply, sizeof reply, &got, &why), WBS1_OK);
    EXPECT_EQ(std::string(reply, got).substr(0, 15), "HTTP/1.1 200 OK");

    // Every address refusing: the failure names each.
    wbs1::Connection none(1000, wbs1::nowMs() + 5000);
    first.ai_next = nullptr;
    EXPECT_EQ(none.connectAny(&first, "test", 1000, &why), WBS1_E_CONNECT);
    EXPECT_NE(why.find("127.0.0.1:" + std::to_string(closedPort)), std::string::npos) << why;
}

TEST(Wbs1Client, NameAndIpv6Address) {
    for (int family : {AF_INET, AF_INET6}) {
        ScriptedServer server([](Peer& peer) {
            peer.readRequest();
            peer.send(kOkResponse);
        }, ScriptedServer::kPlain, "server", family);
        if (!server.usable()) continue;  // no IPv6 on this host
        Outcome outcome = post(server.url(family == AF_INET6 ? "[::1]" : "localhost"), {}, "");
        EXPECT_EQ(outcome.status, WBS1_OK) << family;
        EXPECT_EQ(outcome.body, "hello");
    }
}

TEST(Wbs1Client, ConnectionFailures) {
    int port;
    {
        ScriptedServer closed([](Peer&) {});
        port = closed.port();
    }
    Outcome refused = post("http://127.0.0.1:" + std::to_string(port) + "/cimom", {}, "");
    EXPECT_EQ(refused.status, WBS1_E_CONNECT);
    EXPECT_EQ(refused.http, 0);

    Outcome unknown = post("http://no-such-host.invalid:5988/cimom", {}, "");
    EXPECT_EQ(unknown.status, WBS1_E_RESOLVE);

    // The peer reads the request and closes without a word.
    ScriptedServer mute([](Peer& peer) { peer.readRequest(); });
    EXPECT_EQ(post(mute.url(), {}, "x").status, WBS1_E_CLOSED);

    // The peer answers garbage.
    ScriptedServer garbage([](Peer& peer) {
        peer.readRequest();
        peer.send("SSH-2.0-OpenSSH\r\n\r\n");
    });
    EXPECT_EQ(post(garbage.url(), {}, "x").status, WBS1_E_PROTOCOL);
}

TEST(Wbs1Client, ConnectTimeLimit) {
    // A listener whose queue is full drops further connection attempts, so
    // the connect waits until its limit.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(fd, 0), 0);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length);
    std::vector<int> fillers;
    for (int i = 0; i < 4; i++) {
        int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        connect(filler, reinterpret_cast<struct sockaddr*>(&address), sizeof address);
        fillers.push_back(filler);
    }
    pauseMs(50);
    WBS1_client_options_t limits = limitsMs(300, 5000, 10000);
    auto start = std::chrono::steady_clock::now();
    Outcome outcome = post("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/cimom", {}, "", &limits);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(outcome.status, WBS1_E_TIMEOUT) << WBS1_StatusText(outcome.status);
    EXPECT_GE(took, 250);
    EXPECT_LT(took, 3000);
    for (int filler : fillers) close(filler);
    close(fd);
}

TEST(Wbs1Client, ReadAndExchangeTimeLimits) {
    struct Case {
        const char* name;
        std::function<void(Peer&)> script;
        WBS1_client_options_t limits;
    } cases[] = {
        {"silent after the request", [](Peer& peer) {
             peer.readRequest();
             peer.waitForClose(3000);
         }, limitsMs(1000, 200, 10000)},
        {"hangs in the middle of the body", [](Peer& peer) {
             peer.readRequest();
             peer.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf");
             peer.waitForClose(3000);
         }, limitsMs(1000, 200, 10000)},
        {"trickles forever", [](Peer& peer) {
             peer.readRequest();
             peer.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
             for (int i = 0; i < 60; i++) {
                 peer.send("1\r\nx\r\n");
                 pauseMs(50);
             }
         }, limitsMs(1000, 500, 400)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(c.script);
        auto start = std::chrono::steady_clock::now();
        Outcome outcome = post(server.url(), {}, "x", &c.limits);
        auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(outcome.status, WBS1_E_TIMEOUT) << WBS1_StatusText(outcome.status);
        EXPECT_EQ(outcome.http, 0);
        EXPECT_LT(took, 2500);
    }
}

TEST(Wbs1Client, ResponseBodyCap) {
    const std::string big(2000, 'b');
    for (const std::string& response :
         {"HTTP/1.1 200 OK\r\nContent-Length: 2000\r\n\r\n" + big, "HTTP/1.0 200 OK\r\n\r\n" + big,
          "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" + big + "\r\n0\r\n\r\n"}) {
        ScriptedServer server([&](Peer& peer) {
            peer.readRequest();
            peer.send(response);
        });
        WBS1_client_options_t limits = limitsMs(1000, 1000, 5000, 1999);
        EXPECT_EQ(post(server.url(), {}, "", &limits).status, WBS1_E_TOO_LARGE) << response.substr(0, 40);
    }
}

TEST(Wbs1Client, LimitsComeFromSettingsAndTheDefaultClient) {
    ScopedSetting read("WBS1_READ_TIMEOUT", "7");
    ScopedSetting body("WBS1_MAX_BODY", "not a number");
    WBS1_client_t client = nullptr;
    ASSERT_EQ(WBS1_NewClient(&client, WBS1_VERSION, 0, 0), WBS1_OK);
    WBS1_client_options_t limits;
    ASSERT_EQ(WBS1_ClientOptions(client, WBS1_OPT_LIMITS, WBS1_OPT_GET, &limits), WBS1_OK);
    EXPECT_EQ(limits.readTimeoutMs, 7000);
    EXPECT_EQ(limits.connectTimeoutMs, 10000);
    EXPECT_EQ(limits.maxBodyBytes, 16 * 1024 * 1024);
    WBS1_DeleteClient(client);
    EXPECT_EQ(WBS1_NewClient(&client, 1, 0, 0), WBS1_E_ARGUMENT);
    EXPECT_EQ(WBS1_ClientOptions(nullptr, 401, WBS1_OPT_GET, &limits), WBS1_E_ARGUMENT);
}

TEST(Wbs1Client, EntityCallsOutOfOrder) {
    WBS1_activity_t activity = nullptr;
    ASSERT_EQ(WBS1_NewActivity(nullptr, &activity, "http://127.0.0.1:9/x", -1, WBS1_METHOD_POST, 0, nullptr), WBS1_OK);
    EXPECT_EQ(WBS1_Put(activity, "x", 1), WBS1_E_STATE);  // no entity declared
    EXPECT_EQ(WBS1_CreateEntity(activity, 7, 3), WBS1_E_ARGUMENT);
    ASSERT_EQ(WBS1_CreateEntity(activity, WBS1_ENTITY_FIXED, 3), WBS1_OK);
    EXPECT_EQ(WBS1_Put(activity, "abcd", 4), WBS1_E_STATE);  // more than declared
    ASSERT_EQ(WBS1_Put(activity, "ab", 2), WBS1_OK);
    const WBS1_headers_t* headers = nullptr;
    EXPECT_EQ(WBS1_RequestActivity(activity, &headers), WBS1_E_STATE);  // body incomplete: nothing sent
    size_t length = 0;
    EXPECT_EQ(WBS1_OpenEntity(activity, nullptr, &length), WBS1_E_STATE);
    WBS1_DeleteActivity(activity);
}

// ---------------------------------------------------------------- TLS

class Wbs1Tls : public ::testing::Test {
protected:
    static void serveOk(Peer& peer) {
        peer.readRequest();
        peer.send(kOkResponse);
    }
};

TEST_F(Wbs1Tls, TrustedServerByNameAndByAddress) {
    ScopedSetting ca("WBS1_CA_FILE", certificates().file("ca.pem"));
    for (const char* host : {"localhost", "127.0.0.1"}) {
        ScriptedServer server(serveOk, ScriptedServer::kTls);
        Outcome outcome = post(server.url(host), {}, "x");
        EXPECT_EQ(outcome.status, WBS1_OK) << host << ": " << WBS1_StatusText(outcome.status);
        EXPECT_EQ(outcome.body, "hello") << host;
    }
}

TEST_F(Wbs1Tls, RefusedServers) {
    struct Case {
        const char* name;
        const char* caFile;
        const char* certificate;
    } cases[] = {
        {"unknown CA", "other-ca.pem", "server"},
        {"certificate for another host", "ca.pem", "wronghost"},
        {"system store only", nullptr, "server"},
        {"CA file missing", "no-such-file.pem", "server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ScopedSetting> ca;
        if (c.caFile != nullptr) ca.reset(new ScopedSetting("WBS1_CA_FILE", certificates().file(c.caFile)));
        ScriptedServer server(serveOk, ScriptedServer::kTls, c.certificate);
        Outcome outcome = post(server.url("localhost"), {}, "x");
        EXPECT_EQ(outcome.status, WBS1_E_TLS) << WBS1_StatusText(outcome.status);
        EXPECT_EQ(outcome.http, 0);
    }
}

// The names a certificate is taken for (RFC 6125): a host name among the
// DNS names of its subjectAltName, or its CN when it has no subjectAltName
// at all; an address among its IP address names only. All are signed by the
// trusted CA: only the name decides.
TEST_F(Wbs1Tls, TheCertificateMustNameTheHostAsRfc6125Says) {
    ScopedSetting ca("WBS1_CA_FILE", certificates().file("ca.pem"));
    struct Case {
        const char* certificate;
        const char* host;
        bool accepted;
    } cases[] = {
        {"server", "localhost", true},            // DNS name in the subjectAltName
        {"server", "127.0.0.1", true},            // IP address in the subjectAltName
        {"san-only", "localhost", true},          // the CN is no host name: the subjectAltName counts
        {"cn-only", "localhost", true},           // no subjectAltName: the CN counts
        {"cn-ip-san", "localhost", false},        // a subjectAltName without the name: the CN does not count
        {"cn-uri-san", "localhost", false},       // the same with a URI
        {"cn-other-san", "localhost", false},     // another DNS name
        {"cn-ip-san", "127.0.0.1", true},         // the address it does name
        {"cn-address", "127.0.0.1", false},       // an address only from the IP address names, never the CN
        {"address-as-dns", "127.0.0.1", false},   // nor from a DNS name
        {"partial-wildcard", "localhost", false}, // a wildcard only as a whole label
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.certificate) + " for " + c.host);
        ScriptedServer server(serveOk, ScriptedServer::kTls, c.certificate);
        Outcome outcome = post(server.url(c.host), {}, "x");
        if (c.accepted) {
            EXPECT_EQ(outcome.status, WBS1_OK) << WBS1_StatusText(outcome.status);
            EXPECT_EQ(outcome.body, "hello");
        } else {
            EXPECT_EQ(outcome.status, WBS1_E_TLS) << WBS1_StatusText(outcome.status);
            EXPECT_EQ(outcome.http, 0);
        }
    }
}

TEST_F(Wbs1Tls, PlainServerOnAnHttpsUrl) {
    ScopedSetting ca("WBS1_CA_FILE", certificates().file("ca.pem"));
    ScriptedServer server([](Peer& peer) {
        char chunk[512];
        peer.readSome(chunk, sizeof chunk);
        peer.send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
    });
    std::string url = "https://localhost:" + std::to_string(server.port()) + "/cimom";
    EXPECT_EQ(post(url, {}, "x").status, WBS1_E_TLS);
}

// ---------------------------------------------------------------- trace

TEST(Wbs1Trace, CredentialsNeverReachTheTrace) {
    TempDir dir("httptest");
    std::string log = dir.file("trace.log");
    ScopedSetting trace("ZVW_TLG1", "ALL >" + log);
    TLG1_Reconfigure();
    ScriptedServer server([](Peer& peer) {
        peer.readRequest();
        peer.send("HTTP/1.1 200 OK\r\nSet-Cookie: session=cookie-secret\r\nContent-Length: 0\r\n\r\n");
    });
    std::vector<WBS1_header_t> headers = {
        header(WBS1_HDR_AUTHORIZATION, "Basic dXNlcjpwYXNzLXNlY3JldA=="),
        header(WBS1_HDR_CACHE_CONTROL, "no-cache\r\nPegasusAuthorization: Local \"me:/tmp/f:file-secret\""),
    };
    EXPECT_EQ(post(server.url(), headers, "").status, WBS1_OK);
    TLG1_Flush();
    UTL1_UnsetEnv("ZVW_TLG1");
    TLG1_Reconfigure();
    std::string text = readFile(log);
    EXPECT_NE(text.find("Authorization: ****"), std::string::npos) << text;
    EXPECT_NE(text.find("POST /cimom"), std::string::npos) << text;
    for (const char* secret : {"dXNlcjpwYXNzLXNlY3JldA", "file-secret", "cookie-secret"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

}  // namespace
