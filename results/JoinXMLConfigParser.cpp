// JoinXMLConfigParser: see JoinXMLConfigParser.h.
#include "results/JoinXMLConfigParser.h"

#include <string.h>

#include "agent/AgentMain.h"
#include "agent/DVClientClassList.h"
#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"
#include "results/Join2DVClientClasses.h"

namespace {

// Turns each join element into a Join2DVClientClasses: the start tag checks the attributes and
// builds the object, the end tag passes it on, and the member join carries it between the two
// calls. Constructing this static object is what registers the parser, so nothing else here has to
// name it.
JoinXMLConfigParser joinXMLConfigParser;

}  // namespace

JoinXMLConfigParser::JoinXMLConfigParser() : join(nullptr) { registerXMLConfigParser("join", this); }

void JoinXMLConfigParser::startElement(const char* name, HashMap* attributes) {
    TLG1_ENTER("JoinXMLConfigParser::startElement");
    if (strcmp(name, "join") != 0) return;
    if (join != nullptr) return;  // a join element has no children, joins included
    static const char* const required[] = {"app", "ag", "class1", "class1Attr", "class2", "class2Attr"};
    for (const char* attribute : required) {
        // A null attribute map counts as lacking every attribute, so the casts below only see
        // values that are present.
        if (attributes == nullptr || attributes->get(attribute) == nullptr) {
            TLG1_TRACE(TLG1_ERROR, "join element without %s: no join is made", attribute);
            return;
        }
    }
    bool both = getBoolean(attributes, "singleton");
    // The shared flag can only switch a side on: singleton="true" with class1Singleton="false"
    // still makes class 1 a singleton.
    bool class1Singleton = both || getBoolean(attributes, "class1Singleton");
    bool class2Singleton = both || getBoolean(attributes, "class2Singleton");
    join = new Join2DVClientClasses(static_cast<const char*>(attributes->get("app")),
                                    static_cast<const char*>(attributes->get("ag")),
                                    static_cast<const char*>(attributes->get("class1")),
                                    static_cast<const char*>(attributes->get("class1Attr")),
                                    static_cast<const char*>(attributes->get("class2")),
                                    static_cast<const char*>(attributes->get("class2Attr")), class1Singleton,
                                    class2Singleton, queryClassList);
}

void JoinXMLConfigParser::endElement(const char* name) {
    // join is also null after a refused start tag, whose end tag then adds nothing.
    if (strcmp(name, "join") != 0 || join == nullptr) return;
    if (queryClassList != nullptr) {
        queryClassList->addClientClass(join);
    } else {
        // Without a list nobody takes the join over, so it is freed here.
        delete join;
    }
    // Must be cleared, or startElement would ignore the next join element as a nested one.
    join = nullptr;
}
