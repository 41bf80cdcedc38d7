// RateDeltaTracker: the previous values of one query class's rate, delta,
// changed and previous-value columns, and the computing of those columns.
//
// Each named row of a collection is matched to the previous values of the
// row of that name (the first record of that name left), its columns are
// computed from them, and the new values are kept for the next collection;
// the records of rows that did not come back are dropped. The records are
// a PrevValueStore's, found by name through its index while a pass runs.
// A pass goes over a chain of rows (process), or over rows one at a time as
// a collection adds them (beginRows, row, endRows), with the same results.
//
// The tracker has no lock of its own: it belongs to the holder of its query
// class's sample lock (ResultsManager), as the result set does.
//
// Tests: tests/results/RateDeltaTrackerTest.cpp.
#pragma once

#include <time.h>

#include <utility>
#include <vector>

#include "results/PrevValueStore.h"
#include "results/RowSource.h"

class PrevResult;
class PrevResultInstance;
class ResultInstance;
class ResultMetric;

class RateDeltaTracker {
public:
    RateDeltaTracker() = default;

    RateDeltaTracker(const RateDeltaTracker&) = delete;
    RateDeltaTracker& operator=(const RateDeltaTracker&) = delete;

    // Rewrites the rate, delta, changed and previous-value columns of every
    // named row of the chain from first, and keeps the rows' new values.
    void process(ResultInstance* first);
    // process over rows given one at a time: beginRows, then row for each
    // row in order, then endRows.
    void beginRows();
    void row(ResultInstance* row);
    void endRows();
    // row for a row given as a source's values (RowSource) named name, its
    // previous-value columns all numbers, at positions (count of them, in
    // order): their results go to computed (one int each), the values stay
    // as they are. Computed as at now, the time of the row's collection.
    void sourceRow(const char* name, const RowSource::Value* values, const int* positions, int count, int* computed,
                   time_t now);
    bool inRows() const { return store.inPass(); }
    // Unlinks and returns (ownership passes) the first record named name, or null.
    PrevResultInstance* takeRecord(const char* name);
    // The record's entry for value's column, made from value when missing.
    PrevResult* entryFor(ResultMetric* value, PrevResultInstance* record);
    // Computes value's column from its previous value and stores the new one.
    void compute(PrevResult* previous, ResultMetric* value);
    // Drops every record.
    void clear() { store.clear(); }
    // Writes the records to the trace log; callers test the trace class.
    void print();

private:
    // The previous-value columns of row against *record (which may move).
    void computeRow(ResultInstance* row, PrevValueStore::Record** record);
    // Over a PrevResult or a PrevValue; now 0: the time now.
    template <typename Previous>
    void computeValue(Previous* previous, ResultMetric* value, time_t now = 0);
    template <typename Previous>
    void computeNumber(Previous* previous, ResultMetric* value, time_t now);
    template <typename Previous>
    void computeText(Previous* previous, ResultMetric* value);

    PrevValueStore store;
    // sourceRow's columns by position, as the store numbers them: a
    // source's rows have the same columns.
    std::vector<std::pair<const Metric*, int>> sourceColumns;
};
