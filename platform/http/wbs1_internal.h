// What the client, the listener and the tests of the HTTP library share.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "process/ShellText.h"
#include "platform/http/HttpReader.h"
#include "platform/http/wbs1.h"

namespace wbs1 {

// Milliseconds of the monotonic clock: time limits are real time, whatever
// the process's time seam says.
int64_t nowMs();

// A whole-number setting read through UTL1_GetEnv; unset gives dflt, a value
// that is not a number in [min, max] gives dflt and an error trace.
long longSetting(const char* name, long dflt, long min, long max);

// The limits the settings give (the default client's unless it was set).
WBS1_client_options_t settingsLimits();

// The request body cap of the listener (WBS1_MAX_REQUEST_BODY).
size_t maxRequestBody();

const size_t kMaxHead = 64 * 1024;

// A peer's text (a header, a path, a reason) as a trace line shows it:
// control bytes escaped, at most 256 bytes.
inline std::string shown(const std::string& text) { return ShellText::printable(text, 256); }

// Appends the header lines of headers[0..count) to out, each ending in CRLF,
// as the header comment of wbs1.h says. WBS1_E_ARGUMENT for an unknown code or
// a bad length, WBS1_E_HEADER for a value that would break the head or a
// header the library writes itself; out is then unchanged.
WBS1_stc_t appendHeaderLines(std::string* out, int count, const WBS1_header_t* headers);

// Received headers in the WBS1_headers_t form.
class HeaderBlock {
public:
    HeaderBlock();
    void build(const std::vector<HeaderField>& fields, int status);
    const WBS1_headers_t* view() const { return &view_; }

private:
    std::vector<WBS1_header_info_t> entries_;
    std::string strings_;
    WBS1_headers_t view_;
};

// The parts of an http or https URL.
struct Url {
    bool tls = false;
    std::string host;        // without the brackets of an IPv6 address
    bool hostIsAddress = false;
    std::string port;        // decimal
    std::string hostHeader;  // the Host header's value
    std::string target;      // path and query, at least "/"
};

// False for anything but http:// or https:// with a usable host, an optional
// port 1-65535 and an optional path; user information in the URL is refused
// (credentials go in headers, where traces mask them).
bool parseUrl(const std::string& text, Url* url);

}  // namespace wbs1

// One request and its response (client) or one received request and its
// answer (listener).
struct WBS1_exchange_rec {
    bool listenerSide = false;

    // Client side.
    WBS1_client_options_t limits{};
    wbs1::Url url;
    int method = 0;
    std::string requestHeaders;
    bool requested = false;
    bool checkPeerUser = false;
    long requiredPeerUser = WBS1_PEER_ANY_USER;
    long peerUser = -1;    // the server's end's owner, when looked up and found
    std::string peerHost;  // the server's address, numeric

    // The outgoing entity.
    bool entityDeclared = false;
    size_t entityLength = 0;
    std::string outBody;

    // The incoming message.
    wbs1::HeaderBlock inHeaders;
    std::string inBody;
    size_t inRead = 0;
    std::string contentType;
    int status = 0;

    // Listener side: the answer.
    bool responded = false;
    int responseStatus = 0;
    std::string responseHeaders;
};
