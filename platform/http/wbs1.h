// WBS1: the HTTP library. A client that makes one request and reads one
// response per exchange (an "activity"), and a listener that serves named
// services on the process's one HTTP port.
//
// Client, in call order:
//   WBS1_NewClient       a client with its limits (or use client 0, the default)
//   WBS1_NewActivity     URL, method and request headers; nothing is sent yet
//   WBS1_CreateEntity    declares a request body of n bytes (optional)
//   WBS1_Put             the body bytes, in one or more pieces
//   WBS1_RequestActivity connects (every address of the host in turn), speaks
//                        TLS for https, sends, and reads the whole response
//   WBS1_OpenEntity      the response body's length
//   WBS1_Get             the body bytes
//   WBS1_DeleteActivity, WBS1_DeleteClient
//
// https verifies the server's certificate against the system's CA store, or
// against the PEM file named by the setting WBS1_CA_FILE, and checks that it
// names the URL's host. For a server on this host, WBS1_CheckPeerUser tells
// (or demands) which user owns its end of the connection. Limits (settings,
// read through UTL1_GetEnv, or the client options): WBS1_CONNECT_TIMEOUT
// (seconds for one address, default 10), WBS1_READ_TIMEOUT (seconds without
// a byte from the peer, default 30), WBS1_EXCHANGE_TIMEOUT (seconds for the
// whole exchange, default 60), WBS1_MAX_BODY (bytes of a response body,
// default 16 MiB).
//
// Listener: WBS1_New registers a service under a name; WBS1_Listen serves the
// process's HTTP port on the calling thread until WBS1_Stop. A request goes
// to the service (made last, not stopped) whose name is the last segment of
// the request's path, on whichever listening thread accepted it. The
// service routine reads the request body with WBS1_OpenEntity and WBS1_Get,
// and answers with WBS1_Response, WBS1_CreateEntity and WBS1_Put on the
// request handle; the answer leaves when the routine returns. The port:
// WBS1_LISTEN_ADDRESS (default "localhost": loopback only) and
// WBS1_LISTEN_PORT (default 1920; 0 lets the system choose), bound at the
// first WBS1_New or WBS1_QueryImplementation. WBS1_MAX_REQUEST_BODY caps a
// request body (default 1 MiB). The port speaks TLS to a client that starts
// with a TLS handshake, once a service asked for it (WBS1_SERVE_TLS) with the
// certificate chain and key of the PEM files WBS1_LISTEN_CERT_FILE and
// WBS1_LISTEN_KEY_FILE; plain HTTP otherwise. The routine learns from the
// request which it was.
//
// Header values are sent as written, except that a line break inside a value
// starts a further header line ("no-cache\r\nCIMMethod: X" is two header
// lines). Each further line must read "Name: value"; an empty line, a bare
// CR or a NUL is refused, so a value cannot end the head early. The library
// writes Host, Content-Length and Connection itself.
//
// Traces never show the value of an authorization header or a cookie: the
// trace masks them in every message. A peer's texts reach a trace escaped
// and cut (ShellText::printable), and of a request's path only its last
// segment: the path before it may hold what only the service and its peer
// know.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Status of every call: 0 for success, else one of WBS1_E_*.
typedef uint32_t WBS1_stc_t;

enum : WBS1_stc_t {
    WBS1_OK = 0,
    WBS1_E_ARGUMENT = 0x7C4C8001,   // a null handle, a bad length or code
    WBS1_E_MEMORY = 0x7C4C8002,
    WBS1_E_URL = 0x7C4C8003,        // not an http or https URL we can use
    WBS1_E_RESOLVE = 0x7C4C8004,    // the host name has no address
    WBS1_E_CONNECT = 0x7C4C8005,    // no address of the host accepted the connection
    WBS1_E_TIMEOUT = 0x7C4C8006,    // a connect, read or exchange time limit passed
    WBS1_E_TLS = 0x7C4C8007,        // TLS failed (certificate not trusted, wrong host, handshake)
    WBS1_E_PROTOCOL = 0x7C4C8008,   // the peer's message is not well-formed HTTP
    WBS1_E_TOO_LARGE = 0x7C4C8009,  // a body or head over its cap
    WBS1_E_CLOSED = 0x7C4C800A,     // the peer closed or reset the connection early
    WBS1_E_STATE = 0x7C4C800B,      // a call out of order (a body not complete, a second response)
    WBS1_E_HEADER = 0x7C4C800C,     // a header value that would break the message
    WBS1_E_LISTEN = 0x7C4C800D,     // the HTTP port cannot be opened
    WBS1_E_PEER_USER = 0x7C4C800E,  // the server's end is not the required user's, or its user is unknown
    WBS1_E_HTTP_STATUS = 0x7C4C8010,      // the server answered with a status other than 2xx or 401
    WBS1_E_AUTH_REQUIRED = 0x7C4C8017,    // the server answered 401: it asks for authentication
};

// Short English text of a status, for traces ("connection refused or timed out").
const char* WBS1_StatusText(WBS1_stc_t status);

// Header codes. A request header with code 0 is a whole "Name: value" line;
// a response header whose name has no code arrives with code 0 and the text
// "Name: value".
enum {
    WBS1_HDR_LINE = 0,
    WBS1_HDR_CACHE_CONTROL = 3,
    WBS1_HDR_CONTENT_TYPE = 19,
    WBS1_HDR_AUTHORIZATION = 23,
    WBS1_HDR_WWW_AUTHENTICATE = 45,
};

// One header to send. A negative length means the text is NUL-terminated.
typedef struct WBS1_header {
    int code;
    int length;
    const char* text;
} WBS1_header_t;

// One header received. The entries of one message are a counted array;
// entry i's text is WBS1_HeaderText(headers, i).
typedef struct WBS1_header_info {
    int hinCode;       // WBS1_HDR_* or 0
    int hinStrOffset;  // offset of the NUL-terminated text in the block's strings
    int hinStrLen;     // length of the text
    int hinLink;       // index of the next entry with the same code, or -1
} WBS1_header_info_t;

typedef struct WBS1_headers {
    int count;
    const WBS1_header_info_t* entries;
    const char* strings;
    int status;  // the HTTP status code of a response; 0 in a request
} WBS1_headers_t;

// Text of entry index, or null when there is none.
const char* WBS1_HeaderText(const WBS1_headers_t* headers, int index);

// Handles. An activity (client side) and a request (listener side) are both
// exchanges: the entity calls take either.
typedef struct WBS1_client_rec* WBS1_client_t;
typedef struct WBS1_exchange_rec* WBS1_activity_t;
typedef WBS1_activity_t WBS1_request_t;
typedef struct WBS1_server_rec* WBS1_server_t;

// ---------------------------------------------------------------- client

enum { WBS1_VERSION = 2 };

// Limits of a client, in milliseconds and bytes.
typedef struct WBS1_client_options {
    int32_t connectTimeoutMs;   // for one address of the host
    int32_t readTimeoutMs;      // longest wait for the next bytes
    int32_t exchangeTimeoutMs;  // the whole exchange, from connecting to the last byte
    int64_t maxBodyBytes;       // cap of a response body
} WBS1_client_options_t;

// WBS1_ClientOptions selector and directions.
enum { WBS1_OPT_LIMITS = 400, WBS1_OPT_GET = 0, WBS1_OPT_SET = 1 };

// Makes a client whose limits are the settings' (or the default client's,
// when those were set). version must be WBS1_VERSION; flags and reserved 0.
WBS1_stc_t WBS1_NewClient(WBS1_client_t* client, int version, int flags, int reserved);
// Reads (WBS1_OPT_GET) or sets (WBS1_OPT_SET) the limits of a client; client
// 0 is the default client that WBS1_NewClient copies. A field of 0 or less is
// left unchanged by a set.
WBS1_stc_t WBS1_ClientOptions(WBS1_client_t client, int selector, int direction, void* options);
WBS1_stc_t WBS1_DeleteClient(WBS1_client_t client);

enum { WBS1_METHOD_GET = 1, WBS1_METHOD_POST = 2 };

// Prepares one request: the URL (urlLength bytes, or NUL-terminated when
// negative), the method and headerCount headers, all copied. Nothing is sent.
WBS1_stc_t WBS1_NewActivity(WBS1_client_t client, WBS1_activity_t* activity, const char* url, int urlLength,
                            int method, int headerCount, const WBS1_header_t* headers);
// Sends the request and reads the whole response. 0 for a 2xx answer,
// WBS1_E_AUTH_REQUIRED for 401, WBS1_E_HTTP_STATUS for another status, or the
// failure. When a response arrived, *headers (owned by the activity, valid
// until it is deleted) holds its headers and status, and its body is readable.
WBS1_stc_t WBS1_RequestActivity(WBS1_activity_t activity, const WBS1_headers_t** headers);
// HTTP status of the response, 0 before one arrived.
int WBS1_ActivityStatus(WBS1_activity_t activity);

enum { WBS1_PEER_ANY_USER = -1 };
// Before WBS1_RequestActivity: looks up, right after connecting and before
// anything is sent, which user owns the server's end of the connection when
// the server is on this host. With WBS1_PEER_ANY_USER the user is only
// learnt (WBS1_ActivityPeerUser); with a uid the request goes only to a
// server of that user: otherwise WBS1_RequestActivity fails with
// WBS1_E_PEER_USER and has sent nothing. Costs one read of the kernel's
// connection tables. A user is a uid on UNIX; on Windows a user is a SID,
// and these calls speak the numbers WBS1_UserOfSid gives SIDs.
WBS1_stc_t WBS1_CheckPeerUser(WBS1_activity_t activity, long required);
// The user WBS1_CheckPeerUser found; WBS1_E_PEER_USER when the server is not
// on this host, could not be found, or was not looked up.
WBS1_stc_t WBS1_ActivityPeerUser(WBS1_activity_t activity, long* uid);
#ifdef _WIN32
// The number of a SID for the calls above: the same SID always has the same
// number within the process, and no other SID has it; -1 for a SID that is
// not valid. The numbers mean nothing outside the process.
long WBS1_UserOfSid(const void* sid);
// The number of the user a process (a handle with query access) runs as;
// -1 when its token cannot be read.
long WBS1_UserOfProcess(void* process);
#endif
// The numeric address of the server the request went to ("" before).
const char* WBS1_ActivityPeer(WBS1_activity_t activity);
WBS1_stc_t WBS1_DeleteActivity(WBS1_activity_t activity);

// ---------------------------------------------------------------- entities

enum { WBS1_ENTITY_FIXED = 185 };

// What an incoming entity is.
typedef struct WBS1_entity_info {
    const char* contentType;  // the Content-Type value, or "" when absent
} WBS1_entity_info_t;

// Declares the outgoing body: kind WBS1_ENTITY_FIXED and its length.
WBS1_stc_t WBS1_CreateEntity(WBS1_activity_t exchange, int kind, size_t length);
// Appends length bytes to the outgoing body; more than declared is refused.
WBS1_stc_t WBS1_Put(WBS1_activity_t exchange, const void* data, size_t length);
// The incoming body (the response's on a client, the request's on a listener):
// *length receives its size.
WBS1_stc_t WBS1_OpenEntity(WBS1_activity_t exchange, WBS1_entity_info_t* info, size_t* length);
// Copies the next at most *length bytes of the incoming body into buffer;
// *length receives the count (0 at the end).
WBS1_stc_t WBS1_Get(WBS1_activity_t exchange, void* buffer, size_t* length);

// ---------------------------------------------------------------- listener

// What a service routine receives for each request.
typedef struct WBS1_request_struct {
    WBS1_request_t request;          // for the entity calls and WBS1_Response
    void* context;                   // as given to WBS1_New
    const char* method;              // "POST"
    const char* path;                // the request target
    const WBS1_headers_t* headers;   // the request's headers
    const char* peer;                // the peer's address, numeric
    int secure;                      // 1 when the request came over TLS
} WBS1_request_struct;

typedef WBS1_stc_t (*WBS1_service_t)(WBS1_request_struct* request);

// WBS1_New flags.
enum {
    WBS1_SERVE_LOCAL = 1,  // answer loopback peers only (others get 403)
    WBS1_SERVE_TLS = 2,    // the service is for https: WBS1_New fails (WBS1_E_TLS) unless the port can speak TLS
};

// Registers the service routine under name. timeoutSeconds bounds the
// reading of one request and the sending of its answer. The HTTP port is
// opened now if it is not open yet.
WBS1_stc_t WBS1_New(WBS1_server_t* server, const char* name, WBS1_service_t service, void* context,
                    int timeoutSeconds, int flags);
// Serves requests on the calling thread until WBS1_Stop; flags 0.
WBS1_stc_t WBS1_Listen(WBS1_server_t server, int flags);
// Makes WBS1_Listen return; callable from any thread, also before WBS1_Listen.
WBS1_stc_t WBS1_Stop(WBS1_server_t server);
// Releases the server: stops it and waits until its WBS1_Listen returned and
// no other thread runs its routine. The HTTP port closes with the last server.
WBS1_stc_t WBS1_Delete(WBS1_server_t server);

// The answer's status (0 for 200, else an HTTP status 100-599) and headers.
// Once per request, before the body.
WBS1_stc_t WBS1_Response(WBS1_request_t request, int status, int headerCount, const WBS1_header_t* headers);

// What the library is and where it serves.
typedef struct WBS1_implementation {
    char impName[128];
    char impVersion[128];
    int32_t impApiVersion;
    int32_t impFlags;        // WBS1_IMP_TLS
    int32_t impMaxBody;      // cap of a request body
    int32_t impPort;         // the HTTP port (opened by this call when it is not open yet)
    int32_t impListening;    // 1 when the port is open
    int32_t impReserved;
} WBS1_implementation_t;

enum { WBS1_IMP_TLS = 1 };

// size must be sizeof(WBS1_implementation_t) (280).
WBS1_stc_t WBS1_QueryImplementation(int size, void* record);
