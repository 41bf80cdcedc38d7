// MetadataXMLConfigParser: reads the configuration's metadata element into
// one AttributeGroupMeta per "ag" element, computing each group's row layout.
//
// Layout: ORIGINNODE (text, 32 bytes) at offset 0, then every visible "attr"
// in declaration order from offset 32; 2-byte integers start at an even
// offset and 4-byte integers at a multiple of 4; nothing else is aligned.
// Hidden attributes (name starting with '-') take no space.
//
// Tests: tests/agent/MetadataLayoutTest.cpp.
#pragma once

#include "agent/XMLConfigParser.h"
#include "foundation/List.h"

class AttributeGroupMeta;

class MetadataXMLConfigParser : public XMLConfigParser {
public:
    // Registers itself under "metadata".
    MetadataXMLConfigParser();
    // Frees a group left open by a truncated element.
    ~MetadataXMLConfigParser() override;

    MetadataXMLConfigParser(const MetadataXMLConfigParser&) = delete;
    MetadataXMLConfigParser& operator=(const MetadataXMLConfigParser&) = delete;

    void startElement(const char* name, HashMap* attributes) override;
    void endElement(const char* name) override;
    // metadata, ag, attr and receive_req.
    const ConfigElement* elementTaken(const char* name) const override;

private:
    void startGroup(HashMap* attributes);
    void addAttribute(HashMap* attributes);
    // Hands the parsed attributes to the open group and closes it.
    void endGroup();
    void dropParsedAttributes();

    int offset_;
    AttributeGroupMeta* group_;  // the open group; owned by metaMap
    List attributes_;            // AttributeMeta* of the open group, owned until endGroup
};

// The one instance, registered before main.
extern MetadataXMLConfigParser metadataXMLConfigParser;
