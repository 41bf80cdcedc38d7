/*
 * Turns the start tags of one message into flags and heap copies that are read once the parse is
 * over. Each known element sets a flag, replaces a text or adds a link to the chain, while end
 * tags do nothing, so nesting is not checked. Flags such as dataRequest are never cleared, which
 * makes a handler good for one message. cp_WaitForRequest creates one for each line and copies
 * what it keeps before the destructor frees the rest.
 */
#include "client/ClientRequestXMLHandler.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"

namespace {

// A fresh copy of an attribute's value, or null when it is missing.
char* copyAttribute(HashMap* attributes, const char* name) {
    // The null test is needed because strdup must not be given null. A failed strdup also returns
    // null, so callers cannot tell a missing attribute from a lack of memory.
    const char* value = static_cast<const char*>(attributes->get(name));
    return value == nullptr ? nullptr : strdup(value);
}

// A later element of the same kind replaces the earlier value.
void replace(char** field, char* value) {
    // Takes ownership of value. Freeing null does nothing, so the first call needs no special
    // case, and a null value clears the field: a second attrGroup without a name leaves no name at
    // all.
    free(*field);
    *field = value;
}

}  // namespace

// The null pointers matter: replace and the destructor free whatever the fields hold.
ClientRequestXMLHandler::ClientRequestXMLHandler()
    : id(nullptr),
      requestStartedID(nullptr),
      attrGroup(nullptr),
      taskCommand(nullptr),
      requestInfo(nullptr),
      dataRequest(false),
      taskRequest(false),
      requestStarted(false),
      requestStopped(false),
      shuttingDown(false),
      shutdown(false) {}

ClientRequestXMLHandler::~ClientRequestXMLHandler() {
    free(attrGroup);
    free(taskCommand);
    free(id);
    free(requestStartedID);
    freeRequestInfoChain(requestInfo);
}

void ClientRequestXMLHandler::startElement(const char* name, HashMap* attributes) {
    TLG1_ENTER("ClientRequestXMLHandler::startElement");
    if (strcmp(name, "dataRequest") == 0) {
        dataRequest = true;
        replace(&id, copyAttribute(attributes, "id"));
        replace(&requestStartedID, copyAttribute(attributes, "requestStartedID"));
    } else if (strcmp(name, "taskRequest") == 0) {
        taskRequest = true;
        replace(&id, copyAttribute(attributes, "id"));
    } else if (strcmp(name, "attrGroup") == 0) {
        // A data request names its group in this separate element, whereas request start and stop
        // carry it in their own "ag" attribute. All three end in the same field.
        replace(&attrGroup, copyAttribute(attributes, "name"));
    } else if (strcmp(name, "task") == 0) {
        replace(&taskCommand, copyAttribute(attributes, "command"));
    } else if (strcmp(name, "startRequestInfo") == 0) {
        requestStarted = true;
        replace(&requestStartedID, copyAttribute(attributes, "requestStartedID"));
        replace(&attrGroup, copyAttribute(attributes, "ag"));
    } else if (strcmp(name, "stopRequestInfo") == 0) {
        requestStopped = true;
        replace(&requestStartedID, copyAttribute(attributes, "requestStartedID"));
        replace(&attrGroup, copyAttribute(attributes, "ag"));
        const char* flag = static_cast<const char*>(attributes->get("shuttingDown"));
        // Any case of "true" counts; a missing flag or another text such as "1" means false.
        shuttingDown = flag != nullptr && strcasecmp(flag, "TRUE") == 0;
    } else if (strcmp(name, "requestInfo") == 0) {
        RequestInfo* node = newRequestInfo(static_cast<const char*>(attributes->get("name")),
                                           static_cast<const char*>(attributes->get("value")));
        // Only this entry is lost; those already in the chain stay.
        if (node == nullptr) {
            TLG1_TRACE(TLG1_ERROR, "malloc failed");
            return;
        }
        // Walks the links themselves rather than the nodes, so an empty chain needs no separate
        // case and the entries keep the order of the message.
        RequestInfo** tail = &requestInfo;
        while (*tail != nullptr) tail = &(*tail)->next;
        *tail = node;
    } else if (strcmp(name, "shutdown") == 0) {
        shutdown = true;
        shuttingDown = true;
    } else {
        TLG1_TRACE(TLG1_DETAIL1, "unknown element:<%s>", name);
    }
}

void ClientRequestXMLHandler::endElement(const char*) {}

void ClientRequestXMLHandler::fatalError(const char* message) {
    TLG1_BLOCK("ClientRequestXMLHandler::fatalError");
    TLG1_ALWAYS("Client request parse error found: %s\n", message);
}
