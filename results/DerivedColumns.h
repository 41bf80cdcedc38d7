// DerivedColumns: the derived columns of one query class (the Metrics whose
// value is computed from the row's other values) and the lock under which
// their formula trees are calculated.
//
// A column's value comes from its formula, or from the old two-operand form
// "arg1 op arg2"; a column whose formula gives no usable value gets none.
// Later columns see earlier ones. A formula tree keeps node values and
// history, so one row at a time is calculated through it, under the lock of
// the class that owns the column (a join calculates its sources' columns
// under their locks): the lock is taken by a collection, by an event and by
// a join, and nothing else is taken while it is held.
//
// Owns its columns but those it was told to forget (the join's borrowed ones).
//
// Tests: tests/results/DerivedColumnsTest.cpp.
#pragma once

#include <functional>

#include "foundation/List.h"
#include "platform/baseservices/zvw.h"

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

    // The lock of the formula trees of this class's columns.
    UTL1_Lock* lock() { return &treeLock; }

    // The lock that guards column m's formula tree.
    using LockOf = std::function<UTL1_Lock*(Metric*)>;
    // Appends row's derived values, one per column in order, each formula
    // calculated under lockOf(column).
    void calculate(ResultInstance* row, const LockOf& lockOf);

private:
    // A column's value for row by its formula or its two-operand form; null
    // when none could be made.
    static ResultMetric* formulaValue(Metric* m, ResultInstance* row);
    static ResultMetric* operandValue(Metric* m, ResultInstance* row);

    List columns;
    UTL1_Lock treeLock;
};
