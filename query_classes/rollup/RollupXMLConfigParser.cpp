// RollupXMLConfigParser: see RollupXMLConfigParser.h.
#include "query_classes/rollup/RollupXMLConfigParser.h"

#include "platform/baseservices/zvw.h"

namespace {

// Turns a rollup element's attributes into a RollupClass: the one static parser object is
// registered under its element name, and makeQueryClass checks the four texts a rollup needs
// before it builds one.
RollupXMLConfigParser rollupXMLConfigParser;

}  // namespace

RollupXMLConfigParser::RollupXMLConfigParser() : QueryClassXMLConfigParser("rollup", Nesting::KeepOuter) {}

RollupClass* RollupXMLConfigParser::makeQueryClass(HashMap* attributes) {
    TLG1_ENTER("RollupXMLConfigParser::makeQueryClass");
    static const char* const required[] = {"app", "ag", "rollupAg", "rollupAttr"};
    for (const char* needed : required) {
        if (attribute(attributes, needed) == nullptr) {
            TLG1_TRACE(TLG1_ERROR, "rollup element without %s: no rollup is made", needed);
            return nullptr;
        }
    }
    // RollupClass copies the four texts, so they need not outlive attributes; queryClassList is
    // only borrowed and must outlive the rollup.
    return new RollupClass(attribute(attributes, "app"), attribute(attributes, "ag"), attribute(attributes, "rollupAg"),
                           attribute(attributes, "rollupAttr"), queryClassList);
}
