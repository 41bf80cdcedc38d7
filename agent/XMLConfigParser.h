// XMLConfigParser: base of every parser of a top-level element of the agent
// configuration file, and the registry that binds element names to parsers.
//
// Each parser is one static object whose constructor registers it under its
// element name. The dispatcher (ConfigXMLParser) hands it the element's start
// tag and everything nested in it, down to the element's own end tag. Names,
// attributes and texts point into the document, which is freed once the file
// is parsed: a parser copies whatever it keeps.
//
// A parser says what each element of its span takes (elementTaken, one
// table per parser, ConfigElement.h); the dispatcher traces an attribute an
// element does not take and refuses a value outside its attribute's set.
//
// Tests: tests/agent/ConfigRegistryTest.cpp; every element linked:
// tests/agent/AgentCoreRegistrationTest.cpp.
#pragma once

#include <string>

#include "foundation/HashMap.h"
#include "foundation/XMLHandler.h"

class AttributeGroupMeta;
class ConfigElement;

class XMLConfigParser : public XMLHandler {
public:
    XMLConfigParser() = default;
    ~XMLConfigParser() override = default;
    XMLConfigParser(const XMLConfigParser&) = delete;
    XMLConfigParser& operator=(const XMLConfigParser&) = delete;

    // True only when the attribute is present with the exact value "true".
    static bool getBoolean(const HashMap* attributes, const char* name);
    // The attribute read as atoi reads it (limited to 32 bits); 0 when absent.
    static int getInteger(const HashMap* attributes, const char* name);

    // What the element of that name takes, within this parser's span; null
    // when the parser does not say (its attributes are then not checked).
    // The declaration lives as long as the parser.
    virtual const ConfigElement* elementTaken(const char* name) const;
};

// Element name -> XMLConfigParser*, created by the first registration (so it
// works whichever static constructor runs first) and never freed. Owns neither
// names nor parsers. Null until something registers.
extern HashMap* xmlConfigParsers;

// Binds a top-level element name (matched exactly) to parser; a later
// registration of the same name replaces the parser. Both stay borrowed and
// must live for the whole process.
void registerXMLConfigParser(const char* elementName, XMLConfigParser* parser);

// Reads and parses the agent configuration file, dispatching every registered
// top-level element to its parser. False (with an error trace) when the file
// cannot be opened or read, is not a regular file or is larger than 64 MB;
// true otherwise, whatever the elements held. A malformed document ends the
// process through exit_with_notification(-1).
bool initFromFile(const char* path);
// The same for path open at fd (ownership passes; read from there, never
// opened by its name again), or fd -1 with errno saying why it could not be
// opened.
bool initFromOpenFile(int fd, const char* path);

// Ends the process on a configuration error the agent cannot go on from (a
// malformed document, a bad value map, a formula that does not parse), with
// the fatal code. The readers of every folder call this; the agent's
// start-up installs its fatal exit (exit_with_notification) when the program
// loads, so the readers need not know how a process ends. Until a handler is
// installed the process exits with the code.
[[noreturn]] void configurationFatalExit(int code);
// Installs handler (which must not return) for configurationFatalExit; null
// restores the plain exit.
void setConfigurationFatalExit(void (*handler)(int code));

// Why the configuration could not be loaded, in words for an operator: the
// reader that gives up keeps it here before it ends the process (or before
// initFromFile returns false), for the fatal exit to report where a service
// without a terminal leaves its trace. Empty until a reader keeps one; a
// later one replaces it.
void noteConfigurationFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));
const char* configurationFailure();

// Where the element being read stands, "<file>, line <n>", while the
// configuration file is parsed (for the messages of element parsers and
// readers); empty otherwise.
std::string configurationPlace();

// The metadata of an attribute group from metaMap (exact name), or null.
AttributeGroupMeta* findAttributeGroupMeta(const char* name);
