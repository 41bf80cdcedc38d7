// ProcessXMLConfigParser: the process_list element. Each process element
// inside it adds one process filter to the availability list (created by
// the first one); process_list itself and other tags are ignored.
//
//   <process_list>
//     <process name="component" procname="base name" [fullname="..." matchfullname="true"]
//              [arg="..." matcharg="true" | matchfullarg="true"] [value="..." matchargwithvalue="true"]
//              [includeChildProcesses="true" childApplicationCompName="..."]/>
//   </process_list>
//
// A filter needs its name and procname, and each test that is switched on
// needs its text: a process element without them is left out, with an error
// in the trace.
#pragma once

#include "agent/XMLConfigParser.h"

class ProcessXMLConfigParser : public XMLConfigParser {
public:
    ProcessXMLConfigParser();
    void startElement(const char* name, HashMap* attributes) override;
};
