/*
 * Turns the parser's tag callbacks into server settings and client definitions. The list tag
 * writes port, listen time and product code straight to the server. A client tag opens a
 * definition in current_, the nested tags fill it in, and the client's end tag hands it over, so
 * nested tags count only between those two. Environment variables read on the way override the
 * configured numbers.
 */
#include "provider_server/ClientProviderXMLConfigParser.h"

#include <stdlib.h>
#include <string.h>

#include "agent/ConfigElement.h"
#include "agent/ReturnCodeListElement.h"
#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"
#include "provider_server/CustomProviderServer.h"

// The one parser of the element; registered during static initialisation.
ClientProviderXMLConfigParser clientXMLParser;

namespace {

// Callers take null as an absent attribute. The command, map keys and task values are copied with
// strdup before they are stored.
const char* attribute(HashMap* attributes, const char* name) {
    return static_cast<const char*>(attributes->get(name));
}

// Keep these in step with the names startElement reads; the description of rc comes from
// ReturnCodeListElement.
const ConfigElement kList("custom_provider_client_list", {{"product_code"}, {"port"}, {"listen_time"}});
const ConfigElement kClient("custom_provider_client", {{"name"}});
const ConfigElement kExecutable("executable", {{"value"}, {"restart_count"}});
const ConfigElement kTask("associated_task", {{"name"}, {"cannotSendRC"}});

}  // namespace

ClientProviderXMLConfigParser::ClientProviderXMLConfigParser()
    : server_(CustomProviderServer::getCPS()), current_(nullptr) {
    registerXMLConfigParser("custom_provider_client_list", this);
}

ClientProviderXMLConfigParser::~ClientProviderXMLConfigParser() { deleteClientDefinition(current_); }

void ClientProviderXMLConfigParser::startElement(const char* name, HashMap* attributes) {
    TLG1_ENTER("ClientProviderXMLConfigParser::startElement");
    if (strcmp(name, "custom_provider_client_list") == 0) {
        // Only the list's settings are skipped here: client tags that follow are still read, and
        // endElement discards their definitions.
        if (CustomProviderServer::stop || server_ == nullptr) {
            TLG1_TRACE(TLG1_ERROR, "ClientProviderXMLConfigParser::startElement called while shutting down");
            return;
        }
        const char* productCode = attribute(attributes, "product_code");
        if (productCode != nullptr) server_->setProductCode(productCode);
        const char* port = attribute(attributes, "port");
        if (port != nullptr) server_->setPort(atoi(port));
        // Read after the attribute so that it wins, and applied even when the attribute is absent:
        // port 1000 with CP_PORT=2000 ends as 2000.
        const char* envPort = UTL1_GetEnv("CP_PORT", nullptr);
        if (envPort != nullptr) {
            server_->setPort(atoi(envPort));
            TLG1_TRACE(TLG1_DETAIL1, "Override with env var CP_PORT %d", atoi(envPort));
        }
        const char* listenTime = attribute(attributes, "listen_time");
        if (listenTime != nullptr) server_->setListenTime(atoi(listenTime));
        const char* envListenTime = UTL1_GetEnv("UMX_CPS_LISTENTIME", nullptr);
        if (envListenTime != nullptr) {
            server_->setListenTime(atoi(envListenTime));
            TLG1_TRACE(TLG1_DETAIL1, "Override with env var UMX_CPS_LISTENTIME %d", atoi(envListenTime));
        }
    } else if (strcmp(name, "custom_provider_client") == 0) {
        // A definition still open here never reached its end tag. Clearing current_ before the
        // name check keeps the nested tags of a nameless client from landing in the previous one.
        deleteClientDefinition(current_);
        current_ = nullptr;
        const char* clientName = attribute(attributes, "name");
        if (clientName == nullptr) {
            // Nothing can name a client without a name: its elements are skipped.
            TLG1_TRACE(TLG1_ERROR, "custom_provider_client without name ignored");
            return;
        }
        current_ = newClientDefinition(clientName);
        if (current_ == nullptr) TLG1_TRACE(TLG1_ERROR, "malloc failed");
    } else if (current_ == nullptr) {
        // This branch must stay ahead of the nested ones, which use current_ unchecked. It is also
        // reached after a failed allocation.
        if (strcmp(name, "executable") == 0 || strcmp(name, "rc") == 0 || strcmp(name, "associated_task") == 0)
            TLG1_TRACE(TLG1_ERROR, "%s outside a named custom_provider_client ignored", name);
    } else if (strcmp(name, "executable") == 0) {
        const char* value = attribute(attributes, "value");
        if (value != nullptr) {
            free(current_->command);
            current_->command = strdup(value);
        }
        const char* restarts = attribute(attributes, "restart_count");
        if (restarts != nullptr) {
            current_->maxRestarts = atoi(restarts);
            // strtol only checks the text; the limit stays what atoi gave. "3x" is logged yet
            // allows 3 restarts, while "abc" gives 0 and "-1" stays negative, so neither client is
            // restarted.
            char* end = nullptr;
            strtol(restarts, &end, 10);
            if (end == restarts || *end != '\0' || current_->maxRestarts < 0)
                TLG1_TRACE(TLG1_ERROR,
                           "restart_count <%.64s> of client %s is not a number of at least 0, using %d: the client "
                           "is %s\n",
                           restarts, current_->name, current_->maxRestarts,
                           current_->maxRestarts > 0 ? "restarted that often" : "never restarted");
        }
        // Applies to each client with an executable element, whether or not it has restart_count.
        const char* envRestarts = UTL1_GetEnv("UMX_CPS_MAXRESTARTS", nullptr);
        if (envRestarts != nullptr) {
            current_->maxRestarts = atoi(envRestarts);
            TLG1_TRACE(TLG1_DETAIL1, "Override with env var UMX_CPS_MAXRESTARTS %d", atoi(envRestarts));
        }
    } else if (strcmp(name, "rc") == 0) {
        const char* rc = attribute(attributes, "rc");
        if (rc == nullptr) {
            TLG1_TRACE(TLG1_ERROR, "rc element without rc ignored");
            return;
        }
        ReturnCodeListElement* row = new ReturnCodeListElement(rc, attribute(attributes, "msg"), attribute(attributes, "type"));
        // A repeated rc replaces the earlier row. The map's key is a separate allocation, so
        // remove hands it back through oldKey to be freed along with the row.
        const char* oldKey = nullptr;
        ReturnCodeListElement* earlier =
            static_cast<ReturnCodeListElement*>(const_cast<void*>(current_->returnCodes->remove(rc, &oldKey)));
        delete earlier;
        free(const_cast<char*>(oldKey));
        current_->returnCodes->put(strdup(rc), row);
    } else if (strcmp(name, "associated_task") == 0) {
        const char* taskName = attribute(attributes, "name");
        if (taskName == nullptr) {
            TLG1_TRACE(TLG1_ERROR, "associated_task without name ignored");
            return;
        }
        const char* cannotSend = attribute(attributes, "cannotSendRC");
        const char* oldKey = nullptr;
        // The earlier value may be null for a known task, so the key is freed regardless of it.
        // Values here come from strdup, hence free and not delete.
        void* earlier = const_cast<void*>(current_->tasks->remove(taskName, &oldKey));
        free(earlier);
        free(const_cast<char*>(oldKey));
        // A task without cannotSendRC is still entered, with a null value.
        current_->tasks->put(strdup(taskName), cannotSend != nullptr ? strdup(cannotSend) : nullptr);
    }
}

void ClientProviderXMLConfigParser::endElement(const char* name) {
    TLG1_ENTER("ClientProviderXMLConfigParser::endElement");
    if (strcmp(name, "custom_provider_client") != 0 || current_ == nullptr) return;
    if (CustomProviderServer::stop || server_ == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "ClientProviderXMLConfigParser::endElement called while shutting down");
        // The server does not take the definition in this case, so it is freed here.
        deleteClientDefinition(current_);
    } else {
        server_->setClientDefinition(current_);
    }
    // Ownership has ended on both paths; a pointer left here would be freed again by the next
    // client tag or the destructor.
    current_ = nullptr;
}

const ConfigElement* ClientProviderXMLConfigParser::elementTaken(const char* name) const {
    return ConfigElement::named({&kList, &kClient, &kExecutable, &ReturnCodeListElement::configElement(), &kTask}, name);
}

// Only logs: a half-read definition stays in current_ until the next client tag or the destructor
// frees it.
void ClientProviderXMLConfigParser::fatalError(const char* message) {
    TLG1_ENTER("ClientProviderXMLConfigParser::fatalError");
    TLG1_TRACE(TLG1_ERROR, "Custom client definition parse error found: %s", message);
}
