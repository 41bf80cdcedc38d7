// PerfObjectEnumXMLConfigParser: see PerfObjectEnumXMLConfigParser.h.
#include "agent/PerfObjectEnumXMLConfigParser.h"

#include <string.h>

#include "agent/ConfigElement.h"
#include "agent/DVClientClass.h"
#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"

// Feeds performance-object enumerations from the configuration into DVClientClass. Constructing
// this object registers it for the perf_object_enum_list element, after which each nested
// perf_object_enum passes its pair of texts on. The parser keeps no state between elements.
PerfObjectEnumXMLConfigParser perfObjectEnumXMLConfigParser;

namespace {

const ConfigElement kList("perf_object_enum_list", {});
const ConfigElement kEnumeration("perf_object_enum", {{"enumeration"}, {"error_code"}});

}  // namespace

const ConfigElement* PerfObjectEnumXMLConfigParser::elementTaken(const char* name) const {
    return ConfigElement::named({&kList, &kEnumeration}, name);
}

PerfObjectEnumXMLConfigParser::PerfObjectEnumXMLConfigParser() {
    registerXMLConfigParser("perf_object_enum_list", this);
}

void PerfObjectEnumXMLConfigParser::startElement(const char* name, HashMap* attributes) {
    TLG1_BLOCK("PerfObjectEnumXMLConfigParser::startElement");
    // The enclosing list element arrives here as well and carries nothing to store.
    if (strcmp(name, "perf_object_enum") != 0) return;
    const char* enumeration = static_cast<const char*>(attributes->get("enumeration"));
    const char* errorCode = static_cast<const char*>(attributes->get("error_code"));
    // Both texts are needed to form an entry, so an incomplete element is reported and skipped
    // while later ones are still read.
    if (enumeration == nullptr || errorCode == nullptr) {
        TLG1_ALWAYS("ERROR: perf_object_enum without enumeration or error_code - ignored\n");
        return;
    }
    DVClientClass::addPerfObjEnum(enumeration, errorCode);
}
