// A tiny scripted HTTP peer for the library's tests: it listens on a
// loopback port (plain or TLS), and for each connection runs a script that
// reads what the client sent and writes exactly the bytes the test wants,
// pauses included. Also the test certificates and a raw client.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include "platform/baseservices/zvw.h"
#include "platform/http/wbs1.h"
#include "tests/support/ReadFile.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestProcess.h"

namespace httptest {

inline void pauseMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

using testsupport::readFile;

// The test CA and server certificates, made once per test program.
inline const TempDir& certificates() {
    struct Certificates : TempDir {
        Certificates() : TempDir("httptest") {
            if (testsupport::run({MAKE_TEST_CERTS, path()}).status != 0)
                ADD_FAILURE() << "cannot make the test certificates";
        }
    };
    static const Certificates dir;  // removed when the test program exits
    return dir;
}

// Sets a base-services variable for the life of the object.
class ScopedSetting {
public:
    ScopedSetting(const std::string& name, const std::string& value) : name_(name) {
        UTL1_PutEnv((name + "=" + value).c_str());
    }
    ~ScopedSetting() { UTL1_UnsetEnv(name_.c_str()); }
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;

private:
    std::string name_;
};

// One accepted connection, plain or TLS, as the script sees it.
class Peer {
public:
    Peer(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
    // Reads until the head is complete and then Content-Length body bytes;
    // returns what arrived (also when the client closed first).
    std::string readRequest() {
        std::string text;
        char chunk[4096];
        for (;;) {
            size_t end = text.find("\r\n\r\n");
            if (end != std::string::npos) {
                size_t length = 0;
                size_t at = text.find("Content-Length: ");
                if (at != std::string::npos && at < end) length = strtoul(text.c_str() + at + 16, nullptr, 10);
                if (text.size() >= end + 4 + length) return text;
            }
            int n = readSome(chunk, sizeof chunk);
            if (n <= 0) return text;
            text.append(chunk, (size_t)n);
        }
    }
    int readSome(char* buffer, int size) {
        if (ssl_ != nullptr) return SSL_read(ssl_, buffer, size);
        return (int)recv(fd_, buffer, (size_t)size, 0);
    }
    void send(const std::string& text) {
        if (ssl_ != nullptr) {
            SSL_write(ssl_, text.data(), (int)text.size());
            return;
        }
        size_t done = 0;
        while (done < text.size()) {
            ssize_t n = ::send(fd_, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return;
            done += (size_t)n;
        }
    }
    // Waits until the client closes (or ms pass).
    void waitForClose(int ms) {
        struct pollfd entry = {fd_, POLLIN, 0};
        char chunk[256];
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            if (poll(&entry, 1, 20) > 0 && recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT) == 0) return;
        }
    }

private:
    int fd_;
    SSL* ssl_;
};

// Listens on 127.0.0.1 (or ::1) and serves `count` connections with script.
class ScriptedServer {
public:
    using Script = std::function<void(Peer&)>;
    enum Tls { kPlain, kTls };

    ScriptedServer(Script script, Tls tls = kPlain, const char* certificate = "server", int family = AF_INET,
                   int count = 1)
        : script_(std::move(script)) {
        fd_ = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int on = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        struct sockaddr_storage address;
        memset(&address, 0, sizeof address);
        socklen_t length;
        if (family == AF_INET6) {
            setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
            auto* v6 = reinterpret_cast<struct sockaddr_in6*>(&address);
            v6->sin6_family = AF_INET6;
            v6->sin6_addr = in6addr_loopback;
            length = sizeof *v6;
        } else {
            auto* v4 = reinterpret_cast<struct sockaddr_in*>(&address);
            v4->sin_family = AF_INET;
            v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *v4;
        }
        usable_ = bind(fd_, reinterpret_cast<struct sockaddr*>(&address), length) == 0 && listen(fd_, 8) == 0;
        if (!usable_) return;
        getsockname(fd_, reinterpret_cast<struct sockaddr*>(&address), &length);
        port_ = ntohs(family == AF_INET6 ? reinterpret_cast<struct sockaddr_in6*>(&address)->sin6_port
                                         : reinterpret_cast<struct sockaddr_in*>(&address)->sin_port);
        if (tls == kTls) {
            ctx_ = SSL_CTX_new(TLS_server_method());
            const TempDir& certs = certificates();
            SSL_CTX_use_certificate_file(ctx_, certs.file(std::string(certificate) + ".pem").c_str(), SSL_FILETYPE_PEM);
            SSL_CTX_use_PrivateKey_file(ctx_, certs.file(std::string(certificate) + ".key").c_str(), SSL_FILETYPE_PEM);
        }
        thread_ = std::thread([this, count] {
            for (int i = 0; i < count; i++) {
                int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) return;
                accepted_++;
                SSL* ssl = nullptr;
                if (ctx_ != nullptr) {
                    ssl = SSL_new(ctx_);
                    SSL_set_fd(ssl, client);
                    if (SSL_accept(ssl) != 1) {
                        handshakeFailures_++;
                        SSL_free(ssl);
                        close(client);
                        continue;
                    }
                }
                Peer peer(client, ssl);
                script_(peer);
                if (ssl != nullptr) {
                    SSL_shutdown(ssl);
                    SSL_free(ssl);
                }
                close(client);
            }
        });
    }
    ~ScriptedServer() {
        if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) close(fd_);
        if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    }
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    bool usable() const { return usable_; }
    int port() const { return port_; }
    int accepted() const { return accepted_; }
    int handshakeFailures() const { return handshakeFailures_; }
    std::string url(const std::string& host = "127.0.0.1", const std::string& path = "/cimom") const {
        return std::string(ctx_ != nullptr ? "https://" : "http://") + host + ":" + std::to_string(port_) + path;
    }

private:
    Script script_;
    int fd_ = -1;
    bool usable_ = false;
    int port_ = 0;
    SSL_CTX* ctx_ = nullptr;
    std::thread thread_;
    std::atomic<int> accepted_{0};
    std::atomic<int> handshakeFailures_{0};
};

// A connection to the loopback port that has sent bytes (-1 when it could
// not connect).
inline int connectAndSend(int port, const std::string& bytes) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons((uint16_t)port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    return fd;
}

// Reads until the peer closes, or ms pass; closes the connection.
inline std::string readUntilClosed(int fd, int ms) {
    std::string reply;
    char chunk[4096];
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    struct pollfd entry = {fd, POLLIN, 0};
    while (std::chrono::steady_clock::now() < until) {
        if (poll(&entry, 1, 20) <= 0) continue;
        ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        reply.append(chunk, (size_t)n);
    }
    close(fd);
    return reply;
}

// Sends raw bytes to host:port and returns all that comes back until the
// peer closes or ms pass.
inline std::string rawExchange(int port, const std::string& bytes, int ms = 3000, int pauseBeforeCloseMs = 0) {
    int fd = connectAndSend(port, bytes);
    if (fd < 0) return "<connect failed>";
    if (pauseBeforeCloseMs > 0) pauseMs(pauseBeforeCloseMs);
    return readUntilClosed(fd, ms);
}

// What one exchange through the library gave.
struct Outcome {
    WBS1_stc_t status = WBS1_OK;
    int http = 0;
    std::vector<std::pair<int, std::string>> headers;  // code, text
    std::string body;
    // Text of the first header with that code, or "<none>".
    std::string header(int code) const {
        for (const auto& entry : headers)
            if (entry.first == code) return entry.second;
        return "<none>";
    }
};

// Makes one POST the way the agent's callers do: client, activity, entity,
// request, response headers, body in one read.
inline Outcome post(const std::string& url, const std::vector<WBS1_header_t>& headers, const std::string& body,
                    const WBS1_client_options_t* limits = nullptr) {
    Outcome outcome;
    WBS1_client_t client = nullptr;
    EXPECT_EQ(WBS1_NewClient(&client, WBS1_VERSION, 0, 0), WBS1_OK);
    if (limits != nullptr) {
        WBS1_client_options_t copy = *limits;
        EXPECT_EQ(WBS1_ClientOptions(client, WBS1_OPT_LIMITS, WBS1_OPT_SET, &copy), WBS1_OK);
    }
    WBS1_activity_t activity = nullptr;
    outcome.status = WBS1_NewActivity(client, &activity, url.c_str(), (int)url.size(), WBS1_METHOD_POST,
                                      (int)headers.size(), headers.data());
    if (outcome.status == WBS1_OK) {
        EXPECT_EQ(WBS1_CreateEntity(activity, WBS1_ENTITY_FIXED, body.size()), WBS1_OK);
        EXPECT_EQ(WBS1_Put(activity, body.data(), body.size()), WBS1_OK);
        const WBS1_headers_t* received = nullptr;
        outcome.status = WBS1_RequestActivity(activity, &received);
        outcome.http = WBS1_ActivityStatus(activity);
        if (outcome.http != 0) {
            for (int i = 0; i < received->count; i++)
                outcome.headers.emplace_back(received->entries[i].hinCode, WBS1_HeaderText(received, i));
            size_t length = 0;
            EXPECT_EQ(WBS1_OpenEntity(activity, nullptr, &length), WBS1_OK);
            outcome.body.assign(length, '\0');
            size_t got = length;
            EXPECT_EQ(WBS1_Get(activity, &outcome.body[0], &got), WBS1_OK);
            EXPECT_EQ(got, length);
        }
        WBS1_DeleteActivity(activity);
    }
    WBS1_DeleteClient(client);
    return outcome;
}

inline WBS1_header_t header(int code, const char* text) { return WBS1_header_t{code, (int)strlen(text), text}; }

// Limits in milliseconds for tests that wait on them.
inline WBS1_client_options_t limitsMs(int connectMs, int readMs, int exchangeMs, int64_t maxBody = 0) {
    return WBS1_client_options_t{connectMs, readMs, exchangeMs, maxBody};
}

}  // namespace httptest
