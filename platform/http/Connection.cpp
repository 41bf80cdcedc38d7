#include "platform/http/Connection.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include "platform/baseservices/zvw.h"
#include "platform/http/PeerOwner.h"

namespace wbs1 {

namespace {

// The numeric host of address, and the same with its port ("[...]:port" for IPv6).
std::string numericHost(const struct sockaddr* address, socklen_t length) {
    char host[NI_MAXHOST] = "";
    if (getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return "?";
    return host;
}

std::string numericAddress(const struct sockaddr* address, socklen_t length) {
    char host[NI_MAXHOST] = "";
    char port[NI_MAXSERV] = "";
    if (getnameinfo(address, length, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    return address->sa_family == AF_INET6 ? "[" + std::string(host) + "]:" + port : std::string(host) + ":" + port;
}

// Waits until fd is ready for events or until the absolute time until.
// 1 ready, 0 time passed, -1 error.
int pollUntil(int fd, short events, int64_t until) {
    for (;;) {
        int64_t left = until - nowMs();
        if (left <= 0) return 0;
        struct pollfd entry = {fd, events, 0};
        int n = poll(&entry, 1, left > 60000 ? 60000 : (int)left);
        if (n > 0) return 1;
        if (n < 0 && errno != EINTR) return -1;
    }
}

}  // namespace

Connection::Connection(int readTimeoutMs, int64_t deadlineMs) : readTimeoutMs_(readTimeoutMs), deadlineMs_(deadlineMs) {}

Connection::~Connection() {
    if (ssl_ != nullptr) SSL_free(ssl_);
    if (ctx_ != nullptr) SSL_CTX_free(ctx_);
    if (fd_ >= 0) close(fd_);
}

WBS1_stc_t Connection::open(const Url& url, int connectTimeoutMs, std::string* why) {
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV | (url.hostIsAddress ? AI_NUMERICHOST : 0);
    struct addrinfo* found = nullptr;
    int rc = getaddrinfo(url.host.c_str(), url.port.c_str(), &hints, &found);
    if (rc != 0) {
        *why = "cannot resolve " + url.host + ": " + gai_strerror(rc);
        return WBS1_E_RESOLVE;
    }
    WBS1_stc_t status = connectAny(found, url.host + ":" + url.port, connectTimeoutMs, why);
    freeaddrinfo(found);
    return status;
}

WBS1_stc_t Connection::connectAny(const struct addrinfo* addresses, const std::string& what, int connectTimeoutMs,
                                  std::string* why) {
    WBS1_stc_t status = WBS1_E_CONNECT;
    std::string failures;
    for (const struct addrinfo* a = addresses; a != nullptr; a = a->ai_next) {
        std::string address = numericAddress(a->ai_addr, a->ai_addrlen);
        int64_t limit = nowMs() + connectTimeoutMs;
        if (limit > deadlineMs_) limit = deadlineMs_;
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            failures += " " + address + ": " + strerror(errno) + ";";
            continue;
        }
        int error = 0;
        if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS || error == EINTR) {
                int ready = pollUntil(fd, POLLOUT, limit);
                if (ready == 0) {
                    error = ETIMEDOUT;
                } else {
                    socklen_t length = sizeof error;
                    if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
                }
            }
        }
        if (error == 0) {
            fd_ = fd;
            peer_ = address;
            peerHost_ = numericHost(a->ai_addr, a->ai_addrlen);
            return WBS1_OK;
        }
        close(fd);
        status = error == ETIMEDOUT ? WBS1_E_TIMEOUT : WBS1_E_CONNECT;
        failures += " " + address + ": " + (error == ETIMEDOUT ? "connect time limit passed" : strerror(error)) + ";";
        if (nowMs() >= deadlineMs_) break;
    }
    if (!failures.empty()) failures.pop_back();
    *why = "cannot connect to " + what + " (" + (failures.empty() ? "no address" : failures.substr(1)) + ")";
    return status;
}

long Connection::peerOwner() const { return fd_ < 0 ? -1 : wbs1::peerOwner(fd_); }

WBS1_stc_t Connection::waitFor(short events, std::string* why) {
    int64_t idle = nowMs() + readTimeoutMs_;
    bool exchangeLimit = deadlineMs_ <= idle;
    int ready = pollUntil(fd_, events, exchangeLimit ? deadlineMs_ : idle);
    if (ready > 0) return WBS1_OK;
    if (ready < 0) {
        *why = std::string("poll: ") + strerror(errno);
        return WBS1_E_CLOSED;
    }
    *why = exchangeLimit ? "the exchange time limit passed" : "the peer sent nothing within the read time limit";
    return WBS1_E_TIMEOUT;
}

WBS1_stc_t Connection::sendRaw(const char* data, size_t size, std::string* why) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = send(fd_, data + done, size - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            WBS1_stc_t status = waitFor(POLLOUT, why);
            if (status != WBS1_OK) return status;
            continue;
        }
        *why = std::string("send: ") + strerror(errno);
        return WBS1_E_CLOSED;
    }
    return WBS1_OK;
}

WBS1_stc_t Connection::recvRaw(char* buffer, size_t size, size_t* got, std::string* why) {
    for (;;) {
        ssize_t n = recv(fd_, buffer, size, 0);
        if (n >= 0) {
            *got = (size_t)n;
            return WBS1_OK;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            WBS1_stc_t status = waitFor(POLLIN, why);
            if (status != WBS1_OK) return status;
            continue;
        }
        *why = std::string("recv: ") + strerror(errno);
        return WBS1_E_CLOSED;
    }
}

// Sends what TLS has written into its outgoing buffer.
WBS1_stc_t Connection::flushTls(std::string* why) {
    char chunk[16 * 1024];
    while (BIO_ctrl_pending(out_) > 0) {
        int n = BIO_read(out_, chunk, sizeof chunk);
        if (n <= 0) break;
        WBS1_stc_t status = sendRaw(chunk, (size_t)n, why);
        if (status != WBS1_OK) return status;
    }
    return WBS1_OK;
}

WBS1_stc_t Connection::tlsFailure(const char* step, std::string* why) {
    long verify = ssl_ != nullptr ? SSL_get_verify_result(ssl_) : X509_V_OK;
    unsigned long error = ERR_get_error();
    *why = std::string("TLS ") + step + " with " + peer_ + " failed";
    if (verify != X509_V_OK) {
        *why += std::string(": certificate not accepted: ") + X509_verify_cert_error_string(verify);
    } else if (error != 0) {
        char text[256];
        ERR_error_string_n(error, text, sizeof text);
        *why += std::string(": ") + text;
    }
    ERR_clear_error();
    return WBS1_E_TLS;
}

WBS1_stc_t Connection::startTls(const Url& url, std::string* why) {
    ERR_clear_error();
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (ctx_ == nullptr) return tlsFailure("set-up", why);
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    const char* caFile = UTL1_GetEnv("WBS1_CA_FILE", nullptr);
    if (caFile != nullptr && caFile[0] != '\0') {
        if (SSL_CTX_load_verify_locations(ctx_, caFile, nullptr) != 1) {
            tlsFailure("set-up", why);
            *why = std::string("cannot load the CA file ") + caFile + " (WBS1_CA_FILE)";
            return WBS1_E_TLS;
        }
    } else if (SSL_CTX_set_default_verify_paths(ctx_) != 1) {
        return tlsFailure("set-up", why);
    }
    ssl_ = SSL_new(ctx_);
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    if (ssl_ == nullptr || in_ == nullptr || out_ == nullptr) {
        if (ssl_ == nullptr) {
            BIO_free(in_);
            BIO_free(out_);
            in_ = out_ = nullptr;
        }
        return tlsFailure("set-up", why);
    }
    SSL_set_bio(ssl_, in_, out_);
    SSL_set_connect_state(ssl_);
    SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (url.hostIsAddress) {
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), url.host.c_str()) != 1)
            return tlsFailure("set-up", why);
    } else if (SSL_set1_host(ssl_, url.host.c_str()) != 1 || SSL_set_tlsext_host_name(ssl_, url.host.c_str()) != 1) {
        return tlsFailure("set-up", why);
    }

    char chunk[16 * 1024];
    for (;;) {
        int rc = SSL_do_handshake(ssl_);
        WBS1_stc_t status = flushTls(why);
        if (status != WBS1_OK) return status;
        if (rc == 1) return WBS1_OK;
        if (SSL_get_error(ssl_, rc) != SSL_ERROR_WANT_READ) return tlsFailure("handshake", why);
        size_t got = 0;
        status = recvRaw(chunk, sizeof chunk, &got, why);
        if (status != WBS1_OK) return status;
        if (got == 0) {
            *why = "the peer closed during the TLS handshake";
            return WBS1_E_TLS;
        }
        BIO_write(in_, chunk, (int)got);
    }
}

WBS1_stc_t Connection::writeAll(const std::string& data, std::string* why) {
    if (ssl_ == nullptr) return sendRaw(data.data(), data.size(), why);
    size_t done = 0;
    char chunk[16 * 1024];
    while (done < data.size()) {
        size_t piece = data.size() - done;
        if (piece > 64 * 1024) piece = 64 * 1024;
        int rc = SSL_write(ssl_, data.data() + done, (int)piece);
        WBS1_stc_t status = flushTls(why);
        if (status != WBS1_OK) return status;
        if (rc > 0) {
            done += (size_t)rc;
            continue;
        }
        if (SSL_get_error(ssl_, rc) != SSL_ERROR_WANT_READ) return tlsFailure("write", why);
        size_t got = 0;
        status = recvRaw(chunk, sizeof chunk, &got, why);
        if (status != WBS1_OK) return status;
        if (got == 0) {
            *why = "the peer closed the connection";
            return WBS1_E_CLOSED;
        }
        BIO_write(in_, chunk, (int)got);
    }
    return WBS1_OK;
}

WBS1_stc_t Connection::readSome(char* buffer, size_t size, size_t* got, std::string* why) {
    if (ssl_ == nullptr) return recvRaw(buffer, size, got, why);
    char chunk[16 * 1024];
    for (;;) {
        int rc = SSL_read(ssl_, buffer, size > 64 * 1024 ? 64 * 1024 : (int)size);
        if (rc > 0) {
            *got = (size_t)rc;
            return WBS1_OK;
        }
        int error = SSL_get_error(ssl_, rc);
        if (error == SSL_ERROR_ZERO_RETURN) {
            *got = 0;
            return WBS1_OK;
        }
        if (error != SSL_ERROR_WANT_READ) return tlsFailure("read", why);
        WBS1_stc_t status = flushTls(why);
        if (status != WBS1_OK) return status;
        size_t raw = 0;
        status = recvRaw(chunk, sizeof chunk, &raw, why);
        if (status != WBS1_OK) return status;
        if (raw == 0) {
            // Closed without TLS's close notice: the HTTP framing decides
            // whether the message was whole.
            *got = 0;
            return WBS1_OK;
        }
        BIO_write(in_, chunk, (int)raw);
    }
}

}  // namespace wbs1
