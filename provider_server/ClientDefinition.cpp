/*
 * Creates and destroys the record of one client program together with its containers. A new record
 * gets an empty list and two empty maps, which the configuration fills; deletion frees their
 * contents first, then the containers, then the record.
 */
#include "provider_server/ClientDefinition.h"

#include <stdlib.h>
#include <string.h>

#include <new>

#include "agent/ReturnCodeListElement.h"
#include "foundation/HashMap.h"
#include "foundation/List.h"

namespace {

// The key came from malloc and the element from new, so each is released its own way.
void freeReturnCode(const char* key, const void* value, void*) {
    free(const_cast<char*>(key));
    delete static_cast<ReturnCodeListElement*>(const_cast<void*>(value));
}

}  // namespace

clientDefinition* newClientDefinition(const char* name) {
    clientDefinition* client = new (std::nothrow) clientDefinition;
    if (client == nullptr) return nullptr;
    client->name = name != nullptr ? strdup(name) : nullptr;
    client->attrGroups = new List();
    client->returnCodes = new HashMap(20);
    client->tasks = new HashMap(10);
    return client;
}

void deleteClientDefinition(clientDefinition* client) {
    if (client == nullptr) return;
    free(client->name);
    free(client->command);
    // The list holds untyped pointers, so its texts are freed one by one before it goes.
    for (int i = 0; i < client->attrGroups->getCount(); i++) free(const_cast<void*>(client->attrGroups->get(i)));
    delete client->attrGroups;
    client->returnCodes->foreach(freeReturnCode, nullptr);
    delete client->returnCodes;
    client->tasks->foreach(hashMapFreeKeyData, nullptr);
    delete client->tasks;
    delete client;
}
