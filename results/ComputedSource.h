// ComputedSource: a source of rows (RowSource, a client's answer) kept as a
// query class's result set although the class computes rates, deltas,
// changed flags or previous values over its rows: the results are worked out
// over the source's own values as the collection comes in, in order, and
// kept beside them, one int a computed column a row. A request lays each row
// out from the source's values with the results in place of the values they
// replace; a row built from it (buildRow) is the row the collection would
// have added with its columns computed. No row object is made, packed or
// unpacked on the way.
//
// Only for a source whose computed columns are numbers (suits): a number's
// result is always an int, so no text is kept beside the source.
//
// Used by one thread at a time (the holder of the class's sample lock).
//
// Tests: tests/results/RowSourceTest.cpp.
#pragma once

#include <stddef.h>

#include <memory>
#include <string>
#include <vector>

#include "results/RowSource.h"

class RateDeltaTracker;

class ComputedSource : public RowSource {
public:
    // Whether source's computed columns are all numbers (its first row
    // tells: a source's values keep their kinds from row to row).
    static bool suits(RowSource* source);
    // Over source (borrowed until own), with room for its results.
    explicit ComputedSource(RowSource* source);
    ~ComputedSource() override;
    ComputedSource(const ComputedSource&) = delete;
    ComputedSource& operator=(const ComputedSource&) = delete;

    // Computes every row's columns through rates, whose pass is begun, row
    // after row as the collection adds them.
    void compute(RateDeltaTracker& rates);
    // The source is this one's from now on.
    void own() { owned_.reset(source_); }

    int getRowCount() const override;
    size_t getBytes() const override;
    const Value* getValues(int i, int* count) override;
    ResultInstance* buildRow(int i) override;

private:
    // The row name a row of values gets: its key values joined with "|".
    const char* nameOf(const Value* values, int count);

    RowSource* source_;
    std::unique_ptr<RowSource> owned_;
    std::vector<int> positions_;  // of the computed columns among a row's values
    std::vector<int> computed_;   // positions_.size() a row
    std::vector<Value> values_;   // a row's values with its results, reused
    std::string name_;
};
