// TaskXMLConfigParser: reads the top-level task element into a TaskElement
// with its param and rc rows, and hands it to the task library.
//
// Tests: tests/agent/TaskElementTest.cpp.
#pragma once

#include "agent/XMLConfigParser.h"

class TaskElement;

class TaskXMLConfigParser : public XMLConfigParser {
public:
    // Registers itself under "task".
    TaskXMLConfigParser();

    // task opens a definition (added to taskLibrary at once); param and rc
    // inside it add to that definition; anything else is ignored.
    void startElement(const char* name, HashMap* attributes) override;
    // The end of task closes the definition.
    void endElement(const char* name) override;
    // task, param and rc.
    const ConfigElement* elementTaken(const char* name) const override;

private:
    // The definition being read; owned by the task library; null outside a task.
    TaskElement* currentTask_;
};

// The one instance, registered before main.
extern TaskXMLConfigParser taskXMLConfigParser;
