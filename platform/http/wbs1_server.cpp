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
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <list>
#include <memory>
#include <new>
#include <vector>

#include "platform/baseservices/zvw.h"
#include "platform/http/HttpStatus.h"
#include "platform/http/ListenPort.h"
#include "platform/http/Sockets.h"
#include "platform/http/Tls.h"
#include "platform/http/wbs1_internal.h"
#include "process/Mutex.h"

namespace {

// Guards the registry of servers, the port (endpoint) and each server's
// listening and busy.
Mutex registryMutex;
CondVar registryChanged{&registryMutex};

}  // namespace

struct WBS1_server_rec {
    std::string name;
    WBS1_service_t service = nullptr;
    void* context = nullptr;
    int timeoutMs = 0;
    int flags = 0;
    wbs1::SocketLibrary sockets;  // before the waker, which is a socket on Windows
    wbs1::Waker waker;
    std::atomic<bool> stopRequested{false};
    bool listening GUARDED_BY(registryMutex) = false;
    int busy GUARDED_BY(registryMutex) = 0;
};

namespace {

const size_t kMaxConnectionsPerLoop = 64;
const int kDrainMs = 1000;
const size_t kMaxDrainBytes = 256 * 1024;
const int kErrorAnswerMs = 1000;
// The first byte of a TLS handshake record: how a TLS client is told from
// an HTTP one on the same port.
const unsigned char kTlsHandshake = 0x16;

// Faults any peer can cause, counted for the process. Each is traced as
// TLG1_RepeatTraced says, with its running count, so that a flood of
// connections leaves a few lines and not one per connection.
std::atomic<unsigned long> crowdedOut{0};   // connections closed to make room
std::atomic<unsigned long> badRequests{0};  // requests that could not be read
std::atomic<unsigned long> lateRequests{0};  // requests not complete in time

std::vector<WBS1_server_rec*> servers GUARDED_BY(registryMutex);  // in the order they were made

struct Endpoint {
    std::unique_ptr<wbs1::SocketLibrary> sockets;  // held while the port is open
    std::vector<wbs1::SocketHandle> fds;
    int port = 0;
    int users = 0;  // servers that hold it open
};
Endpoint endpoint GUARDED_BY(registryMutex);

// The port's TLS: made by the first service that asks for it, released with
// the port (no listening loop runs by then; a session needs nothing of it
// once made).
std::atomic<wbs1::TlsServer*> tlsServer{nullptr};

WBS1_stc_t loadTlsLocked() REQUIRES(registryMutex) {
    TLG1_BLOCK("WBS1_New");
    if (tlsServer.load() != nullptr) return WBS1_OK;
    const char* certificate = UTL1_GetEnv("WBS1_LISTEN_CERT_FILE", nullptr);
    const char* key = UTL1_GetEnv("WBS1_LISTEN_KEY_FILE", nullptr);
    if (certificate == nullptr || certificate[0] == '\0' || key == nullptr || key[0] == '\0') {
        TLG1_TRACE(TLG1_ERROR, "https needs a certificate: set WBS1_LISTEN_CERT_FILE and WBS1_LISTEN_KEY_FILE\n");
        return WBS1_E_TLS;
    }
    std::string step, why;
    std::unique_ptr<wbs1::TlsServer> made = wbs1::TlsServer::load(certificate, key, &step, &why);
    if (!made) {
        TLG1_TRACE(TLG1_ERROR, "https not possible: cannot use %s (%s)\n", step.c_str(), why.c_str());
        return WBS1_E_TLS;
    }
    tlsServer.store(made.release());
    TLG1_TRACE(TLG1_DETAIL | TLG1_STATE, "The HTTP port speaks TLS with %s\n", certificate);
    return WBS1_OK;
}

void closeEndpointLocked() REQUIRES(registryMutex) {
    for (wbs1::SocketHandle fd : endpoint.fds) wbs1::net::closeSocket(fd);
    endpoint.fds.clear();
    endpoint.port = 0;
    delete tlsServer.exchange(nullptr);
    endpoint.sockets.reset();
}

WBS1_stc_t openEndpointLocked() REQUIRES(registryMutex) {
    TLG1_BLOCK("WBS1::openPort");
    if (!endpoint.fds.empty()) return WBS1_OK;
    endpoint.sockets.reset(new wbs1::SocketLibrary);
    const char* address = UTL1_GetEnv("WBS1_LISTEN_ADDRESS", nullptr);
    if (address == nullptr || address[0] == '\0') address = "localhost";
    const char* host = (strcmp(address, "*") == 0) ? nullptr : address;
    int wanted = (int)wbs1::longSetting("WBS1_LISTEN_PORT", 1920, 0, 65535);
    std::string why;
    WBS1_stc_t status = WBS1_E_LISTEN;
    // A system-chosen port is free on the first address but may not be on
    // the others: try again with another.
    for (int attempt = 0; attempt < (wanted == 0 ? 5 : 1) && status != WBS1_OK; attempt++)
        status = wbs1::ListenPort::bindAll(host, wanted, &endpoint.fds, &endpoint.port, &why);
    if (status != WBS1_OK) {
        TLG1_TRACE(TLG1_ERROR, "HTTP port not opened (%s): %s\n", address, why.c_str());
        endpoint.sockets.reset();
        return status;
    }
    TLG1_TRACE(TLG1_DETAIL | TLG1_STATE, "Serving HTTP on %s port %d\n", address, endpoint.port);
    return WBS1_OK;
}

// The last segment of a request target, without the query: the name of its
// service. The path before it may carry what only the service and its peer
// should know, so no trace shows more than this.
std::string serviceSegment(const std::string& target) {
    std::string path = target.substr(0, target.find('?'));
    return path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
}

WBS1_server_rec* findServiceLocked(const std::string& target) REQUIRES(registryMutex) {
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
    wbs1::SocketHandle fd = wbs1::kNoSocket;
    std::string peer;
    bool loopbackPeer = false;
    wbs1::HttpReader reader;
    Phase phase = kReading;
    std::string out;
    size_t sent = 0;
    int64_t deadline = 0;
    size_t drained = 0;
    Mode mode = kUnknown;
    std::unique_ptr<wbs1::TlsSession> tls;
    std::string tlsOut;    // handshake records not sent yet while reading
    Connection(size_t maxBody) : reader(wbs1::HttpReader::kRequest, wbs1::kMaxHead, maxBody) {}
    ~Connection() {
        tls.reset();
        if (fd != wbs1::kNoSocket) wbs1::net::closeSocket(fd);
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
        MutexLock hold(&registryMutex);
        server = findServiceLocked(reader.target());
        if (server != nullptr) server->busy++;
    }
    if (server == nullptr) {
        TLG1_TRACE(TLG1_DETAIL, "No service for .../%s\n", wbs1::shown(serviceSegment(reader.target())).c_str());
        return wbs1::HttpStatus::answer(404, "", "");
    }
    std::string text;
    if ((server->flags & WBS1_SERVE_LOCAL) && !connection.loopbackPeer) {
        TLG1_TRACE(TLG1_ERROR, "Service %s serves this host only; request from %s refused\n", server->name.c_str(),
                   connection.peer.c_str());
        text = wbs1::HttpStatus::answer(403, "", "");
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
            text = wbs1::HttpStatus::answer(status == WBS1_OK ? 200 : 500, "", "");
        } else if (request.entityDeclared && request.outBody.size() != request.entityLength) {
            TLG1_TRACE(TLG1_ERROR, "Service %s left its answer incomplete (%zu of %zu bytes)\n", server->name.c_str(),
                       request.outBody.size(), request.entityLength);
            text = wbs1::HttpStatus::answer(500, "", "");
        } else {
            text = wbs1::HttpStatus::answer(request.responseStatus, request.responseHeaders, request.outBody);
            TLG1_TRACE(TLG1_DETAIL, "Answer to %s: %d, %zu body bytes\n", connection.peer.c_str(),
                       request.responseStatus, request.outBody.size());
        }
    }
    MutexLock hold(&registryMutex);
    server->busy--;
    registryChanged.signalAll(&registryMutex);
    return text;
}

// Sends the handshake records waiting while the request is read; false
// when the connection is to be closed.
bool flushTlsOut(Connection& connection) {
    while (!connection.tlsOut.empty()) {
        long n = wbs1::net::sendSome(connection.fd, connection.tlsOut.data(), connection.tlsOut.size());
        int error = n < 0 ? wbs1::net::lastError() : 0;
        if (n < 0 && wbs1::net::interrupted(error)) continue;
        if (n < 0 && wbs1::net::wouldBlock(error)) return true;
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
    std::string why;
    if (!connection.tls->established() || (!text.empty() && !connection.tls->write(text.data(), text.size(), &why)))
        return false;
    connection.tls->close();
    connection.out = std::move(connection.tlsOut);
    connection.tlsOut.clear();
    connection.tls->takeOutput(&connection.out);
    return true;
}

// Decides from the first byte whether the peer speaks TLS (only once a
// service asked for it); false when a TLS session cannot be made.
bool chooseMode(Connection& connection, unsigned char first) {
    TLG1_BLOCK("WBS1_Listen");
    wbs1::TlsServer* server = tlsServer.load();
    if (server == nullptr || first != kTlsHandshake) {
        connection.mode = Connection::kPlain;
        return true;
    }
    connection.mode = Connection::kTls;
    std::string why;
    connection.tls = server->newSession(&why);
    if (!connection.tls) {
        TLG1_TRACE(TLG1_ERROR, "No TLS session for %s: %s\n", connection.peer.c_str(), why.c_str());
        return false;
    }
    return true;
}

// Feeds TLS records to the session and what they carry to the reader.
// kFailed with the reader untouched when TLS itself fails.
wbs1::HttpReader::Result feedTls(Connection& connection, const char* data, size_t size, bool* tlsFailed) {
    TLG1_BLOCK("WBS1_Listen");
    wbs1::HttpReader::Result result = connection.reader.result();
    connection.tls->input(data, size);
    char plain[16 * 1024];
    while (result == wbs1::HttpReader::kMore) {
        size_t n = 0;
        std::string why;
        wbs1::TlsSession::Step step = connection.tls->read(plain, sizeof plain, &n, &why);
        if (step == wbs1::TlsSession::kDone) {
            result = connection.reader.feed(plain, n);
            continue;
        }
        if (step == wbs1::TlsSession::kWantInput) {
            if (size == 0) result = connection.reader.finish();  // closed without TLS's close notice
            break;
        }
        if (step == wbs1::TlsSession::kClosed) {
            result = connection.reader.finish();
            break;
        }
        TLG1_TRACE(TLG1_DETAIL, "TLS with %s failed: %s\n", connection.peer.c_str(), why.empty() ? "no detail" : why.c_str());
        *tlsFailed = true;
        return wbs1::HttpReader::kFailed;
    }
    connection.tls->takeOutput(&connection.tlsOut);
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
    long n = wbs1::net::receiveSome(connection.fd, chunk, sizeof chunk);
    if (n < 0) {
        int error = wbs1::net::lastError();
        return wbs1::net::interrupted(error) || wbs1::net::wouldBlock(error);
    }
    if (connection.phase == Connection::kDraining) {
        if (n == 0) return false;
        connection.drained += (size_t)n;
        return connection.drained < kMaxDrainBytes;
    }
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
    unsigned long count = ++badRequests;
    if (TLG1_RepeatTraced(count))
        TLG1_TRACE(TLG1_ERROR, "Bad request from %s: %s (%lu bad so far)\n", connection.peer.c_str(),
                   connection.reader.failureText().c_str(), count);
    (void)timeoutMs;
    return startAnswer(connection, wbs1::HttpStatus::answer(failureStatus(connection.reader), "", ""));
}

// Sends the answer; then the connection is drained briefly before it is
// closed, so that unread request bytes do not turn the close into a reset
// that destroys the answer on the way.
bool onWritable(Connection& connection) {
    if (connection.phase == Connection::kReading) return flushTlsOut(connection);
    while (connection.sent < connection.out.size()) {
        long n = wbs1::net::sendSome(connection.fd, connection.out.data() + connection.sent,
                                     connection.out.size() - connection.sent);
        int error = n < 0 ? wbs1::net::lastError() : 0;
        if (n < 0 && wbs1::net::interrupted(error)) continue;
        if (n < 0 && wbs1::net::wouldBlock(error)) return true;
        if (n <= 0) return false;
        connection.sent += (size_t)n;
    }
    wbs1::net::shutdownSending(connection.fd);
    connection.phase = Connection::kDraining;
    connection.deadline = wbs1::nowMs() + kDrainMs;
    return true;
}

void acceptAll(wbs1::SocketHandle listenFd, std::list<std::unique_ptr<Connection>>* connections, int timeoutMs,
               size_t maxBody) {
    TLG1_BLOCK("WBS1_Listen");
    for (;;) {
        struct sockaddr_storage peer;
        wbs1::SocketLength length = sizeof peer;
        wbs1::SocketHandle fd = wbs1::net::acceptOne(listenFd, &peer, &length);
        if (fd == wbs1::kNoSocket) {
            int error = wbs1::net::lastError();
            if (wbs1::net::interrupted(error) || wbs1::net::connectionAborted(error)) continue;
            return;  // would block: another loop took it, or nothing left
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
            unsigned long count = ++crowdedOut;
            if (victim == connections->end()) {
                if (TLG1_RepeatTraced(count))
                    TLG1_TRACE(TLG1_ERROR, "Too many open HTTP connections; one from %s closed (%lu closed so far)\n",
                               wbs1::ListenPort::numericHost(peer, length).c_str(), count);
                wbs1::net::closeSocket(fd);
                continue;
            }
            if (TLG1_RepeatTraced(count))
                TLG1_TRACE(TLG1_ERROR,
                           "Too many open HTTP connections; the oldest waiting one, from %s, closed (%lu closed so far)\n",
                           (*victim)->peer.c_str(), count);
            connections->erase(victim);
        }
        std::unique_ptr<Connection> connection(new Connection(maxBody));
        connection->fd = fd;
        connection->peer = wbs1::ListenPort::numericHost(peer, length);
        connection->loopbackPeer = wbs1::ListenPort::isLoopback(peer);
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
    if (!made->sockets.started()) return WBS1_E_LISTEN;
    if (!made->waker.ready()) return WBS1_E_MEMORY;
    MutexLock hold(&registryMutex);
    // TLS first: a failure leaves no port open that nobody closes.
    WBS1_stc_t status = (flags & WBS1_SERVE_TLS) ? loadTlsLocked() : WBS1_OK;
    if (status == WBS1_OK) status = openEndpointLocked();
    if (status != WBS1_OK) return status;
    endpoint.users++;
    servers.push_back(made.get());
    *server = made.release();
    return WBS1_OK;
}

WBS1_stc_t WBS1_Listen(WBS1_server_t server, int flags) {
    TLG1_BLOCK("WBS1_Listen");
    if (server == nullptr || flags != 0) return WBS1_E_ARGUMENT;
    std::vector<wbs1::SocketHandle> listenFds;
    {
        MutexLock hold(&registryMutex);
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
        polled.push_back({server->waker.handle(), POLLIN, 0});
        for (wbs1::SocketHandle fd : listenFds) polled.push_back({fd, POLLIN, 0});
        int64_t now = wbs1::nowMs();
        int64_t next = now + 60000;
        for (const auto& connection : connections) {
            short events = connection->phase == Connection::kWriting ? POLLOUT : POLLIN;
            if (connection->phase == Connection::kReading && !connection->tlsOut.empty()) events |= POLLOUT;
            polled.push_back({connection->fd, events, 0});
            if (connection->deadline < next) next = connection->deadline;
        }
        int wait = next <= now ? 0 : (int)(next - now);
        int n = wbs1::net::pollMany(polled.data(), polled.size(), wait);
        if (n < 0) {
            TLG1_TRACE(TLG1_ERROR, "poll: %s\n", wbs1::net::errorText(wbs1::net::lastError()).c_str());
            break;
        }
        if (polled[0].revents != 0) server->waker.drain();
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
                    unsigned long count = ++lateRequests;
                    if (TLG1_RepeatTraced(count))
                        TLG1_TRACE(TLG1_ERROR, "Request from %s not complete within %d s (%lu late so far)\n",
                                   connection.peer.c_str(), server->timeoutMs / 1000, count);
                    keep = startAnswer(connection, wbs1::HttpStatus::answer(408, "", ""));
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
    MutexLock hold(&registryMutex);
    server->listening = false;
    registryChanged.signalAll(&registryMutex);
    TLG1_TRACE(TLG1_DETAIL, "Service %s stopped\n", server->name.c_str());
    return WBS1_OK;
}

WBS1_stc_t WBS1_Stop(WBS1_server_t server) {
    if (server == nullptr) return WBS1_E_ARGUMENT;
    server->stopRequested.store(true);
    server->waker.wake();
    return WBS1_OK;
}

WBS1_stc_t WBS1_Delete(WBS1_server_t server) {
    if (server == nullptr) return WBS1_E_ARGUMENT;
    WBS1_Stop(server);
    {
        MutexLock hold(&registryMutex);
        while (server->listening || server->busy != 0) registryChanged.wait(&registryMutex);
        for (auto it = servers.begin(); it != servers.end(); ++it) {
            if (*it == server) {
                servers.erase(it);
                break;
            }
        }
        if (--endpoint.users == 0) closeEndpointLocked();
    }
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
#ifdef _WIN32
    snprintf(info->impName, sizeof info->impName, "WBS1 HTTP library (Winsock, SChannel)");
#else
    snprintf(info->impName, sizeof info->impName, "WBS1 HTTP library (POSIX sockets, OpenSSL)");
#endif
    snprintf(info->impVersion, sizeof info->impVersion, "%s", wbs1::tlsLibraryName());
    info->impApiVersion = WBS1_VERSION;
    info->impFlags = WBS1_IMP_TLS;
    info->impMaxBody = (int32_t)wbs1::maxRequestBody();
    MutexLock hold(&registryMutex);
    WBS1_stc_t status = openEndpointLocked();
    if (status != WBS1_OK) return status;
    info->impPort = endpoint.port;
    info->impListening = 1;
    return WBS1_OK;
}

static_assert(sizeof(WBS1_implementation_t) == 280, "the implementation record is 280 bytes");
static_assert(offsetof(WBS1_implementation_t, impPort) == 268, "the port is at byte 268");
