/*
 * Collects what one registration line announces: a protocol version and a map from group name to a
 * heap-allocated group. The parser drives it through startElement, which picks out two element
 * names and passes over the rest; endElement has nothing to do, because each group is complete
 * from its attributes alone. All texts are copied with strdup and released with free, either when
 * a later element replaces them or in the destructor.
 */
#include "provider_server/CPCRegisterXMLHandler.h"

#include <stdlib.h>
#include <string.h>

#include "platform/baseservices/zvw.h"
#include "provider_server/ClientText.h"

namespace {

// Serves both as the foreach callback and for a single replaced entry. The key is ignored because
// it is group->name itself, freed here with the group.
void freeGroup(const char*, const void* value, void*) {
    CPCRegisterGroup* group = static_cast<CPCRegisterGroup*>(const_cast<void*>(value));
    free(group->name);
    free(group->version);
    free(group);
}

}  // namespace

CPCRegisterXMLHandler::CPCRegisterXMLHandler() : version_(nullptr), groups_(10) {}

CPCRegisterXMLHandler::~CPCRegisterXMLHandler() {
    free(version_);
    // The map's keys lie in the groups, so after this walk its entries point at freed memory until
    // clear drops them.
    groups_.foreach(freeGroup, nullptr);
    groups_.clear();
}

void CPCRegisterXMLHandler::startElement(const char* name, HashMap* attributes) {
    TLG1_ENTER("CPCRegisterXMLHandler::startElement");
    if (strcmp(name, "cpciRegister") == 0) {
        const char* version = static_cast<const char*>(attributes->get("ver"));
        // A repeated cpciRegister replaces the version, and one without ver sets it back to null.
        free(version_);
        version_ = version != nullptr ? strdup(version) : nullptr;
        return;
    }
    if (strcmp(name, "attrGroup") != 0) return;

    const char* groupName = static_cast<const char*>(attributes->get("name"));
    if (groupName == nullptr) {
        // A group without a name cannot be asked for anything.
        TLG1_TRACE(TLG1_ERROR, "attrGroup without name ignored");
        return;
    }
    const char* version = static_cast<const char*>(attributes->get("ver"));
    CPCRegisterGroup* group = static_cast<CPCRegisterGroup*>(malloc(sizeof(CPCRegisterGroup)));
    char* nameCopy = strdup(groupName);
    char* versionCopy = strdup(version != nullptr ? version : "");
    // The three allocations are checked together; free accepts null, so one branch cleans up
    // whichever of them succeeded.
    if (group == nullptr || nameCopy == nullptr || versionCopy == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "malloc failed");
        free(group);
        free(nameCopy);
        free(versionCopy);
        return;
    }
    group->name = nameCopy;
    group->version = versionCopy;

    // The later element of a name counts: the map keeps its first key
    // pointer, so the earlier entry goes entirely.
    const char* oldKey = nullptr;
    // With A at ver 1 and then A at ver 2, the first group is removed and freed before the second
    // goes in under its own name pointer.
    const void* old = groups_.remove(group->name, &oldKey);
    if (old != nullptr) freeGroup(oldKey, old, nullptr);
    groups_.put(group->name, group);
}

void CPCRegisterXMLHandler::endElement(const char*) {}

void CPCRegisterXMLHandler::fatalError(const char* message) {
    TLG1_ENTER("CPCRegisterXMLHandler::fatalError");
    TLG1_TRACE(TLG1_ERROR, "CPCI registration parse error found: %s", clientTextForTrace(message).c_str());
}
