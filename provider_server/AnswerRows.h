// AnswerRows: a client's answer turned into a custom query class's rows.
// Each row is built as a ResultInstance from the answer's positional values
// (buildRow); or, when the class computes nothing over its rows (or only
// numeric rates and deltas and derived columns, worked out beside it), the
// answer is kept whole as the class's result set (a RowSource), its values
// read from the answer's texts as buildRow reads them, and a row is built
// only when one is wanted as an object.
//
// Tests: tests/provider_server/CustomProviderServerTest.cpp.
#pragma once

#include <stddef.h>

#include <memory>
#include <vector>

#include "provider_server/CustomQueryClass.h"
#include "results/RowSource.h"

class CPCDataResponseXMLHandler;
class DataResponseRows;
class List;
class Metric;
class ResultInstance;
struct instance;

// One column of a query class as a row of an answer fills it: worked out once
// per answer (AnswerRows::columnsOf) rather than once per row.
struct RowColumn {
    enum Kind : unsigned char {
        SKIPPED,  // not a raw column, or a derived one: takes no value
        TEXT,     // STRING_DATA, PREVIOUS_STRING_DATA, VALUE_CHANGED
        INT,      // NUMERIC_DATA, PREVIOUS_NUMERIC_DATA
        INT64,    // every other raw kind
    };
    Metric* metric;
    Kind kind;
};

class AnswerRows : public RowSource {
public:
    // Every column of queryClass, in its order, with how a row fills it.
    static std::vector<RowColumn> columnsOf(CustomQueryClass* queryClass);
    // One row of positional values as a new row of queryClass with columns
    // (columnsOf), or null when its values do not fill the class's raw columns.
    static ResultInstance* buildRow(instance* row, CustomQueryClass* queryClass, const std::vector<RowColumn>& columns);
    // Keeps response's rows as queryClass's result set when it may (nothing
    // but numeric rates, deltas, changed flags, previous values or derived
    // columns is computed over them, and nothing but errors is traced);
    // false when the caller is to build them as rows.
    static bool keep(CustomQueryClass* queryClass, CPCDataResponseXMLHandler* response,
                     const std::vector<RowColumn>& columns) REQUIRES(queryClass->sampleLock());

    AnswerRows(std::unique_ptr<DataResponseRows> rows, CustomQueryClass* queryClass,
               const std::vector<RowColumn>& columns);
    ~AnswerRows() override;
    AnswerRows(const AnswerRows&) = delete;
    AnswerRows& operator=(const AnswerRows&) = delete;

    int getRowCount() const override;
    size_t getBytes() const override;
    Value* getValues(int i, int* count) override;
    Value* getWantedValues(int i, int* count, const std::vector<unsigned char>& wanted) override;
    ResultInstance* buildRow(int i) override;

    // Whether the rows can be kept: every row fills the class's raw columns
    // and no column maps its numbers or needs its text converted.
    static bool suits(CustomQueryClass* queryClass, const List& rows, const std::vector<RowColumn>& columns);

private:
    Value* readValues(int i, int* count, const std::vector<unsigned char>* wanted);
    instance* row(int i) const;

    std::unique_ptr<DataResponseRows> rows_;
    CustomQueryClass* queryClass_;
    std::vector<RowColumn> columns_;  // every column, as buildRow takes them
    std::vector<RowColumn> filled_;   // those a row fills, in order
    std::vector<Value> values_;       // one a filled column, reused from row to row
};
