// JmxTasks: the four JMX watcher tasks, forwarded to the custom-provider
// client named jmxClient, which answers with a return code.
//
// Tests: tests/provider_server/CustomProviderServerTest.cpp.
#pragma once

#include "agent/TaskLibrary.h"

class JmxTasks : public TaskHandler {
public:
    // Registers for the four JMX task names.
    JmxTasks();

    // The return code of jmxClient; -2 without an answer in time; 1 when the
    // task cannot reach that client (or after shutdown).
    int handleTaskRequest(const char* taskName, const char* command) override;
};
