// RateDeltaTracker: the previous values of one query class's rate, delta,
// changed and previous-value columns, and the computing of those columns.
//
// Each named row of a collection is matched to the previous values of the
// row of that name (the first record of that name left), its columns are
// computed from them, and the new values are kept for the next collection;
// the records of rows that did not come back are dropped. The records are
// found through an index (PrevResultIndex) while one pass runs.
//
// The tracker has no lock of its own: it belongs to the holder of its query
// class's sample lock (ResultsManager), as the result set does.
//
// Tests: tests/results/RateDeltaTrackerTest.cpp.
#pragma once

#include "foundation/ElementChain.h"
#include "results/PrevResultInstance.h"

class PrevResult;
class PrevResultIndex;
class ResultInstance;
class ResultMetric;

class RateDeltaTracker {
public:
    RateDeltaTracker() : index(nullptr) {}

    RateDeltaTracker(const RateDeltaTracker&) = delete;
    RateDeltaTracker& operator=(const RateDeltaTracker&) = delete;

    // Rewrites the rate, delta, changed and previous-value columns of every
    // named row of the chain from first, and keeps the rows' new values.
    void process(ResultInstance* first);
    // Unlinks and returns (ownership passes) the first record named name, or null.
    PrevResultInstance* takeRecord(const char* name);
    // The record's entry for value's column, made from value when missing.
    PrevResult* entryFor(ResultMetric* value, PrevResultInstance* record);
    // Computes value's column from its previous value and stores the new one.
    void compute(PrevResult* previous, ResultMetric* value);
    // Drops every record.
    void clear() { records.clear(); }
    // Writes the records to the trace log; callers test the trace class.
    void print();

private:
    void computeNumber(PrevResult* previous, ResultMetric* value);
    void computeText(PrevResult* previous, ResultMetric* value);

    OwnedChain<PrevResultInstance> records;
    // While process runs: the records by name.
    PrevResultIndex* index;
};
