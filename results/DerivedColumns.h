// DerivedColumns: the derived columns of one query class (the Metrics whose
// value is computed from the row's other values) and the lock under which
// their formula trees are calculated.
//
// A column's value comes from its formula, or from the old two-operand form
// "arg1 op arg2"; a column whose formula gives no usable value gets none.
// Later columns see earlier ones. A formula tree keeps node values and
// history, so one row at a time is calculated through it, under the lock of
// the columns that own it (a join calculates its sources' columns under
// their locks, through valueOf): the lock is taken by a collection, by an
// event and by a join, and nothing else is taken while it is held. The
// compiler checks that calculate and valueOf are called with it held.
//
// Owns its columns but those it was told to forget (the join's borrowed ones).
//
// Tests: tests/results/DerivedColumnsTest.cpp.
#pragma once

#include "foundation/List.h"
#include "process/Mutex.h"

class Metric;
class ResultInstance;
class ResultMetric;

class DerivedColumns {
public:
    DerivedColumns();
    // Deletes the columns still held.
    ~DerivedColumns();

    DerivedColumns(const DerivedColumns&) = delete;
    DerivedColumns& operator=(const DerivedColumns&) = delete;

    // Appends a column (ownership passes unless forget is called later).
    void add(Metric* m) { columns.add(m); }
    // Forgets the columns without deleting them (borrowed ones).
    void forget() { columns.clear(); }
    int count() const { return columns.getCount(); }
    // Column i, in order.
    Metric* column(int i) const { return static_cast<Metric*>(const_cast<void*>(columns.get(i))); }

    // The lock of the formula trees of this class's columns.
    Mutex* lock() RETURN_CAPABILITY(treeLock) { return &treeLock; }

    // Appends row's derived values, one per column in order. Every column's
    // formula tree must be this object's (a join's borrowed columns are
    // their sources': it asks each source's valueOf instead).
    void calculate(ResultInstance* row) REQUIRES(treeLock);
    // Column m's value for row (m's formula tree guarded by this object's
    // lock) by its formula or its two-operand form; null when none could be
    // made.
    ResultMetric* valueOf(Metric* m, ResultInstance* row) REQUIRES(treeLock);

private:
    ResultMetric* formulaValue(Metric* m, ResultInstance* row) REQUIRES(treeLock);
    static ResultMetric* operandValue(Metric* m, ResultInstance* row);

    List columns;
    // Guards the formula trees of the columns (their node values and
    // history); the List of columns is fixed once the configuration is read.
    Mutex treeLock;
};
