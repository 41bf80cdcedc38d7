// JmxXMLConfigParser: the parser of the jmx element. Its class is a custom
// query class like any other, served by the custom-provider client named
// jmxClient (the JMX tasks go to the same client: JmxTasks).
//
// Tests: tests/provider_server/CustomProviderServerTest.cpp.
#pragma once

#include "provider_server/BaseCustomXMLConfigParser.h"

class JmxXMLConfigParser : public BaseCustomXMLConfigParser {
public:
    JmxXMLConfigParser() { init("jmx"); }
};
