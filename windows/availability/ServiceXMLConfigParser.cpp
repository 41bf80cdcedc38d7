// ServiceXMLConfigParser: see ServiceXMLConfigParser.h.
#include "windows/availability/ServiceXMLConfigParser.h"

#include <string.h>

#include "platform/baseservices/zvw.h"
#include "query_classes/availability/AvailabilityList.h"

namespace {

// Exists for its constructor, which registers it while the program's static objects are set up.
ServiceXMLConfigParser serviceXMLConfigParser;

// Gives null for a missing map too, so startElement() needs no separate check for it.
const char* attribute(const HashMap* attributes, const char* name) {
    return attributes != nullptr ? static_cast<const char*>(attributes->get(name)) : nullptr;
}

}  // namespace

ServiceXMLConfigParser::ServiceXMLConfigParser() { registerXMLConfigParser("service_list", this); }

void ServiceXMLConfigParser::startElement(const char* name, HashMap* attributes) {
    TLG1_ENTER("ServiceXMLConfigParser::startElement");
    if (strcmp(name, "service") != 0) return;
    const char* component = attribute(attributes, "name");
    const char* service = attribute(attributes, "service");
    const char* fullName = attribute(attributes, "fullname");
    bool matchFullName = getBoolean(attributes, "matchfullname");
    // Picks the first attribute found missing: with name set and no service, the answer is
    // service, unless matchfullname is true, when fullname is checked instead. An element with
    // matchfullname and no service is therefore accepted if it has a fullname.
    const char* missing = component == nullptr                   ? "name"
                          : service == nullptr && !matchFullName ? "service"
                          : matchFullName && fullName == nullptr ? "fullname"
                                                                 : nullptr;
    if (missing != nullptr) {
        TLG1_ALWAYS("ERROR: service element of component %s has no %s - ignored\n",
                    component != nullptr ? component : "(none)", missing);
        return;
    }
    // service may be null here if matchfullname is true, and fullname may be null if it is false.
    AvailabilityList::getAvailList()->addService(
        component, service, matchFullName, fullName, getBoolean(attributes, "includeChildProcesses"),
        attribute(attributes, "childApplicationCompName"), getBoolean(attributes, "fullnameIsDisplayname"));
}
