// ResultMetric: one value of a row (ResultInstance), tied to its column.
//
// A value is of one kind: 0 32-bit integer, 1 signed 64-bit, 2 text, 3 UTF-8
// text, 4 unsigned 64-bit. Numbers built for a column with a value map hold
// the mapped value and are marked mapped. The column's names are read from
// its Metric (which outlives every value); the value's texts are owned.
// No locking: a value is used by one thread at a time.
//
// A sample holds hundreds of thousands of values, so a value is kept small
// (64 bytes): the column is one pointer, the type and flags are bytes, and a
// UTF-8 text made by its row lives inside the value. A value holds one text:
// giving it a text of the other kind ends the one it held.
//
// Tests: tests/results/ResultInstanceTest.cpp.
#pragma once

#include <stddef.h>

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
    RAW_METRIC_TYPE getRawMetricType() const { return static_cast<RAW_METRIC_TYPE>(rawMetricType); }
    int getMetricValue() const { return intValue; }
    long long getMetricValue64() const { return (long long)value64; }
    unsigned long long getMetricValueU64() const { return value64; }
    const char* getStringValue() const { return (flags & EMBEDDED_UTF8) != 0 ? nullptr : text.owned.string; }
    UTF8String* getUTF8StringData() const;
    const char* getVWRKMetricName() const;
    const char* getMetricName() const;
    bool isKey() const { return (flags & KEY) != 0; }
    bool isCounter() const { return (flags & COUNTER) != 0; }
    bool isMappedData() const { return (flags & MAPPED) != 0; }
    int getValueKind() const { return valueKind; }
    bool isNumber() const { return valueKind == KIND_INT; }
    bool isNumber64() const { return valueKind == KIND_INT64; }
    bool isNumberU64() const { return valueKind == KIND_UINT64; }
    bool isString() const { return valueKind == KIND_STRING; }
    bool isUTF8String() const { return valueKind == KIND_UTF8; }

    // The value becomes the integer v (kind 0).
    void setMetricValue(int v);
    // The value becomes text, a malloc'd text whose ownership passes (kind 2);
    // a UTF-8 text held before ends.
    void setMetricValue(char* text);
    // The value becomes text, whose ownership passes (kind 3); a local text
    // held before ends.
    void setMetricValue(UTF8String* text);

    // Cuts a text value to what a column of bytes bytes shows of it: UTF-8
    // text to at most bytes bytes, at a character's start; local text,
    // which the column shows converted to UTF-8 (one byte a character at
    // least, four at most), to its first 4 x bytes bytes where that prefix
    // converts whole (else it stays). Numbers stay. The bytes cut off.
    size_t cutText(int bytes);
    // Bytes of text the value holds (terminator included), 0 for a number.
    size_t textBytes() const;

    // An unlinked copy with its own texts; the names stay borrowed.
    ResultMetric* getDeepCopy() const;
    // Same kind and equal value (a mapped value compares by its mapped value).
    bool areValuesEqual(const ResultMetric* other) const;

    // Whether the value lives in its row's own block (ResultInstance::addValue):
    // the row ends it in place instead of deleting it.
    bool isHeldByRow() const { return (flags & HELD_BY_ROW) != 0; }

private:
    friend class ResultInstance;
    friend class PackedResultSet;  // packs values and lays them back
    enum Flag : unsigned char {
        KEY = 1,
        COUNTER = 2,
        MAPPED = 4,
        HELD_BY_ROW = 8,     // the value lives in its row's block
        EMBEDDED_UTF8 = 16,  // text.embedded holds the UTF-8 text
        NAMED = 32,          // column points to a NamedColumn this value owns
    };
    // The names of a column given by names, not by its Metric.
    struct NamedColumn {
        const char* vwrkName;
        const char* metricName;
    };

    void dropUTF8();
    void dropString();
    // The text kept inside the value (kind 3), made empty; its bytes are set
    // by the caller.
    UTF8String* embedUTF8();

    ResultMetric();
    void init();
    void takeColumn(Metric* m, bool numeric);
    void applyMap(Metric* m);
    void setFlag(Flag flag, bool on) { flags = on ? (unsigned char)(flags | flag) : (unsigned char)(flags & ~flag); }

    const void* column;  // a Metric, or a NamedColumn under NAMED
    unsigned long long value64;
    int intValue;
    unsigned char rawMetricType;  // a RAW_METRIC_TYPE
    unsigned char valueKind;      // a Kind
    unsigned char flags;          // Flags
    union Text {
        struct {
            char* string;
            UTF8String* utf8;
        } owned;
        alignas(8) unsigned char embedded[16];  // a UTF8String, under EMBEDDED_UTF8
    } text;
};
