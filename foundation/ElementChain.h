// Chains of ListElements with both ends kept (the availability list's
// filters, tests and return codes; the event-log table's readers and
// entries): appending, unlinking and deleting.
#pragma once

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
