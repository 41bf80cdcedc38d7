// ScriptXMLConfigParser: see ScriptXMLConfigParser.h.
#include "query_classes/script/ScriptXMLConfigParser.h"

#include "platform/baseservices/zvw.h"

// Makes a ShellQueryClass from a script element, provided that the five texts it needs are all
// there. The static object gives its base class the element name, and makeQueryClass does the
// checking and the building.
ScriptXMLConfigParser scriptXMLConfigParser;

ScriptXMLConfigParser::ScriptXMLConfigParser() : QueryClassXMLConfigParser("script") {}

ShellQueryClass* ScriptXMLConfigParser::makeQueryClass(HashMap* attributes) {
    TLG1_ENTER("ScriptXMLConfigParser::makeQueryClass");
    const char* required[] = {"app", "ag", "command", "separator", "name"};
    for (const char* needed : required) {
        if (attribute(attributes, needed) != nullptr) continue;
        const char* group = attribute(attributes, "ag");
        // ag is itself one of the required attributes, so group can be null here and must not
        // reach %s as such.
        TLG1_ALWAYS("ERROR: script element %s has no %s - ignored\n", group != nullptr ? group : "", needed);
        return nullptr;
    }
    // utf8_input is not in the required list, so an element without it is still accepted.
    return new ShellQueryClass(attribute(attributes, "app"), attribute(attributes, "ag"),
                               attribute(attributes, "command"), attribute(attributes, "separator"),
                               attribute(attributes, "name"), getBoolean(attributes, "utf8_input"));
}
