// AttributeGroupMeta: see AttributeGroupMeta.h.
#include "agent/AttributeGroupMeta.h"

#include <stdlib.h>
#include <string.h>

#include "agent/AttributeMeta.h"
#include "agent/DVClientClass.h"
#include "foundation/List.h"
#include "platform/baseservices/zvw.h"

// Holds the row layouts of framework tables and the map that finds them by group name. A group
// starts empty; updateColumns gives it its attributes and builds two arrays over the same objects,
// one of all attributes and one of the visible ones, which findAttribute and columnInfo search in
// order. Because the objects are shared, freeAttributes deletes them through the full array alone,
// both for a new layout and on destruction. The pure flag must be set before setQuery, which
// passes it on at that moment only.
HashMap metaMap;

void clearMetaMap() {
    // Leaves freed keys and groups in the map until the clear below, so nothing may look up a
    // group in between.
    metaMap.foreach(
        [](const char* key, const void* value, void*) {
            delete static_cast<AttributeGroupMeta*>(const_cast<void*>(value));
            free(const_cast<char*>(key));
        },
        nullptr);
    metaMap.clear();
}

AttributeGroupMeta::AttributeGroupMeta(const char* application, const char* table)
    : manager_(nullptr),
      releaseManager_(nullptr),
      application_(strdup(application != nullptr ? application : "")),
      table_(strdup(table != nullptr ? table : "")),
      rowSize_(0),
      columnCount_(0),
      attributeCount_(0),
      attributes_(nullptr),
      columns_(nullptr),
      query_(nullptr),
      pure_(false),
      requestInfoNames_(nullptr) {}

AttributeGroupMeta::~AttributeGroupMeta() {
    free(application_);
    free(table_);
    freeAttributes();
    // The names and attributes are already freed here, so the release function must not read them
    // through this group.
    if (manager_ != nullptr && releaseManager_ != nullptr) releaseManager_(manager_);
    if (requestInfoNames_ != nullptr) {
        // Key and value are the same copy: free it once.
        requestInfoNames_->foreach([](const char* key, const void*, void*) { free(const_cast<char*>(key)); }, nullptr);
        delete requestInfoNames_;
    }
}

void AttributeGroupMeta::freeAttributes() {
    for (int i = 0; i < attributeCount_; i++) delete attributes_[i];
    delete[] attributes_;
    delete[] columns_;
    // Resetting pointers and counts makes a second call harmless and lets updateColumns count
    // visible columns from 0.
    attributes_ = nullptr;
    columns_ = nullptr;
    attributeCount_ = 0;
    columnCount_ = 0;
}

void AttributeGroupMeta::setQuery(DVClientClass* query) {
    query_ = query;
    if (query_ != nullptr) query_->setPureEventBased(pure_);
}

bool AttributeGroupMeta::columnInfo(const char* name, int* offset, int* size, int* type) {
    TLG1_ENTER("AttributeGroupMeta::columnInfo");
    // A null name skips the loop and is reported as not found; so is a hidden attribute, which is
    // not in this array.
    for (int i = 0; name != nullptr && i < columnCount_; i++) {
        if (strcmp(columns_[i]->getName(), name) == 0) {
            *offset = columns_[i]->getOffset();
            *size = columns_[i]->getSize();
            *type = columns_[i]->getType();
            return true;
        }
    }
    TLG1_TRACE(TLG1_ERROR, "Column not found on table %s: %s\n", table_, name != nullptr ? name : "(null)");
    return false;
}

AttributeMeta* AttributeGroupMeta::findAttribute(const char* name) {
    TLG1_ENTER("AttributeGroupMeta::findAttribute");
    for (int i = 0; name != nullptr && i < attributeCount_; i++) {
        if (strcmp(attributes_[i]->getName(), name) == 0) return attributes_[i];
    }
    TLG1_TRACE(TLG1_ERROR, "Attribute not found on table %s: %s\n", table_, name != nullptr ? name : "(null)");
    return nullptr;
}

void AttributeGroupMeta::updateColumns(List& attributes) {
    TLG1_ENTER("AttributeGroupMeta::updateColumns");
    // Deletes the attributes held so far, so the incoming list must not contain any of them.
    freeAttributes();
    int count = attributes.getCount();
    attributes_ = new AttributeMeta*[count > 0 ? count : 1];
    columns_ = new AttributeMeta*[count > 0 ? count : 1];
    for (int i = 0; i < count; i++) {
        AttributeMeta* attribute = static_cast<AttributeMeta*>(const_cast<void*>(attributes.get(i)));
        attributes_[i] = attribute;
        // Visibility is decided here once; a later setOffset does not move an attribute between
        // the arrays. Example: if the third of four is hidden, getColumn(2) is the fourth
        // attribute.
        if (!attribute->isHidden()) columns_[columnCount_++] = attribute;
    }
    attributeCount_ = count;
    TLG1_TRACE(TLG1_DETAIL1, "Counts for table %s: attributes=%d, visible=%d\n", table_, attributeCount_,
               columnCount_);
    if (tlg1Bits_ & TLG1_DETAIL) {
        TLG1_ALWAYS("Table application=%s table=%s rowSize=%d attributes=%d columns=%d\n", application_, table_,
                    rowSize_, attributeCount_, columnCount_);
        for (int i = 0; i < attributeCount_; i++) {
            TLG1_ALWAYS("  attribute %s type=%d length=%d offset=%d\n", attributes_[i]->getName(),
                        attributes_[i]->getType(), attributes_[i]->getSize(), attributes_[i]->getOffset());
        }
    }
}

void AttributeGroupMeta::setRequestInfo(const char* name) {
    if (name == nullptr) return;
    if (requestInfoNames_ == nullptr) requestInfoNames_ = new HashMap(64);
    // Checked before copying, so a repeated name allocates nothing.
    if (requestInfoNames_->contains(name)) return;
    char* copy = strdup(name);
    requestInfoNames_->put(copy, copy);
}
