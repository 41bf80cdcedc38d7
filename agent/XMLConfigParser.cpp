// The parser registry: see XMLConfigParser.h.
#include "agent/XMLConfigParser.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "agent/AttributeGroupMeta.h"

// Constant-initialised, so it is null before any static constructor runs.
HashMap* xmlConfigParsers = nullptr;

void registerXMLConfigParser(const char* elementName, XMLConfigParser* parser) {
    if (xmlConfigParsers == nullptr) xmlConfigParsers = new HashMap();
    xmlConfigParsers->put(elementName, parser);
}

AttributeGroupMeta* findAttributeGroupMeta(const char* name) {
    if (name == nullptr) return nullptr;
    return (AttributeGroupMeta*)metaMap.get(name);
}

namespace {

// Constant-initialised: in place before any static constructor runs.
void (*fatalExitHandler)(int code) = nullptr;

const char* attributeValue(const HashMap* attributes, const char* name) {
    return attributes != nullptr ? static_cast<const char*>(attributes->get(name)) : nullptr;
}

}  // namespace

void configurationFatalExit(int code) {
    if (fatalExitHandler != nullptr) fatalExitHandler(code);
    exit(code);  // also should a handler return
}

void setConfigurationFatalExit(void (*handler)(int code)) { fatalExitHandler = handler; }

namespace {

// Written at start-up only, before the fatal exit reads it; a fixed buffer,
// in place before any static constructor runs.
char failureText[1024] = "";

}  // namespace

void noteConfigurationFailure(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(failureText, sizeof failureText, format, arguments);
    va_end(arguments);
}

const char* configurationFailure() { return failureText; }

bool XMLConfigParser::getBoolean(const HashMap* attributes, const char* name) {
    const char* value = attributeValue(attributes, name);
    return value != nullptr && strcmp(value, "true") == 0;
}

const ConfigElement* XMLConfigParser::elementTaken(const char* name) const {
    (void)name;
    return nullptr;
}

int XMLConfigParser::getInteger(const HashMap* attributes, const char* name) {
    const char* value = attributeValue(attributes, name);
    if (value == nullptr) return 0;
    // As atoi reads it, limited to 32 bits rather than left undefined.
    long long number = strtoll(value, nullptr, 10);
    return number > INT32_MAX ? INT32_MAX : number < INT32_MIN ? INT32_MIN : (int)number;
}
