// The listener: named services on the process's one HTTP port.
//
// The port (one listening socket per address of WBS1_LISTEN_ADDRESS) is
// shared by every server; each WBS1_Listen runs its own poll loop on the
// calling thread over the port and the connections it accepted, and hands a
// complete request to the service its path names (the one made last, among
// those not stopped), whichever thread accepted it. Connections are read and written without blocking, so a peer
// that sends slowly or stops holds only its own connection, and only until
// the server's time limit, or until the connections are all taken and it
// is the oldest still waiting. One request per connection: every answer says
// "Connection: close".
//
// Lock order: registryMutex only; service routines run without it, counted
// in the server's busy count so that WBS1_Delete can wait for them.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "platform/baseservices/zvw.h"
#include "platform/http/wbs1_internal.h"

struct WBS1_server_rec {
    std::string name;
    WBS1_service_t service = nullptr;
    void* context = nullptr;
    int timeoutMs = 0;
    int flags = 0;
    int wakeFd = -1;
    std::atomic<bool> stopRequested{false};
    // Under registryMutex:
    bool listening = false;
    int busy = 0;
};

namespace {

const size_t kMaxConnectionsPerLoop = 64;
const int kDrainMs = 1000;
const size_t kMaxDrainBytes = 256 * 1024;
const int kErrorAnswerMs = 1000;
// The first byte of a TLS handshake record: how a TLS client is told from
// an HTTP one on the same port.
const unsigned char kTlsHandshake = 0x16;

std::mutex registryMutex;
std::condition_variable registryChanged;
std::vector<WBS1_server_rec*> servers;  // in the order they were made

struct Endpoint {
    std::vector<int> fds;
    int port = 0;
    int users = 0;  // servers that hold it open
};
Endpoint endpoint;

// The port's TLS: made by the first service that asks for it, released with
// the port (the connections' sessions hold references of their own, and no
// listening loop runs by then).
std::atomic<SSL_CTX*> tlsContext{nullptr};

std::string tlsErrorText() {
    unsigned long error = ERR_get_error();
    char text[256] = "no detail";
    if (error != 0) ERR_error_string_n(error, text, sizeof text);
    ERR_clear_error();
    return text;
}

WBS1_stc_t loadTlsLocked() {
    TLG1_BLOCK("WBS1_New");
    if (tlsContext.load() != nullptr) return WBS1_OK;
    const char* certificate = UTL1_GetEnv("WBS1_LISTEN_CERT_FILE", nullptr);
    const char* key = UTL1_GetEnv("WBS1_LISTEN_KEY_FILE", nullptr);
    if (certificate == nullptr || certificate[0] == '\0' || key == nullptr || key[0] == '\0') {
        TLG1_TRACE(TLG1_ERROR, "https needs a certificate: set WBS1_LISTEN_CERT_FILE and WBS1_LISTEN_KEY_FILE\n");
        return WBS1_E_TLS;
    }
    ERR_clear_error();
    SSL_CTX* made = SSL_CTX_new(TLS_server_method());
    const char* step = "set-up";
    if (made != nullptr) {
        SSL_CTX_set_min_proto_version(made, TLS1_2_VERSION);
        if (SSL_CTX_use_certificate_chain_file(made, certificate) != 1) {
            step = "the certificate chain of WBS1_LISTEN_CERT_FILE";
        } else if (SSL_CTX_use_PrivateKey_file(made, key, SSL_FILETYPE_PEM) != 1) {
            step = "the key of WBS1_LISTEN_KEY_FILE";
        } else if (SSL_CTX_check_private_key(made) != 1) {
            step = "the key against the certificate";
        } else {
            tlsContext.store(made);
            TLG1_TRACE(TLG1_DETAIL | TLG1_STATE, "The HTTP port speaks TLS with %s\n", certificate);
            return WBS1_OK;
        }
    }
    TLG1_TRACE(TLG1_ERROR, "https not possible: cannot use %s (%s)\n", step, tlsErrorText().c_str());
    SSL_CTX_free(made);
    return WBS1_E_TLS;
}

bool isLoopback(const struct sockaddr_storage& address) {
    if (address.ss_family == AF_INET) {
        const struct sockaddr_in* v4 = reinterpret_cast<const struct sockaddr_in*>(&address);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (address.ss_family == AF_INET6) {
        const struct sockaddr_in6* v6 = reinterpret_cast<const struct sockaddr_in6*>(&address);
        if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) return true;
        return IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr) && v6->sin6_addr.s6_addr[12] == 127;
    }
    return false;
}

std::string numericHost(const struct sockaddr_storage& address, socklen_t length) {
    char host[NI_MAXHOST] = "";
    if (getnameinfo(reinterpret_cast<const struct sockaddr*>(&address), length, host, sizeof host, nullptr, 0,
                    NI_NUMERICHOST) != 0)
        return "?";
    return host;
}

void closeEndpointLocked() {
    for (int fd : endpoint.fds) close(fd);
    endpoint.fds.clear();
    endpoint.port = 0;
    SSL_CTX_free(tlsContext.exchange(nullptr));
}

// Binds every address of WBS1_LISTEN_ADDRESS on one port. An address family
// the host lacks is passed over; any other failure fails the whole port, so
// that no address of it is left to another program.
WBS1_stc_t bindAll(const char* host, int wantedPort, std::vector<int>* fds, int* port, std::string* why) {
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    struct addrinfo* found = nullptr;
    std::string portText = std::to_string(wantedPort);
    int rc = getaddrinfo(host, portText.c_str(), &hints, &found);
    if (rc != 0) {
        *why = std::string("cannot resolve the listen address: ") + gai_strerror(rc);
        return WBS1_E_LISTEN;
    }
    *port = wantedPort;
    WBS1_stc_t status = WBS1_OK;
    for (struct addrinfo* a = found; a != nullptr && status == WBS1_OK; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            if (errno == EAFNOSUPPORT) continue;
            *why = std::string("socket: ") + strerror(errno);
            status = WBS1_E_LISTEN;
            break;
        }
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (a->ai_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        if (a->ai_family == AF_INET)
            reinterpret_cast<struct sockaddr_in*>(a->ai_addr)->sin_port = htons((uint16_t)*port);
        else if (a->ai_family == AF_INET6)
            reinterpret_cast<struct sockaddr_in6*>(a->ai_addr)->sin6_port = htons((uint16_t)*port);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 64) != 0) {
            int error = errno;
            close(fd);
            if (error == EADDRNOTAVAIL || error == EAFNOSUPPORT) continue;
            *why = "cannot listen on port " + std::to_string(*port) + ": " + strerror(error);
            status = WBS1_E_LISTEN;
            break;
        }
        if (*port == 0) {
            struct sockaddr_storage bound;
            socklen_t length = sizeof bound;
            getsockname(fd, reinterpret_cast<struct sockaddr*>(&bound), &length);
            *port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<struct sockaddr_in6*>(&bound)->sin6_port
                                                       : reinterpret_cast<struct sockaddr_in*>(&bound)->sin_port);
        }
        fds->push_back(fd);
    }
    freeaddrinfo(found);
    if (status == WBS1_OK && fds->empty()) {
        *why = std::string("no address to listen on for ") + (host != nullptr ? host : "*");
        status = WBS1_E_LISTEN;
    }
    if (status != WBS1_OK) {
        for (int fd : *fds) close(fd);
        fds->clear();
    }
    return status;
}

WBS1_stc_t openEndpointLocked() {
    TLG1_BLOCK("WBS1::openPort");
    if (!endpoint.fds.empty()) return WBS1_OK;
    const char* address = UTL1_GetEnv("WBS1_LISTEN_ADDRESS", nullptr);
    if (address == nullptr || address[0] == '\0') address = "localhost";
    const char* host = (strcmp(address, "*") == 0) ? nullptr : address;
    int wanted = (int)wbs1::longSetting("WBS1_LISTEN_PORT", 1920, 0, 65535);
    std::string why;
    WBS1_stc_t status = WBS1_E_LISTEN;
    // A system-chosen port is free on the first address but may not be on
    // the others: try again with another.
    for (int attempt = 0; attempt < (wanted == 0 ? 5 : 1) && status != WBS1_OK; attempt++)
        status = bindAll(host, wanted, &endpoint.fds, &endpoint.port, &why);
    if (status != WBS1_OK) {
        TLG1_TRACE(TLG1_ERROR, "HTTP port not opened (%s): %s\n", address, why.c_str());
        return status;
    }
    TLG1_TRACE(TLG1_DETAIL | TLG1_STATE, "Serving HTTP on %s port %d\n", address, endpoint.port);
    return WBS1_OK;
}

const char* reasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 408: return "Request Timeout";
        case 413: return "Content Too Large";
        case 431: return "Request Header Fields Too Large";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        default: return "Status";
    }
}

std::string answer(int status, const std::string& headers, const std::string& body) {
    std::string text = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    text += headers;
    text += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    text += body;
    return text;
}

// The last segment of a request target, without the query: the name of its
// service. The path before it may carry what only the service and its peer
// should know, so no trace shows more than this.
std::string serviceSegment(const std::string& target) {
    std::string path = target.substr(0, target.find('?'));
    return path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
}

WBS1_server_rec* findServiceLocked(const std::string& target) {
    const std::string name = serviceSegment(target);
    for (auto it = servers.rbegin(); it != servers.rend(); ++it) {
        WBS1_server_rec* server = *it;
        if (!server->stopRequested.load() && server->name == name) return server;
    }
    return nullptr;
}

struct Connection {
    enum Phase { kReading, kWriting, kDraining };
    enum Mode { kUnknown, kPlain, kTls };  // known from the first byte
    int fd = -1;
    std::string peer;
    bool loopbackPeer = false;
    wbs1::HttpReader reader;
    Phase phase = kReading;
    std::string out;
    size_t sent = 0;
    int64_t deadline = 0;
    size_t drained = 0;
    Mode mode = kUnknown;
    SSL* ssl = nullptr;    // owns in and out
    BIO* in = nullptr;     // TLS records received, for ssl to read
    BIO* toPeer = nullptr; // TLS records ssl wrote, to be sent
    std::string tlsOut;    // handshake records not sent yet while reading
    Connection(size_t maxBody) : reader(wbs1::HttpReader::kRequest, wbs1::kMaxHead, maxBody) {}
    ~Connection() {
        if (ssl != nullptr) SSL_free(ssl);
        if (fd >= 0) close(fd);
    }
};

// Runs the named service on a complete request and returns the answer.
std::string serve(Connection& connection) {
    TLG1_BLOCK("WBS1_Listen");
    const wbs1::HttpReader& reader = connection.reader;
    if (tlg1Bits_ & TLG1_DETAIL) {
        std::string lines;
        for (const wbs1::HeaderField& field : reader.headers())
            lines += wbs1::shown(field.name) + ": " + wbs1::shown(field.value) + "\n";
        TLG1_ALWAYS("Request from %s%s: %s .../%s, %zu body bytes\n%s", connection.peer.c_str(),
                    connection.mode == Connection::kTls ? " (TLS)" : "", wbs1::shown(reader.method()).c_str(),
                    wbs1::shown(serviceSegment(reader.target())).c_str(), reader.body().size(), lines.c_str());
    }
    WBS1_server_rec* server;
    {
        std::lock_guard<std::mutex> hold(registryMutex);
        server = findServiceLocked(reader.target());
        if (server != nullptr) server->busy++;
    }
    if (server == nullptr) {
        TLG1_TRACE(TLG1_DETAIL, "No service for .../%s\n", wbs1::shown(serviceSegment(reader.target())).c_str());
        return answer(404, "", "");
    }
    std::string text;
    if ((server->flags & WBS1_SERVE_LOCAL) && !connection.loopbackPeer) {
        TLG1_TRACE(TLG1_ERROR, "Service %s serves this host only; request from %s refused\n", server->name.c_str(),
                   connection.peer.c_str());
        text = answer(403, "", "");
    } else {
        WBS1_exchange_rec request;
        request.listenerSide = true;
        request.inHeaders.build(reader.headers(), 0);
        request.inBody = reader.body();
        const std::string* type = reader.header("Content-Type");
        request.contentType = type != nullptr ? *type : "";
        WBS1_request_struct call = {&request,
                                    server->context,
                                    reader.method().c_str(),
                                    reader.target().c_str(),
                                    request.inHeaders.view(),
                                    connection.peer.c_str(),
                                    connection.mode == Connection::kTls ? 1 : 0};
        WBS1_stc_t status = server->service(&call);
        if (!request.responded) {
            text = answer(status == WBS1_OK ? 200 : 500, "", "");
        } else if (request.entityDeclared && request.outBody.size() != request.entityLength) {
            TLG1_TRACE(TLG1_ERROR, "Service %s left its answer incomplete (%zu of %zu bytes)\n", server->name.c_str(),
                       request.outBody.size(), request.entityLength);
            text = answer(500, "", "");
        } else {
            text = answer(request.responseStatus, request.responseHeaders, request.outBody);
            TLG1_TRACE(TLG1_DETAIL, "Answer to %s: %d, %zu body bytes\n", connection.peer.c_str(),
                       request.responseStatus, request.outBody.size());
        }
    }
    std::lock_guard<std::mutex> hold(registryMutex);
    server->busy--;
    registryChanged.notify_all();
    return text;
}

// Moves what TLS wrote for the peer to the end of out.
void takeTlsRecords(Connection& connection, std::string* out) {
    char chunk[16 * 1024];
    while (BIO_ctrl_pending(connection.toPeer) > 0) {
        int n = BIO_read(connection.toPeer, chunk, sizeof chunk);
        if (n <= 0) break;
        out->append(chunk, (size_t)n);
    }
}

// Sends the handshake records waiting while the request is read; false
// when the connection is to be closed.
bool flushTlsOut(Connection& connection) {
    while (!connection.tlsOut.empty()) {
        ssize_t n = send(connection.fd, connection.tlsOut.data(), connection.tlsOut.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        if (n <= 0) return false;
        connection.tlsOut.erase(0, (size_t)n);
    }
    return true;
}

// Starts sending text, under TLS when the request came that way (then
// followed by TLS's close notice). False when TLS cannot carry it.
bool startAnswer(Connection& connection, const std::string& text) {
    connection.sent = 0;
    connection.phase = Connection::kWriting;
    if (connection.mode != Connection::kTls) {
        connection.out = text;
        return true;
    }
    if (!SSL_is_init_finished(connection.ssl) ||
        (!text.empty() && SSL_write(connection.ssl, text.data(), (int)text.size()) != (int)text.size()))
        return false;
    SSL_shutdown(connection.ssl);
    connection.out = std::move(connection.tlsOut);
    connection.tlsOut.clear();
    takeTlsRecords(connection, &connection.out);
    return true;
}

// Decides from the first byte whether the peer speaks TLS (only once a
// service asked for it); false when a TLS session cannot be made.
bool chooseMode(Connection& connection, unsigned char first) {
    SSL_CTX* context = tlsContext.load();
    if (context == nullptr || first != kTlsHandshake) {
        connection.mode = Connection::kPlain;
        return true;
    }
    connection.mode = Connection::kTls;
    connection.ssl = SSL_new(context);
    connection.in = BIO_new(BIO_s_mem());
    connection.toPeer = BIO_new(BIO_s_mem());
    if (connection.ssl == nullptr || connection.in == nullptr || connection.toPeer == nullptr) {
        if (connection.ssl == nullptr) {
            BIO_free(connection.in);
            BIO_free(connection.toPeer);
        }
        connection.in = connection.toPeer = nullptr;
        return false;
    }
    SSL_set_bio(connection.ssl, connection.in, connection.toPeer);
    SSL_set_accept_state(connection.ssl);
    return true;
}

// Feeds TLS records to the session and what they carry to the reader.
// kFailed with the reader untouched when TLS itself fails.
wbs1::HttpReader::Result feedTls(Connection& connection, const char* data, size_t size, bool* tlsFailed) {
    TLG1_BLOCK("WBS1_Listen");
    wbs1::HttpReader::Result result = connection.reader.result();
    if (size > 0) BIO_write(connection.in, data, (int)size);
    char plain[16 * 1024];
    while (result == wbs1::HttpReader::kMore) {
        int n = SSL_read(connection.ssl, plain, sizeof plain);
        if (n > 0) {
            result = connection.reader.feed(plain, (size_t)n);
            continue;
        }
        int error = SSL_get_error(connection.ssl, n);
        if (error == SSL_ERROR_WANT_READ) {
            if (size == 0) result = connection.reader.finish();  // closed without TLS's close notice
            break;
        }
        if (error == SSL_ERROR_ZERO_RETURN) {
            result = connection.reader.finish();
            break;
        }
        TLG1_TRACE(TLG1_DETAIL, "TLS with %s failed: %s\n", connection.peer.c_str(), tlsErrorText().c_str());
        *tlsFailed = true;
        return wbs1::HttpReader::kFailed;
    }
    takeTlsRecords(connection, &connection.tlsOut);
    return result;
}

// The request could not be read: the status that says why.
int failureStatus(const wbs1::HttpReader& reader) {
    if (reader.failure() != WBS1_E_TOO_LARGE) return 400;
    return reader.headDone() ? 413 : 431;
}

// Reads what the peer sent. False when the connection is to be closed.
bool onReadable(Connection& connection, int timeoutMs) {
    TLG1_BLOCK("WBS1_Listen");
    char chunk[16 * 1024];
    if (connection.phase == Connection::kDraining) {
        ssize_t n = recv(connection.fd, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        if (n <= 0) return false;
        connection.drained += (size_t)n;
        return connection.drained < kMaxDrainBytes;
    }
    ssize_t n = recv(connection.fd, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n < 0) return false;
    if (connection.mode == Connection::kUnknown && n > 0 && !chooseMode(connection, (unsigned char)chunk[0]))
        return false;
    wbs1::HttpReader::Result result;
    if (connection.mode == Connection::kTls) {
        bool tlsFailed = false;
        result = feedTls(connection, chunk, (size_t)n, &tlsFailed);
        if (tlsFailed || !flushTlsOut(connection)) return false;
    } else {
        result = n == 0 ? connection.reader.finish() : connection.reader.feed(chunk, (size_t)n);
    }
    if (result == wbs1::HttpReader::kMore) return true;
    if (result == wbs1::HttpReader::kDone) return startAnswer(connection, serve(connection));
    if (connection.reader.failure() == WBS1_E_CLOSED) return false;
    TLG1_TRACE(TLG1_ERROR, "Bad request from %s: %s\n", connection.peer.c_str(),
               connection.reader.failureText().c_str());
    (void)timeoutMs;
    return startAnswer(connection, answer(failureStatus(connection.reader), "", ""));
}

// Sends the answer; then the connection is drained briefly before it is
// closed, so that unread request bytes do not turn the close into a reset
// that destroys the answer on the way.
bool onWritable(Connection& connection) {
    if (connection.phase == Connection::kReading) return flushTlsOut(connection);
    while (connection.sent < connection.out.size()) {
        ssize_t n = send(connection.fd, connection.out.data() + connection.sent, connection.out.size() - connection.sent,
                         MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        if (n <= 0) return false;
        connection.sent += (size_t)n;
    }
    shutdown(connection.fd, SHUT_WR);
    connection.phase = Connection::kDraining;
    connection.deadline = wbs1::nowMs() + kDrainMs;
    return true;
}

void acceptAll(int listenFd, std::list<std::unique_ptr<Connection>>* connections, int timeoutMs, size_t maxBody) {
    TLG1_BLOCK("WBS1_Listen");
    for (;;) {
        struct sockaddr_storage peer;
        socklen_t length = sizeof peer;
        int fd = accept4(listenFd, reinterpret_cast<struct sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return;  // EAGAIN: another loop took it, or nothing left
        }
        if (connections->size() >= kMaxConnectionsPerLoop) {
            // Peers that hold connections open without finishing a request
            // must not lock out the next one for the whole time limit: the
            // oldest connection not being answered makes room (one already
            // answered first). Only when every one is being answered is the
            // new one refused.
            auto victim = connections->end();
            for (auto it = connections->begin(); it != connections->end(); ++it) {
                if ((*it)->phase == Connection::kDraining) {
                    victim = it;
                    break;
                }
                if ((*it)->phase == Connection::kReading && victim == connections->end()) victim = it;
            }
            if (victim == connections->end()) {
                TLG1_TRACE(TLG1_ERROR, "Too many open HTTP connections; one from %s closed\n",
                           numericHost(peer, length).c_str());
                close(fd);
                continue;
            }
            TLG1_TRACE(TLG1_ERROR, "Too many open HTTP connections; the oldest waiting one, from %s, closed\n",
                       (*victim)->peer.c_str());
            connections->erase(victim);
        }
        std::unique_ptr<Connection> connection(new Connection(maxBody));
        connection->fd = fd;
        connection->peer = numericHost(peer, length);
        connection->loopbackPeer = isLoopback(peer);
        connection->deadline = wbs1::nowMs() + timeoutMs;
        connections->push_back(std::move(connection));
    }
}

}  // namespace

WBS1_stc_t WBS1_New(WBS1_server_t* server, const char* name, WBS1_service_t service, void* context,
                    int timeoutSeconds, int flags) {
    if (server == nullptr) return WBS1_E_ARGUMENT;
    *server = nullptr;
    if (name == nullptr || name[0] == '\0' || strchr(name, '/') != nullptr || service == nullptr ||
        timeoutSeconds <= 0 || timeoutSeconds > 3600 || (flags & ~(WBS1_SERVE_LOCAL | WBS1_SERVE_TLS)) != 0)
        return WBS1_E_ARGUMENT;
    std::unique_ptr<WBS1_server_rec> made(new (std::nothrow) WBS1_server_rec);
    if (!made) return WBS1_E_MEMORY;
    made->name = name;
    made->service = service;
    made->context = context;
    made->timeoutMs = timeoutSeconds * 1000;
    made->flags = flags;
    made->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (made->wakeFd < 0) return WBS1_E_MEMORY;
    std::lock_guard<std::mutex> hold(registryMutex);
    // TLS first: a failure leaves no port open that nobody closes.
    WBS1_stc_t status = (flags & WBS1_SERVE_TLS) ? loadTlsLocked() : WBS1_OK;
    if (status == WBS1_OK) status = openEndpointLocked();
    if (status != WBS1_OK) {
        close(made->wakeFd);
        return status;
    }
    endpoint.users++;
    servers.push_back(made.get());
    *server = made.release();
    return WBS1_OK;
}

WBS1_stc_t WBS1_Listen(WBS1_server_t server, int flags) {
    TLG1_BLOCK("WBS1_Listen");
    if (server == nullptr || flags != 0) return WBS1_E_ARGUMENT;
    std::vector<int> listenFds;
    {
        std::lock_guard<std::mutex> hold(registryMutex);
        if (server->listening) return WBS1_E_STATE;
        server->listening = true;
        listenFds = endpoint.fds;
    }
    TLG1_TRACE(TLG1_DETAIL, "Service %s listening\n", server->name.c_str());
    const size_t maxBody = wbs1::maxRequestBody();
    std::list<std::unique_ptr<Connection>> connections;
    std::vector<struct pollfd> polled;
    while (!server->stopRequested.load()) {
        polled.clear();
        polled.push_back({server->wakeFd, POLLIN, 0});
        for (int fd : listenFds) polled.push_back({fd, POLLIN, 0});
        int64_t now = wbs1::nowMs();
        int64_t next = now + 60000;
        for (const auto& connection : connections) {
            short events = connection->phase == Connection::kWriting ? POLLOUT : POLLIN;
            if (connection->phase == Connection::kReading && !connection->tlsOut.empty()) events |= POLLOUT;
            polled.push_back({connection->fd, events, 0});
            if (connection->deadline < next) next = connection->deadline;
        }
        int wait = next <= now ? 0 : (int)(next - now);
        int n = poll(polled.data(), polled.size(), wait);
        if (n < 0 && errno != EINTR) {
            TLG1_TRACE(TLG1_ERROR, "poll: %s\n", strerror(errno));
            break;
        }
        if (polled[0].revents != 0) {
            uint64_t count;
            while (read(server->wakeFd, &count, sizeof count) > 0) {
            }
        }
        if (server->stopRequested.load()) break;
        size_t index = 1 + listenFds.size();
        for (auto it = connections.begin(); it != connections.end(); index++) {
            Connection& connection = **it;
            bool keep = true;
            short events = n > 0 ? polled[index].revents : 0;
            if (events & (POLLIN | POLLHUP | POLLERR)) {
                if (connection.phase == Connection::kWriting)
                    keep = onWritable(connection);
                else
                    keep = onReadable(connection, server->timeoutMs);
            } else if (events & POLLOUT) {
                keep = onWritable(connection);
            }
            if (keep && connection.phase == Connection::kWriting && connection.sent == 0 && connection.out.size() > 0)
                keep = onWritable(connection);
            if (keep && wbs1::nowMs() >= connection.deadline) {
                if (connection.phase == Connection::kReading && connection.reader.started()) {
                    TLG1_TRACE(TLG1_ERROR, "Request from %s not complete within %d s\n", connection.peer.c_str(),
                               server->timeoutMs / 1000);
                    keep = startAnswer(connection, answer(408, "", ""));
                    connection.deadline = wbs1::nowMs() + kErrorAnswerMs;
                    if (keep) keep = onWritable(connection);
                } else {
                    keep = false;
                }
            }
            it = keep ? std::next(it) : connections.erase(it);
        }
        for (size_t i = 0; i < listenFds.size(); i++)
            if (n > 0 && (polled[1 + i].revents & POLLIN)) acceptAll(listenFds[i], &connections, server->timeoutMs, maxBody);
    }
    connections.clear();
    std::lock_guard<std::mutex> hold(registryMutex);
    server->listening = false;
    registryChanged.notify_all();
    TLG1_TRACE(TLG1_DETAIL, "Service %s stopped\n", server->name.c_str());
    return WBS1_OK;
}

WBS1_stc_t WBS1_Stop(WBS1_server_t server) {
    if (server == nullptr) return WBS1_E_ARGUMENT;
    server->stopRequested.store(true);
    uint64_t one = 1;
    ssize_t n = write(server->wakeFd, &one, sizeof one);
    (void)n;
    return WBS1_OK;
}

WBS1_stc_t WBS1_Delete(WBS1_server_t server) {
    if (server == nullptr) return WBS1_E_ARGUMENT;
    WBS1_Stop(server);
    {
        std::unique_lock<std::mutex> hold(registryMutex);
        registryChanged.wait(hold, [server] { return !server->listening && server->busy == 0; });
        for (auto it = servers.begin(); it != servers.end(); ++it) {
            if (*it == server) {
                servers.erase(it);
                break;
            }
        }
        if (--endpoint.users == 0) closeEndpointLocked();
    }
    close(server->wakeFd);
    delete server;
    return WBS1_OK;
}

WBS1_stc_t WBS1_Response(WBS1_request_t request, int status, int headerCount, const WBS1_header_t* headers) {
    if (request == nullptr || !request->listenerSide) return WBS1_E_ARGUMENT;
    if (request->responded) return WBS1_E_STATE;
    if (status == 0) status = 200;
    if (status < 100 || status > 599) return WBS1_E_ARGUMENT;
    std::string lines;
    WBS1_stc_t rc = wbs1::appendHeaderLines(&lines, headerCount, headers);
    if (rc != WBS1_OK) return rc;
    request->responseHeaders = lines;
    request->responseStatus = status;
    request->responded = true;
    return WBS1_OK;
}

WBS1_stc_t WBS1_QueryImplementation(int size, void* record) {
    if (size != (int)sizeof(WBS1_implementation_t) || record == nullptr) return WBS1_E_ARGUMENT;
    WBS1_implementation_t* info = static_cast<WBS1_implementation_t*>(record);
    memset(info, 0, sizeof *info);
    snprintf(info->impName, sizeof info->impName, "WBS1 HTTP library (POSIX sockets, OpenSSL)");
    snprintf(info->impVersion, sizeof info->impVersion, "%s", OpenSSL_version(OPENSSL_VERSION));
    info->impApiVersion = WBS1_VERSION;
    info->impFlags = WBS1_IMP_TLS;
    info->impMaxBody = (int32_t)wbs1::maxRequestBody();
    std::lock_guard<std::mutex> hold(registryMutex);
    WBS1_stc_t status = openEndpointLocked();
    if (status != WBS1_OK) return status;
    info->impPort = endpoint.port;
    info->impListening = 1;
    return WBS1_OK;
}

static_assert(sizeof(WBS1_implementation_t) == 280, "the implementation record is 280 bytes");
static_assert(offsetof(WBS1_implementation_t, impPort) == 268, "the port is at byte 268");
