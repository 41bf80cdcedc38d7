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

// One attribute of a start tag, as written.
struct XMLAttribute {
    const char* name;
    const char* value;
};

class XMLHandler {
public:
    virtual ~XMLHandler();

    // An element starts; attributes maps names to values (never null).
    virtual void startElement(const char* name, HashMap* attributes);
    // Whether this handler takes each element's attributes as a list
    // (startListedElement) instead of a map (startElement): for handlers of
    // large machine-written texts, where filling and emptying a map for every
    // element costs more than the rest of the parse. Asked once per parse.
    virtual bool listsAttributes() const;
    // An element starts, for a handler that lists attributes: count of them
    // in the order written (attributes may be null when count is 0); a name
    // written twice is listed twice, and findAttribute picks the last, as the
    // map would hold it.
    virtual void startListedElement(const char* name, const XMLAttribute* attributes, int count);
    // An element ends (also right after startElement for "<a/>").
    virtual void endElement(const char* name);
    // A non-empty run of bytes between two tags, entities replaced, untrimmed.
    virtual void characters(const char* text);
    // The parse failed; called once, then parse() returns false.
    virtual void fatalError(const char* message);

    // Format with printf rules (%s takes a, then b) and call fatalError(message).
    void fatalError(const char* format, const char* a);
    void fatalError(const char* format, const char* a, const char* b);

    // The value of the last attribute called name, or null: what the map of
    // the same attributes holds under name.
    static const char* findAttribute(const XMLAttribute* attributes, int count, const char* name) {
        for (int i = count - 1; i >= 0; i--) {
            // Names are a few bytes: compared here rather than by a library call.
            const char* a = attributes[i].name;
            const char* b = name;
            while (*a == *b && *a != '\0') {
                a++;
                b++;
            }
            if (*a == *b) return attributes[i].value;
        }
        return nullptr;
    }
};
