// List: see List.h for the design.
#include "foundation/List.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

// Keeps pointers packed in slots 0 to count_ - 1 of one realloc'd array: additions secure a slot
// through makeRoom() before anything moves, and removals close the gap or lower the count.
List::List() : count_(0), capacity_(0), array_(nullptr) {}

List::~List() { free(array_); }

bool List::makeRoom() {
    if (count_ < capacity_) return true;
    // Keeps the growth by half below within int; capacities run 10, 15, 22, 33.
    if (capacity_ > (INT_MAX - 10) / 3 * 2) return false;
    int capacity = capacity_ < 10 ? 10 : capacity_ + capacity_ / 2;
    // Held apart from array_, since a failed realloc leaves the old block valid and still owned.
    void* bigger = realloc(array_, (size_t)capacity * sizeof(const void*));
    if (bigger == nullptr) return false;
    array_ = static_cast<const void**>(bigger);
    capacity_ = capacity;
    return true;
}

bool List::reserve(int capacity) {
    if (capacity <= capacity_) return true;
    void* bigger = realloc(array_, (size_t)capacity * sizeof(const void*));
    if (bigger == nullptr) return false;
    array_ = static_cast<const void**>(bigger);
    capacity_ = capacity;
    return true;
}

void List::add(const void* p) {
    // When the array cannot grow, p is dropped and the caller is not told.
    if (!makeRoom()) return;
    array_[count_++] = p;
}

void List::insert(int i, const void* p) {
    if (i < 0) return;
    if (i >= count_) {
        add(p);
        return;
    }
    if (!makeRoom()) return;
    memmove(&array_[i + 1], &array_[i], (size_t)(count_ - i) * sizeof(const void*));
    array_[i] = p;
    count_++;
}

const void* List::remove(int i) {
    if (i < 0 || i >= count_) return nullptr;
    const void* p = array_[i];
    // For the last element this moves zero bytes.
    memmove(&array_[i], &array_[i + 1], (size_t)(count_ - i - 1) * sizeof(const void*));
    count_--;
    return p;
}

const void* List::peek() const { return count_ == 0 ? nullptr : array_[count_ - 1]; }

const void* List::pop() { return count_ == 0 ? nullptr : array_[--count_]; }

void List::clear() {
    count_ = 0;
    // Covers the whole capacity, as pop() and remove() leave old pointers beyond the count.
    for (int i = 0; i < capacity_; i++) array_[i] = nullptr;
}

ListIterator List::iterator() const { return ListIterator(this); }

const void* ListIterator::next() {
    if (index_ >= list_->count_) return nullptr;
    return list_->array_[index_++];
}
