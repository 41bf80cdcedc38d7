// The parser registry: see XMLConfigParser.h.
#include "agent/XMLConfigParser.h"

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
