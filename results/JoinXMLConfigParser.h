// JoinXMLConfigParser: the parser of the "join" element of the agent
// configuration file, which configures a Join2DVClientClasses:
//   <join app="A" ag="G" class1="G1" class1Attr="C1" class2="G2" class2Attr="C2"
//         singleton="true" class1Singleton="true" class2Singleton="true"/>
// (the three singleton flags optional; "singleton" makes both classes
// singletons). The element has no children. A join is added to the
// process's query-class list at its end tag, in configuration order.
//
// Tests: tests/results/JoinTest.cpp.
#pragma once

#include "agent/XMLConfigParser.h"

class Join2DVClientClasses;

class JoinXMLConfigParser : public XMLConfigParser {
public:
    // Registers itself under "join".
    JoinXMLConfigParser();

    // "join": a new join; one that lacks app, ag, class1, class1Attr, class2
    // or class2Attr is refused with an error trace. Other elements are ignored.
    void startElement(const char* name, HashMap* attributes) override;
    // "join": hands the join to the query-class list.
    void endElement(const char* name) override;

private:
    Join2DVClientClasses* join;  // being built; null outside a join element
};
