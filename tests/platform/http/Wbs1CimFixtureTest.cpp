// The HTTP library against the CIM test server, making the exchanges the CIM
// query class makes: EnumerateInstances with Basic and with local
// authentication (the challenge file read and answered), https with the test
// CA, a server that hangs in the middle of its answer, and the export
// listener receiving an indication the server sends to its subscription.
#include <unistd.h>

#include <string>
#include <vector>

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include "platform/baseservices/zvw.h"
#include "platform/http/wbs1.h"
#include "tests/fixtures/cim/CimServerProcess.h"
#include "tests/platform/http/HttpTestSupport.h"

namespace {

using cimfixture::CimServerProcess;
using namespace httptest;

std::string base64(const std::string& text) {
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                            reinterpret_cast<const unsigned char*>(text.data()), (int)text.size());
    out.resize((size_t)n);
    return out;
}

std::string envelope(const std::string& method, const std::string& params) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\">\n"
           "<MESSAGE ID=\"1\" PROTOCOLVERSION=\"1.0\">\n<SIMPLEREQ>\n<IMETHODCALL NAME=\"" +
           method + "\">\n<LOCALNAMESPACEPATH><NAMESPACE NAME=\"root\"/><NAMESPACE NAME=\"cimv2\"/></LOCALNAMESPACEPATH>\n" +
           params + "</IMETHODCALL>\n</SIMPLEREQ>\n</MESSAGE>\n</CIM>\n";
}

const std::string kEnumerate = envelope("EnumerateInstances",
                                        "<IPARAMVALUE NAME=\"ClassName\"><CLASSNAME NAME=\"Test_Process\"/></IPARAMVALUE>\n"
                                        "<IPARAMVALUE NAME=\"LocalOnly\"><VALUE>FALSE</VALUE></IPARAMVALUE>\n");

// One CIM request the way the query class sends it.
Outcome cimRequest(const std::string& url, const std::string& authorization, const std::string& method,
                   const std::string& body, const WBS1_client_options_t* limits = nullptr) {
    std::string operation = "no-cache\r\nCIMProtocolVersion: 1.0\r\nCIMOperation: MethodCall\r\nCIMMethod: " + method +
                            "\r\nCIMObject: root%2Fcimv2";
    std::vector<WBS1_header_t> headers = {
        {WBS1_HDR_AUTHORIZATION, (int)authorization.size(), authorization.c_str()},
        header(WBS1_HDR_CONTENT_TYPE, "application/xml"),
        {WBS1_HDR_CACHE_CONTROL, (int)operation.size(), operation.c_str()},
    };
    return post(url, headers, body, limits);
}

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

class Wbs1CimFixture : public ::testing::Test {
protected:
    std::string instances() const { return std::string(CIM_FIXTURE_DIR) + "/instances.json"; }
    std::string url(const CimServerProcess& server, const char* scheme = "http") const {
        return std::string(scheme) + "://localhost:" + std::to_string(server.port()) + "/cimom";
    }
    TempDir dir_{"httptest"};
};

TEST_F(Wbs1CimFixture, BasicAuthentication) {
    CimServerProcess server(instances(), {"--auth", "basic", "--user", "pat", "--password", "p\xe9:ss"});
    ASSERT_NE(server.port(), 0);
    Outcome outcome = cimRequest(url(server), "Basic " + base64("pat:p\xe9:ss"), "EnumerateInstances", kEnumerate);
    ASSERT_EQ(outcome.status, WBS1_OK) << WBS1_StatusText(outcome.status);
    EXPECT_EQ(count(outcome.body, "<VALUE.NAMEDINSTANCE>"), 2) << outcome.body;
    EXPECT_NE(outcome.body.find("<PROPERTY NAME=\"Memory\" TYPE=\"uint64\"><VALUE>18446744073709551615</VALUE>"),
              std::string::npos);

    Outcome wrong = cimRequest(url(server), "Basic " + base64("pat:guess"), "EnumerateInstances", kEnumerate);
    EXPECT_EQ(wrong.status, WBS1_E_AUTH_REQUIRED);
    EXPECT_EQ(wrong.header(WBS1_HDR_WWW_AUTHENTICATE), "Basic realm=\"CIMOM\"");
}

TEST_F(Wbs1CimFixture, LocalAuthenticationChallengeAndAnswer) {
    CimServerProcess server(instances(), {"--auth", "local", "--local-dir", dir_.path()});
    ASSERT_NE(server.port(), 0);
    char user[64];
    UTL1_Info(UTL1_INFO_USER, user, sizeof user);
    Outcome first = cimRequest(url(server), std::string("Local ") + user, "EnumerateInstances", kEnumerate);
    ASSERT_EQ(first.status, WBS1_E_AUTH_REQUIRED);
    std::string challenge = first.header(WBS1_HDR_WWW_AUTHENTICATE);
    size_t open = challenge.find('"');
    ASSERT_NE(open, std::string::npos) << challenge;
    std::string path = challenge.substr(open + 1, challenge.find('"', open + 1) - open - 1);
    std::string content = readFile(path);
    ASSERT_FALSE(content.empty()) << path;

    std::string answer = std::string("Local\nPegasusAuthorization: Local \"") + user + ":" + path + ":" + content + "\"";
    Outcome second = cimRequest(url(server), answer, "EnumerateInstances", kEnumerate);
    ASSERT_EQ(second.status, WBS1_OK) << WBS1_StatusText(second.status);
    EXPECT_EQ(count(second.body, "<VALUE.NAMEDINSTANCE>"), 2);
    // A second answer to the same challenge is refused.
    EXPECT_EQ(cimRequest(url(server), answer, "EnumerateInstances", kEnumerate).status, WBS1_E_AUTH_REQUIRED);
}

// One request that first asks who owns the server's end of the connection
// (WBS1_PEER_ANY_USER: only learn it); *user gets it, -1 when unknown.
WBS1_stc_t requestCheckingPeer(const std::string& url, long required, long* user, std::string* peer) {
    const WBS1_header_t operation =
        header(WBS1_HDR_CACHE_CONTROL, "no-cache\r\nCIMOperation: MethodCall\r\nCIMMethod: EnumerateInstances");
    WBS1_activity_t activity = nullptr;
    WBS1_stc_t status = WBS1_NewActivity(nullptr, &activity, url.c_str(), -1, WBS1_METHOD_POST, 1, &operation);
    if (status != WBS1_OK) return status;
    EXPECT_EQ(WBS1_CheckPeerUser(activity, required), WBS1_OK);
    EXPECT_EQ(WBS1_CreateEntity(activity, WBS1_ENTITY_FIXED, kEnumerate.size()), WBS1_OK);
    EXPECT_EQ(WBS1_Put(activity, kEnumerate.data(), kEnumerate.size()), WBS1_OK);
    status = WBS1_RequestActivity(activity, nullptr);
    if (WBS1_ActivityPeerUser(activity, user) != WBS1_OK) *user = -1;
    *peer = WBS1_ActivityPeer(activity);
    EXPECT_EQ(WBS1_CheckPeerUser(activity, WBS1_PEER_ANY_USER), WBS1_E_STATE);  // too late
    WBS1_DeleteActivity(activity);
    return status;
}

// Which user runs a server on this host: learnt, or demanded before
// anything is sent.
TEST_F(Wbs1CimFixture, TheUserOfAServerOnThisHost) {
    if (geteuid() != 0) GTEST_SKIP() << "a server of another user needs root";
    CimServerProcess server(instances(), {"--run-as", "65534"});
    ASSERT_NE(server.port(), 0);
    CimServerProcess own(instances(), {});
    ASSERT_NE(own.port(), 0);
    long user = -2;
    std::string peer;
    EXPECT_EQ(requestCheckingPeer(url(server), WBS1_PEER_ANY_USER, &user, &peer), WBS1_OK);
    EXPECT_EQ(user, 65534);
    EXPECT_EQ(peer, "127.0.0.1");
    EXPECT_EQ(requestCheckingPeer(url(own), WBS1_PEER_ANY_USER, &user, &peer), WBS1_OK);
    EXPECT_EQ(user, (long)geteuid());
    EXPECT_EQ(requestCheckingPeer(url(own), (long)geteuid(), &user, &peer), WBS1_OK);

    // Demanded: a server of another user gets nothing.
    EXPECT_EQ(count(server.control("log"), "\"kind\": \"operation\""), 1);
    EXPECT_EQ(requestCheckingPeer(url(server), 0, &user, &peer), WBS1_E_PEER_USER);
    EXPECT_EQ(user, 65534);
    EXPECT_EQ(count(server.control("log"), "\"kind\": \"operation\""), 1);
    // Not asked: nothing is looked up.
    WBS1_activity_t activity = nullptr;
    ASSERT_EQ(WBS1_NewActivity(nullptr, &activity, url(own).c_str(), -1, WBS1_METHOD_POST, 0, nullptr), WBS1_OK);
    WBS1_RequestActivity(activity, nullptr);
    EXPECT_EQ(WBS1_ActivityPeerUser(activity, &user), WBS1_E_PEER_USER);
    WBS1_DeleteActivity(activity);
}

TEST_F(Wbs1CimFixture, HttpsWithTheTestCa) {
    const TempDir& certs = certificates();
    CimServerProcess server(instances(), {"--tls-cert", certs.file("server.pem"), "--tls-key", certs.file("server.key")});
    ASSERT_NE(server.port(), 0);
    {
        ScopedSetting ca("WBS1_CA_FILE", certs.file("ca.pem"));
        Outcome outcome = cimRequest(url(server, "https"), "Basic Og==", "EnumerateInstances", kEnumerate);
        ASSERT_EQ(outcome.status, WBS1_OK) << WBS1_StatusText(outcome.status);
        EXPECT_EQ(count(outcome.body, "<VALUE.NAMEDINSTANCE>"), 2);
    }
    ScopedSetting unknown("WBS1_CA_FILE", certs.file("other-ca.pem"));
    EXPECT_EQ(cimRequest(url(server, "https"), "Basic Og==", "EnumerateInstances", kEnumerate).status, WBS1_E_TLS);
}

TEST_F(Wbs1CimFixture, ServerHangingInTheMiddleOfItsAnswer) {
    CimServerProcess server(instances(), {});
    ASSERT_NE(server.port(), 0);
    server.control("hang", "120 1");
    WBS1_client_options_t limits = limitsMs(2000, 300, 5000);
    EXPECT_EQ(cimRequest(url(server), "Basic Og==", "EnumerateInstances", kEnumerate, &limits).status, WBS1_E_TIMEOUT);
    // The next sample finds the server answering again.
    EXPECT_EQ(cimRequest(url(server), "Basic Og==", "EnumerateInstances", kEnumerate, &limits).status, WBS1_OK);
}

// What the export listener's service routine saw.
struct Exports {
    std::mutex mutex;
    std::vector<std::string> bodies;
};

// Answers an export request the way the query class's listener does.
WBS1_stc_t exportService(WBS1_request_struct* request) {
    Exports* exports = static_cast<Exports*>(request->context);
    size_t length = 0;
    WBS1_OpenEntity(request->request, nullptr, &length);
    std::string body(length, '\0');
    WBS1_Get(request->request, length > 0 ? &body[0] : nullptr, &length);
    {
        std::lock_guard<std::mutex> hold(exports->mutex);
        exports->bodies.push_back(body);
    }
    WBS1_header_t header = {WBS1_HDR_CACHE_CONTROL, -1, "no-cache\r\nCIMExport: MethodResponse"};
    WBS1_Response(request->request, 0, 1, &header);
    std::string answer =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\">\n"
        "<MESSAGE ID=\"5\" PROTOCOLVERSION=\"1.0\">\n<SIMPLEEXPRSP>\n<EXPMETHODRESPONSE NAME=\"ExportIndication\">\n"
        "<IRETURNVALUE></IRETURNVALUE>\n</EXPMETHODRESPONSE>\n</SIMPLEEXPRSP>\n</MESSAGE>\n</CIM>\n";
    WBS1_stc_t status = WBS1_CreateEntity(request->request, WBS1_ENTITY_FIXED, answer.size());
    WBS1_Put(request->request, answer.data(), answer.size());
    return status;
}

std::string keyBindings(const char* creationClass, const char* name) {
    return std::string("<KEYBINDING NAME=\"SystemCreationClassName\"><KEYVALUE VALUETYPE=\"string\">CIM_ComputerSystem"
                       "</KEYVALUE></KEYBINDING>\n<KEYBINDING NAME=\"SystemName\"><KEYVALUE VALUETYPE=\"string\">"
                       "localhost</KEYVALUE></KEYBINDING>\n<KEYBINDING NAME=\"CreationClassName\"><KEYVALUE "
                       "VALUETYPE=\"string\">") +
           creationClass + "</KEYVALUE></KEYBINDING>\n<KEYBINDING NAME=\"Name\"><KEYVALUE VALUETYPE=\"string\">" +
           name + "</KEYVALUE></KEYBINDING>\n";
}

std::string createInstance(const std::string& className, const std::vector<std::pair<std::string, std::string>>& props) {
    std::string params = "<IPARAMVALUE NAME=\"NewInstance\">\n<INSTANCE CLASSNAME=\"" + className + "\"\n>";
    for (const auto& p : props)
        params += "<PROPERTY NAME=\"" + p.first + "\" TYPE=\"string\"><VALUE>" + p.second + "</VALUE></PROPERTY>\n";
    return envelope("CreateInstance", params + "</INSTANCE>\n</IPARAMVALUE>\n");
}

TEST_F(Wbs1CimFixture, IndicationReachesTheExportListener) {
    ScopedSetting listenPort("WBS1_LISTEN_PORT", "0");
    Exports exports;
    WBS1_server_t listener = nullptr;
    ASSERT_EQ(WBS1_New(&listener, "CIMListener", exportService, &exports, 120, WBS1_SERVE_LOCAL), WBS1_OK);
    std::thread listening([&] { WBS1_Listen(listener, 0); });
    WBS1_implementation_t implementation;
    ASSERT_EQ(WBS1_QueryImplementation(sizeof implementation, &implementation), WBS1_OK);
    std::string destination = "http://localhost:" + std::to_string(implementation.impPort) + "///testhost/CIMListener";

    CimServerProcess server(instances(), {});
    ASSERT_NE(server.port(), 0);
    const std::pair<std::string, std::string> system[] = {{"SystemCreationClassName", "CIM_ComputerSystem"},
                                                          {"SystemName", "localhost"}};
    Outcome filter = cimRequest(url(server), "Basic Og==", "CreateInstance",
                                createInstance("CIM_IndicationFilter",
                                               {system[0], system[1], {"CreationClassName", "CIM_IndicationFilter"},
                                                {"Name", "Test Filter"}, {"SourceNamespace", "root/cimv2"},
                                                {"QueryLanguage", "WQL"}, {"Query", "SELECT * FROM Test_Alert"}}));
    Outcome handler = cimRequest(url(server), "Basic Og==", "CreateInstance",
                                 createInstance("CIM_IndicationHandlerCIMXML",
                                                {system[0], system[1], {"CreationClassName", "CIM_IndicationHandlerCIMXML"},
                                                 {"Name", "Test Handler"}, {"Owner", "Test"}, {"Destination", destination}}));
    std::string subscription = envelope(
        "CreateInstance",
        "<IPARAMVALUE NAME=\"NewInstance\">\n<INSTANCE CLASSNAME=\"CIM_IndicationSubscription\">\n"
        "<PROPERTY.REFERENCE NAME=\"Filter\" REFERENCECLASS=\"CIM_IndicationFilter\">\n<VALUE.REFERENCE>\n"
        "<INSTANCENAME CLASSNAME=\"CIM_IndicationFilter\">\n" +
            keyBindings("CIM_IndicationFilter", "Test Filter") +
            "</INSTANCENAME>\n</VALUE.REFERENCE>\n</PROPERTY.REFERENCE>\n"
            "<PROPERTY.REFERENCE NAME=\"Handler\" REFERENCECLASS=\"CIM_IndicationHandlerCIMXML\">\n<VALUE.REFERENCE>\n"
            "<INSTANCENAME CLASSNAME=\"CIM_IndicationHandlerCIMXML\">\n" +
            keyBindings("CIM_IndicationHandlerCIMXML", "Test Handler") +
            "</INSTANCENAME>\n</VALUE.REFERENCE>\n</PROPERTY.REFERENCE>\n</INSTANCE>\n</IPARAMVALUE>\n");
    Outcome subscribed = cimRequest(url(server), "Basic Og==", "CreateInstance", subscription);
    for (const Outcome* o : {&filter, &handler, &subscribed}) {
        EXPECT_EQ(o->status, WBS1_OK);
        EXPECT_EQ(o->body.find("<ERROR"), std::string::npos) << o->body;
    }

    std::string sent = server.control("indicate", "{\"class\": \"Test_Alert\", \"properties\": {\"Message\": \"disk full\"}}");
    EXPECT_NE(sent.find("\"sent\": 1"), std::string::npos) << sent;
    EXPECT_NE(sent.find("\"answered\": true"), std::string::npos) << sent;
    EXPECT_NE(sent.find("\"cimexport\": \"MethodResponse\""), std::string::npos) << sent;
    {
        std::lock_guard<std::mutex> hold(exports.mutex);
        ASSERT_EQ(exports.bodies.size(), 1u);
        EXPECT_NE(exports.bodies[0].find("<INSTANCE CLASSNAME=\"Test_Alert\"><PROPERTY NAME=\"Message\" "
                                         "TYPE=\"string\"><VALUE>disk full</VALUE></PROPERTY></INSTANCE>"),
                  std::string::npos)
            << exports.bodies[0];
    }
    WBS1_Stop(listener);
    listening.join();
    WBS1_Delete(listener);
}

}  // namespace
