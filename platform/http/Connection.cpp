/*
 * Moves the bytes of one client exchange over a socket, plain or through TLS. open resolves the
 * host and connectAny keeps the first socket that connects; startTls may then wrap it before
 * writeAll and readSome carry the data. The TLS session does not touch the socket: flushTls sends
 * the records it produced, and bytes from recvRaw are handed to its input. sendRaw and recvRaw try
 * the socket first and go to waitFor, where the time limits apply, only when it would block.
 * Failures come back as a status with a text in *why.
 */
#include "platform/http/Connection.h"

#include <string.h>

#include "platform/http/PeerOwner.h"

namespace wbs1 {

namespace {

// The numeric host of address, and the same with its port ("[...]:port" for IPv6).
std::string numericHost(const struct sockaddr* address, SocketLength length) {
    char host[NI_MAXHOST] = "";
    // A failure gives "?" and no error, since the text serves only to name the peer.
    if (getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0) return "?";
    return host;
}

std::string numericAddress(const struct sockaddr* address, SocketLength length) {
    char host[NI_MAXHOST] = "";
    char port[NI_MAXSERV] = "";
    if (getnameinfo(address, length, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    return address->sa_family == AF_INET6 ? "[" + std::string(host) + "]:" + port : std::string(host) + ":" + port;
}

}  // namespace

Connection::Connection(int readTimeoutMs, int64_t deadlineMs) : readTimeoutMs_(readTimeoutMs), deadlineMs_(deadlineMs) {}

Connection::~Connection() {
    tls_.reset();
    // fd_ is set only by a successful connectAny, so an object that never connected has nothing to
    // close.
    if (fd_ != kNoSocket) net::closeSocket(fd_);
}

WBS1_stc_t Connection::open(const Url& url, int connectTimeoutMs, std::string* why) {
    if (!sockets_.started()) {
        *why = "the socket library cannot be started";
        return WBS1_E_CONNECT;
    }
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // The port must be a number, so no service lookup takes place. A host already known to be an
    // address is only parsed and not looked up as a name.
    hints.ai_flags = AI_NUMERICSERV | (url.hostIsAddress ? AI_NUMERICHOST : 0);
    struct addrinfo* found = nullptr;
    int rc = getaddrinfo(url.host.c_str(), url.port.c_str(), &hints, &found);
    if (rc != 0) {
        *why = "cannot resolve " + url.host + ": " + net::resolverErrorText(rc);
        return WBS1_E_RESOLVE;
    }
    WBS1_stc_t status = connectAny(found, url.host + ":" + url.port, connectTimeoutMs, why);
    // The list can go now: connectAny keeps the socket and texts made from the addresses, no
    // pointer into the list.
    freeaddrinfo(found);
    return status;
}

// The first address that connects ends the search. When all fail, the status is that of the last
// connect attempt, while *why lists the failure of each address tried. An empty list gives
// WBS1_E_CONNECT with "no address".
WBS1_stc_t Connection::connectAny(const struct addrinfo* addresses, const std::string& what, int connectTimeoutMs,
                                  std::string* why) {
    WBS1_stc_t status = WBS1_E_CONNECT;
    std::string failures;
    for (const struct addrinfo* a = addresses; a != nullptr; a = a->ai_next) {
        std::string address = numericAddress(a->ai_addr, (SocketLength)a->ai_addrlen);
        int64_t limit = nowMs() + connectTimeoutMs;
        // Each address gets its own connect limit, but none runs past the exchange's deadline: at
        // 1000 with a limit of 5000 and a deadline of 4000, the wait ends at 4000.
        if (limit > deadlineMs_) limit = deadlineMs_;
        SocketHandle fd = net::openSocket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd == kNoSocket) {
            failures += " " + address + ": " + net::errorText(net::lastError()) + ";";
            continue;
        }
        int error = 0;
        bool timedOut = false;
        if (connect(fd, a->ai_addr, (SocketLength)a->ai_addrlen) != 0) {
            error = net::lastError();
            if (net::connectPending(error)) {
                int ready = net::waitUntil(fd, POLLOUT, limit);
                if (ready == 0) {
                    timedOut = true;
                } else {
                    // A socket also becomes writable when its connect fails, so the real outcome
                    // has to be fetched before the connection counts as made.
                    error = ready < 0 ? net::lastError() : net::connectResult(fd);
                }
            }
        }
        if (!timedOut && error == 0) {
            fd_ = fd;
            peer_ = address;
            peerHost_ = numericHost(a->ai_addr, (SocketLength)a->ai_addrlen);
            return WBS1_OK;
        }
        net::closeSocket(fd);
        // The system's own connect timeout is reported in the same way as the limit kept here.
        timedOut = timedOut || net::timedOut(error);
        status = timedOut ? WBS1_E_TIMEOUT : WBS1_E_CONNECT;
        failures += " " + address + ": " + (timedOut ? "connect time limit passed" : net::errorText(error)) + ";";
        // Once the deadline has passed, a further address would get no time at all.
        if (nowMs() >= deadlineMs_) break;
    }
    // Each entry has the form " address: reason;". The last semicolon goes here and the leading
    // space by substr(1) below.
    if (!failures.empty()) failures.pop_back();
    *why = "cannot connect to " + what + " (" + (failures.empty() ? "no address" : failures.substr(1)) + ")";
    return status;
}

// The qualified name is needed: inside the class, peerOwner alone would find this method and not
// the namespace's function.
long Connection::peerOwner() const { return fd_ == kNoSocket ? -1 : wbs1::peerOwner(fd_); }

// Waits for whichever limit comes first and names that one in *why. The read limit starts afresh
// with each call, so a peer that keeps sending renews it, but the deadline stays fixed. At 1000
// with a read limit of 30000 and a deadline of 20000, the wait ends at 20000 as the exchange
// limit.
WBS1_stc_t Connection::waitFor(short events, std::string* why) {
    int64_t idle = nowMs() + readTimeoutMs_;
    bool exchangeLimit = deadlineMs_ <= idle;
    int ready = net::waitUntil(fd_, events, exchangeLimit ? deadlineMs_ : idle);
    if (ready > 0) return WBS1_OK;
    if (ready < 0) {
        *why = "poll: " + net::errorText(net::lastError());
        return WBS1_E_CLOSED;
    }
    *why = exchangeLimit ? "the exchange time limit passed" : "the peer sent nothing within the read time limit";
    return WBS1_E_TIMEOUT;
}

// A send may take only part of the data, so done moves on by what was accepted and the rest is
// tried again. Size 0 succeeds without touching the socket.
WBS1_stc_t Connection::sendRaw(const char* data, size_t size, std::string* why) {
    size_t done = 0;
    while (done < size) {
        long n = net::sendSome(fd_, data + done, size - done);
        if (n > 0) {
            done += (size_t)n;
            continue;
        }
        // Both retries below ask for n < 0, so a result of 0 ends as a failure and cannot loop
        // forever.
        int error = net::lastError();
        if (n < 0 && net::interrupted(error)) continue;
        if (n < 0 && net::wouldBlock(error)) {
            WBS1_stc_t status = waitFor(POLLOUT, why);
            if (status != WBS1_OK) return status;
            continue;
        }
        *why = "send: " + net::errorText(error);
        return WBS1_E_CLOSED;
    }
    return WBS1_OK;
}

// WBS1_OK with *got 0 means that the peer closed its side; callers must test for it.
WBS1_stc_t Connection::recvRaw(char* buffer, size_t size, size_t* got, std::string* why) {
    for (;;) {
        long n = net::receiveSome(fd_, buffer, size);
        if (n >= 0) {
            *got = (size_t)n;
            return WBS1_OK;
        }
        int error = net::lastError();
        if (net::interrupted(error)) continue;
        if (net::wouldBlock(error)) {
            WBS1_stc_t status = waitFor(POLLIN, why);
            if (status != WBS1_OK) return status;
            continue;
        }
        *why = "recv: " + net::errorText(error);
        return WBS1_E_CLOSED;
    }
}

// Sends the records TLS has for the peer.
WBS1_stc_t Connection::flushTls(std::string* why) {
    std::string records;
    tls_->takeOutput(&records);
    return records.empty() ? WBS1_OK : sendRaw(records.data(), records.size(), why);
}

WBS1_stc_t Connection::tlsFailure(const char* step, const std::string& reason, std::string* why) {
    *why = std::string("TLS ") + step + " with " + peer_ + " failed" + (reason.empty() ? "" : ": " + reason);
    return WBS1_E_TLS;
}

WBS1_stc_t Connection::startTls(const Url& url, std::string* why) {
    tls_ = TlsSession::newClient(url, why);
    if (!tls_) return WBS1_E_TLS;
    char chunk[16 * 1024];
    for (;;) {
        std::string reason;
        TlsSession::Step step = tls_->handshake(&reason);
        // Records are sent before the step is judged, so that the last handshake message goes out
        // when the step is done, and an alert when it failed. If the sending itself fails, its
        // status is the one returned.
        WBS1_stc_t status = flushTls(why);
        if (status != WBS1_OK) return status;
        if (step == TlsSession::kDone) return WBS1_OK;
        if (step != TlsSession::kWantInput) return tlsFailure("handshake", reason, why);
        size_t got = 0;
        status = recvRaw(chunk, sizeof chunk, &got, why);
        if (status != WBS1_OK) return status;
        if (got == 0) {
            *why = "the peer closed during the TLS handshake";
            return WBS1_E_TLS;
        }
        tls_->input(chunk, got);
    }
}

WBS1_stc_t Connection::writeAll(const std::string& data, std::string* why) {
    if (!tls_) return sendRaw(data.data(), data.size(), why);
    size_t done = 0;
    while (done < data.size()) {
        size_t piece = data.size() - done;
        // Encrypting in pieces and flushing after each bounds the records held in memory: 150 KiB
        // goes out as 64, 64 and 22 KiB.
        if (piece > 64 * 1024) piece = 64 * 1024;
        std::string reason;
        if (!tls_->write(data.data() + done, piece, &reason)) return tlsFailure("write", reason, why);
        WBS1_stc_t status = flushTls(why);
        if (status != WBS1_OK) return status;
        done += piece;
    }
    return WBS1_OK;
}

WBS1_stc_t Connection::readSome(char* buffer, size_t size, size_t* got, std::string* why) {
    if (!tls_) return recvRaw(buffer, size, got, why);
    char chunk[16 * 1024];
    for (;;) {
        std::string reason;
        // The session is asked before the socket: one received chunk can hold more plaintext than
        // the caller's buffer took last time. Waiting for the socket first could stall on data
        // already here.
        TlsSession::Step step = tls_->read(buffer, size, got, &reason);
        if (step == TlsSession::kDone) return WBS1_OK;
        if (step == TlsSession::kClosed) {
            *got = 0;
            return WBS1_OK;
        }
        if (step == TlsSession::kFailed) return tlsFailure("read", reason, why);
        // Reading can make TLS produce records of its own. They go out before the wait, since the
        // peer may need them to continue.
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
        tls_->input(chunk, raw);
    }
}

}  // namespace wbs1
