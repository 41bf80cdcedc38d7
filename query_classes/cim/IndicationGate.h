// IndicationGate: which requests to a CIM class's indication listener are
// let through to be read as indications.
//
// The listener is open to the network (and on one host, to every local
// user), so a request passes only when
//   - it comes from the address the class reached its CIM server at (the
//     loopback addresses 127.0.0.1 and ::1 count as one: a local server
//     exports from either);
//   - its path is the one in the handler's destination, which carries a
//     token of 128 random bits that only the agent and the CIM server know
//     (compared in constant time; how the slashes are written does not
//     matter);
//   - it came over TLS when the listener speaks https.
// Whether the body is a whole export request is the class's to check.
//
// Refusals are counted; a trace shows the first ten, then one each time the
// count doubles, so that a peer sending without end cannot fill the trace.
// No trace shows the token: withoutToken hides it.
//
// Threads: open runs before the listener's service exists, and what it sets
// is only read afterwards; the server's address has a lock of its own; the
// count is atomic. Tests: tests/query_classes/cim/CIMIndicationTest.cpp.
#pragma once

#include <atomic>
#include <string>

#include "process/Mutex.h"

class IndicationGate {
public:
    IndicationGate() = default;
    IndicationGate(const IndicationGate&) = delete;
    IndicationGate& operator=(const IndicationGate&) = delete;

    // Makes a new token; the listener's path becomes host/token/service.
    // False when no random bytes could be had (the gate then lets nothing
    // through).
    bool open(const std::string& host, const std::string& service, bool tls);
    // host/token/service: what follows "///" in the destination.
    const std::string& path() const { return path_; }
    bool tls() const { return tls_; }

    // The address (numeric) that requests must come from; none lets nothing
    // through.
    void setServer(const std::string& address);

    // An HTTP status and the reason for refusing a request, or status 0.
    struct Verdict {
        int status;
        const char* reason;
    };
    Verdict check(const char* peer, const char* path, bool secure);

    // Counts one refusal; true when it is one to trace. *count gets the
    // number so far.
    bool countRefusal(unsigned long* count);
    unsigned long refusals() const { return refusals_.load(); }

    // text with every occurrence of the token hidden.
    std::string withoutToken(const std::string& text) const;

private:
    std::string token_;
    std::string path_;
    bool tls_ = false;
    Mutex serverLock_;
    std::string server_ GUARDED_BY(serverLock_);
    std::atomic<unsigned long> refusals_{0};
};
