// CIMXMLConfigParser: reads a cimom element into a CIMQueryClass with its
// metrics and adds the class to the process's query-class list.
#pragma once

#include "agent/XMLConfigParser.h"

class CIMQueryClass;

class CIMXMLConfigParser : public XMLConfigParser {
public:
    // Registers itself for "cimom".
    CIMXMLConfigParser();
    // Deletes a class left unfinished.
    ~CIMXMLConfigParser() override;

    void startElement(const char* name, HashMap* attributes) override;
    void endElement(const char* name) override;

private:
    CIMQueryClass* queryClass_;  // being built; owned until its end tag
};
