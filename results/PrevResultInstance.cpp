// PrevResultInstance: see PrevResultInstance.h.
#include "results/PrevResultInstance.h"

#include <stdlib.h>
#include <string.h>

#include "results/PrevResult.h"

// Ties a copied row name to an owned chain of column values, which are appended in order and read
// through a cursor; a null name becomes empty.
PrevResultInstance::PrevResultInstance(const char* name)
    : rowName(strdup(name != nullptr ? name : "")) {}

PrevResultInstance::~PrevResultInstance() {
    free(rowName);
    values.clear();
}

ListCursor PrevResultInstance::getPrevResultListCursor() const { return ListCursor(values.first()); }

void PrevResultInstance::addPrevResult(PrevResult* value) {
    // A null value is ignored.
    if (value != nullptr) values.append(value);
}
