// ResultInstance: one row of a query class's result set or pure-event cache.
//
// A row holds the values its builder added (a chain, in column order), the
// derived values computed later, and optionally its own timestamp. Its name
// is its identity across samples: the key values joined with "|" (the first
// key value replaces the name the row was created with). Values are found by
// their column's framework name. The row owns all its values. A row built
// from many values at once (a sample's) reserves one block for them and their
// texts, so a value costs no allocation of its own. No locking: a row is used
// by one thread at a time.
#pragma once

#include "foundation/HashMap.h"
#include "foundation/List.h"
#include "foundation/ListElement.h"
#include "results/RowSource.h"

#include <stddef.h>

class Metric;
class ResultMetric;

class ResultInstance : public ListElement {
public:
    // name is copied (null counts as empty); expectedMetricCount is the
    // number of values the builder means to add.
    ResultInstance(const char* name, int expectedMetricCount);
    // Deletes every value and derived value.
    ~ResultInstance() override;

    ResultInstance(const ResultInstance&) = delete;
    ResultInstance& operator=(const ResultInstance&) = delete;

    // The row name; valid until the next addMetric or the row's destruction.
    char* getInstanceName() { return name; }
    int getExpectedMetricCount() const { return expectedMetricCount; }
    int getActualMetricCount() const { return actualMetricCount; }

    // Appends m (ownership passes); a key value extends the row name.
    void addMetric(ResultMetric* m);
    // Room in one block for values values, texts of them text values with
    // textBytes bytes of text (terminators included), taken by addValue and
    // addTextValue; once, before the first value. Values beyond the room are
    // allocated one by one.
    void reserveValues(int values, int texts, size_t textBytes);
    // Appends the value new ResultMetric(m, value) would make, as addMetric.
    ResultMetric* addValue(Metric* m, int value);
    ResultMetric* addValue(Metric* m, long long value);
    // Appends a text value of column m, as addMetric(new ResultMetric(m, t))
    // with t a UTF8String initialised from text as UTF-8 (utf8) or from the
    // local code page.
    ResultMetric* addTextValue(Metric* m, const char* text, bool utf8);
    // Gives the chain's values those of a source's row of the same columns
    // (in RowSource::getValues order; texts lent, not copied: they must
    // outlive their use), names the row by its keys anew and ends its
    // derived values, so that one row object serves the formulas of every
    // row of a source. False, changing nothing, when the values are not
    // the chain's (other columns, a text for a number, a mapped number).
    bool refill(const RowSource::Value* values, int count);
    // Over the value chain from its first value.
    ListCursor getResultMetricList() const;
    // The value (or derived value) recorded under vwrkName, or null.
    ResultMetric* getMetric(const char* vwrkName) const;
    // Adds a derived value (ownership passes); neither the chain, the count
    // nor the name change.
    void addDerivedMetric(ResultMetric* m);
    ListIterator getDerivedIterator() const { return derivedMetrics.iterator(); }
    int getDerivedMetricCount() const { return derivedMetrics.getCount(); }

    // The row's own timestamp, or null.
    const char* getTimestamp() const { return timestamp; }
    // Stores a copy of t (null clears it).
    void setTimestamp(const char* t);

    // An independent copy: name, key count, expected count, values, derived
    // values and timestamp. Its values are allocated one by one, to the
    // size of their texts.
    ResultInstance* getDeepCopy() const;

    // About the bytes the row holds: itself, its name, the block of its
    // values, its values and their texts, its derived values, its timestamp.
    size_t heldBytes() const;
    // Whether its values live in a block reserved for them (reserveValues),
    // whose room a shorter text does not give back.
    bool hasValueBlock() const { return block != nullptr; }

    // For a caller that walks the values in the order getMetric looks at
    // them (derived values from the last, then values from the last) to find
    // several names in one walk: derived value i, and the value added last
    // (each value's previous element is the one added before it).
    ResultMetric* getDerivedMetric(int i) const {
        return static_cast<ResultMetric*>(const_cast<void*>(derivedMetrics.get(i)));
    }
    ResultMetric* getLastMetric() const { return lastMetric; }

private:
    friend class PackedResultSet;  // packs rows and lays them back
    ResultInstance();
    void appendToChain(ResultMetric* m);
    // Extends the row name by key value m.
    void appendKey(const ResultMetric* m);
    void index(ResultMetric* m) const;
    // size bytes of the reserved block (8-byte aligned), or null when it is
    // used up.
    void* takeRoom(size_t size);
    // A value made by make in the block (or on the heap), not yet appended.
    template <typename Make>
    ResultMetric* placeValue(Make make);

    char* name;
    int nameCapacity;
    int keyCount;
    ResultMetric* firstMetric;
    ResultMetric* lastMetric;
    int expectedMetricCount;
    int actualMetricCount;
    // Built by the first getMetric: most rows are only laid out and sent,
    // and a map per row was a dozen allocations for nothing.
    mutable HashMap* metricsByName;
    List derivedMetrics;
    char* timestamp;
    char* block;  // the reserved room, or null
    unsigned int blockUsed;
    unsigned int blockSize;
};
