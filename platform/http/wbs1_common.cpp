// Status texts, header codes and lines, settings, URLs and the entity calls
// that the client and the listener share.
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <chrono>

#include "platform/baseservices/zvw.h"
#include "platform/http/wbs1_internal.h"

namespace wbs1 {

namespace {

// These helpers turn text from callers, peers and settings into checked forms, and move message
// bodies in and out of an activity. Outgoing headers pass through appendHeaderLines, which checks
// each line, and received ones through HeaderBlock::build, which indexes them; both use the same
// table of header codes. An outgoing body is declared with WBS1_CreateEntity and filled by
// WBS1_Put up to the declared length, while a received one is sized by WBS1_OpenEntity and read in
// pieces by WBS1_Get. Nothing here takes a lock, so the state of an activity is its caller's to
// order.
struct CodeName {
    int code;
    const char* name;
};

const CodeName kHeaderCodes[] = {
    {WBS1_HDR_CACHE_CONTROL, "Cache-Control"},
    {WBS1_HDR_CONTENT_TYPE, "Content-Type"},
    {WBS1_HDR_AUTHORIZATION, "Authorization"},
    {WBS1_HDR_WWW_AUTHENTICATE, "WWW-Authenticate"},
};

// Headers that carry framing: the library writes them itself, so a caller's
// value cannot contradict the body it sends.
const char* const kFramingHeaders[] = {"Host", "Content-Length", "Transfer-Encoding", "Connection"};

// WBS1_HDR_LINE has no entry in the table and is handled by the caller first; null here means an
// unknown code.
const char* headerName(int code) {
    for (const CodeName& entry : kHeaderCodes)
        if (entry.code == code) return entry.name;
    return nullptr;
}

// The comparison ignores case, as HTTP header names do. A name outside the table gets
// WBS1_HDR_LINE, which tells build to keep the name in the text.
int headerCode(const std::string& name) {
    for (const CodeName& entry : kHeaderCodes)
        if (strcasecmp(entry.name, name.c_str()) == 0) return entry.code;
    return WBS1_HDR_LINE;
}

bool inList(const std::string& name, const char* const* list, size_t count) {
    for (size_t i = 0; i < count; i++)
        if (strcasecmp(list[i], name.c_str()) == 0) return true;
    return false;
}

// One header line "Name: value" (no line end) checked: a token name, a colon,
// a value of tab, space, visible and 8-bit characters.
WBS1_stc_t checkLine(const std::string& line) {
    // The first colon ends the name, so a value may hold more of them, as in "X-A: b:c".
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string::npos) return WBS1_E_HEADER;
    for (size_t i = 0; i < colon; i++)
        if (!isTokenChar((unsigned char)line[i])) return WBS1_E_HEADER;
    for (size_t i = colon + 1; i < line.size(); i++) {
        unsigned char c = (unsigned char)line[i];
        // A line feed was already used up by the split in appendHeaderLines; a carriage return
        // left inside a piece is refused here, so it cannot pass for a line end.
        if ((c < 0x20 && c != '\t') || c == 0x7F) return WBS1_E_HEADER;
    }
    // Matched without regard to case, so "content-length: 5" is refused as well.
    if (inList(line.substr(0, colon), kFramingHeaders, sizeof kFramingHeaders / sizeof *kFramingHeaders))
        return WBS1_E_HEADER;
    return WBS1_OK;
}

}  // namespace

int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

long longSetting(const char* name, long dflt, long min, long max) {
    TLG1_BLOCK("WBS1::setting");
    const char* text = UTL1_GetEnv(name, nullptr);
    // An empty value counts as unset and leaves no error trace.
    if (text == nullptr || text[0] == '\0') return dflt;
    char* end = nullptr;
    // strtol reports overflow through errno but does not clear it on success, so an old error
    // would otherwise reject a good value.
    errno = 0;
    long value = strtol(text, &end, 10);
    // The whole text must be the number: "30s" stops at the s and gives dflt, as does text without
    // digits.
    if (errno != 0 || end == text || *end != '\0' || value < min || value > max) {
        TLG1_TRACE(TLG1_ERROR, "%s=%s is not a number from %ld to %ld; using %ld\n", name, text, min, max, dflt);
        return dflt;
    }
    return value;
}

// The settings are in seconds and the limits in milliseconds. The top value of 3600 becomes
// 3,600,000, which fits the 32-bit fields.
WBS1_client_options_t settingsLimits() {
    WBS1_client_options_t limits;
    limits.connectTimeoutMs = (int32_t)(longSetting("WBS1_CONNECT_TIMEOUT", 10, 1, 3600) * 1000);
    limits.readTimeoutMs = (int32_t)(longSetting("WBS1_READ_TIMEOUT", 30, 1, 3600) * 1000);
    limits.exchangeTimeoutMs = (int32_t)(longSetting("WBS1_EXCHANGE_TIMEOUT", 60, 1, 3600) * 1000);
    limits.maxBodyBytes = longSetting("WBS1_MAX_BODY", 16L * 1024 * 1024, 1, 1024L * 1024 * 1024);
    return limits;
}

// The upper bound of 1 GiB also keeps the value within the int32_t that WBS1_QueryImplementation
// reports it in.
size_t maxRequestBody() { return (size_t)longSetting("WBS1_MAX_REQUEST_BODY", 1024L * 1024, 1, 1024L * 1024 * 1024); }

WBS1_stc_t appendHeaderLines(std::string* out, int count, const WBS1_header_t* headers) {
    if (count < 0 || (count > 0 && headers == nullptr)) return WBS1_E_ARGUMENT;
    // Lines gather here and reach out only when every header has passed, which is what keeps out
    // unchanged on an error.
    std::string lines;
    for (int i = 0; i < count; i++) {
        const WBS1_header_t& header = headers[i];
        // A null text is accepted only as an empty value with length 0; a negative length means
        // the text ends at its NUL.
        if (header.text == nullptr && header.length != 0) return WBS1_E_ARGUMENT;
        std::string value = header.text == nullptr ? std::string()
                            : header.length < 0   ? std::string(header.text)
                                                  : std::string(header.text, (size_t)header.length);
        std::string first;
        if (header.code == WBS1_HDR_LINE) {
            first.clear();
        } else {
            const char* name = headerName(header.code);
            if (name == nullptr) return WBS1_E_ARGUMENT;
            first = std::string(name) + ": ";
        }
        // Split at CRLF or LF: each piece is one header line.
        size_t start = 0;
        bool firstPiece = true;
        // Each piece is checked as a line of its own, so a line break in a value cannot bring in a
        // framing header. Content-Type with "text/plain\r\nX-A: 1" gives "Content-Type:
        // text/plain" and "X-A: 1". A text that ends in a line feed leaves an empty last piece,
        // which checkLine refuses.
        for (;;) {
            size_t newline = value.find('\n', start);
            size_t end = newline == std::string::npos ? value.size() : newline;
            // The carriage return is dropped only in front of a line feed; at the very end of the
            // text it stays and is refused. Testing end > start first keeps value[end - 1] inside
            // this piece.
            size_t pieceEnd = (end > start && value[end - 1] == '\r' && newline != std::string::npos) ? end - 1 : end;
            std::string line = (firstPiece ? first : std::string()) + value.substr(start, pieceEnd - start);
            WBS1_stc_t status = checkLine(line);
            if (status != WBS1_OK) return status;
            lines += line;
            lines += "\r\n";
            if (newline == std::string::npos) break;
            start = newline + 1;
            firstPiece = false;
        }
    }
    *out += lines;
    return WBS1_OK;
}

HeaderBlock::HeaderBlock() : view_{0, nullptr, "", 0} {}

// Entries hold offsets because strings_ may move while it grows. A header with a code stores its
// value alone, another one "Name: value". For "Content-Type: text/html" and "X-A: 1" the offsets
// are 0 and 10 and the lengths 9 and 6, each text followed by a NUL.
void HeaderBlock::build(const std::vector<HeaderField>& fields, int status) {
    entries_.clear();
    strings_.clear();
    for (const HeaderField& field : fields) {
        WBS1_header_info_t entry;
        entry.hinCode = headerCode(field.name);
        std::string text = entry.hinCode == WBS1_HDR_LINE ? field.name + ": " + field.value : field.value;
        entry.hinStrOffset = (int)strings_.size();
        entry.hinStrLen = (int)text.size();
        entry.hinLink = -1;
        strings_ += text;
        strings_ += '\0';
        entries_.push_back(entry);
    }
    // Links each entry to the next one with the same code, -1 ending the chain: codes A, B, A give
    // links 2, -1, -1. Headers without a code of their own share WBS1_HDR_LINE, so they form one
    // chain whatever their names.
    for (size_t i = 0; i < entries_.size(); i++) {
        for (size_t j = i + 1; j < entries_.size(); j++) {
            if (entries_[j].hinCode == entries_[i].hinCode) {
                entries_[i].hinLink = (int)j;
                break;
            }
        }
    }
    // The pointers are taken last, when both containers have stopped growing. They point into this
    // object, so a copy of the block would still refer to the original's data.
    view_.count = (int)entries_.size();
    view_.entries = entries_.empty() ? nullptr : entries_.data();
    view_.strings = strings_.c_str();
    view_.status = status;
}

bool parseUrl(const std::string& text, Url* url) {
    // Filled locally and copied at the end, so a refused URL leaves *url untouched.
    Url parsed;
    size_t rest;
    if (strncasecmp(text.c_str(), "http://", 7) == 0) {
        rest = 7;
    } else if (strncasecmp(text.c_str(), "https://", 8) == 0) {
        parsed.tls = true;
        rest = 8;
    } else {
        return false;
    }
    // Parts of this text go into the request line and the Host header; spaces, line ends, NULs and
    // 8-bit characters are refused before any part is used.
    for (unsigned char c : text)
        if (c <= 0x20 || c >= 0x7F) return false;
    size_t authorityEnd = text.find_first_of("/?#", rest);
    if (authorityEnd == std::string::npos) authorityEnd = text.size();
    std::string authority = text.substr(rest, authorityEnd - rest);
    // Only the authority is searched, so an @ in the path or query is allowed.
    if (authority.find('@') != std::string::npos) return false;
    std::string portText;
    // For "[::1]:8080" the host becomes "::1" and the port text "8080", while the Host header
    // keeps the brackets.
    if (!authority.empty() && authority[0] == '[') {
        size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        parsed.host = authority.substr(1, close - 1);
        parsed.hostIsAddress = true;
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') return false;
            portText = authority.substr(close + 2);
        }
        if (parsed.host.empty() || parsed.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos)
            return false;
    } else {
        size_t colon = authority.find(':');
        parsed.host = authority.substr(0, colon);
        if (colon != std::string::npos) portText = authority.substr(colon + 1);
        if (parsed.host.empty() ||
            parsed.host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_") !=
                std::string::npos)
            return false;
        parsed.hostIsAddress = parsed.host.find_first_not_of("0123456789.") == std::string::npos;
    }
    if (!portText.empty() || authority.find(':') != std::string::npos) {
        if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
            return false;
        // At most five digits get this far, so atol cannot overflow; 99999 falls to the range
        // check, and "00080" is stored as "80".
        long port = atol(portText.c_str());
        if (port < 1 || port > 65535) return false;
        parsed.port = std::to_string(port);
    } else {
        parsed.port = parsed.tls ? "443" : "80";
    }
    parsed.hostHeader = authority;
    size_t fragment = text.find('#', authorityEnd);
    parsed.target = text.substr(authorityEnd, (fragment == std::string::npos ? text.size() : fragment) - authorityEnd);
    if (parsed.target.empty() || parsed.target[0] == '?') parsed.target = "/" + parsed.target;
    *url = parsed;
    return true;
}

}  // namespace wbs1

namespace {
// Checked before the declared length is reserved, so an absurd length gives WBS1_E_TOO_LARGE and
// no attempt to allocate it.
const size_t kMaxOutgoingBody = (size_t)1024 * 1024 * 1024;
}

const char* WBS1_StatusText(WBS1_stc_t status) {
    switch (status) {
        case WBS1_OK: return "success";
        case WBS1_E_ARGUMENT: return "bad argument";
        case WBS1_E_MEMORY: return "out of memory";
        case WBS1_E_URL: return "unusable URL";
        case WBS1_E_RESOLVE: return "host name not found";
        case WBS1_E_CONNECT: return "connection refused or unreachable";
        case WBS1_E_TIMEOUT: return "time limit passed";
        case WBS1_E_TLS: return "TLS failed";
        case WBS1_E_PROTOCOL: return "malformed HTTP message";
        case WBS1_E_TOO_LARGE: return "message over its size cap";
        case WBS1_E_CLOSED: return "connection closed early";
        case WBS1_E_STATE: return "call out of order";
        case WBS1_E_HEADER: return "header value refused";
        case WBS1_E_LISTEN: return "HTTP port cannot be opened";
        case WBS1_E_PEER_USER: return "the server runs as another user";
        case WBS1_E_HTTP_STATUS: return "server answered with an error status";
        case WBS1_E_AUTH_REQUIRED: return "server asks for authentication";
        default: return "unknown status";
    }
}

// The text ends in the NUL that build adds and belongs to the header block, so it lasts no longer
// than the activity.
const char* WBS1_HeaderText(const WBS1_headers_t* headers, int index) {
    if (headers == nullptr || index < 0 || index >= headers->count || headers->entries == nullptr) return nullptr;
    return headers->strings + headers->entries[index].hinStrOffset;
}

WBS1_stc_t WBS1_CreateEntity(WBS1_activity_t exchange, int kind, size_t length) {
    if (exchange == nullptr || kind != WBS1_ENTITY_FIXED) return WBS1_E_ARGUMENT;
    // One entity per activity. A client declares it before the request, a service only after
    // WBS1_Response has set the status.
    if (exchange->entityDeclared || (exchange->listenerSide ? !exchange->responded : exchange->requested))
        return WBS1_E_STATE;
    if (length > kMaxOutgoingBody) return WBS1_E_TOO_LARGE;
    exchange->entityDeclared = true;
    exchange->entityLength = length;
    exchange->outBody.clear();
    exchange->outBody.reserve(length);
    return WBS1_OK;
}

WBS1_stc_t WBS1_Put(WBS1_activity_t exchange, const void* data, size_t length) {
    if (exchange == nullptr || (data == nullptr && length > 0)) return WBS1_E_ARGUMENT;
    if (!exchange->entityDeclared) return WBS1_E_STATE;
    // The body never exceeds the declared length, so the subtraction cannot wrap, as adding a huge
    // length could. With 10 declared and 7 held, a put of 4 is refused whole.
    if (length > exchange->entityLength - exchange->outBody.size()) return WBS1_E_STATE;
    exchange->outBody.append(static_cast<const char*>(data), length);
    return WBS1_OK;
}

WBS1_stc_t WBS1_OpenEntity(WBS1_activity_t exchange, WBS1_entity_info_t* info, size_t* length) {
    if (exchange == nullptr || length == nullptr) return WBS1_E_ARGUMENT;
    // A received request is complete before its service runs, and its status stays 0, so the test
    // applies to the client side alone.
    if (!exchange->listenerSide && exchange->status == 0) return WBS1_E_STATE;
    if (info != nullptr) info->contentType = exchange->contentType.c_str();
    *length = exchange->inBody.size();
    return WBS1_OK;
}

// *length is the buffer's size on entry and the bytes copied on return. A body of 10 read with a
// buffer of 4 gives 4, 4, 2 and then 0, which marks the end.
WBS1_stc_t WBS1_Get(WBS1_activity_t exchange, void* buffer, size_t* length) {
    if (exchange == nullptr || length == nullptr || (buffer == nullptr && *length > 0)) return WBS1_E_ARGUMENT;
    if (!exchange->listenerSide && exchange->status == 0) return WBS1_E_STATE;
    size_t left = exchange->inBody.size() - exchange->inRead;
    size_t take = *length < left ? *length : left;
    // A null buffer is allowed with length 0, and memcpy must not be given one.
    if (take > 0) memcpy(buffer, exchange->inBody.data() + exchange->inRead, take);
    exchange->inRead += take;
    *length = take;
    return WBS1_OK;
}
