// ComputedSource: a source of rows (RowSource, a client's answer) kept as a
// query class's result set although the class computes rates, deltas,
// previous values or derived columns over its rows: the results are worked
// out over the source's own values as the collection comes in, in order,
// and kept beside them (an int a computed column and a derived value a
// derived column a row). A request lays each row out from the source's
// values with the results in place of the values they replace and the
// derived values after; a row built from it (buildRow) is the row the
// collection would have added with its columns computed. No row object is
// kept, packed or unpacked on the way: text formulas that compile
// (TextFormula) are written from the values themselves, other formulas read
// one row object, refilled from each row's values in turn.
//
// Only for a source whose computed columns are numbers (suits): a number's
// result is always an int, so no text is kept beside the source for them.
//
// Used by one thread at a time (the holder of the class's sample lock).
//
// Tests: tests/results/RowSourceTest.cpp.
#pragma once

#include <stddef.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "results/RowSource.h"

class Metric;
class RateDeltaTracker;
class ResultMetric;
class TextFormula;

class ComputedSource : public RowSource {
public:
    // Column m's derived value for a row, as the class computes it (null:
    // none could be made); the caller owns it.
    typedef std::function<ResultMetric*(Metric* m, ResultInstance* row)> Derive;

    // Whether source's computed columns are all numbers (its first row
    // tells: a source's values keep their kinds from row to row).
    static bool suits(RowSource* source);
    // Over source (borrowed until own), with room for its results; derived:
    // the class's derived columns in order.
    ComputedSource(RowSource* source, const std::vector<Metric*>& derived);
    ~ComputedSource() override;
    ComputedSource(const ComputedSource&) = delete;
    ComputedSource& operator=(const ComputedSource&) = delete;

    // Whether the rows can be given to the derived columns' formulas:
    // compiles them over the first row's values, or makes the row they read
    // (built as the first row's values say).
    bool prepare();
    // Once prepared: computes every row's columns, row after row as the
    // collection adds them: rates and deltas through rates (its pass begun;
    // null when the class has none), then each derived column through
    // derive.
    void compute(RateDeltaTracker* rates, const Derive& derive);
    // The source is this one's from now on.
    void own() { owned_.reset(source_); }

    int getRowCount() const override;
    size_t getBytes() const override;
    Value* getValues(int i, int* count) override;
    const Value* getDerivedValues(int i, int* count) override;
    ResultInstance* buildRow(int i) override;

private:
    // A derived column's value for a row: kind as ResultMetric's, -1 none.
    struct Derived {
        int kind;
        int length;        // of a text
        long long number;  // a number, or where a text starts in texts_
    };

    // The row name a row of values gets: its key values (where the first
    // row has them) joined with "|".
    const char* nameOf(const Value* values, int count);
    // Puts a row's results in place of its computed columns' values (of
    // those the row has: count values).
    void putResults(Value* values, int count, const int* results) const;
    // Writes a row's derived texts through the compiled formulas into
    // result (one a column); false, nothing kept, when none are compiled or
    // the row is not of their shape.
    bool writeTexts(const Value* values, int count, Derived* result);
    // Keeps value (of derived column d of the row) as results.
    void keep(const ResultMetric* value, Derived* result);

    RowSource* source_;
    std::unique_ptr<RowSource> owned_;
    std::vector<int> positions_;  // of the computed columns among a row's values
    std::vector<int> keys_;       // of the key columns
    std::vector<int> computed_;   // positions_.size() a row
    std::vector<Metric*> derivedColumns_;
    std::vector<Derived> derived_;  // derivedColumns_.size() a row
    std::string texts_;             // the derived texts, each ended by a NUL
    std::vector<Value> derivedValues_;  // a row's derived values, reused
    std::vector<std::unique_ptr<TextFormula>> formulas_;  // every column's, or none
    std::unique_ptr<ResultInstance> scratch_;  // the row the tree's formulas read
    std::string name_;
};
