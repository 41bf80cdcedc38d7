// ResultInstance: one row of a query class's result set or pure-event cache.
//
// A row holds the values its builder added (a chain, in column order), the
// derived values computed later, and optionally its own timestamp. Its name
// is its identity across samples: the key values joined with "|" (the first
// key value replaces the name the row was created with). Values are found by
// their column's framework name. The row owns all its values. No locking: a
// row is used by one thread at a time.
#pragma once

#include "foundation/HashMap.h"
#include "foundation/List.h"
#include "foundation/ListElement.h"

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
    // values and timestamp.
    ResultInstance* getDeepCopy() const;

private:
    ResultInstance();
    void appendToChain(ResultMetric* m);
    void index(ResultMetric* m) const;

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
};
