// PrevResultInstance: see PrevResultInstance.h.
#include "results/PrevResultInstance.h"

#include <stdlib.h>
#include <string.h>

#include "results/PrevResult.h"

PrevResultInstance::PrevResultInstance(const char* name)
    : rowName(strdup(name != nullptr ? name : "")), head(nullptr), tail(nullptr) {}

PrevResultInstance::~PrevResultInstance() {
    free(rowName);
    PrevResult* value = head;
    while (value != nullptr) {
        PrevResult* next = static_cast<PrevResult*>(value->getNextElement());
        delete value;
        value = next;
    }
}

ListCursor PrevResultInstance::getPrevResultListCursor() const { return ListCursor(head); }

void PrevResultInstance::addPrevResult(PrevResult* value) {
    if (value == nullptr) return;
    value->setNextElement(nullptr);
    value->setPrevElement(tail);
    if (tail != nullptr) {
        tail->setNextElement(value);
    } else {
        head = value;
    }
    tail = value;
}
