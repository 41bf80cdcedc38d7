// MetadataXMLConfigParser: see MetadataXMLConfigParser.h.
#include "agent/MetadataXMLConfigParser.h"

#include <stdlib.h>
#include <string.h>

#include "agent/AgentInfo.h"
#include "agent/AttributeGroupMeta.h"
#include "agent/AttributeMeta.h"
#include "agent/ConfigElement.h"
#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"

namespace {

// Turns the callbacks of an XML parser into attribute group metadata, building one group at a
// time. An ag start creates the group, stores it in metaMap and adds the implicit origin column;
// each attr then appends a column at the running offset, and the ag end gives the group its row
// size and columns. The open group pointer, the offset and the pending attribute list are the
// state these steps share, so attr and receive_req count only between an ag start and its end. A
// declaration that cannot be used is traced and skipped, and parsing goes on.
const int ORIGINNODE_SIZE = 32;
// Larger rows are configuration mistakes; the bound also keeps offsets far from overflow.
const int MAX_ROW_SIZE = 1 << 24;

// Null when the element does not carry the attribute; callers test for that before using the text.
const char* attributeValue(HashMap* attributes, const char* name) {
    return static_cast<const char*>(attributes->get(name));
}

// Whole decimal number (as atoi reads it) into *value; false for a missing text.
bool readNumber(const char* text, int* value) {
    // Leaves *value untouched, so the caller's initial value stands when the attribute is missing.
    if (text == nullptr) return false;
    *value = atoi(text);
    return true;
}

// Defined ahead of the parser object below: statics of one source file are constructed in order,
// so these descriptions exist before the parser registers itself.
const ConfigElement kMetadata("metadata", {});
const ConfigElement kGroup("ag", {{"name"}, {"table"}, {"pure", &ConfigElement::booleans()}});
const ConfigElement kAttribute("attr", {{"name"}, {"type"}, {"size"}});
const ConfigElement kRequestInfo("receive_req", {{"name"}});

}  // namespace

MetadataXMLConfigParser metadataXMLConfigParser;

MetadataXMLConfigParser::MetadataXMLConfigParser() : offset_(0), group_(nullptr) {
    registerXMLConfigParser("metadata", this);
}

// The list is non-empty here only if an ag element was never closed. The group itself is not
// deleted, since metaMap owns it.
MetadataXMLConfigParser::~MetadataXMLConfigParser() { dropParsedAttributes(); }

// Deletes the attributes still owned by the parser. It must not run on a list already given to a
// group, which is why endGroup empties the list itself.
void MetadataXMLConfigParser::dropParsedAttributes() {
    for (int i = 0; i < attributes_.getCount(); i++) {
        delete static_cast<AttributeMeta*>(const_cast<void*>(attributes_.get(i)));
    }
    attributes_.clear();
}

void MetadataXMLConfigParser::startElement(const char* name, HashMap* attributes) {
    if (strcmp(name, "ag") == 0) {
        startGroup(attributes);
    } else if (strcmp(name, "receive_req") == 0) {
        TLG1_BLOCK("MetadataXMLConfigParser::startElement");
        const char* reqName = attributeValue(attributes, "name");
        if (group_ == nullptr || reqName == nullptr) {
            TLG1_ALWAYS("ERROR: metadata receive_req outside an ag element or without name - ignored\n");
            return;
        }
        group_->setRequestInfo(reqName);
    } else if (strcmp(name, "attr") == 0) {
        addAttribute(attributes);
    }
}

void MetadataXMLConfigParser::endElement(const char* name) {
    // The null test covers the end tag of an ag whose start was rejected, or one whose group was
    // already closed by a nested ag.
    if (strcmp(name, "ag") == 0 && group_ != nullptr) endGroup();
}

const ConfigElement* MetadataXMLConfigParser::elementTaken(const char* name) const {
    return ConfigElement::named({&kMetadata, &kGroup, &kAttribute, &kRequestInfo}, name);
}

void MetadataXMLConfigParser::startGroup(HashMap* attributes) {
    TLG1_ENTER("MetadataXMLConfigParser::startGroup");
    // Closing the outer group first gives it its row size and columns, and keeps its attributes
    // out of the new group's list. Attributes that follow the inner end tag then have no open
    // group and are ignored.
    if (group_ != nullptr) {
        TLG1_ALWAYS("ERROR: metadata ag element inside ag %s - closing it first\n", group_->getTable());
        endGroup();
    }
    const char* groupName = attributeValue(attributes, "name");
    const char* table = attributeValue(attributes, "table");
    if (groupName == nullptr || table == nullptr) {
        TLG1_ALWAYS("ERROR: metadata ag element without name or table - group ignored\n");
        // group_ stays null, so the attr elements inside the rejected group are each reported and
        // ignored too.
        return;
    }
    const char* pure = attributeValue(attributes, "pure");
    // The origin column added below fills bytes 0 to 31, so the first declared attribute starts at
    // 32.
    offset_ = ORIGINNODE_SIZE;
    group_ = new AttributeGroupMeta(applicationName.getText(), table);
    // Only the exact lower-case text true sets the flag; a missing attribute or another spelling
    // gives false.
    group_->setPure(pure != nullptr && strcmp(pure, "true") == 0);
    TLG1_TRACE(TLG1_DETAIL1, "AttributeGroup %s pure=%s", table, group_->isPure() ? "true" : "false");

    AttributeMeta* origin = new AttributeMeta();
    origin->setName("ORIGINNODE");
    origin->setType(1);
    origin->setSize(ORIGINNODE_SIZE);
    origin->setOffset(0);
    attributes_.add(origin);

    // A later group of the same name replaces the earlier one, which nothing
    // references yet: free it and keep the key already stored.
    AttributeGroupMeta* earlier = static_cast<AttributeGroupMeta*>(const_cast<void*>(metaMap.get(groupName)));
    if (earlier != nullptr) {
        TLG1_TRACE(TLG1_ERROR, "Attribute group %s declared again - the later declaration is kept\n", groupName);
        delete earlier;
        metaMap.put(groupName, group_);
    } else {
        // The first declaration of a name stores a heap copy as the key, so the key does not
        // depend on the life of the attribute map's text.
        metaMap.put(strdup(groupName), group_);
    }
}

void MetadataXMLConfigParser::addAttribute(HashMap* attributes) {
    TLG1_ENTER("MetadataXMLConfigParser::addAttribute");
    const char* name = attributeValue(attributes, "name");
    int type = 0;
    int size = 0;
    // The group test comes first because the later messages and the layout need an open group. A
    // missing type or size rejects the attribute, while text that is present is accepted here and
    // checked below.
    if (group_ == nullptr || name == nullptr || !readNumber(attributeValue(attributes, "type"), &type) ||
        !readNumber(attributeValue(attributes, "size"), &size)) {
        TLG1_ALWAYS("ERROR: metadata attr outside an ag element or without name, type or size - ignored\n");
        return;
    }
    // Comparing against the remaining room avoids adding an unchecked size to the offset. The 4
    // covers the up to 3 bytes of alignment padding: at offset 32 the largest accepted size is
    // 16777216 - 32 - 4 = 16777180.
    if (size < 0 || size > MAX_ROW_SIZE - offset_ - 4) {
        TLG1_ALWAYS("ERROR: metadata attr %s on table %s has invalid size %d - ignored\n", name, group_->getTable(),
                    size);
        return;
    }
    const char* typeText = attributeValue(attributes, "type");
    char* end = nullptr;
    // Used only to find where the number ends, for the trace below. The stored type is the one
    // atoi gave, so "1x" is reported and kept as 1.
    strtol(typeText, &end, 10);
    if (type < 0 || type > 5)
        TLG1_TRACE(TLG1_ERROR,
                   "ERROR: metadata attr %s on table %s has type <%.64s>, not one of 0 to 5 - kept as %d: the table "
                   "shows it as a number, and each value written to it is traced as a type error\n",
                   name, group_->getTable(), typeText, type);
    else if (end == typeText || *end != '\0')
        TLG1_TRACE(TLG1_ERROR, "ERROR: metadata attr %s on table %s has type <%.64s>, not a number - taken as %d\n",
                   name, group_->getTable(), typeText, type);
    AttributeMeta* attribute = new AttributeMeta();
    // A name such as "-Foo" is stored as "Foo". It still joins the group's attribute list, but
    // gets no offset and does not move the next column.
    bool hidden = name[0] == '-';
    attribute->setName(hidden ? name + 1 : name);
    attribute->setType(type);
    attribute->setSize(size);
    if (!hidden) {
        // Integers of 2 and 4 bytes are moved up to their natural boundary. From offset 35 a
        // 2-byte integer goes to 36; from 37 a 4-byte one goes to 40, because 37 % 4 is 1 and 3
        // bytes are added.
        if (type == 0 && size == 2 && offset_ % 2 != 0) offset_ += 1;
        if (type == 0 && size == 4 && offset_ % 4 != 0) offset_ += 4 - offset_ % 4;
        attribute->setOffset(offset_);
        offset_ += size;
    }
    attributes_.add(attribute);
}

// The row size is the end of the last visible column, with no padding after it. The list is
// cleared without deleting, because the attributes now belong to the group.
void MetadataXMLConfigParser::endGroup() {
    group_->setRowSize(offset_);
    group_->updateColumns(attributes_);
    attributes_.clear();
    group_ = nullptr;
}
