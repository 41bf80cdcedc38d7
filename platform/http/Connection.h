// Connection: the client's one connection of an exchange, plain or TLS, with
// its time limits.
//
// Every wait is bounded twice: by the read limit (the longest silence from
// the peer) and by the exchange's deadline. TLS runs over memory (Tls.h) and
// the socket is read and written here, so the same bounded waits serve both.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>

#include "platform/http/Sockets.h"
#include "platform/http/Tls.h"
#include "platform/http/wbs1_internal.h"

namespace wbs1 {

class Connection {
public:
    // readTimeoutMs: longest wait for the peer; deadlineMs: nowMs() value by
    // which the whole exchange ends.
    Connection(int readTimeoutMs, int64_t deadlineMs);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Connects to the URL's host and port, trying every address the name has
    // in turn, each for at most connectTimeoutMs. *why tells a failure.
    WBS1_stc_t open(const Url& url, int connectTimeoutMs, std::string* why);
    // The same over a list of addresses (what names them, for messages).
    WBS1_stc_t connectAny(const struct addrinfo* addresses, const std::string& what, int connectTimeoutMs,
                          std::string* why);
    // Speaks TLS as a client: the server's certificate must chain to the
    // system's CA store (or WBS1_CA_FILE) and name the URL's host.
    WBS1_stc_t startTls(const Url& url, std::string* why);
    WBS1_stc_t writeAll(const std::string& data, std::string* why);
    // Reads what is there, up to size bytes; *got 0 when the peer closed.
    WBS1_stc_t readSome(char* buffer, size_t size, size_t* got, std::string* why);

    // The address connected to, numeric, with its port; and without.
    const std::string& peer() const { return peer_; }
    const std::string& peerHost() const { return peerHost_; }
    // The user who owns the server's end when the server is on this host
    // (PeerOwner.h); -1 when it is not, or not known. Asked before anything
    // is sent, while the server's end is certainly open.
    long peerOwner() const;

private:
    WBS1_stc_t waitFor(short events, std::string* why);
    WBS1_stc_t sendRaw(const char* data, size_t size, std::string* why);
    WBS1_stc_t recvRaw(char* buffer, size_t size, size_t* got, std::string* why);
    WBS1_stc_t flushTls(std::string* why);
    WBS1_stc_t tlsFailure(const char* step, const std::string& reason, std::string* why);

    SocketLibrary sockets_;
    SocketHandle fd_ = kNoSocket;
    std::unique_ptr<TlsSession> tls_;
    int readTimeoutMs_;
    int64_t deadlineMs_;
    std::string peer_;
    std::string peerHost_;
};

}  // namespace wbs1
