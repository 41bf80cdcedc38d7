// ComputedSource: a source of rows (RowSource, a client's answer) kept as a
// query class's result set although the class computes rates, deltas,
// previous values or derived columns over its rows: the results are worked
// out over the source's own values, in order, and kept beside them (an int
// a computed column and a derived value a derived column a row). A row is
// computed when it is first read, with the values read for it, so that a
// request that lays the rows out walks the answer once; rows read ahead
// and those never read (finish) are computed on their own, as at the
// collection's time. A request lays each row out from the source's values
// with the results in place of the values they replace and the derived
// values after; a row built from it (buildRow) is the row the collection
// would have added with its columns computed. No row object is kept,
// packed or unpacked on the way: text formulas that compile (TextFormula)
// are written from the values themselves whenever a row is read (nothing
// of theirs is kept: a large table's rows stay the answer's size), other
// formulas read one row object, refilled from each row's values in turn.
//
// Only for a source whose computed columns are numbers (suits): a number's
// result is always an int, so no text is kept beside the source for them.
//
// Used by one thread at a time (the holder of the class's sample lock).
//
// Tests: tests/results/RowSourceTest.cpp.
#pragma once

#include <stddef.h>
#include <time.h>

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
    // Once prepared: the rows' columns are computed from now on, row after
    // row as the collection adds them: rates and deltas through rates, as
    // at this time (its pass begun here and ended with the last row; null
    // when the class has none), then each derived column through derive.
    // Both are used until the pass ends.
    void start(RateDeltaTracker* rates, const Derive& derive);
    // Whether rows are left to compute (the rates' pass is open).
    bool computing() const { return next_ < rows_; }
    // Computes the rows not read yet, so that the pass ends. A row that
    // cannot be (memory ran out) ends it there, as a failed collection does.
    void finish();
    // Ends the pass with the rows computed so far (the source goes unread).
    void stop();
    // The source is this one's from now on.
    void own() { owned_.reset(source_); }

    int getRowCount() const override;
    size_t getBytes() const override;
    Value* getValues(int i, int* count) override;
    const Value* getDerivedValues(int i, int* count) override;
    ResultInstance* buildRow(int i) override;

private:
    // A derived column's value for a row: kind as ResultMetric's, -1 none,
    // kWritten: the compiled formulas' text, written when the row is read.
    static constexpr int kWritten = -2;
    struct Derived {
        int kind;
        int length;        // of a text
        long long number;  // a number, or where a text starts in texts_
    };

    // Computes the rows before end not computed yet, each read for
    // computing only.
    void computeTo(int end);
    // Computes row next_ over its values (whole: every value read) and
    // moves on; the last row ends the pass.
    void computeRow(Value* values, int count, bool whole);
    // Row i as buildRow gives it, of the results made so far.
    ResultInstance* makeRow(int i);
    // The row name a row of values gets: its key values (where the first
    // row has them) joined with "|".
    const char* nameOf(const Value* values, int count);
    // Puts a row's results in place of its computed columns' values (of
    // those the row has: count values).
    void putResults(Value* values, int count, const int* results) const;
    // Whether every derived column compiled and the row is of their shape.
    bool fitsFormulas(const Value* values, int count) const;
    // The kept derived values of row i (made for every row when the first
    // row the compiled formulas do not fit comes).
    Derived* keptOf(int i);
    // Writes row i's derived texts through the compiled formulas into
    // rowTexts_, each ended by a NUL at textEnds_ (one a column); false
    // when the row is not of their shape. The values getValues gave last
    // serve when they are row i's.
    bool writeTexts(int i);
    // getDerivedValues of a computed row.
    const Value* derivedValuesOf(int i, int* count);
    // Keeps value (of derived column d of the row) as results.
    void keep(const ResultMetric* value, Derived* result);

    RowSource* source_;
    std::unique_ptr<RowSource> owned_;
    std::vector<int> positions_;  // of the computed columns among a row's values
    std::vector<int> keys_;       // of the key columns
    std::vector<int> computed_;   // positions_.size() a row
    std::vector<Metric*> derivedColumns_;
    std::vector<Derived> derived_;  // derivedColumns_.size() a row, or none (kWritten)
    bool derivedLate_ = false;      // made after the rows were held
    std::string texts_;             // the tree's derived texts, each ended by a NUL
    std::string rowTexts_;          // a row's texts written when read
    std::vector<size_t> textEnds_;  // where each ends in rowTexts_
    std::vector<Value> derivedValues_;  // a row's derived values, reused
    std::vector<std::unique_ptr<TextFormula>> formulas_;  // every column's, or none
    std::unique_ptr<ResultInstance> scratch_;  // the row the tree's formulas read
    std::string name_;
    // While rows are left to compute: the rates (or null), the derived
    // columns' values, the collection's time, which values computing reads.
    RateDeltaTracker* rates_ = nullptr;
    Derive derive_;
    time_t now_ = 0;
    bool everything_ = false;  // every value (the tree's formulas)
    std::vector<unsigned char> wanted_;
    int rows_ = 0;
    int next_ = 0;  // the first row not computed
    size_t heldLate_ = 0;  // bytes held (SpareMemory::hold) of what came after the rows were
    // The row getValues gave last, while the source has given no other.
    int lastRow_ = -1;
    const Value* lastValues_ = nullptr;
    int lastCount_ = 0;
};
