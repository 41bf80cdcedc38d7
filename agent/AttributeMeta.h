// AttributeMeta: one attribute (column) of an attribute group's row layout.
//
// A visible attribute occupies `size` bytes at `offset` in the framework row;
// a hidden one has offset -1 and takes no space. Types 0, 3, 4 and 5 are
// integers, 1 and 2 texts.
//
// Tests: tests/agent/MetadataLayoutTest.cpp.
#pragma once

class AttributeMeta {
public:
    // No name, type 0, size 0, offset -1.
    AttributeMeta();
    // Frees the name.
    virtual ~AttributeMeta();

    AttributeMeta(const AttributeMeta&) = delete;
    AttributeMeta& operator=(const AttributeMeta&) = delete;

    // Stores a copy of name (null keeps no name).
    void setName(const char* name);
    void setType(int type) { type_ = type; }
    void setSize(int size) { size_ = size; }
    void setOffset(int offset) { offset_ = offset; }

    // Owned by this object; null until setName.
    const char* getName() const { return name_; }
    int getType() const { return type_; }
    int getSize() const { return size_; }
    int getOffset() const { return offset_; }
    bool isHidden() const { return offset_ == -1; }

private:
    char* name_;
    int type_;
    int size_;
    int offset_;
};
