// RowSource: the rows of a collection as their source gave them (a client's
// answer), kept by a query class in place of rows when it computes nothing
// over them before serving (ResultsManager::keepSourceRows). A request lays
// each row out straight from the source's values, with no row objects made,
// packed or unpacked in between; whatever else reads the rows has them built
// as rows first, as the collection would have added them.
//
// Used by one thread at a time (the holder of the class's sample lock).
#pragma once

#include <stddef.h>

#include <vector>

class Metric;
class ResultInstance;

class RowSource {
public:
    // A value as the row's ResultMetric would hold it.
    struct Value {
        Metric* column;
        int kind;        // ResultMetric::KIND_INT, KIND_INT64 or KIND_UTF8 (a
                         // derived value also KIND_UINT64, in value64, or
                         // KIND_STRING, local text in text)
        int intValue;    // KIND_INT
        long long value64;  // KIND_INT64
        const char* text;   // KIND_UTF8: the UTF-8 bytes
        int length;         // of text, up to its first NUL
    };

    virtual ~RowSource() = default;
    virtual int getRowCount() const = 0;
    // About the bytes the rows hold while kept.
    virtual size_t getBytes() const = 0;
    // The values of row i, one a value of the row's chain in order, with
    // their number in *count; valid until the next call. A column's value
    // is of the same kind in every row. The caller may change a value's
    // kind and number: the next call gives the row's own again.
    virtual Value* getValues(int i, int* count) = 0;
    // As getValues, but only the values wanted marks (nonzero; a position
    // past its end is not wanted) are sure to be row i's, the others may be
    // left as an earlier call's: a source may skip them and stop reading
    // the row after the last one wanted.
    virtual Value* getWantedValues(int i, int* count, const std::vector<unsigned char>& wanted) {
        (void)wanted;
        return getValues(i, count);
    }
    // The derived values of row i (the class's columns computed from its
    // other values), in column order, a column whose value could not be
    // made left out; valid until the next call. None unless the source
    // computes them.
    virtual const Value* getDerivedValues(int i, int* count) {
        (void)i;
        *count = 0;
        return nullptr;
    }
    // Row i as a new row (the caller owns it), as the collection would have
    // added it.
    virtual ResultInstance* buildRow(int i) = 0;
};
