// ConfigXMLParser: the dispatcher of the agent configuration file.
//
// Outside a registered top-level element it drops everything except the start
// tag of a registered name, which opens that element; inside, every event goes
// to the element's parser until the end tag bearing the element's own name.
// So an unregistered element is transparent (a wrapping root needs no parser)
// and a registered element nested in another registered one belongs to the
// outer parser. Used only by initFromFile, for one parse.
//
// Tests: tests/agent/ConfigRegistryTest.cpp.
#pragma once

#include "agent/XMLConfigParser.h"

class ConfigXMLParser : public XMLHandler {
public:
    ConfigXMLParser() = default;
    ConfigXMLParser(const ConfigXMLParser&) = delete;
    ConfigXMLParser& operator=(const ConfigXMLParser&) = delete;

    void startElement(const char* name, HashMap* attributes) override;
    void endElement(const char* name) override;
    void characters(const char* text) override;
    // Traces the parser's message and ends the process (-1); does not return.
    void fatalError(const char* message) override;
    using XMLHandler::fatalError;

private:
    XMLConfigParser* current_ = nullptr;  // parser of the open element, or null
    const char* currentName_ = nullptr;   // its name, pointing into the document
};
