// ResultMetric: one value of a row (ResultInstance), tied to its column.
//
// A value is of one kind: 0 32-bit integer, 1 signed 64-bit, 2 text, 3 UTF-8
// text, 4 unsigned 64-bit. Numbers built for a column with a value map hold
// the mapped value and are marked mapped. The column's names are borrowed
// from its Metric (which outlives every value); the value's texts are owned.
// No locking: a value is used by one thread at a time.
//
// Tests: tests/results/ResultInstanceTest.cpp.
#pragma once

#include "foundation/ListElement.h"
#include "results/Metric.h"

class UTF8String;

class ResultMetric : public ListElement {
public:
    enum Kind { KIND_INT = 0, KIND_INT64 = 1, KIND_STRING = 2, KIND_UTF8 = 3, KIND_UINT64 = 4 };

    // Numbers: the value, mapped through m's value map when it has one.
    ResultMetric(Metric* m, int value);
    ResultMetric(Metric* m, long long value);
    ResultMetric(Metric* m, unsigned long long value);
    // A copy of text (not null); never mapped.
    ResultMetric(Metric* m, const char* text);
    // Takes ownership of text; never mapped.
    ResultMetric(Metric* m, UTF8String* text);
    // A text value of a column given by names (borrowed), not by its Metric.
    ResultMetric(const char* vwrkName, const char* metricName, RAW_METRIC_TYPE type, const char* text);
    // Frees the texts.
    ~ResultMetric() override;

    ResultMetric(const ResultMetric&) = delete;
    ResultMetric& operator=(const ResultMetric&) = delete;

    // Getters return their field whatever the kind: test the kind first.
    RAW_METRIC_TYPE getRawMetricType() const { return rawMetricType; }
    int getMetricValue() const { return intValue; }
    long long getMetricValue64() const { return (long long)value64; }
    unsigned long long getMetricValueU64() const { return value64; }
    const char* getStringValue() const { return stringValue; }
    UTF8String* getUTF8StringData() const { return utf8Value; }
    const char* getVWRKMetricName() const { return vwrkName; }
    const char* getMetricName() const { return metricName; }
    bool isKey() const { return key; }
    bool isCounter() const { return counter; }
    bool isMappedData() const { return mapped; }
    int getValueKind() const { return valueKind; }
    bool isNumber() const { return valueKind == KIND_INT; }
    bool isNumber64() const { return valueKind == KIND_INT64; }
    bool isNumberU64() const { return valueKind == KIND_UINT64; }
    bool isString() const { return valueKind == KIND_STRING; }
    bool isUTF8String() const { return valueKind == KIND_UTF8; }

    // The value becomes the integer v (kind 0).
    void setMetricValue(int v);
    // The value becomes text, a malloc'd text whose ownership passes (kind 2).
    void setMetricValue(char* text);
    // The value becomes text, whose ownership passes (kind 3).
    void setMetricValue(UTF8String* text);

    // An unlinked copy with its own texts; the names stay borrowed.
    ResultMetric* getDeepCopy() const;
    // Same kind and equal value (a mapped value compares by its mapped value).
    bool areValuesEqual(const ResultMetric* other) const;

    // Whether the value lives in its row's own block (ResultInstance::addValue):
    // the row ends it in place instead of deleting it.
    bool isHeldByRow() const { return heldByRow; }

private:
    friend class ResultInstance;
    void dropUTF8();

    ResultMetric();
    void init();
    void takeColumn(Metric* m, bool numeric);
    void applyMap(Metric* m);

    unsigned long long value64;
    char* stringValue;
    UTF8String* utf8Value;
    const char* vwrkName;
    const char* metricName;
    int intValue;
    RAW_METRIC_TYPE rawMetricType;
    unsigned char valueKind;  // a Kind
    bool key;
    bool mapped;
    bool counter;
    bool heldByRow;
    bool utf8HeldByRow;  // utf8Value lives in the row's block too
};
