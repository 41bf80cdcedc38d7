// PrevResultInstance: the previous values of one row, found by the row name
// at the next collection. Owns its PrevResults.
//
// Tests: tests/results/RateDeltaTrackerTest.cpp.
#pragma once

#include "foundation/ElementChain.h"
#include "foundation/ListElement.h"

class PrevResult;

class PrevResultInstance : public ListElement {
public:
    // name (the row name) is copied.
    explicit PrevResultInstance(const char* name);
    // Deletes its values.
    ~PrevResultInstance() override;

    PrevResultInstance(const PrevResultInstance&) = delete;
    PrevResultInstance& operator=(const PrevResultInstance&) = delete;

    const char* getInstanceName() const { return rowName; }
    // Over the values from the first added.
    ListCursor getPrevResultListCursor() const;
    // Appends value (ownership passes).
    void addPrevResult(PrevResult* value);

private:
    char* rowName;
    OwnedChain<PrevResult> values;
};
