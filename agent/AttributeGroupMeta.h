// AttributeGroupMeta: the description of one framework table (attribute
// group): its names, its row layout and the request filters its query class
// wants to see.
//
// Built from the configuration's metadata element before the framework runs,
// read-only afterwards except for the query class and table manager bound to
// it at load time. The row layout is the one definition of a framework row:
// ORIGINNODE in bytes 0..31, then every visible attribute at its offset.
//
// Tests: tests/agent/MetadataLayoutTest.cpp.
#pragma once

#include "foundation/HashMap.h"

class AttributeMeta;
class DVClientClass;
class GenericAgentManager;
class List;

class AttributeGroupMeta {
public:
    // Copies both names; no attributes, no manager, no query class, not pure.
    AttributeGroupMeta(const char* application, const char* table);
    // Frees the names, the attributes, the request-info names and the manager.
    virtual ~AttributeGroupMeta();

    AttributeGroupMeta(const AttributeGroupMeta&) = delete;
    AttributeGroupMeta& operator=(const AttributeGroupMeta&) = delete;

    // Binds the query class (not owned) and passes the pure flag on to it.
    void setQuery(DVClientClass* query);
    // Offset, size and type of the visible column name; outputs untouched and
    // false when there is none.
    bool columnInfo(const char* name, int* offset, int* size, int* type);
    // Any attribute (hidden ones included) by name, or null.
    AttributeMeta* findAttribute(const char* name);
    // Takes over the AttributeMeta* elements of attributes (declaration order,
    // ORIGINNODE first); the caller empties its list afterwards.
    void updateColumns(List& attributes);
    // Adds a request filter column to hand to the query class; duplicates keep one entry.
    void setRequestInfo(const char* name);

    // How the table manager is deleted: the manager sits above the metadata,
    // so the metadata holds the release its maker gives it.
    using ManagerRelease = void (*)(GenericAgentManager* manager);
    // Takes ownership of the table manager made at load time, to be deleted
    // with release.
    void setManager(GenericAgentManager* manager, ManagerRelease release) {
        manager_ = manager;
        releaseManager_ = release;
    }
    void setPure(bool pure) { pure_ = pure; }
    void setRowSize(int rowSize) { rowSize_ = rowSize; }

    GenericAgentManager* getManager() const { return manager_; }
    const char* getApplication() const { return application_; }
    const char* getTable() const { return table_; }
    int getRowSize() const { return rowSize_; }
    // Visible attributes, ORIGINNODE included.
    int getColumnCount() const { return columnCount_; }
    // All attributes, hidden ones included.
    int getAttributeCount() const { return attributeCount_; }
    // The caller guarantees 0 <= i < getAttributeCount() (getColumnCount()).
    AttributeMeta* getAttribute(int i) const { return attributes_[i]; }
    AttributeMeta* getColumn(int i) const { return columns_[i]; }
    DVClientClass* getQuery() const { return query_; }
    bool isPure() const { return pure_; }
    // Name -> name of each request-info column, or null when there are none.
    const HashMap* getRequestInfoNames() const { return requestInfoNames_; }

private:
    void freeAttributes();

    GenericAgentManager* manager_;
    ManagerRelease releaseManager_;
    char* application_;
    char* table_;
    int rowSize_;
    int columnCount_;
    int attributeCount_;
    AttributeMeta** attributes_;
    AttributeMeta** columns_;
    DVClientClass* query_;
    bool pure_;
    HashMap* requestInfoNames_;
};

// Attribute-group name -> AttributeGroupMeta*, filled by the metadata element.
// The map owns the groups and its key copies.
extern HashMap metaMap;

// Deletes every group of metaMap (and the managers they own) and empties it.
void clearMetaMap();
