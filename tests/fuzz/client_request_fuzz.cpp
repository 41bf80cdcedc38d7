// Fuzz target for the client library's request parsing: every line the
// agent sends goes through ClientRequestXMLHandler as cp_WaitForRequest
// does, and what a collector would get is built and freed as a Request.
// Beyond crashes and sanitizer reports it checks that
//   - every text handed over is a terminated copy of its own;
//   - the request-information chain is copied node for node, in order,
//     into storage of its own, and cp_FreeRequest frees it all;
//   - a shutdown request reads as shutting down, unless a request stop
//     in the same line (which cp_WaitForRequest then answers first) says
//     otherwise.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "client/ClientRequestXMLHandler.h"
#include "client/cp.h"
#include "foundation/Parser.h"
#include "platform/baseservices/zvw.h"

namespace {

bool sameText(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return strcmp(a, b) == 0;
}

char* copyOf(const char* text) { return text != nullptr ? strdup(text) : nullptr; }

void touch(const char* text) {
    if (text != nullptr && strlen(text) > (1u << 20)) abort();
}

void oneLine(std::string line) {
    ClientRequestXMLHandler handler;
    {
        Parser parser(&handler);
        parser.parse(&line[0]);
    }
    touch(handler.id);
    touch(handler.requestStartedID);
    touch(handler.getAttrGroup());
    touch(handler.getTaskRequest());
    if (handler.isShutdownRequest() && !handler.isRequestStoppedRequest() && !handler.isShuttingDown()) abort();

    // What cp_WaitForRequest hands a collector.
    Request* request = static_cast<Request*>(calloc(1, sizeof(Request)));
    if (request == nullptr) abort();
    request->id = copyOf(handler.id);
    request->requestStartedID = copyOf(handler.requestStartedID);
    request->taskCommand = copyOf(handler.getTaskRequest());
    request->shuttingDown = handler.isShuttingDown();
    request->requestInfo = copyRequestInfoChain(handler.getRequestInfoHead());
    const RequestInfo* original = handler.getRequestInfoHead();
    const RequestInfo* copy = request->requestInfo;
    for (; original != nullptr && copy != nullptr; original = original->next, copy = copy->next) {
        if (copy == original || !sameText(copy->name, original->name) || !sameText(copy->value, original->value))
            abort();
        if ((copy->name != nullptr && copy->name == original->name) ||
            (copy->value != nullptr && copy->value == original->value))
            abort();
    }
    if (original != nullptr || copy != nullptr) abort();  // the chains differ in length
    cp_FreeRequest(request);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    UTL1_PutEnv("ZVW_TLG1=NONE >/dev/null");  // parse errors are the normal case here
    TLG1_Reconfigure();
    return 0;
}

// Lines as the client socket splits them: a newline ends each, and what
// follows the last one is no message yet.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    size_t start = 0;
    for (size_t i = 0; i < size; i++) {
        if (text[i] != '\n') continue;
        oneLine(std::string(text + start, i - start));
        start = i + 1;
    }
    return 0;
}
