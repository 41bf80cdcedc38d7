// Indications: the set-up and clean-up requests, the subscription against
// the CIM test server, events from its exports, failures that are retried,
// and the listener's answers.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/HashMap.h"
#include "tests/foundation/TraceCapture.h"
#include "tests/support/Eventually.h"
#include "tests/query_classes/cim/CimTestSupport.h"

namespace {

using cimtest::CimServerProcess;
using cimtest::countOf;
using cimtest::TestClass;
using httptest::ScopedSetting;

// Runs indication classes against a CIM test server and looks at both ends. start() creates a
// filter, a handler and a subscription on the server; the server's "indicate" control then makes
// it export an event to the class's listener, which turns it into an entry of events(). The
// server's "instances" and "log" controls show what was created, deleted and asked. The server
// must run and the port setting must be in place before start(), except where a test wants the
// failure, and the server is declared before the class so that it is still there for the clean-up
// requests.
std::string sanitized(const char* text) {
    XDP::String out;
    CIMQueryClass::sanitizeString(text, &out);
    return out.getText();
}

TEST(CIMIndicationRequests, QueryTextIsEscaped) {
    EXPECT_EQ(sanitized("SELECT * FROM X WHERE A < 3 AND B = 'q\"' & C"),
              "SELECT * FROM X WHERE A &lt; 3 AND B = &apos;q&quot;&apos; &amp; C");
    // The request is UTF-8: its characters go as they are; a byte that
    // starts none goes as the character of its value.
    const std::pair<const char*, const char*> cases[] = {
        {"a\tb\xe9>", "a&#9;b&#233;&gt;"},
        {"Temp\xc3\xa9rature \xe2\x89\xa5 5 \xf0\x9f\x94\xa5", "Temp\xc3\xa9rature \xe2\x89\xa5 5 \xf0\x9f\x94\xa5"},
        {"cut \xe2\x89", "cut &#226;&#137;"},
        {"overlong \xc0\xaf, surrogate \xed\xa0\x80", "overlong &#192;&#175;, surrogate &#237;&#160;&#128;"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitized(c.first), c.second) << c.first;
}

TEST(CIMIndicationRequests, CreateAndDeleteInstanceBodies) {
    TestClass queryClass("Alerts", "root/cimv2", "Test_Alert");
    HashMap map;
    map.put("Name", "a<b");
    // Message ids come from a counter shared by all requests of the process. Taking one here tells
    // the next, whatever tests ran before, as long as no other request is made until the two
    // below.
    int next = CIMQueryClass::takeMessageId() + 1;
    XDP::String request;
    queryClass.makeCreateInstanceRequest("CIM_IndicationFilter", &map, &request);
    const std::string head = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\">\n"
                             "<MESSAGE ID=\"";
    EXPECT_EQ(std::string(request.getText()),
              head + std::to_string(next) +
                  "\" PROTOCOLVERSION=\"1.0\">\n<SIMPLEREQ>\n<IMETHODCALL NAME=\"CreateInstance\">\n"
                  "<LOCALNAMESPACEPATH>\n<NAMESPACE NAME=\"root\"/>\n<NAMESPACE NAME=\"cimv2\"/>\n</LOCALNAMESPACEPATH>\n"
                  "<IPARAMVALUE NAME=\"NewInstance\">\n<INSTANCE CLASSNAME=\"CIM_IndicationFilter\"\n>"
                  "<PROPERTY NAME=\"Name\" TYPE=\"string\"><VALUE>a&lt;b</VALUE></PROPERTY>\n"
                  "</INSTANCE>\n</IPARAMVALUE>\n</IMETHODCALL>\n</SIMPLEREQ>\n</MESSAGE>\n</CIM>\n");
    // The same map now names the instance: its entry becomes a key binding, where the creation
    // wrote a property. The request string is reused, and the comparison shows that nothing of the
    // first body remains in it.
    queryClass.makeDeleteInstanceRequest("CIM_IndicationFilter", &map, &request);
    EXPECT_EQ(std::string(request.getText()),
              head + std::to_string(next + 1) +
                  "\" PROTOCOLVERSION=\"1.0\">\n<SIMPLEREQ>\n<IMETHODCALL NAME=\"DeleteInstance\">\n"
                  "<LOCALNAMESPACEPATH>\n<NAMESPACE NAME=\"root\"/>\n<NAMESPACE NAME=\"cimv2\"/>\n</LOCALNAMESPACEPATH>\n"
                  "<IPARAMVALUE NAME=\"InstanceName\">\n<INSTANCENAME CLASSNAME=\"CIM_IndicationFilter\">\n"
                  "<KEYBINDING NAME=\"Name\"><KEYVALUE>a&lt;b</KEYVALUE></KEYBINDING>\n"
                  "</INSTANCENAME>\n</IPARAMVALUE>\n</IMETHODCALL>\n</SIMPLEREQ>\n</MESSAGE>\n</CIM>\n");
}

class Indications : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, so listeners do not collide; the tests learn the
    // real one from the destination.
    Indications() : listenPort_("WBS1_LISTEN_PORT", "0"), auth_("CIM_AUTH", "BASIC") {}
    // The server's created instances of a class (its JSON), and how many.
    int instancesOf(const CimServerProcess& server, const std::string& className) {
        // Counts matching text, so it depends on the server writing one blank after the colon.
        return countOf(server.control("instances"), "\"class\": \"" + className + "\"");
    }
    // The message is put into the JSON as it stands, so it must not contain quotes or backslashes.
    // Extra has no column in alertColumns and must not show up in the event.
    std::string indicate(const CimServerProcess& server, const std::string& message) {
        return server.control("indicate", "{\"class\": \"Test_Alert\", \"properties\": {\"Message\": \"" + message +
                                              "\", \"Severity\": 3, \"Extra\": \"x\"}}");
    }
    // The order of the columns is the order in the event text: "disk full" with severity 3 reads
    // "disk full|3".
    static void alertColumns(TestClass* queryClass) {
        queryClass->column("Message", "Message", STRING_DATA);
        queryClass->column("Severity", "Severity", NUMERIC_DATA);
    }
    // An alert class subscribed to every Test_Alert.
    static void subscribeToAlerts(TestClass* queryClass) {
        queryClass->setIndicationFilter("SELECT * FROM Test_Alert");
        alertColumns(queryClass);
        queryClass->start();
    }
    // The path of a listener's destination ("///..."), and its port.
    static std::string pathOf(const std::string& destination) {
        // The scheme has only two slashes in a row, so the first "///" is where the path begins.
        size_t at = destination.find("///");
        return at == std::string::npos ? "" : destination.substr(at);
    }
    static int portOf(const std::string& destination) {
        return atoi(destination.c_str() + destination.rfind(':', destination.find("///")) + 1);
    }

    ScopedSetting listenPort_;
    ScopedSetting auth_;
};

TEST_F(Indications, SubscriptionEventsAndDeletionAtTheEnd) {
    CimServerProcess server(cimtest::instancesFile(), {});
    ASSERT_NE(server.port(), 0);
    ScopedSetting port("CIM_PORT", std::to_string(server.port()));
    {
        // The inner block ends the class while the server still runs, so its deletions can be seen
        // there afterwards.
        TestClass queryClass("Alerts", "root/cimv2", "Test_Alert");
        queryClass.setIndicationFilter("SELECT * FROM Test_Alert WHERE Severity < 5 AND Message <> 'Temp\xc3\xa9rature'");
        alertColumns(&queryClass);
        queryClass.start();
        ASSERT_TRUE(queryClass.indications().subscribed());
        EXPECT_EQ(queryClass.getPerfErrorCode(), OBJECT_ACTIVE);
        // The names carry this agent's host, instance and group.
        char host[256];
        UTL1_Info(UTL1_INFO_HOST, host, sizeof host);
        EXPECT_EQ(queryClass.indications().filterName(), std::string("UMX CIM Listener ") + host + "::Alerts");
        EXPECT_EQ(queryClass.indications().handlerName(), std::string("UMX CIM Handler ") + host + "::Alerts");
        const std::string& destination = queryClass.indications().destination();
        EXPECT_EQ(destination.rfind("http://localhost:", 0), 0u) << destination;
        EXPECT_NE(destination.find(std::string("///") + host + "/"), std::string::npos);
        EXPECT_NE(destination.find("/CIMListener-"), std::string::npos);
        EXPECT_STREQ(UTL1_GetEnv("WBS1_LISTEN_ADDRESS", ""), "localhost");  // a local server: loopback only
        std::string made = server.control("instances");
        // The server reads the query as it was written (its list writes
        // characters beyond ASCII as \\uXXXX).
        EXPECT_NE(made.find("\"Query\": \"SELECT * FROM Test_Alert WHERE Severity < 5 AND Message <> "
                            "'Temp\\u00e9rature'\""),
                  std::string::npos)
            << made;
        EXPECT_NE(made.find("\"Owner\": \"UMX Agent\""), std::string::npos);
        EXPECT_EQ(instancesOf(server, "CIM_IndicationSubscription"), 1);

        // The reply already tells how the listener answered, so the event can be checked at once,
        // without waiting.
        std::string sent = indicate(server, "disk full");
        EXPECT_NE(sent.find("\"answered\": true"), std::string::npos) << sent;
        EXPECT_NE(sent.find("\"error\": false"), std::string::npos) << sent;
        EXPECT_NE(sent.find("\"cimexport\": \"MethodResponse\""), std::string::npos) << sent;
        EXPECT_EQ(queryClass.events(), std::vector<std::string>({": disk full|3"}));
        // A filtered class never enumerates.
        queryClass.sample();
        EXPECT_EQ(countOf(server.control("log"), "EnumerateInstances"), 0);
    }
    // Deleting the class deleted the three and stopped the listener.
    EXPECT_EQ(server.control("instances"), "[]");
    std::string log = server.control("log");
    EXPECT_EQ(countOf(log, "\"method\": \"DeleteInstance\""), 6) << log;  // three at the start, three at the end
    // With its subscription gone the server has nobody to send to, so this shows the deletion, not
    // a refusal by the listener.
    EXPECT_NE(indicate(server, "after").find("\"sent\": 0"), std::string::npos);
}

TEST_F(Indications, TwoClassesKeepTheirOwnSubscriptionsAndTheAgentEndRemovesThem) {
    CimServerProcess server(cimtest::instancesFile(), {});
    ASSERT_NE(server.port(), 0);
    ScopedSetting port("CIM_PORT", std::to_string(server.port()));
    // Both classes ask for the same alerts from the same namespace and differ only in their own
    // names, which are part of the filter and handler names.
    TestClass first("AlertsA", "root/cimv2", "Test_Alert");
    first.setIndicationFilter("SELECT * FROM Test_Alert");
    alertColumns(&first);
    TestClass second("AlertsB", "root/cimv2", "Test_Alert");
    second.setIndicationFilter("SELECT * FROM Test_Alert");
    alertColumns(&second);
    first.start();
    second.start();
    EXPECT_TRUE(first.indications().subscribed() && second.indications().subscribed());
    EXPECT_EQ(instancesOf(server, "CIM_IndicationSubscription"), 2);
    // Were the destinations equal, one listener could get both exports and the other none. Each
    // list below holds exactly one event.
    EXPECT_NE(first.indications().destination(), second.indications().destination());

    EXPECT_NE(indicate(server, "one").find("\"sent\": 2"), std::string::npos);
    EXPECT_EQ(first.events(), std::vector<std::string>({": one|3"}));
    EXPECT_EQ(second.events(), std::vector<std::string>({": one|3"}));

    // Both objects are still alive here, so it is endAll and not their destructors that empties
    // the server.
    IndicationSubscription::endAll();
    EXPECT_EQ(server.control("instances"), "[]");
    EXPECT_NE(indicate(server, "two").find("\"sent\": 0"), std::string::npos);
}

TEST_F(Indications, AServerDownAtStartIsSubscribedAtTheNextSample) {
    // Nothing listens on this port yet. The number is kept, because the server started later must
    // be found under the unchanged CIM_PORT.
    int port = cimtest::freePort();
    ScopedSetting cimPort("CIM_PORT", std::to_string(port));
    TestClass queryClass("Alerts", "root/cimv2", "Test_Alert");
    queryClass.setIndicationFilter("SELECT * FROM Test_Alert");
    alertColumns(&queryClass);
    queryClass.start();
    EXPECT_FALSE(queryClass.indications().subscribed());
    EXPECT_EQ(queryClass.getPerfErrorCode(), GENERIC_ERROR);

    // Started only after the failed start(), on the port the class already tried.
    CimServerProcess server(cimtest::instancesFile(), {"--port", std::to_string(port)});
    ASSERT_EQ(server.port(), port);
    // A class without a subscription tries again at its sample; success also clears the error
    // code.
    queryClass.sample();
    EXPECT_TRUE(queryClass.indications().subscribed());
    EXPECT_EQ(queryClass.getPerfErrorCode(), OBJECT_ACTIVE);
    indicate(server, "back");
    EXPECT_EQ(queryClass.events(), std::vector<std::string>({": back|3"}));
}

TEST_F(Indications, ACimErrorFailsTheSubscription) {
    CimServerProcess server(cimtest::instancesFile(), {});
    ASSERT_NE(server.port(), 0);
    ScopedSetting port("CIM_PORT", std::to_string(server.port()));
    // The server does not know this namespace, so the very first request fails.
    TestClass queryClass("Alerts", "root/nowhere", "Test_Alert");
    queryClass.setIndicationFilter("SELECT * FROM Test_Alert");
    queryClass.start();
    EXPECT_FALSE(queryClass.indications().subscribed());
    EXPECT_EQ(queryClass.getPerfErrorCode(), GENERIC_ERROR);
    // The filter was refused (invalid namespace): no handler was asked for.
    std::string log = server.control("log");
    // The instances are created in turn, and the first failure ends the attempt: one request
    // instead of three.
    EXPECT_EQ(countOf(log, "\"method\": \"CreateInstance\""), 1) << log;
    EXPECT_NE(log.find("\"error\": 3"), std::string::npos) << log;

    // An instance that is already there is no failure.
    TestClass existing("Alerts2", "root/cimv2", "Test_Alert");
    existing.setIndicationFilter("SELECT * FROM Test_Alert");
    existing.start();
    ASSERT_TRUE(existing.indications().subscribed());
    XDP::String request;
    // Builds the creation of the subscription that start() has just made, so the server must find
    // it present. Its answer is an error of code 11 inside a normal response, so makeRequest
    // itself still succeeds.
    existing.indications().makeSubscriptionRequest(true, &request);
    // makeRequest leaves its answer in the object, and getResponseText reads it from there. The
    // lock is held over both so that no other exchange can replace the answer in between.
    MutexLock hold(&existing.exchangeLock());
    ASSERT_TRUE(existing.makeRequest("CreateInstance", "root%2Fcimv2", request.getText()));
    EXPECT_NE(std::string(existing.getResponseText().getText()).find("CODE=\"11\""), std::string::npos);
}

// The count includes "." and ".." and the descriptor of the directory being read. This surplus is
// the same at each call and cancels out when two counts are compared.
int openDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr) count++;
        closedir(dir);
    }
    return count;
}

TEST_F(Indications, TheListenerAnswersMalformedRequestsAndStaysUp) {
    CimServerProcess server(cimtest::instancesFile(), {});
    ASSERT_NE(server.port(), 0);
    ScopedSetting port("CIM_PORT", std::to_string(server.port()));
    TestClass queryClass("Alerts", "root/cimv2", "Test_Alert");
    queryClass.setIndicationFilter("SELECT * FROM Test_Alert");
    alertColumns(&queryClass);
    queryClass.start();
    ASSERT_TRUE(queryClass.indications().subscribed());
    std::string url = queryClass.indications().destination();
    url.replace(0, url.find("///"), "http://127.0.0.1" + url.substr(url.rfind(':'), url.find("///") - url.rfind(':')));

    // Cut off inside a tag, so it cannot be parsed. The next body parses but carries no export;
    // both get 400, and the header tells them apart.
    httptest::Outcome bad = httptest::post(url, {}, "<CIM><MESSAGE><INSTANCE><PROPERTY NAME=\"Message\"");
    EXPECT_EQ(bad.http, 400);
    EXPECT_EQ(bad.header(WBS1_HDR_LINE), "CIMError: request-not-well-formed");
    httptest::Outcome empty = httptest::post(url, {}, "<CIM/>");
    EXPECT_EQ(empty.http, 400);
    EXPECT_EQ(empty.header(WBS1_HDR_LINE), "CIMError: request-not-valid");
    EXPECT_TRUE(queryClass.events().empty());

    indicate(server, "still here");
    EXPECT_EQ(queryClass.events(), std::vector<std::string>({": still here|3"}));

    // 200 connections, half of them idle and half sending garbage and
    // staying open: an indication still arrives at once, and the listener
    // lets go of every one of them once the peers close.
    int listenPort = atoi(url.c_str() + strlen("http://127.0.0.1:"));
    ASSERT_GT(listenPort, 0) << url;
    // The listener runs in this process, so later counts include its accepted connections besides
    // the test's own sockets. The base is taken before any of the 200 is opened.
    const int before = openDescriptors();

    const std::vector<std::string> garbage = {
        "POST /cimom HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n<CIM>",  // a body that never comes
        "POST /x HTTP/1.1\r\nHost: x",                                                   // a head cut short
        std::string(70000, 'H'),                                                          // a head too long
        std::string("\0\xff\xfe\r\n\r\n", 7),
        "GET / HTTP/1.1\r\n\r\n",
    };
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)listenPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> fds;
    for (int i = 0; i < 200; i++) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        fds.push_back(fd);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << "connection " << i;
        if (i % 2 == 1) {
            // Odd connections go through the five texts in turn: i = 1 sends the first, 3 the
            // second, 11 the first again. The send does not wait for room, so a listener that
            // stops reading cannot hold up the test, and a connection already closed raises no
            // signal.
            const std::string& text = garbage[i / 2 % garbage.size()];
            (void)!send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    }
    // Sent while all 200 connections are still open, so it arrives only if none of them holds the
    // listener up.
    indicate(server, "through the crowd");
    EXPECT_EQ(queryClass.events(), std::vector<std::string>({": still here|3", ": through the crowd|3"}));
    for (int fd : fds) close(fd);

    int after = openDescriptors();
    // The listener notices the closed peers in its own time, so the count is polled. The lambda
    // stores each count in after, so a failure reports the last one.
    ASSERT_TRUE(testsupport::eventually([&] { return (after = openDescriptors()) <= before; }))
        << "descriptors the listener still holds: " << after << " of " << before;
    indicate(server, "and after");
    EXPECT_EQ(queryClass.events().size(), 3u);
}

// The listener is reachable by others than the CIM server: only a whole
// export request from the server's address, on the path of the handler's
// destination (with its token), becomes an event. Refusals are counted and
// traced within bounds.
TEST_F(Indications, TheListenerTakesOnlyWholeExportsFromItsServerOnItsPath) {
    CimServerProcess server(cimtest::instancesFile(), {});
    ASSERT_NE(server.port(), 0);
    ScopedSetting port("CIM_PORT", std::to_string(server.port()));
    // Begins before the class exists, so that its start is captured too and the token can be
    // looked for in all of its trace.
    TraceCapture trace("ERROR");
    TestClass queryClass("Alerts", "root/cimv2", "Test_Alert");
    subscribeToAlerts(&queryClass);
    ASSERT_TRUE(queryClass.indications().subscribed());
    const std::string path = pathOf(queryClass.indications().destination());
    const int listenPort = portOf(queryClass.indications().destination());
    ASSERT_GT(listenPort, 0) << queryClass.indications().destination();
    const std::string service = path.substr(path.rfind('/') + 1);
    // The path reads "///host/token/service", so the host begins at offset 3 and ends at the next
    // slash.
    std::string host = path.substr(3, path.find('/', 3) - 3);
    // The token is the segment before the service name; none of this is in the trace.
    std::string token = path.substr(0, path.rfind('/'));
    token = token.substr(token.rfind('/') + 1);
    ASSERT_EQ(token.size(), 32u) << path;

    // A complete and valid export: where it is refused below, the cause is the sender or the path,
    // not the body.
    const std::string whole = cimfixture::exportRequest("forged", 9);
    const std::string bare = "<INSTANCE CLASSNAME=\"Test_Alert\"><PROPERTY NAME=\"Message\" TYPE=\"string\">"
                             "<VALUE>bare</VALUE></PROPERTY></INSTANCE>";
    std::string twice = whole;
    size_t instance = twice.find("<INSTANCE");
    // Copies the instance and puts it in front of the closing parameter tag, so that one export
    // carries two. The 11 is the length of "</INSTANCE>", which belongs to the copy.
    twice.insert(twice.find("</EXPPARAMVALUE>"), twice.substr(instance, twice.find("</INSTANCE>") + 11 - instance));
    struct Case {
        const char* what;
        std::string source, method, path, body;
        int status;
    };
    // Most cases change one thing about a good request, and the status names it: 403 for the
    // sender, 404 for the path, 400 for the body, 405 for the method. In "the token elsewhere" the
    // right segments stand in the wrong order, so finding the token somewhere in the path is not
    // enough.
    const std::vector<Case> cases = {
        {"another host", "127.0.0.2", "POST", path, whole, 403},
        {"a guessed path", "127.0.0.1", "POST", "/anything/" + service, whole, 404},
        {"no token", "127.0.0.1", "POST", "///" + host + "/" + service, whole, 404},
        {"a wrong token", "127.0.0.1", "POST", "///" + host + "/" + std::string(32, '0') + "/" + service, whole, 404},
        {"the token elsewhere", "127.0.0.1", "POST", "///" + token + "/" + host + "/" + service, whole, 404},
        {"a bare instance", "127.0.0.1", "POST", path, bare, 400},
        {"an empty message", "127.0.0.1", "POST", path, "<CIM/>", 400},
        {"two instances", "127.0.0.1", "POST", path, twice, 400},
        {"text after the message", "127.0.0.1", "POST", path, whole + "<INSTANCE/>", 400},
        {"a method call", "127.0.0.1", "POST", path,
         "<CIM><MESSAGE><SIMPLEREQ><IMETHODCALL NAME=\"ExportIndication\"><INSTANCE/></IMETHODCALL></SIMPLEREQ>"
         "</MESSAGE></CIM>", 400},
        {"a GET", "127.0.0.1", "GET", path, "", 405},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cimfixture::requestFrom(c.source, listenPort, c.method, c.path, c.body), c.status) << c.what;
    EXPECT_TRUE(queryClass.events().empty());

    // The server's own exports, and a whole one on the path with another
    // spelling of its slashes, pass.
    EXPECT_NE(indicate(server, "real").find("\"answered\": true"), std::string::npos);
    // One slash in front and two in the middle: empty segments do not count, only the names and
    // their order.
    EXPECT_EQ(cimfixture::requestFrom("127.0.0.1", listenPort, "POST", "/" + host + "//" + token + "/" + service,
                                      cimfixture::exportRequest("also real", 2)),
              200);
    EXPECT_EQ(queryClass.events(), std::vector<std::string>({": real|3", ": also real|2"}));

    // A peer that goes on is refused each time; the trace shows the first
    // ten refusals, then one each time the count doubles.
    for (int i = 0; i < 120; i++) cimfixture::requestFrom("127.0.0.2", listenPort, "POST", path, whole);
    // The 11 cases and these 120 make 131. The gate's count must match exactly, so the accepted
    // exports in between have not added to it.
    const unsigned long refused = cases.size() + 120;
    EXPECT_EQ(queryClass.indications().gate().refusals(), refused);
    std::string text = trace.text();
    int traced = 0;
    // Counts the lines to expect: the first 10, then the powers of two up to 131, which are 16,
    // 32, 64 and 128, so 14 in all. n & (n - 1) is zero just for a power of two.
    for (unsigned long n = 1; n <= refused; n++) traced += n <= 10 || (n & (n - 1)) == 0;
    EXPECT_EQ(cimtest::countOf(text, "refused so far"), traced) << text;
    EXPECT_NE(text.find("refused: not the CIM server's address (from 127.0.0.2"), std::string::npos) << text;
    EXPECT_NE(text.find("; 128 refused so far"), std::string::npos) << text;
    EXPECT_EQ(text.find(token), std::string::npos) << "the token is in the trace";
}

// CIM_SSL=YES: the listener speaks https with the certificate of
// WBS1_LISTEN_CERT_FILE and WBS1_LISTEN_KEY_FILE, and takes no plain request.
TEST_F(Indications, WithCimSslTheListenerSpeaksHttps) {
    const TempDir& certs = httptest::certificates();
    // Trust is needed in both directions: the server gets the CA file for its exports to the
    // listener, the agent gets it through WBS1_CA_FILE for its own requests.
    CimServerProcess server(cimtest::instancesFile(), {"--tls-cert", certs.file("server.pem"), "--tls-key",
                                                       certs.file("server.key"), "--export-cafile", certs.file("ca.pem")});
    ASSERT_NE(server.port(), 0);
    ScopedSetting ssl("CIM_SSL", "YES"), port("CIM_SSL_PORT", std::to_string(server.port())),
        ca("WBS1_CA_FILE", certs.file("ca.pem"));
    {
        // Without a certificate there is no listener and no subscription.
        TraceCapture trace("ERROR");
        // Lives only within this block, so it is gone before the certificate settings are made.
        // The trace must name the setting that is absent.
        TestClass queryClass("Alerts", "root/cimv2", "Test_Alert");
        subscribeToAlerts(&queryClass);
        EXPECT_FALSE(queryClass.indications().subscribed());
        EXPECT_EQ(queryClass.getPerfErrorCode(), GENERIC_ERROR);
        EXPECT_NE(trace.text().find("WBS1_LISTEN_CERT_FILE"), std::string::npos) << trace.text();
    }
    // Set before the second class starts, since the listener needs both files when it is opened.
    ScopedSetting certificate("WBS1_LISTEN_CERT_FILE", certs.file("server.pem")),
        key("WBS1_LISTEN_KEY_FILE", certs.file("server.key"));
    TestClass queryClass("Alerts", "root/cimv2", "Test_Alert");
    subscribeToAlerts(&queryClass);
    ASSERT_TRUE(queryClass.indications().subscribed());
    const std::string destination = queryClass.indications().destination();
    EXPECT_EQ(destination.rfind("https://localhost:", 0), 0u) << destination;
    std::string sent = indicate(server, "over tls");
    EXPECT_NE(sent.find("\"answered\": true"), std::string::npos) << sent;
    EXPECT_EQ(queryClass.events(), std::vector<std::string>({": over tls|3"}));
    // Sender, path and body are all right here; the request is refused only because it comes
    // without TLS.
    EXPECT_EQ(cimfixture::requestFrom("127.0.0.1", portOf(destination), "POST", pathOf(destination),
                                      cimfixture::exportRequest("in the clear", 1)),
              403);
    EXPECT_EQ(queryClass.events().size(), 1u);
}

}  // namespace
