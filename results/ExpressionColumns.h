// ExpressionColumns: the column references of one parsed formula, looked up
// together. A formula naming several columns finds all their values in one
// walk over the row instead of one name search per reference.
//
// Rows of one table carry their values in the same order sample after
// sample, so the lookup remembers which name it met at each step of the walk
// and compares that name first. A value still counts for a name only if no
// value the walk met before it has that name (the latest value of a name
// wins), and a value that does not match its remembered name is compared
// with every name still missing: a row of another shape (values missing,
// added or reordered, derived values, joined rows) costs comparisons, never
// a wrong value.
//
// The first reference in calculation order (left to right) looks the row up
// for all of them; the others take their value from it when they are
// calculated with the same row, and search the row themselves otherwise;
// the last one ends the lookup's use. So a parsed tree is calculated from its
// root, as the result manager does (a reference calculated on its own, out
// of a whole calculation, searches the row by name). The first reference
// owns the lookup.
//
// Tests: tests/results/ExpressionTest.cpp.
#pragma once

#include <stddef.h>

#include <vector>

class Expression;
class ResultInstance;
class ResultMetric;

class ExpressionColumns {
public:
    // The slot of name (null counts as ""), shared by references of one name.
    int add(const char* name);
    // Finds every name's value in row; untraced: without the trace events
    // of the row's links (for a caller that checked they are off).
    void find(ResultInstance* row, bool untraced = false);
    // Whether the last find was for row.
    bool holds(const ResultInstance* row) const { return row == lastRow; }
    // Ends the last find's use: its row may be gone before the next.
    void close() { lastRow = nullptr; }
    // The value of a slot from the last find, or null.
    ResultMetric* value(int slot) const { return values[(size_t)slot]; }
    // Whether the missing column of a slot was traced; marks it traced.
    bool missingTraced(int slot) const { return traced[(size_t)slot]; }
    void markMissingTraced(int slot) { traced[(size_t)slot] = true; }

private:
    // A walk under way.
    struct Walk {
        const char* const* names;
        ResultMetric** values;
        int count;    // of names
        int step;     // values met
        int missing;  // names without a value yet
    };
    // One value of the walk; false once every name has its value.
    bool visit(Walk& walk, ResultMetric* value);

    std::vector<const char*> names;  // borrowed from the references; distinct
    std::vector<ResultMetric*> values;
    std::vector<bool> traced;  // per slot: a row without it was traced
    const ResultInstance* lastRow = nullptr;
    // The slot the value at each step of the last walks matched (-1: none).
    std::vector<int> matchedAt;
};
