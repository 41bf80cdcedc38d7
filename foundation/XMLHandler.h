// XMLHandler: base of every SAX-style handler the Parser drives
// (configuration-element parsers, protocol handlers, the CIM handler).
//
// Every name, value and text passed in points into the text being parsed and
// is only valid during the call (the attribute map is emptied right after
// startElement returns): a handler copies what it keeps. The base versions
// do nothing, so a handler overrides only the events it needs.
//
// A handler that overrides fatalError(message) hides the two formatting
// overloads by C++ name lookup; add "using XMLHandler::fatalError;" to call
// them on the derived type.
//
// Tests: tests/foundation/ParserTest.cpp.
#pragma once

class HashMap;

class XMLHandler {
public:
    virtual ~XMLHandler();

    // An element starts; attributes maps names to values (never null).
    virtual void startElement(const char* name, HashMap* attributes);
    // An element ends (also right after startElement for "<a/>").
    virtual void endElement(const char* name);
    // A non-empty run of bytes between two tags, entities replaced, untrimmed.
    virtual void characters(const char* text);
    // The parse failed; called once, then parse() returns false.
    virtual void fatalError(const char* message);

    // Format with printf rules (%s takes a, then b) and call fatalError(message).
    void fatalError(const char* format, const char* a);
    void fatalError(const char* format, const char* a, const char* b);
};
