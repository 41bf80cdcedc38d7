/*
 * Keeps a row either as an array of pointers, borrowed from a handler's block or owned, or as a
 * run of which only the first value is stored. run_ says which union member holds, so get and add
 * test it before touching items_. leaveBlock picks the form for a row that must outlive its block.
 */
#include "provider_server/RowValues.h"

#include <stdlib.h>
#include <string.h>

RowValues::~RowValues() {
    if (owned_) free(items_);
}

const void* RowValues::get(int i) const {
    if (!run_) return items_[i];
    const char* value = first_;
    while (i-- > 0) value += strlen(value) + 1;
    return value;
}

void RowValues::add(const void* p) {
    if (run_) return;  // a handler's row; never one made on its own
    if (count_ == capacity_) {
        // Keeps the doubled capacity within the 30-bit field: at most 268435447 * 2 = 536870894,
        // below kMost.
        if (capacity_ > kMost / 2 - 8) return;
        int capacity = capacity_ < 8 ? 8 : capacity_ * 2;
        void* bigger = realloc(owned_ ? items_ : nullptr, (size_t)capacity * sizeof(const void*));
        if (bigger == nullptr) return;
        // realloc got null for a borrowed array, so its pointers are copied here.
        if (!owned_ && count_ > 0) memcpy(bigger, items_, (size_t)count_ * sizeof(const void*));
        items_ = static_cast<const void**>(bigger);
        capacity_ = capacity;
        owned_ = 1;
    }
    items_[count_++] = p;
}

bool RowValues::leaveBlock() {
    if (run_ || owned_) return true;
    const char* first = count_ > 0 ? static_cast<const char*>(items_[0]) : nullptr;
    const char* value = first;
    int i = 1;
    for (; i < count_; i++) {
        const char* after = value + strlen(value) + 1;
        value = static_cast<const char*>(items_[i]);
        if (value != after) break;
    }
    // Rows of zero or one value also end here, since i starts at 1.
    if (i >= count_) {
        first_ = first;
        capacity_ = 0;
        run_ = 1;
        return true;
    }
    void* own = malloc((size_t)count_ * sizeof(const void*));
    if (own == nullptr) return false;
    memcpy(own, items_, (size_t)count_ * sizeof(const void*));
    items_ = static_cast<const void**>(own);
    capacity_ = count_;
    owned_ = 1;
    return true;
}
