// BaseCustomXMLConfigParser: reads a custom (or jmx) element into a
// CustomQueryClass with its metrics and adds the class to the process's
// query-class list. The two elements differ only in their name.
//
// Tests: tests/provider_server/CustomProviderServerTest.cpp.
#pragma once

#include "agent/XMLConfigParser.h"

class CustomQueryClass;

class BaseCustomXMLConfigParser : public XMLConfigParser {
public:
    BaseCustomXMLConfigParser() : queryClass_(nullptr), elementName_(nullptr) {}
    // Frees the element name (and a class left unfinished).
    ~BaseCustomXMLConfigParser() override;

    // Registers the parser for elementName (copied).
    void init(const char* elementName);
    void startElement(const char* name, HashMap* attributes) override;
    void endElement(const char* name) override;
    // The element itself (app, ag, client_name, data_format) and metric.
    const ConfigElement* elementTaken(const char* name) const override;

private:
    CustomQueryClass* queryClass_;  // being built; owned until its end tag
    char* elementName_;
};

// The parser of the custom element.
class CustomXMLConfigParser : public BaseCustomXMLConfigParser {
public:
    CustomXMLConfigParser() { init("custom"); }
};
