// PerfObjectEnumXMLConfigParser: reads the perf_object_enum_list element into
// the process's performance-object enumerations (DVClientClass::addPerfObjEnum).
//
// Tests: tests/agent/DVClientClassTest.cpp.
#pragma once

#include "agent/XMLConfigParser.h"

class PerfObjectEnumXMLConfigParser : public XMLConfigParser {
public:
    // Registers itself under "perf_object_enum_list".
    PerfObjectEnumXMLConfigParser();

    // Reacts to perf_object_enum elements only.
    void startElement(const char* name, HashMap* attributes) override;
    const ConfigElement* elementTaken(const char* name) const override;
};

// The one instance, registered before main.
extern PerfObjectEnumXMLConfigParser perfObjectEnumXMLConfigParser;
