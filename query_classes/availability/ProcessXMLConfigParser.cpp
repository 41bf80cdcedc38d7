// ProcessXMLConfigParser: see ProcessXMLConfigParser.h.
#include "query_classes/availability/ProcessXMLConfigParser.h"

#include <string.h>

#include "platform/baseservices/zvw.h"
#include "query_classes/availability/AvailabilityList.h"

// Its constructor registers it for the process_list element, so defining this global is what puts
// the parser in place; nothing else in this file refers to it.
ProcessXMLConfigParser processXMLConfigParser;

namespace {

// An attribute that was not written is expected to come back as null: startElement tells missing
// texts by that.
const char* attribute(HashMap* attributes, const char* name) {
    return static_cast<const char*>(attributes->get(name));
}

}  // namespace

ProcessXMLConfigParser::ProcessXMLConfigParser() { registerXMLConfigParser("process_list", this); }

void ProcessXMLConfigParser::startElement(const char* name, HashMap* attributes) {
    TLG1_ENTER("ProcessXMLConfigParser::startElement");
    if (strcmp(name, "process") != 0) return;
    const char* component = attribute(attributes, "name");
    const char* procname = attribute(attributes, "procname");
    const char* fullName = attribute(attributes, "fullname");
    const char* arg = attribute(attributes, "arg");
    const char* value = attribute(attributes, "value");
    bool useFullName = getBoolean(attributes, "matchfullname");
    bool useArg = getBoolean(attributes, "matcharg");
    bool useFullArg = getBoolean(attributes, "matchfullarg");
    bool useArgWithValue = getBoolean(attributes, "matchargwithvalue");
    // The first gap in this order is the one reported, so an element yields one error even when
    // several texts are missing. With matchargwithvalue="true" and neither arg nor value, the
    // trace names arg; with no test switched on, only name and procname can be missing.
    const char* missing = component == nullptr                                       ? "name"
                          : procname == nullptr                                      ? "procname"
                          : useFullName && fullName == nullptr                       ? "fullname"
                          : (useArg || useFullArg || useArgWithValue) && arg == nullptr ? "arg"
                          : useArgWithValue && value == nullptr                      ? "value"
                                                                                     : nullptr;
    if (missing != nullptr) {
        TLG1_ALWAYS("ERROR: process element of component %s has no %s - ignored\n",
                    component != nullptr ? component : "(none)", missing);
        return;
    }
    // The full name, arg and value may still be null here when their test is off.
    // childApplicationCompName may be null even when child processes are included; the UNIX list
    // then makes up a component name of its own.
    AvailabilityList::getAvailList()->addProcess(component, procname, fullName, useFullName, arg, useArg, useFullArg,
                                                 value, useArgWithValue,
                                                 getBoolean(attributes, "includeChildProcesses"),
                                                 attribute(attributes, "childApplicationCompName"));
}
