// PrevResultIndex: the records of a previous-values chain (PrevResultInstance)
// by row name, for one pass of rates and deltas over a collection, so that a
// row finds its record without a walk over every row's record.
//
// take(name) gives what a walk from the head over the records not yet taken
// finds first: the chain's first record of that name that is left. The
// index borrows the records; it does not follow changes to the chain made
// after it was built, other than the unlinking of records it gave out.
//
// Tests: tests/results/RateDeltaTrackerTest.cpp (RowsAreMatchedByName).
#pragma once

#include <string_view>
#include <unordered_map>
#include <vector>

class PrevResultInstance;

class PrevResultIndex {
public:
    // Indexes the chain from head (null: empty).
    explicit PrevResultIndex(PrevResultInstance* head);

    PrevResultIndex(const PrevResultIndex&) = delete;
    PrevResultIndex& operator=(const PrevResultIndex&) = delete;

    // The first record named name not taken yet, or null; each record is
    // given out once.
    PrevResultInstance* take(const char* name);

private:
    std::vector<PrevResultInstance*> records;  // in chain order
    std::vector<long> next;                    // the next record of the same name, or -1
    std::unordered_map<std::string_view, long> first;
};
