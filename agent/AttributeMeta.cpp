// AttributeMeta: see AttributeMeta.h.
#include "agent/AttributeMeta.h"

#include <stdlib.h>
#include <string.h>

// Keeps an attribute's name as its own copy, replaced by setName; a new attribute counts as
// hidden.
AttributeMeta::AttributeMeta() : name_(nullptr), type_(0), size_(0), offset_(-1) {}

AttributeMeta::~AttributeMeta() { free(name_); }

void AttributeMeta::setName(const char* name) {
    free(name_);
    name_ = name != nullptr ? strdup(name) : nullptr;
}
