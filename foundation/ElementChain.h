// Chains of ListElements with both ends kept (the availability list's
// filters, tests and return codes; the event-log table's readers and
// entries): appending, unlinking and deleting; and OwnedChain, a chain that
// owns its elements (a query class's rows and previous values).
//
// Tests: tests/foundation/ElementChainTest.cpp.
#pragma once

#include <utility>

#include "foundation/ListElement.h"

// Appends element to the chain first..last.
template <typename T>
void appendToChain(T*& first, T*& last, T* element) {
    if (last == nullptr) {
        first = element;
    } else {
        last->setNextElement(element);
        element->setPrevElement(last);
    }
    last = element;
}

// Deletes every element of the chain; both ends become null.
template <typename T>
void deleteChain(T*& first, T*& last) {
    while (first != nullptr) {
        T* next = static_cast<T*>(first->getNextElement());
        delete first;
        first = next;
    }
    last = nullptr;
}

// Takes element out of the chain first..last (it is not deleted); its
// neighbours are linked to each other.
template <typename T>
void unlinkFromChain(T*& first, T*& last, T* element) {
    ListElement* previous = element->getPrevElement();
    ListElement* next = element->getNextElement();
    if (previous != nullptr) {
        previous->setNextElement(next);
    } else {
        first = static_cast<T*>(next);
    }
    if (next != nullptr) {
        next->setPrevElement(previous);
    } else {
        last = static_cast<T*>(previous);
    }
    element->setNextElement(nullptr);
    element->setPrevElement(nullptr);
}

// A chain that owns its elements: they are deleted with it, by clear, or by
// remove. Move-only: a moved-from chain is empty, so that a chain taken
// under a lock can be freed after the lock is given back.
template <typename T>
class OwnedChain {
public:
    OwnedChain() : first_(nullptr), last_(nullptr), count_(0) {}
    ~OwnedChain() { clear(); }

    OwnedChain(OwnedChain&& other) noexcept : first_(other.first_), last_(other.last_), count_(other.count_) {
        other.first_ = other.last_ = nullptr;
        other.count_ = 0;
    }
    OwnedChain& operator=(OwnedChain&& other) noexcept {
        if (this != &other) {
            clear();
            std::swap(first_, other.first_);
            std::swap(last_, other.last_);
            std::swap(count_, other.count_);
        }
        return *this;
    }
    OwnedChain(const OwnedChain&) = delete;
    OwnedChain& operator=(const OwnedChain&) = delete;

    T* first() const { return first_; }
    T* last() const { return last_; }
    bool empty() const { return first_ == nullptr; }
    int count() const { return count_; }
    // The element after element in its chain, or null.
    static T* next(T* element) { return static_cast<T*>(element->getNextElement()); }

    // Takes element as the last (ownership passes); its links are set here.
    void append(T* element) {
        element->setNextElement(nullptr);
        element->setPrevElement(last_);
        if (last_ != nullptr) last_->setNextElement(element);
        else first_ = element;
        last_ = element;
        count_++;
    }
    // Takes element as the first (ownership passes).
    void prepend(T* element) {
        element->setPrevElement(nullptr);
        element->setNextElement(first_);
        if (first_ != nullptr) first_->setPrevElement(element);
        else last_ = element;
        first_ = element;
        count_++;
    }
    // Takes element, which is in this chain, out of it and hands it back
    // to the caller; null stays null.
    T* unlink(T* element) {
        if (element == nullptr) return nullptr;
        unlinkFromChain(first_, last_, element);
        count_--;
        return element;
    }
    // Deletes element, which is in this chain.
    void remove(T* element) { delete unlink(element); }
    // Deletes every element.
    void clear() {
        deleteChain(first_, last_);
        count_ = 0;
    }

private:
    T* first_;
    T* last_;
    int count_;
};
