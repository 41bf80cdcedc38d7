// ConfigXMLParser: the dispatcher of the agent configuration file.
//
// Outside a registered top-level element it drops everything except the start
// tag of a registered name, which opens that element; inside, every event goes
// to the element's parser until the end tag bearing the element's own name.
// So an unregistered element is transparent (a wrapping root needs no parser)
// and a registered element nested in another registered one belongs to the
// outer parser. Used only by initFromFile, for one parse.
//
// Each start tag is checked against what its parser says the element takes
// (XMLConfigParser::elementTaken): an attribute it does not take is traced
// with the file and line; a value outside its attribute's set ends the
// process (-1) with the file and line, on standard error and in the trace.
//
// Tests: tests/agent/ConfigRegistryTest.cpp.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

#include "agent/XMLConfigParser.h"

class Parser;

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

    // The file being parsed, for messages that say where: path and text
    // (the document before the parse writes into it) and the parser that
    // reads it are borrowed for the parse.
    void setSource(const char* path, const char* text, const Parser* parser);
    // The line (from 1) of a position in the text; 0 without a source.
    int lineOf(const char* at) const;
    // "<file>, line <n>" of where the parse stands; empty without a source.
    std::string place() const;

private:
    // An element outside every registered one: dropped, which is meant when
    // it wraps registered elements and a mistake (a misspelt name) when it
    // wraps none. It is traced once, as the outermost such element.
    struct Transparent {
        std::string name;
        int line;
        bool wrapsRegistered;
        std::vector<std::pair<std::string, int>> dropped;  // inner ones wrapping none
    };
    void traceDropped(const std::string& name, int line) const;
    // Attribute names holding a line end or tab: the attribute was split
    // from its tag's line, so its owner will not find it.
    void checkAttributeNames(const char* element, HashMap* attributes) const;
    // The attributes against what parser says the element takes.
    void checkTaken(const XMLConfigParser* parser, const char* element, HashMap* attributes) const;

    XMLConfigParser* current_ = nullptr;  // parser of the open element, or null
    const char* currentName_ = nullptr;   // its name, pointing into the document
    std::vector<Transparent> transparent_;  // open unregistered elements, outermost first
    const char* path_ = "";
    const char* text_ = nullptr;
    const Parser* parser_ = nullptr;
    std::vector<size_t> lineEnds_;  // offsets of the document's line ends
};
