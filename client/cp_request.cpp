/*
 * Builds, copies and releases name/value chains and whole requests on the C heap, so every string
 * and node handed to the free functions must come from malloc, calloc or strdup.
 */
#include "client/cp_request.h"

#include <stdlib.h>
#include <string.h>

RequestInfo* newRequestInfo(const char* name, const char* value) {
    RequestInfo* node = static_cast<RequestInfo*>(calloc(1, sizeof(RequestInfo)));
    if (node == nullptr) return nullptr;
    node->name = name == nullptr ? nullptr : strdup(name);
    node->value = value == nullptr ? nullptr : strdup(value);
    // A null copy is a failure only if its source was not null; calloc left next null, so the
    // chain free stops after this node.
    if ((name != nullptr && node->name == nullptr) || (value != nullptr && node->value == nullptr)) {
        freeRequestInfoChain(node);
        return nullptr;
    }
    return node;
}

RequestInfo* copyRequestInfoChain(const RequestInfo* head) {
    RequestInfo* copy = nullptr;
    // Points at the link to fill next: first copy, then each new node's next.
    RequestInfo** tail = &copy;
    for (const RequestInfo* node = head; node != nullptr; node = node->next) {
        *tail = newRequestInfo(node->name, node->value);
        // The failed call stored null in the last link, which ends the partial chain.
        if (*tail == nullptr) {
            freeRequestInfoChain(copy);
            return nullptr;
        }
        tail = &(*tail)->next;
    }
    return copy;
}

void freeRequestInfoChain(RequestInfo* head) {
    while (head != nullptr) {
        RequestInfo* next = head->next;
        free(head->name);
        free(head->value);
        free(head);
        head = next;
    }
}

extern "C" void cp_FreeRequest(Request* request) {
    if (request == nullptr) return;
    free(request->id);
    free(request->requestStartedID);
    freeRequestInfoChain(request->requestInfo);
    free(request->taskCommand);
    free(request);
}
