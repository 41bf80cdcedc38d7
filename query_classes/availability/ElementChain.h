// The chains of filters, tests and return codes the availability list and
// its tests own: appending and deleting a whole chain of ListElements.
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
