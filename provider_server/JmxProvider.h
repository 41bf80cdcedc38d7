// The jmx element and the JMX tasks. Both go to the custom-provider client
// named jmxClient: the element's class is a custom query class like any
// other, and the four JMX watcher tasks are forwarded to that client, which
// answers with a return code.
//
// Tests: tests/provider_server/CustomProviderServerTest.cpp.
#pragma once

#include "agent/TaskLibrary.h"
#include "provider_server/BaseCustomXMLConfigParser.h"

// The parser of the jmx element.
class JmxXMLConfigParser : public BaseCustomXMLConfigParser {
public:
    JmxXMLConfigParser() { init("jmx"); }
};

class JmxTasks : public TaskHandler {
public:
    // Registers for the four JMX task names.
    JmxTasks();

    // The return code of jmxClient; -2 without an answer in time; 1 when the
    // task cannot reach that client (or after shutdown).
    int handleTaskRequest(const char* taskName, const char* command) override;
};
