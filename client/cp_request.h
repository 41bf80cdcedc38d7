// The request record of the client library (cp.h): what cp_WaitForRequest
// hands a collector, its request-information chain, and their release.
#pragma once

#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Kinds of Request::type.
#define CP_REQUEST_SHUTDOWN 0  /* shutdown, or the connection was lost */
#define CP_REQUEST_DATA 1
#define CP_REQUEST_TASK 2
#define CP_REQUEST_STARTED 3
#define CP_REQUEST_STOPPED 4

// One name/value pair of a request start, in document order; owned by the
// chain's holder.
typedef struct RequestInfo {
    char* name;
    char* value;
    struct RequestInfo* next;
} RequestInfo;

// One message of the agent, owned by the collector until cp_FreeRequest.
// Fields a type does not use are null or zero.
typedef struct Request {
    void* handle;             // registered group handle (types 1, 3, 4); not owned
    int type;                 // CP_REQUEST_*
    char* id;                 // types 1 and 2
    char* requestStartedID;   // types 1, 3 and 4
    RequestInfo* requestInfo; // type 3
    char* taskCommand;        // type 2
    bool shuttingDown;        // type 4: the agent is shutting down
} Request;

// Frees a request and everything it owns (not the handle); null is ignored.
void cp_FreeRequest(Request* request);

#ifdef __cplusplus
}

// One node with copies of name and value (null ones stay null); null when
// memory runs out.
RequestInfo* newRequestInfo(const char* name, const char* value);
// A deep copy of a request-information chain, in the same order; null for an
// empty chain or when memory runs out (nothing is leaked).
RequestInfo* copyRequestInfoChain(const RequestInfo* head);
// Frees every node of a chain with its name and value.
void freeRequestInfoChain(RequestInfo* head);
#endif
