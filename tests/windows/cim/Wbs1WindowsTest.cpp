// The HTTP library's Windows bodies under wine: the listener and the client
// over Winsock, the owner of a connection's other end from the TCP table,
// https through SChannel against the CIM test server with the test CA (and
// the certificates it must refuse), and this host's address.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <wincrypt.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/Loopback.h"
#include "tests/support/TestProcess.h"
#include "platform/baseservices/zvw.h"
#include "platform/http/PeerOwner.h"
#include "platform/http/qvn1.h"
#include "platform/http/wbs1.h"
#include "tests/windows/cim/HostCimServer.h"

namespace {

using hostcim::HostCimServer;
using std::string;

class ScopedSetting {
public:
    ScopedSetting(const string& name, const string& value) : name_(name) { UTL1_PutEnv((name + "=" + value).c_str()); }
    ~ScopedSetting() { UTL1_UnsetEnv(name_.c_str()); }
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;

private:
    string name_;
};

struct Outcome {
    WBS1_stc_t status = WBS1_OK;
    int http = 0;
    string body;
    long peerUser = -1;
};

// One request; when checkUser is not -2, the server's user is looked up
// (and demanded, unless it is WBS1_PEER_ANY_USER) first.
Outcome request(const string& url, int method, const string& body, long checkUser = -2) {
    Outcome outcome;
    WBS1_activity_t activity = nullptr;
    outcome.status = WBS1_NewActivity(nullptr, &activity, url.c_str(), -1, method, 0, nullptr);
    if (outcome.status != WBS1_OK) return outcome;
    if (checkUser != -2) WBS1_CheckPeerUser(activity, checkUser);
    if (method == WBS1_METHOD_POST) {
        WBS1_CreateEntity(activity, WBS1_ENTITY_FIXED, body.size());
        WBS1_Put(activity, body.data(), body.size());
    }
    const WBS1_headers_t* headers = nullptr;
    outcome.status = WBS1_RequestActivity(activity, &headers);
    outcome.http = WBS1_ActivityStatus(activity);
    if (WBS1_ActivityPeerUser(activity, &outcome.peerUser) != WBS1_OK) outcome.peerUser = -1;
    size_t length = 0;
    if (outcome.http != 0 && WBS1_OpenEntity(activity, nullptr, &length) == WBS1_OK) {
        outcome.body.resize(length);
        size_t got = length;
        WBS1_Get(activity, &outcome.body[0], &got);
        outcome.body.resize(got);
    }
    WBS1_DeleteActivity(activity);
    return outcome;
}

// A service that answers each request with its body, counting them.
struct Echo {
    std::atomic<int> requests{0};
    string lastPeer;
    static WBS1_stc_t serve(WBS1_request_struct* call) {
        Echo* self = static_cast<Echo*>(call->context);
        self->requests++;
        self->lastPeer = call->peer;
        size_t length = 0;
        WBS1_OpenEntity(call->request, nullptr, &length);
        string body(length, '\0');
        size_t got = length;
        if (length > 0) WBS1_Get(call->request, &body[0], &got);
        WBS1_Response(call->request, 0, 0, nullptr);
        WBS1_CreateEntity(call->request, WBS1_ENTITY_FIXED, got);
        return WBS1_Put(call->request, body.data(), got);
    }
};

// A listener serving Echo on its own thread until the object goes.
class EchoListener {
public:
    explicit EchoListener(int flags = 0) {
        created_ = WBS1_New(&server_, "Echo", Echo::serve, &echo_, 10, flags);
        if (created_ != WBS1_OK) return;
        thread_ = std::thread([this] { WBS1_Listen(server_, 0); });
        WBS1_implementation_t implementation;
        if (WBS1_QueryImplementation(sizeof implementation, &implementation) == WBS1_OK) {
            port_ = implementation.impPort;
            name_ = implementation.impName;
        }
    }
    ~EchoListener() {
        if (created_ != WBS1_OK) return;
        WBS1_Stop(server_);
        thread_.join();
        WBS1_Delete(server_);
    }
    WBS1_stc_t created() const { return created_; }
    int port() const { return port_; }
    const string& name() const { return name_; }
    Echo& echo() { return echo_; }

private:
    Echo echo_;
    WBS1_server_t server_ = nullptr;
    WBS1_stc_t created_;
    std::thread thread_;
    int port_ = 0;
    string name_;
};

// tcp_relay.exe passing a port of its own on to target; ended with the object.
class Relay {
public:
    explicit Relay(int target) {
        const std::filesystem::path portFile = dir_ / "port";
        string file = portFile.u8string();
        testsupport::Launch launch;
        launch.searchPath = false;
        if (!relay_.start({TCP_RELAY, file, std::to_string(target)}, launch)) return;
        port_ = atoi(hostcim::waitForLine(portFile, 60).c_str());
    }
    int port() const { return port_; }

private:
    TempDir dir_{"relay"};
    testsupport::TestProcess relay_;
    int port_ = 0;
};

TEST(Wbs1OnWinsock, AListenerAndAClientExchangeOverLoopbackAndTheListenerStops) {
    ScopedSetting port("WBS1_LISTEN_PORT", "0");
    EchoListener listener;
    ASSERT_EQ(listener.created(), WBS1_OK);
    ASSERT_NE(listener.port(), 0);
    EXPECT_NE(listener.name().find("Winsock"), string::npos) << listener.name();
    // A body of many reads and writes each way.
    string body(300 * 1024, 'x');
    for (size_t i = 0; i < body.size(); i += 997) body[i] = (char)('a' + i % 26);
    const string base = "http://127.0.0.1:" + std::to_string(listener.port());
    Outcome echoed = request(base + "/any/path/Echo", WBS1_METHOD_POST, body);
    EXPECT_EQ(echoed.status, WBS1_OK) << WBS1_StatusText(echoed.status);
    EXPECT_EQ(echoed.http, 200);
    EXPECT_TRUE(echoed.body == body) << echoed.body.size() << " bytes back";
    EXPECT_EQ(listener.echo().lastPeer, "127.0.0.1");
    Outcome unknown = request(base + "/Other", WBS1_METHOD_POST, "x");
    EXPECT_EQ(unknown.status, WBS1_E_HTTP_STATUS);
    EXPECT_EQ(unknown.http, 404);
    EXPECT_EQ(listener.echo().requests.load(), 1);
    // The listener ends when asked (its loop is woken from this thread), and
    // the port with it.
}

TEST(Wbs1OnWinsock, ANameThatDoesNotResolveAndAPortNobodyListensOnFailApart) {
    EXPECT_EQ(request("http://no-such-host.invalid:5988/cimom", WBS1_METHOD_POST, "x").status, WBS1_E_RESOLVE);
    // A port of this host that nobody listens on: the one a listener just let go.
    int free = 0;
    {
        ScopedSetting port("WBS1_LISTEN_PORT", "0");
        EchoListener listener;
        free = listener.port();
    }
    ASSERT_NE(free, 0);
    EXPECT_EQ(request("http://127.0.0.1:" + std::to_string(free) + "/cimom", WBS1_METHOD_POST, "x").status,
              WBS1_E_CONNECT);
}

// The owner of a connection's other end, from the TCP table: tcp_relay.exe
// connects out to the test's listener for the test and sends what the test
// sent it; the end it connected from is found as its process's, whose user
// is the test's own.
TEST(Wbs1OnWinsock, TheOwnerOfAPeersEndComesFromTheTcpTable) {
    wbs1::SocketLibrary sockets;
    int listenerPort = 0;
    SOCKET listener = testsupport::listenLoopback(&listenerPort, 1);
    ASSERT_NE(listener, INVALID_SOCKET);
    Relay relay(listenerPort);
    ASSERT_NE(relay.port(), 0);
    SOCKET client = hostcim::connectFrom("127.0.0.1", relay.port());
    ASSERT_NE(client, INVALID_SOCKET);
    ASSERT_EQ(send(client, "hello", 5, 0), 5);
    SOCKET accepted = accept(listener, nullptr, nullptr);
    ASSERT_NE(accepted, INVALID_SOCKET);
    // Once the relay has sent on it (wine names the owner of a socket only
    // once its process has used it).
    char got[5];
    DWORD limit = 30000;
    setsockopt(accepted, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
    ASSERT_EQ(recv(accepted, got, sizeof got, MSG_WAITALL), 5);
    EXPECT_EQ(wbs1::peerOwner(accepted), WBS1_UserOfProcess(GetCurrentProcess()));
    // A socket that is not connected has no peer.
    EXPECT_EQ(wbs1::peerOwner(listener), -1);
    closesocket(client);
    closesocket(accepted);
    closesocket(listener);
}

// A request that demands a user other than the server's is not sent at
// all; one that only asks is.
TEST(Wbs1OnWinsock, ARequestThatDemandsAnotherUserThanTheServersIsNotSent) {
    ScopedSetting port("WBS1_LISTEN_PORT", "0");
    EchoListener listener;
    ASSERT_EQ(listener.created(), WBS1_OK);
    const string url = "http://127.0.0.1:" + std::to_string(listener.port()) + "/Echo";
    BYTE system[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof system;
    ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size));
    const long systemUser = WBS1_UserOfSid(system);
    EXPECT_NE(systemUser, WBS1_UserOfProcess(GetCurrentProcess()));
    EXPECT_EQ(WBS1_UserOfSid(system), systemUser) << "a SID keeps its number";

    Outcome refused = request(url, WBS1_METHOD_POST, "not sent", systemUser);
    EXPECT_EQ(refused.status, WBS1_E_PEER_USER) << WBS1_StatusText(refused.status);
    EXPECT_EQ(listener.echo().requests.load(), 0);
    Outcome asked = request(url, WBS1_METHOD_POST, "sent", WBS1_PEER_ANY_USER);
    EXPECT_EQ(asked.status, WBS1_OK) << WBS1_StatusText(asked.status);
    EXPECT_EQ(listener.echo().requests.load(), 1);
}

// https through SChannel against the CIM test server: the test CA's
// certificate for localhost (and 127.0.0.1) is taken; a CA file that did
// not sign it, the system's CAs, a CA file that cannot be read, and a
// certificate for another host are refused.
TEST(Wbs1OnWinsock, HttpsTrustsOnlyTheGivenCaAndTheNameItAsksFor) {
    const TempDir& certs = hostcim::certificates();
    ASSERT_TRUE(std::filesystem::exists(certs / "made")) << "no test certificates";
    const string hostCerts = hostcim::hostPath(certs.path());
    HostCimServer server({"--tls-cert", hostCerts + "/server.pem", "--tls-key", hostCerts + "/server.key"});
    ASSERT_NE(server.port(), 0) << server.failure();
    HostCimServer wrongHost({"--tls-cert", hostCerts + "/wronghost.pem", "--tls-key", hostCerts + "/wronghost.key"});
    ASSERT_NE(wrongHost.port(), 0) << wrongHost.failure();
    struct Case {
        const char* name;
        const char* caFile;  // null: the system's CAs
        const HostCimServer* server;
        const char* host;
        WBS1_stc_t expected;
    } cases[] = {
        {"the test CA, localhost", "ca.pem", &server, "localhost", WBS1_OK},
        {"the test CA, the address", "ca.pem", &server, "127.0.0.1", WBS1_OK},
        {"a CA that signed nothing", "other-ca.pem", &server, "localhost", WBS1_E_TLS},
        {"the system's CAs", nullptr, &server, "localhost", WBS1_E_TLS},
        {"a CA file that is not there", "missing.pem", &server, "localhost", WBS1_E_TLS},
        {"a certificate for another host", "ca.pem", &wrongHost, "localhost", WBS1_E_TLS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ScopedSetting> ca;
        if (c.caFile != nullptr) ca.reset(new ScopedSetting("WBS1_CA_FILE", (certs / c.caFile).u8string()));
        Outcome outcome = request("https://" + string(c.host) + ":" + std::to_string(c.server->port()) + "/fixture/log",
                                  WBS1_METHOD_GET, "");
        EXPECT_EQ(outcome.status, c.expected) << WBS1_StatusText(outcome.status);
        if (c.expected == WBS1_OK) {
            EXPECT_EQ(outcome.http, 200);
            EXPECT_EQ(outcome.body.rfind("[", 0), 0u) << outcome.body;
        } else {
            EXPECT_EQ(outcome.http, 0) << "no answer was read";
        }
    }
}

// Every test certificate is signed by the test CA (the CAs by themselves),
// and the system's crypto, which checks the chains above, reads each of
// those signatures as good: one it misread would have the test CA refused
// now and then.
TEST(Wbs1OnWinsock, TheSystemReadsTheSignatureOfEveryTestCertificate) {
    const TempDir& certs = hostcim::certificates();
    ASSERT_TRUE(std::filesystem::exists(certs / "made")) << "no test certificates";
    auto load = [&](const string& name) -> PCCERT_CONTEXT {
        const string pem = certs.read(name);
        DWORD size = 0;
        if (!CryptStringToBinaryA(pem.data(), (DWORD)pem.size(), CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr,
                                  nullptr))
            return nullptr;
        std::vector<BYTE> der(size);
        if (!CryptStringToBinaryA(pem.data(), (DWORD)pem.size(), CRYPT_STRING_BASE64HEADER, der.data(), &size, nullptr,
                                  nullptr))
            return nullptr;
        return CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
    };
    PCCERT_CONTEXT ca = load("ca.pem");
    PCCERT_CONTEXT otherCa = load("other-ca.pem");
    ASSERT_NE(ca, nullptr);
    ASSERT_NE(otherCa, nullptr);
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(certs.path())) {
        const string name = entry.path().filename().string();
        if (entry.path().extension() != ".pem") continue;
        PCCERT_CONTEXT certificate = load(name);
        ASSERT_NE(certificate, nullptr) << name;
        PCCERT_CONTEXT issuer = name == "other-ca.pem" ? otherCa : ca;
        EXPECT_TRUE(CryptVerifyCertificateSignature(0, X509_ASN_ENCODING, certificate->pbCertEncoded,
                                                    certificate->cbCertEncoded,
                                                    &issuer->pCertInfo->SubjectPublicKeyInfo))
            << name << ": error " << GetLastError();
        CertFreeCertificateContext(certificate);
        checked++;
    }
    EXPECT_GE(checked, 4);
    CertFreeCertificateContext(otherCa);
    CertFreeCertificateContext(ca);
}

// The https listener takes its certificate chain and PKCS#8 key from PEM
// files and imports the key into the system's key storage for SChannel.
// Under wine neither step it needs is there (its key storage takes no
// imported key, its TLS has no server side): there the listener refuses to
// speak https, with a trace that says why, and the port serves http on.
TEST(Wbs1OnWinsock, AnHttpsListenerNeedsACertificateAndAKeyTheSystemTakes) {
    const TempDir& certs = hostcim::certificates();
    ASSERT_TRUE(std::filesystem::exists(certs / "made")) << "no test certificates";
    ScopedSetting port("WBS1_LISTEN_PORT", "0");
    {
        EchoListener noCertificate(WBS1_SERVE_TLS);
        EXPECT_EQ(noCertificate.created(), WBS1_E_TLS);
    }
    ScopedSetting certificate("WBS1_LISTEN_CERT_FILE", (certs / "server.pem").u8string());
    {
        ScopedSetting notAKey("WBS1_LISTEN_KEY_FILE", (certs / "ca.pem").u8string());
        EchoListener noKey(WBS1_SERVE_TLS);
        EXPECT_EQ(noKey.created(), WBS1_E_TLS);
    }
    ScopedSetting key("WBS1_LISTEN_KEY_FILE", (certs / "server.key").u8string());
    ScopedSetting ca("WBS1_CA_FILE", (certs / "ca.pem").u8string());
    EchoListener tls(WBS1_SERVE_TLS);
    const bool underWine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    if (underWine) {
        EXPECT_EQ(tls.created(), WBS1_E_TLS);
        EchoListener plain;
        ASSERT_EQ(plain.created(), WBS1_OK);
        EXPECT_EQ(request("http://127.0.0.1:" + std::to_string(plain.port()) + "/Echo", WBS1_METHOD_POST, "x").http,
                  200);
        return;
    }
    ASSERT_EQ(tls.created(), WBS1_OK);
    Outcome sealed = request("https://localhost:" + std::to_string(tls.port()) + "/Echo", WBS1_METHOD_POST, "sealed");
    EXPECT_EQ(sealed.status, WBS1_OK) << WBS1_StatusText(sealed.status);
    EXPECT_EQ(sealed.body, "sealed");
}

TEST(Qvn1OnWindows, AddressOfThisHostAndNumericNames) {
    QVN1_protseq_t record;
    ASSERT_EQ(QVN1_QueryProtseq(QVN1_PROTSEQ_IP_TCP, &record, sizeof record), QVN1_OK);
    EXPECT_TRUE(record.family == AF_INET || record.family == AF_INET6);
    char name[256];
    int size = sizeof name;
    int flags = QVN1_NUMERIC;
    ASSERT_EQ(QVN1_AddressToName(record.address, record.addressLength, name, &size, &flags), QVN1_OK);
    EXPECT_EQ(string(name).rfind("ip.tcp:", 0), 0u) << name;

    struct sockaddr_in v4 = {};
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    size = sizeof name;
    flags = QVN1_NUMERIC;
    ASSERT_EQ(QVN1_AddressToName(&v4, sizeof v4, name, &size, &flags), QVN1_OK);
    EXPECT_STREQ(name, "ip.tcp:127.0.0.1");
    struct sockaddr_in6 v6 = {};
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    size = sizeof name;
    flags = QVN1_NUMERIC;
    ASSERT_EQ(QVN1_AddressToName(&v6, sizeof v6, name, &size, &flags), QVN1_OK);
    EXPECT_STREQ(name, "ip.tcp:[::1]");
}

}  // namespace
