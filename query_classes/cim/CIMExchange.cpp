// The one HTTP exchange of a CIM query class (CIMExchange.h): the
// authentication, the request and its answer.
#include "query_classes/cim/CIMExchange.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "platform/baseservices/zvw.h"
#include "platform/http/wbs1.h"
#include "query_classes/cim/CIMChallengeFile.h"
#include "query_classes/cim/CIMSettings.h"
#include "query_classes/cim/CIMTrace.h"
#include "results/PerfObjectCodes.h"

namespace {

// Longest "user:password" of Basic authentication: far beyond any real
// one, and it keeps the authorization header well inside what a server
// reads (so does the challenge file's cap, CIMChallengeFile::kMaxSize).
const size_t kMaxCredentials = 4096;

// The HTTP library's status of an authentication challenge (HTTP 401).
const WBS1_stc_t kAuthenticationRequired = 0x7C4C8017;

// The last message ID taken (CIMExchange::takeMessageId).
std::atomic<int> lastMessageId{0};

// The user the agent runs under; false when the name does not fit.
bool agentUser(std::string* user) {
    char name[256] = "";
    UTL1_Info(UTL1_INFO_USER, name, sizeof name);
    // The buffer takes 255 characters and a terminator. A name that fills it may have been cut
    // short, so it counts as not fitting: 254 characters pass, 255 are refused. On false the
    // caller's string is left untouched.
    if (strlen(name) >= sizeof name - 1) return false;
    *user = name;
    return true;
}

// The path of a local-authentication challenge: the second non-empty piece
// of the header's text split at double quotes (Local "<path>").
bool challengePath(const char* text, std::string* path) {
    // For the text Local "/tmp/a" the first quote closes the piece 'Local ' and the second closes
    // '/tmp/a'; the empty rest at the terminator is dropped. The terminator closes a piece just as
    // a quote does, so a path without its closing quote is still found.
    std::vector<std::string> pieces;
    std::string piece;
    for (const char* p = text; ; p++) {
        if (*p == '"' || *p == '\0') {
            if (!piece.empty()) pieces.push_back(piece);
            piece.clear();
            if (*p == '\0') break;
        } else {
            piece += *p;
        }
    }
    // With fewer than two pieces path keeps its old value, so a caller that tries several headers
    // does not lose a path found earlier.
    if (pieces.size() < 2) return false;
    *path = pieces[1];
    return true;
}

void dumpHeaders(const WBS1_headers_t* headers) {
    TLG1_BLOCK("CIMQueryClass::makeRequest");
    // The caller's pointer starts as null and may still be null after a failed request, so it is
    // tested before the count is read.
    if (headers == nullptr || !(tlg1Bits_ & TLG1_DETAIL1)) return;
    for (int i = 0; i < headers->count; i++) {
        const WBS1_header_info_t& entry = headers->entries[i];
        TLG1_ALWAYS("        Header Info:\n");
        TLG1_ALWAYS("               hinCode      = %d\n", entry.hinCode);
        TLG1_ALWAYS("               hinStrOffset = %d\n", entry.hinStrOffset);
        TLG1_ALWAYS("               hinStrLen    = %d\n", entry.hinStrLen);
        TLG1_ALWAYS("               hinLink      = %d\n", entry.hinLink);
        const char* text = WBS1_HeaderText(headers, i);
        if (text != nullptr) TLG1_ALWAYS("               data         = <%s>\n", cimtrace::shown(text).c_str());
    }
}

}  // namespace

// The increment is atomic and its own result is returned, so requests and listener answers built
// at the same time on different threads get different numbers.
int CIMExchange::takeMessageId() { return ++lastMessageId; }

// The response starts as an empty string object, not a null pointer, so responseText() can be
// dereferenced before the first request has run.
CIMExchange::CIMExchange() : responseText_(new XDP::String()), errorCode_(OBJECT_ACTIVE) {}

// Replacing the object, and not just emptying it, gives its memory back. A reference obtained
// earlier from responseText() is dangling after this call, and also after the next successful
// makeRequest.
void CIMExchange::releaseResponse() { responseText_.reset(new XDP::String()); }

// ---------------------------------------------------------------- Base64

std::string CIMExchange::entityText(WBS1_activity_t exchange) {
    WBS1_entity_info_t info;
    size_t length = 0;
    WBS1_OpenEntity(exchange, &info, &length);
    std::string text(length, '\0');
    size_t got = 0;
    // n goes in as the space still free and comes back as the bytes delivered, so a body arriving
    // in parts is joined up at got. An error or an empty read ends the loop, which would otherwise
    // never finish on a body shorter than announced.
    while (got < length) {
        size_t n = length - got;
        if (WBS1_Get(exchange, &text[got], &n) != WBS1_OK || n == 0) break;
        got += n;
    }
    // Cuts off the part that was never filled, so a short body does not end in NUL bytes. The
    // caller gets no other sign that something is lacking.
    text.resize(got);
    return text;
}

bool CIMExchange::encodeBase64(const char* text, size_t length, std::string* out) {
    TLG1_ENTER("CIMExchange::encodeBase64");
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out->clear();
    if (text == nullptr || length == 0) {
        TLG1_TRACE(TLG1_ERROR, "No input string was provided");
        return false;
    }
    // The text is a credential: its length is all the trace shows.
    TLG1_TRACE(TLG1_DETAIL1, "Converting input string <%zu bytes> to Base64", length);
    // Read as unsigned, because a plain char of 0x80 or more may be negative and would set the
    // high bits of the group, spoiling the characters before it.
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    // Each step packs up to three bytes into 24 bits and writes four characters of six bits. A
    // short last group is padded: "Ma" gives 0x4D6100, hence the indexes 19, 22 and 4, and the
    // result "TWE=".
    for (size_t at = 0; at < length; at += 3) {
        size_t count = length - at < 3 ? length - at : 3;
        unsigned int group = (unsigned int)bytes[at] << 16;
        if (count > 1) group |= (unsigned int)bytes[at + 1] << 8;
        if (count > 2) group |= bytes[at + 2];
        *out += alphabet[(group >> 18) & 0x3F];
        *out += alphabet[(group >> 12) & 0x3F];
        *out += count > 1 ? alphabet[(group >> 6) & 0x3F] : '=';
        *out += count > 2 ? alphabet[group & 0x3F] : '=';
    }
    return true;
}

// ---------------------------------------------------------------- one exchange

bool CIMExchange::authenticationValue(const CIMSettings& settings, std::string* value) {
    TLG1_ENTER("CIMQueryClass::makeRequest");
    // The local value only names the user and proves nothing yet; makeRequest replaces it with the
    // full answer once the server has sent its challenge.
    if (settings.localAuthentication) {
        std::string user;
        if (!agentUser(&user)) {
            TLG1_TRACE(TLG1_ERROR, "The name of the agent's user is too long for local authentication");
            return false;
        }
        *value = "Local " + user;
        TLG1_TRACE(TLG1_DETAIL1, "Authentication data: %s\n", value->c_str());
        return true;
    }
    std::string credentials =
        std::string(CIMSettings::mygetenv("CIM_USERID", "")) + ":" + CIMSettings::mygetenv("CIM_PWD", "");
    // The limit applies before encoding. 4096 bytes make 1366 groups, so the encoded text is at
    // most 5464 characters long.
    if (credentials.size() > kMaxCredentials) {
        TLG1_TRACE(TLG1_ERROR, "CIM_USERID and CIM_PWD are too long for Basic authentication (%zu bytes, at most %zu)",
                   credentials.size(), kMaxCredentials);
        return false;
    }
    std::string encoded;
    // The result needs no check: the colon is there even when both variables are empty, so the
    // input is never the empty text that encodeBase64 refuses.
    encodeBase64(credentials.data(), credentials.size(), &encoded);
    *value = "Basic " + encoded;
    TLG1_TRACE(TLG1_DETAIL1, "Authentication data: Basic ********\n");
    return true;
}

bool CIMExchange::makeRequest(const char* method, const char* object, const char* body) {
    TLG1_ENTER("CIMQueryClass::makeRequest");
    WBS1_client_t client = nullptr;
    WBS1_stc_t stc = WBS1_NewClient(&client, WBS1_VERSION, 0, 0);
    if (stc != WBS1_OK) {
        TLG1_TRACE(TLG1_ERROR, "Error: Unable to create WBS1 client stc=%x, using default", stc);
        // Not fatal: the request goes on with a null client, and the clean-up at the end skips the
        // delete.
        client = nullptr;
    } else {
        TLG1_TRACE(TLG1_FLOW, "New WBS client successfully defined");
        WBS1_client_options_t options;
        if (WBS1_ClientOptions(nullptr, WBS1_OPT_LIMITS, WBS1_OPT_GET, &options) != WBS1_OK)
            TLG1_TRACE(TLG1_ERROR, "Failed to set default client options");
    }

    // Read once before the loop, so the request that answers a challenge uses the same settings as
    // the one that drew it.
    const CIMSettings settings = CIMSettings::read();
    std::string authorization;
    bool received = false;
    // Local authentication needs two passes, one to draw the challenge and one to answer it. Basic
    // sends its credentials at once, so a second pass would only repeat the first.
    int attempts = settings.localAuthentication ? 2 : 1;
    if (!authenticationValue(settings, &authorization)) {
        errorCode_ = AUTHENTICATION_FAILED;
        // Skips the loop but not the code after it, so the client is still deleted.
        attempts = 0;
    }
    // The CIM headers travel inside the Cache-Control value: after "no-cache" each line break
    // starts a further header line. That is why the array below has three entries though more
    // lines are sent.
    const std::string operation = std::string("no-cache\r\nCIMProtocolVersion: 1.0\r\nCIMOperation: MethodCall\r\nCIMMethod: ") +
                                  method + "\r\nCIMObject: " + object;
    const std::string url = settings.url();
    const size_t bodyLength = strlen(body);
    // Under local authentication the server's user is learnt with the
    // challenge, and the answer goes only to a server of that user.
    long serverUser = WBS1_PEER_ANY_USER;
    while (attempts > 0) {
        attempts--;
        // Built anew on each pass, since the entries hold a pointer into authorization and its
        // length, and both change when a challenge has been answered.
        const WBS1_header_t headers[3] = {
            {WBS1_HDR_AUTHORIZATION, (int)authorization.size(), authorization.c_str()},
            {WBS1_HDR_CONTENT_TYPE, -1, "application/xml"},
            {WBS1_HDR_CACHE_CONTROL, (int)operation.size(), operation.c_str()},
        };
        TLG1_TRACE(TLG1_DETAIL1, "Headers: %s\n", operation.c_str());
        TLG1_TRACE(TLG1_DETAIL1, "URL is %s", url.c_str());
        WBS1_activity_t activity = nullptr;
        stc = WBS1_NewActivity(client, &activity, url.c_str(), (int)url.size(), WBS1_METHOD_POST, 3, headers);
        if (stc != WBS1_OK) {
            errorCode_ = GENERIC_ERROR;
            TLG1_TRACE(TLG1_ERROR, "Failed new activity = %08x", stc);
            TLG1_TRACE(TLG1_ERROR, "%s: %s", url.c_str(), WBS1_StatusText(stc));
            // The attempt is already spent, and there is no activity to delete, so the delete at
            // the end of the loop is passed over.
            continue;
        }
        if (settings.localAuthentication) WBS1_CheckPeerUser(activity, serverUser);
        stc = WBS1_CreateEntity(activity, WBS1_ENTITY_FIXED, bodyLength);
        if (stc != WBS1_OK) {
            errorCode_ = GENERIC_ERROR;
            TLG1_TRACE(TLG1_ERROR, "Failed create entity = %08x", stc);
        } else {
            const WBS1_headers_t* responseHeaders = nullptr;
            stc = WBS1_Put(activity, body, bodyLength);
            // Runs only if the body was sent; otherwise stc keeps the error of the send, and the
            // branches below judge whichever step failed first.
            if (stc == WBS1_OK) stc = WBS1_RequestActivity(activity, &responseHeaders);
            if (stc == WBS1_OK) {
                std::string text = entityText(activity);
                responseText_.reset(new XDP::String(text.c_str(), (int)text.size()));
                TLG1_TRACE(TLG1_DETAIL1, "Response: %s\n", cimtrace::shown(text, cimtrace::kBodyExcerpt).c_str());
                // Taken while the activity still exists. The error code is left as it was on
                // success, because only the caller can tell whether the body holds a CIM error.
                lastServerAddress_ = WBS1_ActivityPeer(activity);
                received = true;
                attempts = 0;
            } else if (stc == kAuthenticationRequired && settings.localAuthentication && attempts > 0) {
                // The challenge names a file only this host's users can read;
                // its content answers it.
                std::string path;
                bool named = false;
                // Every header is looked at, as a server may offer several challenges. If more
                // than one names a path, the last one counts.
                for (int i = 0; responseHeaders != nullptr && i < responseHeaders->count; i++) {
                    if (responseHeaders->entries[i].hinCode != WBS1_HDR_WWW_AUTHENTICATE) continue;
                    const char* text = WBS1_HeaderText(responseHeaders, i);
                    TLG1_TRACE(TLG1_DETAIL1, "Challenge: %s\n", cimtrace::shown(text != nullptr ? text : "").c_str());
                    if (text != nullptr && challengePath(text, &path)) named = true;
                }
                if (named) TLG1_TRACE(TLG1_DETAIL1, "Local authentication file is %s\n", cimtrace::shown(path).c_str());
                std::string content, user;
                // With -1 the UNIX file reader refuses any file, so a server whose user cannot be
                // found gets no answer.
                if (WBS1_ActivityPeerUser(activity, &serverUser) != WBS1_OK) serverUser = -1;
                if (!named) {
                    errorCode_ = GENERIC_ERROR;
                    TLG1_TRACE(TLG1_ERROR, "The local authentication challenge names no file");
                    attempts = 0;
                } else if (!CIMChallengeFile::read(path.c_str(), serverUser, &content) || !agentUser(&user)) {
                    errorCode_ = GENERIC_ERROR;
                    attempts = 0;
                } else {
                    // The line break in the value starts a second header, PegasusAuthorization.
                    // User ann, path /tmp/c and content 42 give Local "ann:/tmp/c:42". One attempt
                    // is still left here, so the loop sends the request again with this value.
                    authorization = "Local\nPegasusAuthorization: Local \"" + user + ":" + path + ":" + content + "\"";
                    TLG1_TRACE(TLG1_DETAIL1, "Local auth data is Local\nPegasusAuthorization: Local \"%s:%s:********\"\n",
                               user.c_str(), cimtrace::shown(path).c_str());
                }
            } else if (stc == kAuthenticationRequired) {
                // Reached when Basic credentials are rejected, or when the server challenges again
                // after the local answer. No attempts remain in either case, so the loop ends.
                errorCode_ = AUTHENTICATION_FAILED;
                TLG1_TRACE(TLG1_ERROR, "Authentication failed = %08x", stc);
                dumpHeaders(responseHeaders);
            } else {
                // Under local authentication a first pass that fails this way leaves one attempt,
                // so the same request is sent once more.
                errorCode_ = GENERIC_ERROR;
                // A server that let a time limit pass (silent, or dripping its
                // answer) had its wait: asked again it would hold the sample
                // as long once more.
                if (stc == WBS1_E_TIMEOUT) attempts = 0;
                TLG1_TRACE(TLG1_ERROR, "Failed request activity = %08x", stc);
                TLG1_TRACE(TLG1_ERROR, "%s: %s (HTTP status %d)", url.c_str(), WBS1_StatusText(stc),
                           WBS1_ActivityStatus(activity));
            }
        }
        // Runs for every activity that was created, whatever its outcome, so all that is needed
        // from it or its headers must be read above.
        WBS1_DeleteActivity(activity);
    }
    if (client != nullptr) WBS1_DeleteClient(client);
    return received;
}
