// The client: clients with their limits, and activities that make one
// request and read one response each.
#include <new>

#include "platform/baseservices/zvw.h"
#include "platform/http/Connection.h"
#include "platform/http/wbs1_internal.h"
#include "process/Mutex.h"

// Clients hold nothing but limits, and an activity carries one request through to its response.
// WBS1_NewActivity parses the URL, renders the header lines and copies the limits, so the activity
// does not depend on its client afterwards. WBS1_RequestActivity then runs exchange once: connect,
// check the peer's user if asked, start TLS, send, and parse the response into the activity, where
// WBS1_OpenEntity and WBS1_Get read it. The body and the peer check must be set up before that
// call. A null client stands for the default limits, which are shared under defaultsMutex.
struct WBS1_client_rec {
    WBS1_client_options_t limits;
};

namespace {

// The default client (handle 0): the settings' limits until a caller sets them.
Mutex defaultsMutex;
bool defaultsSet GUARDED_BY(defaultsMutex) = false;
WBS1_client_options_t defaults GUARDED_BY(defaultsMutex);

// Until a caller sets the defaults, each call reads the settings again, so a changed setting
// reaches clients made later.
WBS1_client_options_t defaultLimits() {
    MutexLock hold(&defaultsMutex);
    return defaultsSet ? defaults : wbs1::settingsLimits();
}

// A field of zero or less means "leave as it is": merging a record with only readTimeoutMs = 5000
// changes that limit and keeps the other three.
void merge(WBS1_client_options_t* into, const WBS1_client_options_t& from) {
    if (from.connectTimeoutMs > 0) into->connectTimeoutMs = from.connectTimeoutMs;
    if (from.readTimeoutMs > 0) into->readTimeoutMs = from.readTimeoutMs;
    if (from.exchangeTimeoutMs > 0) into->exchangeTimeoutMs = from.exchangeTimeoutMs;
    if (from.maxBodyBytes > 0) into->maxBodyBytes = from.maxBodyBytes;
}

// Sends the request and reads the response into the activity.
WBS1_stc_t exchange(WBS1_activity_t activity, std::string* why) {
    TLG1_BLOCK("WBS1_RequestActivity");
    const wbs1::Url& url = activity->url;
    std::string head = (activity->method == WBS1_METHOD_GET ? "GET " : "POST ") + url.target + " HTTP/1.1\r\n";
    head += "Host: " + url.hostHeader + "\r\n";
    head += activity->requestHeaders;
    // A POST without an entity still states its empty body, as "Content-Length: 0"; a GET gets the
    // line only when an entity was declared.
    if (activity->method == WBS1_METHOD_POST || activity->entityDeclared)
        head += "Content-Length: " + std::to_string(activity->outBody.size()) + "\r\n";
    // requestHeaders already ends each line in CRLF, so the second CRLF here makes the empty line
    // that ends the head.
    head += "Connection: close\r\n\r\n";
    TLG1_TRACE(TLG1_DETAIL, "Request to %s:%s:\n%s", url.host.c_str(), url.port.c_str(),
               head.c_str());

    const WBS1_client_options_t& limits = activity->limits;
    // The exchange limit becomes a fixed point in time before connecting starts, while the read
    // limit is passed as a duration.
    wbs1::Connection connection(limits.readTimeoutMs, wbs1::nowMs() + limits.exchangeTimeoutMs);
    WBS1_stc_t status = connection.open(url, limits.connectTimeoutMs, why);
    if (status != WBS1_OK) return status;
    activity->peerHost = connection.peerHost();
    // This stands before TLS and before the head is sent, so a server run by the wrong user sees
    // neither credentials nor body. An owner that cannot be found is negative and fails a check
    // for a particular user; WBS1_PEER_ANY_USER only records the owner.
    if (activity->checkPeerUser) {
        activity->peerUser = connection.peerOwner();
        long required = activity->requiredPeerUser;
        if (required != WBS1_PEER_ANY_USER && activity->peerUser != required) {
            *why = "the server's end of the connection to " + connection.peer() + " belongs to " +
                   (activity->peerUser < 0 ? std::string("an unknown user")
                                           : "user " + std::to_string(activity->peerUser)) +
                   ", not to user " + std::to_string(required) + "; nothing sent";
            return WBS1_E_PEER_USER;
        }
    }
    if (url.tls) status = connection.startTls(url, why);
    if (status != WBS1_OK) return status;

    // A server may answer (401, 413) and close before it read the whole
    // body: a failed send still leaves its answer to read.
    std::string sendWhy;
    // The result is kept apart from status, because the read loop below overwrites status and a
    // complete response makes a failed send irrelevant.
    WBS1_stc_t sent = connection.writeAll(head + activity->outBody, &sendWhy);

    wbs1::HttpReader reader(wbs1::HttpReader::kResponse, wbs1::kMaxHead, (size_t)limits.maxBodyBytes);
    std::string chunk(16 * 1024, '\0');
    while (reader.result() == wbs1::HttpReader::kMore) {
        size_t got = 0;
        status = connection.readSome(&chunk[0], chunk.size(), &got, why);
        if (status != WBS1_OK) break;
        // Zero bytes means the peer closed; finish lets the reader judge whether the message was
        // complete at that point.
        if (got == 0)
            reader.finish();
        else
            reader.feed(chunk.data(), got);
    }
    if (reader.result() != wbs1::HttpReader::kDone) {
        // The earliest cause is reported first: a failed send, then a failed read, then a
        // malformed or oversized response.
        if (sent != WBS1_OK) {
            *why = sendWhy;
            return sent;
        }
        if (status != WBS1_OK) return status;
        *why = "bad response from " + connection.peer() + ": " + reader.failureText();
        return reader.failure();
    }

    // Set only once the whole response is in: a nonzero status is how WBS1_OpenEntity and WBS1_Get
    // know that there is something to read.
    activity->status = reader.status();
    activity->inHeaders.build(reader.headers(), reader.status());
    // The swap moves the body without copying it, so the reader's body must not be used after
    // this; the trace below takes its size from the activity.
    activity->inBody.swap(reader.body());
    const std::string* type = reader.header("Content-Type");
    activity->contentType = type != nullptr ? *type : "";
    if (tlg1Bits_ & TLG1_DETAIL) {
        std::string lines;
        for (const wbs1::HeaderField& field : reader.headers())
            lines += wbs1::shown(field.name) + ": " + wbs1::shown(field.value) + "\n";
        TLG1_ALWAYS("Response from %s: %d %s, %zu body bytes\n%s", connection.peer().c_str(), reader.status(),
                    wbs1::shown(reader.reason()).c_str(), activity->inBody.size(), lines.c_str());
    }
    // An error status still leaves headers and body readable, and why stays empty. So 204 gives
    // WBS1_OK, 404 gives WBS1_E_HTTP_STATUS and 401 gives WBS1_E_AUTH_REQUIRED.
    if (reader.status() >= 200 && reader.status() < 300) return WBS1_OK;
    return reader.status() == 401 ? WBS1_E_AUTH_REQUIRED : WBS1_E_HTTP_STATUS;
}

}  // namespace

WBS1_stc_t WBS1_NewClient(WBS1_client_t* client, int version, int flags, int reserved) {
    if (client == nullptr) return WBS1_E_ARGUMENT;
    *client = nullptr;
    if (version != WBS1_VERSION || flags != 0 || reserved != 0) return WBS1_E_ARGUMENT;
    WBS1_client_rec* made = new (std::nothrow) WBS1_client_rec;
    if (made == nullptr) return WBS1_E_MEMORY;
    // A copy: setting the default limits later does not change this client.
    made->limits = defaultLimits();
    *client = made;
    return WBS1_OK;
}

WBS1_stc_t WBS1_ClientOptions(WBS1_client_t client, int selector, int direction, void* options) {
    if (selector != WBS1_OPT_LIMITS || options == nullptr) return WBS1_E_ARGUMENT;
    WBS1_client_options_t* record = static_cast<WBS1_client_options_t*>(options);
    if (direction != WBS1_OPT_GET && direction != WBS1_OPT_SET) return WBS1_E_ARGUMENT;
    if (client != nullptr) {
        if (direction == WBS1_OPT_GET)
            *record = client->limits;
        else
            merge(&client->limits, *record);
        return WBS1_OK;
    }
    MutexLock hold(&defaultsMutex);
    // The same choice as defaultLimits, made here because the mutex that function takes is already
    // held.
    WBS1_client_options_t current = defaultsSet ? defaults : wbs1::settingsLimits();
    if (direction == WBS1_OPT_GET) {
        *record = current;
    } else {
        // The first set also fixes the fields it leaves out: setting just the read limit stores
        // the other three as the settings give them now, and later setting changes no longer
        // count.
        merge(&current, *record);
        defaults = current;
        defaultsSet = true;
    }
    return WBS1_OK;
}

// Activities made from the client keep their own limits and can outlive it. The default client is
// no object, so a null handle is refused.
WBS1_stc_t WBS1_DeleteClient(WBS1_client_t client) {
    if (client == nullptr) return WBS1_E_ARGUMENT;
    delete client;
    return WBS1_OK;
}

WBS1_stc_t WBS1_NewActivity(WBS1_client_t client, WBS1_activity_t* activity, const char* url, int urlLength,
                            int method, int headerCount, const WBS1_header_t* headers) {
    TLG1_BLOCK("WBS1_NewActivity");
    if (activity == nullptr) return WBS1_E_ARGUMENT;
    *activity = nullptr;
    if (url == nullptr || (method != WBS1_METHOD_GET && method != WBS1_METHOD_POST)) return WBS1_E_ARGUMENT;
    std::string text = urlLength < 0 ? std::string(url) : std::string(url, (size_t)urlLength);
    WBS1_exchange_rec* made = new (std::nothrow) WBS1_exchange_rec;
    if (made == nullptr) return WBS1_E_MEMORY;
    if (!wbs1::parseUrl(text, &made->url)) {
        TLG1_TRACE(TLG1_ERROR, "Not a usable http or https URL: %s\n", text.c_str());
        // The record belongs to this function until it is stored in *activity, so each error
        // return from here on must delete it.
        delete made;
        return WBS1_E_URL;
    }
    WBS1_stc_t status = wbs1::appendHeaderLines(&made->requestHeaders, headerCount, headers);
    if (status != WBS1_OK) {
        TLG1_TRACE(TLG1_ERROR, "Request headers refused: %s\n", WBS1_StatusText(status));
        delete made;
        return status;
    }
    made->limits = client != nullptr ? client->limits : defaultLimits();
    made->method = method;
    *activity = made;
    return WBS1_OK;
}

WBS1_stc_t WBS1_RequestActivity(WBS1_activity_t activity, const WBS1_headers_t** headers) {
    TLG1_BLOCK("WBS1_RequestActivity");
    if (activity == nullptr || activity->listenerSide) return WBS1_E_ARGUMENT;
    // Handed out before the state checks, so a repeated call still yields the headers although it
    // returns WBS1_E_STATE. The view belongs to the activity and is empty until a response fills
    // it.
    if (headers != nullptr) *headers = activity->inHeaders.view();
    if (activity->requested) return WBS1_E_STATE;
    // With 10 bytes declared and 7 put, the call fails here while requested is still false; the
    // caller can put the other 3 and call again.
    if (activity->entityDeclared && activity->outBody.size() != activity->entityLength) {
        TLG1_TRACE(TLG1_ERROR, "Request body incomplete: %zu of %zu bytes\n", activity->outBody.size(),
                   activity->entityLength);
        return WBS1_E_STATE;
    }
    // Set before the exchange, so a failed one also uses up the activity: a retry needs a new one.
    activity->requested = true;
    std::string why;
    WBS1_stc_t status = exchange(activity, &why);
    if (!why.empty()) TLG1_TRACE(TLG1_ERROR, "HTTP exchange with %s failed: %s\n", activity->url.hostHeader.c_str(), why.c_str());
    return status;
}

int WBS1_ActivityStatus(WBS1_activity_t activity) { return activity == nullptr ? 0 : activity->status; }

WBS1_stc_t WBS1_CheckPeerUser(WBS1_activity_t activity, long required) {
    if (activity == nullptr || activity->listenerSide || required < WBS1_PEER_ANY_USER) return WBS1_E_ARGUMENT;
    if (activity->requested) return WBS1_E_STATE;
    activity->checkPeerUser = true;
    activity->requiredPeerUser = required;
    return WBS1_OK;
}

// The owner is stored before it is compared, so it can be asked for even after the exchange was
// refused for the wrong user.
WBS1_stc_t WBS1_ActivityPeerUser(WBS1_activity_t activity, long* uid) {
    if (activity == nullptr || activity->listenerSide || uid == nullptr) return WBS1_E_ARGUMENT;
    if (activity->peerUser < 0) return WBS1_E_PEER_USER;
    *uid = activity->peerUser;
    return WBS1_OK;
}

const char* WBS1_ActivityPeer(WBS1_activity_t activity) {
    return activity == nullptr || activity->listenerSide ? "" : activity->peerHost.c_str();
}

WBS1_stc_t WBS1_DeleteActivity(WBS1_activity_t activity) {
    // The listener's records are local variables of its serve function and must not be deleted
    // here.
    if (activity == nullptr || activity->listenerSide) return WBS1_E_ARGUMENT;
    delete activity;
    return WBS1_OK;
}
