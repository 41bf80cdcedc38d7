// The listener on a loopback port: requests reach the service their path
// names, the answer built with the entity calls goes back, bad and slow
// peers are answered and cannot stop the others, and WBS1_Stop ends it.
#include <stdlib.h>
#include <sys/stat.h>

#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/baseservices/zvw.h"
#include "platform/http/wbs1.h"
#include "tests/platform/http/HttpTestSupport.h"

namespace {

using namespace httptest;

// What a service saw, and how it answers.
struct Context {
    enum Mode { kEcho, kNoAnswer, kIncomplete, kFail };
    Mode mode = kEcho;
    int status = 0;  // answered with this status and no body when not 0
    std::mutex mutex;
    std::vector<std::string> bodies;
    std::vector<std::string> paths;
    std::string method;
    std::string contentType;
    std::string cimHeader;
    std::string peer;
    std::vector<int> secure;
    int calls() {
        std::lock_guard<std::mutex> hold(mutex);
        return (int)bodies.size();
    }
};

WBS1_stc_t service(WBS1_request_struct* request) {
    Context* context = static_cast<Context*>(request->context);
    WBS1_entity_info_t info;
    size_t length = 0;
    WBS1_OpenEntity(request->request, &info, &length);
    std::string body(length, '\0');
    WBS1_Get(request->request, length > 0 ? &body[0] : nullptr, &length);
    {
        std::lock_guard<std::mutex> hold(context->mutex);
        context->bodies.push_back(body);
        context->paths.push_back(request->path);
        context->method = request->method;
        context->contentType = info.contentType;
        context->peer = request->peer;
        context->secure.push_back(request->secure);
        for (int i = 0; i < request->headers->count; i++) {
            std::string text = WBS1_HeaderText(request->headers, i);
            if (text.rfind("CIMExport:", 0) == 0) context->cimHeader = text;
        }
    }
    if (context->mode == Context::kNoAnswer) return WBS1_OK;
    if (context->mode == Context::kFail) return WBS1_E_PROTOCOL;
    if (context->status != 0) return WBS1_Response(request->request, context->status, 0, nullptr);
    WBS1_header_t header = {WBS1_HDR_CACHE_CONTROL, -1, "no-cache\r\nCIMExport: MethodResponse"};
    WBS1_Response(request->request, 0, 1, &header);
    std::string answer = "echo:" + body;
    WBS1_stc_t status = WBS1_CreateEntity(request->request, WBS1_ENTITY_FIXED, answer.size());
    WBS1_Put(request->request, answer.data(), context->mode == Context::kIncomplete ? 2 : answer.size());
    return status;
}

// A server listening on its own thread for the life of the object.
class RunningServer {
public:
    RunningServer(const char* name, Context* context, int timeoutSeconds = 2, int flags = 0) {
        created_ = WBS1_New(&server_, name, service, context, timeoutSeconds, flags);
        if (created_ != WBS1_OK) return;
        thread_ = std::thread([this] { listened_ = WBS1_Listen(server_, 0); });
    }
    ~RunningServer() {
        if (created_ != WBS1_OK) return;
        WBS1_Stop(server_);
        thread_.join();
        EXPECT_EQ(listened_, WBS1_OK);
        WBS1_Delete(server_);
    }
    WBS1_stc_t created() const { return created_; }
    int port() const {
        WBS1_implementation_t record;
        EXPECT_EQ(WBS1_QueryImplementation(sizeof record, &record), WBS1_OK);
        return record.impPort;
    }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port()) + path; }

private:
    WBS1_server_t server_ = nullptr;
    WBS1_stc_t created_ = WBS1_E_STATE;
    WBS1_stc_t listened_ = WBS1_E_STATE;
    std::thread thread_;
};

class Wbs1Listener : public ::testing::Test {
protected:
    Wbs1Listener() : port_("WBS1_LISTEN_PORT", "0") {}
    ScopedSetting port_;
};

TEST_F(Wbs1Listener, ExportRequestRoundTrip) {
    Context context;
    RunningServer server("CIMListener", &context);
    ASSERT_EQ(server.created(), WBS1_OK);
    std::vector<WBS1_header_t> headers = {header(WBS1_HDR_CONTENT_TYPE, "application/xml; charset=\"utf-8\""),
                                          header(WBS1_HDR_LINE, "CIMExport: MethodRequest")};
    Outcome outcome = post(server.url("///myhost/CIMListener"), headers, "<CIM>indication</CIM>");
    ASSERT_EQ(outcome.status, WBS1_OK) << WBS1_StatusText(outcome.status);
    EXPECT_EQ(outcome.body, "echo:<CIM>indication</CIM>");
    EXPECT_EQ(outcome.header(WBS1_HDR_CACHE_CONTROL), "no-cache");
    EXPECT_EQ(outcome.header(WBS1_HDR_LINE), "CIMExport: MethodResponse");
    ASSERT_EQ(context.calls(), 1);
    EXPECT_EQ(context.paths[0], "///myhost/CIMListener");
    EXPECT_EQ(context.method, "POST");
    EXPECT_EQ(context.contentType, "application/xml; charset=\"utf-8\"");
    EXPECT_EQ(context.cimHeader, "CIMExport: MethodRequest");
    EXPECT_EQ(context.peer, "127.0.0.1");
}

TEST_F(Wbs1Listener, RequestsGoToTheServiceTheirPathNames) {
    Context a, b;
    RunningServer first("A", &a);
    RunningServer second("B", &b);
    ASSERT_EQ(first.port(), second.port());  // one port for the process
    EXPECT_EQ(post(first.url("/x/B"), {}, "to b").status, WBS1_OK);
    EXPECT_EQ(post(first.url("/A?query=1"), {}, "to a").status, WBS1_OK);
    Outcome unknown = post(first.url("/x/C"), {}, "to nobody");
    EXPECT_EQ(unknown.status, WBS1_E_HTTP_STATUS);
    EXPECT_EQ(unknown.http, 404);
    ASSERT_EQ(a.calls(), 1);
    ASSERT_EQ(b.calls(), 1);
    EXPECT_EQ(a.bodies[0], "to a");
    EXPECT_EQ(b.bodies[0], "to b");
}

TEST_F(Wbs1Listener, ServicesThatFailOrLeaveTheirAnswerIncomplete) {
    struct Case {
        Context::Mode mode;
        WBS1_stc_t status;
        int http;
    } cases[] = {{Context::kNoAnswer, WBS1_OK, 200}, {Context::kFail, WBS1_E_HTTP_STATUS, 500},
                 {Context::kIncomplete, WBS1_E_HTTP_STATUS, 500}};
    for (const Case& c : cases) {
        Context context;
        context.mode = c.mode;
        RunningServer server("S", &context);
        Outcome outcome = post(server.url("/S"), {}, "x");
        EXPECT_EQ(outcome.status, c.status) << c.mode;
        EXPECT_EQ(outcome.http, c.http) << c.mode;
    }
}

TEST_F(Wbs1Listener, BadRequestsAreAnsweredAndTheListenerStaysUp) {
    ScopedSetting cap("WBS1_MAX_REQUEST_BODY", "1000");
    Context context;
    RunningServer server("S", &context);
    struct Case {
        std::string bytes;
        const char* answer;
    } cases[] = {
        {"hello there\r\n\r\n", "HTTP/1.1 400 "},
        {"POST /S HTTP/1.1\r\nContent-Length: 1001\r\n\r\n" + std::string(1001, 'x'), "HTTP/1.1 413 "},
        {"POST /S HTTP/1.1\r\nX-Big: " + std::string(70 * 1024, 'h') + "\r\n\r\n", "HTTP/1.1 431 "},
        {"POST /S HTTP/1.1\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", "HTTP/1.1 400 "},
        {"POST /S HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3e9\r\n" + std::string(1001, 'x') + "\r\n0\r\n\r\n",
         "HTTP/1.1 413 "},
    };
    for (const Case& c : cases) {
        std::string reply = rawExchange(server.port(), c.bytes);
        EXPECT_EQ(reply.rfind(c.answer, 0), 0u) << reply.substr(0, 60);
        EXPECT_NE(reply.find("Connection: close"), std::string::npos);
    }
    EXPECT_EQ(context.calls(), 0);
    Outcome good = post(server.url("/S"), {}, std::string(1000, 'y'));
    EXPECT_EQ(good.status, WBS1_OK);
    EXPECT_EQ(context.calls(), 1);
}

// Every answer's status line carries its standard reason phrase, those a
// service gives as well as the listener's own.
TEST_F(Wbs1Listener, StatusLinesCarryTheirReasonPhrases) {
    Context context;
    RunningServer server("S", &context);
    const struct {
        int status;
        const char* line;
    } cases[] = {
        {200, "HTTP/1.1 200 OK\r\n"},
        {204, "HTTP/1.1 204 No Content\r\n"},
        {400, "HTTP/1.1 400 Bad Request\r\n"},
        {401, "HTTP/1.1 401 Unauthorized\r\n"},
        {403, "HTTP/1.1 403 Forbidden\r\n"},
        {404, "HTTP/1.1 404 Not Found\r\n"},
        {405, "HTTP/1.1 405 Method Not Allowed\r\n"},
        {415, "HTTP/1.1 415 Unsupported Media Type\r\n"},
        {429, "HTTP/1.1 429 Too Many Requests\r\n"},
        {500, "HTTP/1.1 500 Internal Server Error\r\n"},
        {501, "HTTP/1.1 501 Not Implemented\r\n"},
        {503, "HTTP/1.1 503 Service Unavailable\r\n"},
        {299, "HTTP/1.1 299 Success\r\n"},
        {499, "HTTP/1.1 499 Client Error\r\n"},
        {599, "HTTP/1.1 599 Server Error\r\n"},
    };
    for (const auto& c : cases) {
        context.status = c.status;
        std::string reply = rawExchange(server.port(), "GET /S HTTP/1.1\r\nHost: h\r\n\r\n");
        EXPECT_EQ(reply.substr(0, reply.find('\n') + 1), c.line) << c.status;
    }
    context.status = 0;
    // The listener's own answers: no service, a body too large, a request
    // head too large, a service that fails.
    const struct {
        std::string request;
        const char* line;
    } own[] = {
        {"GET /nobody HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found\r\n"},
        {"POST /S HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", "HTTP/1.1 413 Content Too Large\r\n"},
        {"POST /S HTTP/1.1\r\nX-Big: " + std::string(70 * 1024, 'h') + "\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
    };
    for (const auto& c : own) {
        std::string reply = rawExchange(server.port(), c.request);
        EXPECT_EQ(reply.substr(0, reply.find('\n') + 1), c.line) << c.request.substr(0, 40);
    }
    context.mode = Context::kFail;
    std::string failed = rawExchange(server.port(), "GET /S HTTP/1.1\r\n\r\n");
    EXPECT_EQ(failed.substr(0, failed.find('\n') + 1), "HTTP/1.1 500 Internal Server Error\r\n");
}

TEST_F(Wbs1Listener, SlowPeerTimesOutWithoutHoldingUpOthers) {
    Context context;
    RunningServer server("S", &context, 3);
    std::string slowReply;
    std::thread slow([&] { slowReply = rawExchange(server.port(), "POST /S HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", 8000); });
    pauseMs(100);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(post(server.url("/S"), {}, "quick").status, WBS1_OK);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count(),
              2000);  // well before the slow peer's 3 s
    slow.join();
    EXPECT_EQ(slowReply.rfind("HTTP/1.1 408 ", 0), 0u) << slowReply;
    EXPECT_EQ(context.calls(), 1);
}

bool traced(unsigned long n) { return n >= 1 && (n <= 10 || (n & (n - 1)) == 0); }

// The running counts the trace lines holding marker carry, as "(N <kind> so
// far)"; a line without one counts as 0.
std::vector<unsigned long> runningCounts(const std::string& text, const std::string& marker, const std::string& kind) {
    std::vector<unsigned long> counts;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(marker) == std::string::npos) continue;
        size_t end = line.rfind(" " + kind + " so far)");
        size_t open = end == std::string::npos ? std::string::npos : line.rfind('(', end);
        counts.push_back(open == std::string::npos ? 0 : strtoul(line.c_str() + open + 1, nullptr, 10));
    }
    return counts;
}

// The counts are those of one run: rising, none left out that the rule
// writes, none it does not. So the lines are at most ten plus one per
// doubling.
void expectOneRun(const std::vector<unsigned long>& counts, const char* what) {
    for (size_t i = 0; i < counts.size(); i++) {
        EXPECT_TRUE(traced(counts[i])) << what << ": " << counts[i];
        if (i == 0) continue;
        EXPECT_LT(counts[i - 1], counts[i]) << what;
        for (unsigned long n = counts[i - 1] + 1; n < counts[i] && n < counts[i - 1] + 100000; n++)
            EXPECT_FALSE(traced(n)) << what << ": " << n << " left out";
    }
}

// The network attack's flood: bad requests, and more connections than a
// loop holds that never finish their request. Each kind leaves a few lines
// with its running count (the first ten, then one at each doubling), not
// one per connection, and a genuine request still gets through.
TEST_F(Wbs1Listener, AFloodOfPeersLeavesAFewTraceLinesWithRunningCounts) {
    TempDir dir("httptest");
    std::string log = dir.file("trace.log");
    ScopedSetting trace("ZVW_TLG1", "ERROR >" + log);
    TLG1_Reconfigure();
    Context context;
    const int kBad = 200;
    {
        RunningServer server("S", &context, 3);
        ASSERT_EQ(server.created(), WBS1_OK);
        for (int i = 0; i < kBad; i++)
            EXPECT_EQ(rawExchange(server.port(), "hello there\r\n\r\n").rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u);
        // The oldest make room for the newer; the rest run out of time.
        std::vector<int> held;
        for (int i = 0; i < 64 + 100; i++) held.push_back(connectAndSend(server.port(), "POST /S HTTP/1.1\r\n"));
        for (int fd : held)
            if (fd >= 0) readUntilClosed(fd, 20000);
        EXPECT_EQ(post(server.url("/S"), {}, "genuine").status, WBS1_OK);
    }
    TLG1_Flush();
    UTL1_UnsetEnv("ZVW_TLG1");
    TLG1_Reconfigure();
    std::string text = readFile(log);
    std::vector<unsigned long> bad = runningCounts(text, "Bad request from ", "bad");
    std::vector<unsigned long> crowded = runningCounts(text, "Too many open HTTP connections", "closed");
    std::vector<unsigned long> late = runningCounts(text, "not complete within 3 s", "late");
    expectOneRun(bad, "bad requests");
    expectOneRun(crowded, "connections closed");
    expectOneRun(late, "requests not complete");
    // 200 bad requests (after a few of other tests in this process): the
    // 128th is among them.
    ASSERT_FALSE(bad.empty()) << text;
    EXPECT_GE(bad.back(), 128u) << text;
    EXPECT_LE(bad.size(), 10u + 8u) << text;
    EXPECT_FALSE(crowded.empty()) << text;
    EXPECT_FALSE(late.empty()) << text;
    EXPECT_EQ(context.calls(), 1);
}

TEST_F(Wbs1Listener, StopEndsListenFromAnyThread) {
    Context context;
    WBS1_server_t server = nullptr;
    ASSERT_EQ(WBS1_New(&server, "S", service, &context, 120, 0), WBS1_OK);
    EXPECT_EQ(WBS1_Listen(nullptr, 0), WBS1_E_ARGUMENT);
    std::thread listener([&] { EXPECT_EQ(WBS1_Listen(server, 0), WBS1_OK); });
    pauseMs(50);
    EXPECT_EQ(WBS1_Stop(server), WBS1_OK);
    listener.join();
    // Stopped before it listens: WBS1_Listen returns at once.
    EXPECT_EQ(WBS1_Listen(server, 0), WBS1_OK);
    EXPECT_EQ(WBS1_Delete(server), WBS1_OK);

    // Deleting a listening server stops it first and waits for its thread.
    // It is deleted once it has answered, so its thread is in the loop (a
    // server deleted before its Listen starts would be a caller's fault).
    ASSERT_EQ(WBS1_New(&server, "S", service, &context, 120, 0), WBS1_OK);
    std::thread second([&] { WBS1_Listen(server, 0); });
    WBS1_implementation_t record;
    ASSERT_EQ(WBS1_QueryImplementation(sizeof record, &record), WBS1_OK);
    EXPECT_EQ(post("http://127.0.0.1:" + std::to_string(record.impPort) + "/S", {}, "up?").status, WBS1_OK);
    EXPECT_EQ(WBS1_Delete(server), WBS1_OK);
    second.join();
}

TEST_F(Wbs1Listener, RefusedArguments) {
    Context context;
    WBS1_server_t server = nullptr;
    EXPECT_EQ(WBS1_New(&server, "", service, &context, 120, 0), WBS1_E_ARGUMENT);
    EXPECT_EQ(WBS1_New(&server, "a/b", service, &context, 120, 0), WBS1_E_ARGUMENT);
    EXPECT_EQ(WBS1_New(&server, "S", nullptr, &context, 120, 0), WBS1_E_ARGUMENT);
    EXPECT_EQ(WBS1_New(&server, "S", service, &context, 0, 0), WBS1_E_ARGUMENT);
    EXPECT_EQ(WBS1_New(&server, "S", service, &context, 120, 8), WBS1_E_ARGUMENT);
    WBS1_implementation_t record;
    EXPECT_EQ(WBS1_QueryImplementation(279, &record), WBS1_E_ARGUMENT);
    WBS1_activity_t activity = nullptr;
    ASSERT_EQ(WBS1_NewActivity(nullptr, &activity, "http://localhost/x", -1, WBS1_METHOD_GET, 0, nullptr), WBS1_OK);
    EXPECT_EQ(WBS1_Response(activity, 0, 0, nullptr), WBS1_E_ARGUMENT);  // a client activity is no request
    WBS1_DeleteActivity(activity);
}

// The listener's key is refused when others may read it, and a CA file
// when others may write it: another user could read the key, or put in
// their own CA.
TEST_F(Wbs1Listener, TlsFilesOthersControlAreRefused) {
    Context context;
    const TempDir& certs = certificates();
    TempDir copies("tlsfiles");
    ScopedSetting certificate("WBS1_LISTEN_CERT_FILE", certs.file("server.pem")), ca("WBS1_CA_FILE", certs.file("ca.pem"));
    {
        std::string readable = copies.write("server.key", certs.read("server.key"));
        ASSERT_EQ(chmod(readable.c_str(), 0644), 0);
        ScopedSetting key("WBS1_LISTEN_KEY_FILE", readable);
        RunningServer refused("S", &context, 2, WBS1_SERVE_TLS);
        EXPECT_EQ(refused.created(), WBS1_E_TLS);
    }
    ScopedSetting key("WBS1_LISTEN_KEY_FILE", certs.file("server.key"));
    RunningServer server("S", &context, 2, WBS1_SERVE_TLS);
    ASSERT_EQ(server.created(), WBS1_OK);
    const std::string url = "https://localhost:" + std::to_string(server.port()) + "/S";
    EXPECT_EQ(post(url, {}, "trusted").status, WBS1_OK);
    std::string writable = copies.write("ca.pem", certs.read("ca.pem"));
    ASSERT_EQ(chmod(writable.c_str(), 0666), 0);
    ScopedSetting otherCa("WBS1_CA_FILE", writable);
    EXPECT_NE(post(url, {}, "untrusted").status, WBS1_OK);
}

// Once a service asks for TLS, the port speaks it to clients that start a
// handshake, and HTTP to the others; the routine learns which it was. A
// handshake that fails closes only its own connection.
TEST_F(Wbs1Listener, OnePortSpeaksTlsToTlsClientsAndHttpToTheOthers) {
    Context context;
    {
        RunningServer noCertificate("S", &context, 2, WBS1_SERVE_TLS);
        EXPECT_EQ(noCertificate.created(), WBS1_E_TLS);
    }
    const TempDir& certs = certificates();
    ScopedSetting certificate("WBS1_LISTEN_CERT_FILE", certs.file("server.pem")), ca("WBS1_CA_FILE", certs.file("ca.pem"));
    {
        ScopedSetting wrongKey("WBS1_LISTEN_KEY_FILE", certs.file("wronghost.key"));
        RunningServer mismatched("S", &context, 2, WBS1_SERVE_TLS);
        EXPECT_EQ(mismatched.created(), WBS1_E_TLS);
    }
    ScopedSetting key("WBS1_LISTEN_KEY_FILE", certs.file("server.key"));
    RunningServer server("S", &context, 2, WBS1_SERVE_TLS);
    ASSERT_EQ(server.created(), WBS1_OK);
    const std::string port = std::to_string(server.port());
    Outcome overTls = post("https://localhost:" + port + "///h/S", {}, "secret");
    ASSERT_EQ(overTls.status, WBS1_OK) << WBS1_StatusText(overTls.status);
    EXPECT_EQ(overTls.body, "echo:secret");
    std::string garbage = rawExchange(server.port(), std::string("\x16\x03\x01\x00\x05" "hello", 10) + std::string(64, 'x'));
    EXPECT_EQ(garbage.find("HTTP/1.1"), std::string::npos) << garbage;
    Outcome plain = post("http://127.0.0.1:" + port + "/S", {}, "clear");
    EXPECT_EQ(plain.status, WBS1_OK);
    EXPECT_EQ(plain.body, "echo:clear");
    {
        ScopedSetting otherCa("WBS1_CA_FILE", certs.file("other-ca.pem"));
        EXPECT_EQ(post("https://localhost:" + port + "/S", {}, "x").status, WBS1_E_TLS);
    }
    std::lock_guard<std::mutex> hold(context.mutex);
    EXPECT_EQ(context.bodies, std::vector<std::string>({"secret", "clear"}));
    EXPECT_EQ(context.secure, std::vector<int>({1, 0}));
}

TEST(Wbs1ListenerPort, UnusableListenAddressFailsTheServer) {
    ScopedSetting address("WBS1_LISTEN_ADDRESS", "192.0.2.1");  // not an address of this host
    ScopedSetting port("WBS1_LISTEN_PORT", "0");
    Context context;
    WBS1_server_t server = nullptr;
    EXPECT_EQ(WBS1_New(&server, "S", service, &context, 120, 0), WBS1_E_LISTEN);
    EXPECT_EQ(server, nullptr);
}

}  // namespace
