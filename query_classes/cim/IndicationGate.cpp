/*
 * Decides whether a request to an indication listener may pass, by comparing its sender, its path
 * and its use of TLS with values stored earlier. open draws the token and builds the expected
 * path, setServer later stores the address, and check reads both; until both values are there,
 * check refuses. Addresses and paths are brought to one canonical form first, so that two
 * spellings of the same thing compare equal.
 */
#include "query_classes/cim/IndicationGate.h"

#include <stdio.h>
#include <string.h>

#include "platform/baseservices/zvw.h"
#include "platform/crypto/vlt_cipher.h"
#include "platform/http/Sockets.h"

namespace {

const int kTokenBytes = 16;
// A numeric address as 16 bytes (IPv4 as ::ffff:a.b.c.d), ::1 as
// 127.0.0.1. False for a text that is no address.
bool addressBytes(const std::string& text, unsigned char bytes[16]) {
    // Without a '%', find gives npos and substr keeps the whole text; "fe80::1%eth0" becomes
    // "fe80::1".
    std::string host = text.substr(0, text.find('%'));  // a scope is no part of the address
    // The brackets of a URL host go: "[::1]" becomes "::1".
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static const unsigned char v4Loopback[4] = {127, 0, 0, 1};
    struct in_addr v4;
    struct in6_addr v6;
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        memcpy(bytes, mapped, sizeof mapped);
        memcpy(bytes + 12, &v4, 4);
    } else if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        memcpy(bytes, &v6, 16);
        if (IN6_IS_ADDR_LOOPBACK(&v6)) {
            memcpy(bytes, mapped, sizeof mapped);
            memcpy(bytes + 12, v4Loopback, 4);
        }
    } else {
        return false;
    }
    return true;
}

// Whether a and b (length bytes each) are equal, in a time that does not
// depend on where they differ.
bool sameInConstantTime(const char* a, const char* b, size_t length) {
    unsigned char difference = 0;
    for (size_t i = 0; i < length; i++) difference |= (unsigned char)(a[i] ^ b[i]);
    return difference == 0;
}

// The non-empty segments of a path, joined by "/".
std::string segmentsOf(const char* path) {
    std::string joined;
    for (const char* p = path; *p != '\0';) {
        while (*p == '/') p++;
        const char* end = p;
        while (*end != '\0' && *end != '/') end++;
        // Slashes at the end leave end equal to p and add nothing: "//a///b/" gives "a/b".
        if (end > p) {
            if (!joined.empty()) joined += '/';
            joined.append(p, (size_t)(end - p));
        }
        p = end;
    }
    return joined;
}

}  // namespace

bool IndicationGate::open(const std::string& host, const std::string& service, bool tls) {
    unsigned char random[kTokenBytes];
    token_.clear();
    path_.clear();
    tls_ = tls;
    // The token was cleared above, so a failure here leaves it empty, which check refuses.
    if (!vlt::randomBytes(random, sizeof random)) return false;
    for (unsigned char byte : random) {
        char hex[3];
        snprintf(hex, sizeof hex, "%02x", byte);
        token_ += hex;
    }
    path_ = segmentsOf((host + "/" + token_ + "/" + service).c_str());
    return true;
}

void IndicationGate::setServer(const std::string& address) {
    MutexLock hold(&serverLock_);
    server_ = address;
}

IndicationGate::Verdict IndicationGate::check(const char* peer, const char* path, bool secure) {
    unsigned char from[16], server[16];
    bool known;
    {
        MutexLock hold(&serverLock_);
        known = addressBytes(server_, server);
    }
    // known comes first because server holds no bytes when the stored text was no address.
    if (!known || peer == nullptr || !addressBytes(peer, from) || memcmp(from, server, 16) != 0)
        return {403, "not the CIM server's address"};
    const std::string segments = segmentsOf(path != nullptr ? path : "");
    // In constant time: how much of a guess was right shows nowhere.
    if (token_.empty() || segments.size() != path_.size() ||
        !sameInConstantTime(segments.data(), path_.data(), segments.size()))
        return {404, "not the listener's path"};
    if (tls_ && !secure) return {403, "not over TLS"};
    return {0, nullptr};
}

bool IndicationGate::countRefusal(unsigned long* count) {
    // The increment gives each caller its own number, even when two threads refuse at once.
    unsigned long n = ++refusals_;
    *count = n;
    return TLG1_RepeatTraced(n);
}

std::string IndicationGate::withoutToken(const std::string& text) const {
    std::string hidden = text;
    if (token_.empty()) return hidden;
    // The search ends, since the asterisks put in cannot match a token of hex digits.
    for (size_t at = hidden.find(token_); at != std::string::npos; at = hidden.find(token_, at))
        hidden.replace(at, token_.size(), "********");
    return hidden;
}
