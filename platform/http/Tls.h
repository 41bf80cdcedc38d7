// Tls: TLS sessions that run over memory, so that the client and the
// listener read and write their sockets themselves with their own bounded
// waits: bytes from the peer go in with input(), the records to send come
// out of takeOutput(). One body over OpenSSL (TlsOpenSsl.cpp), one over the
// system's SChannel on Windows (win/TlsSchannel.cpp).
//
// A client session checks, once its handshake is done, that the server's
// certificate chains to a trusted CA (the system's, or only those of the PEM
// file that the setting WBS1_CA_FILE names) and names the URL's host as RFC
// 6125 says: a DNS name among the subjectAltName's DNS entries (a wildcard
// only as the whole left-most label), or the subject's CN where the
// certificate has no subjectAltName; an IP address among its IP address
// entries only. Only TLS 1.2 and later
// (with SChannel TLS 1.2: the newest its settings record can ask for).
#pragma once

#include <stddef.h>

#include <memory>
#include <string>

#include "platform/http/wbs1_internal.h"

namespace wbs1 {

class TlsSession {
public:
    enum Step {
        kDone,       // the handshake is complete, or data was read
        kWantInput,  // more bytes from the peer are needed (send the output first)
        kClosed,     // the peer ended the session (its close notice)
        kFailed,     // *why says why
    };

    virtual ~TlsSession() {}

    // A client session for url's host; null with *why when none can be made.
    static std::unique_ptr<TlsSession> newClient(const Url& url, std::string* why);

    // Bytes received from the peer.
    virtual void input(const char* data, size_t size) = 0;
    // Goes on with the handshake as far as the input allows.
    virtual Step handshake(std::string* why) = 0;
    virtual bool established() const = 0;
    // Application bytes read from the input: kDone with *got > 0, or another
    // step. Goes on with the handshake first when it is not complete.
    virtual Step read(char* buffer, size_t size, size_t* got, std::string* why) = 0;
    // Seals the bytes into records for the peer (after the handshake).
    virtual bool write(const char* data, size_t size, std::string* why) = 0;
    // Adds the close notice to the records for the peer.
    virtual void close() = 0;
    // Appends the records waiting for the peer to out and forgets them.
    virtual void takeOutput(std::string* out) = 0;
};

// The listener's certificate chain and key (PEM files), from which its
// sessions are made.
class TlsServer {
public:
    virtual ~TlsServer() {}
    // Null with *step (what could not be used) and *why when the files do
    // not give a usable certificate and key.
    static std::unique_ptr<TlsServer> load(const char* certificateFile, const char* keyFile, std::string* step,
                                           std::string* why);
    virtual std::unique_ptr<TlsSession> newSession(std::string* why) = 0;
};

// What does TLS here, for WBS1_QueryImplementation.
const char* tlsLibraryName();

}  // namespace wbs1
