#include "provider_server/RowValues.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

RowValues::~RowValues() {
    if (owned_) free(items_);
}

void RowValues::add(const void* p) {
    if (count_ == capacity_) {
        if (capacity_ > INT_MAX / 2 - 8) return;
        int capacity = capacity_ < 8 ? 8 : capacity_ * 2;
        void* bigger = realloc(owned_ ? items_ : nullptr, (size_t)capacity * sizeof(const void*));
        if (bigger == nullptr) return;
        if (!owned_ && count_ > 0) memcpy(bigger, items_, (size_t)count_ * sizeof(const void*));
        items_ = static_cast<const void**>(bigger);
        capacity_ = capacity;
        owned_ = true;
    }
    items_[count_++] = p;
}
