/*
 * Turns the rows of a client's answer into typed values for a query class, either by keeping the
 * rows and reading values from them on demand or by building one ResultInstance for each row.
 * columnsOf first gives each metric a kind. keep then checks the rows, takes them from the
 * response and offers them to the class as an AnswerRows; if the class declines, it builds them
 * with buildRow instead. Both ways walk a row's values in column order, and a SKIPPED column uses
 * up no value.
 */
#include "provider_server/AnswerRows.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "foundation/List.h"
#include "platform/baseservices/zvw.h"
#include "provider_server/CPCDataResponseXMLHandler.h"
#include "provider_server/CPS_Socket.h"
#include "provider_server/CustomQueryClass.h"
#include "results/Metric.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"

namespace {

// A client's number as the library reads it (atoi, atoll). The plain forms
// clients send (up to mostDigits digits, perhaps after a '-') are read here;
// every other form (blanks, a '+', trailing text, longer numbers) goes to
// the library, so each reads exactly as before. A plain form's length is
// told to read, which then need not measure it.
template <typename Number, int mostDigits, Number (*library)(const char*)>
Number readNumber(const char* text, RowValues::Reader* read) {
    const char* digits = text[0] == '-' ? text + 1 : text;
    Number value = 0;
    int n = 0;
    for (; n < mostDigits; n++) {
        // Unsigned arithmetic lets one comparison reject everything but digits: a character below
        // '0' wraps to a huge number. The closing '\0' is rejected too, so the loop cannot run
        // past the end of the text.
        unsigned int digit = (unsigned int)(unsigned char)digits[n] - '0';
        if (digit > 9) break;
        value = value * 10 + (Number)digit;
    }
    // Reached with n == 0 for "" or "-" alone, and with more text to come for "12x" or for a
    // number longer than mostDigits. The library then starts again from the first character.
    if (n == 0 || digits[n] != '\0') return library(text);
    // The length includes the sign: "-42" has two digits after the '-', so 3 is reported and -42
    // returned.
    if (read != nullptr) read->measured((size_t)(digits + n - text));
    return digits != text ? -value : value;
}

int libraryInt(const char* text) { return atoi(text); }
long long libraryInt64(const char* text) { return atoll(text); }

int toInt(const char* text, RowValues::Reader* read = nullptr) {
    // Nine digits give at most 999999999, which fits a 32-bit int; ten might not, so they go to
    // the library.
    return readNumber<int, 9, libraryInt>(text, read);
}
long long toInt64(const char* text, RowValues::Reader* read = nullptr) {
    // Eighteen digits stay below the 64-bit limit of about 9.2 * 10^18, while nineteen could
    // exceed it.
    return readNumber<long long, 18, libraryInt64>(text, read);
}

// One block for the values buildResultInstance takes from row, and their texts.
void reserveRoom(ResultInstance* result, instance* row, const std::vector<RowColumn>& columns) {
    int count = row->values.getCount();
    RowValues::Reader read(row->values);
    int values = 0;
    int texts = 0;
    size_t textBytes = 0;
    for (const RowColumn& column : columns) {
        // A row may hold fewer values than there are columns; buildRow stops at the same point.
        if (values >= count) break;
        if (column.kind == RowColumn::SKIPPED) continue;
        // Numbers are stepped over as well, so that the reader stays level with the columns.
        const char* value = read.next();
        values++;
        if (column.kind != RowColumn::TEXT) continue;
        texts++;
        // A null text is counted as the 4 characters of "NULL", and each text gets one byte more
        // for its end. The texts "ab" and null together need 3 + 5 = 8 bytes.
        textBytes += (value != nullptr ? strlen(value) : 4) + 1;
    }
    result->reserveValues(values, texts, textBytes);
}

// The units whose trace building rows writes: while any traces more than
// errors, rows are built, so that every trace line stays.
TLG1_Block traceUnits[] = {
    {"keepAnswer", 0, "AnswerRows.cpp", {0}}, {"keepAnswer", 0, "ResultInstance.cpp", {0}},
    {"keepAnswer", 0, "ResultMetric.cpp", {0}},         {"keepAnswer", 0, "UTF8String.cpp", {0}},
    {"keepAnswer", 0, "ListElement.cpp", {0}},          {"keepAnswer", 0, "List.cpp", {0}},
    {"keepAnswer", 0, "Metric.cpp", {0}},               {"keepAnswer", 0, "HashMap.cpp", {0}},
};

bool tracesQuiet() {
    // Error tracing alone still counts as quiet; a single unit with any other bit set is enough to
    // have rows built.
    for (TLG1_Block& unit : traceUnits)
        if ((TLG1_Bits(&unit) & ~TLG1_ERROR) != 0) return false;
    return true;
}

}  // namespace

AnswerRows::AnswerRows(std::unique_ptr<DataResponseRows> rows, CustomQueryClass* queryClass,
                       const std::vector<RowColumn>& columns)
    : rows_(std::move(rows)), queryClass_(queryClass), columns_(columns) {
    for (const RowColumn& column : columns_) {
        // filled_ and values_ grow together, so index v means the same column in both and also the
        // v-th value of a row. The metric is set once here; readValues fills in the rest for each
        // row.
        if (column.kind == RowColumn::SKIPPED) continue;
        filled_.push_back(column);
        Value value = {column.metric, 0, 0, 0, nullptr, 0};
        values_.push_back(value);
    }
}

AnswerRows::~AnswerRows() = default;

int AnswerRows::getRowCount() const { return rows_->getInstances().getCount(); }

size_t AnswerRows::getBytes() const { return rows_->getBytes(); }

// The array returned is the object's own and is used for every row, so the next call overwrites
// it. The texts in it point into the kept row or to a constant.
RowSource::Value* AnswerRows::getValues(int i, int* count) { return readValues(i, count, nullptr); }

// wanted holds one byte for each column that is not SKIPPED, in the same order; 0 means the value
// is not needed.
RowSource::Value* AnswerRows::getWantedValues(int i, int* count, const std::vector<unsigned char>& wanted) {
    return readValues(i, count, &wanted);
}

// Each value read gets its kind and number anew: what a caller changed
// does not last. A value not wanted is stepped over, not read.
RowSource::Value* AnswerRows::readValues(int i, int* count, const std::vector<unsigned char>* wanted) {
    RowValues::Reader texts(row(i)->values);
    // A wanted shorter than filled_ ends the reading early. Columns not read keep what an earlier
    // row left in them, so the caller must not use them.
    const size_t read = wanted != nullptr ? std::min(wanted->size(), filled_.size()) : filled_.size();
    for (size_t v = 0; v < read; v++) {
        // next() comes before the wanted test, because a value passed over must still be consumed
        // or the later columns would get their neighbour's text.
        const char* text = texts.next();
        if (wanted != nullptr && (*wanted)[v] == 0) continue;
        Value& value = values_[v];
        switch (filled_[v].kind) {
        case RowColumn::TEXT:
            // As addTextValue takes a UTF-8 text.
            value.kind = ResultMetric::KIND_UTF8;
            value.text = text != nullptr ? text : "NULL";
            value.length = text != nullptr ? (int)texts.length() : 4;
            break;
        case RowColumn::INT:
            value.kind = ResultMetric::KIND_INT;
            // Handing over the reader lets readNumber report the length it found, which saves
            // measuring the text again on the way to the next value.
            value.intValue = toInt(text, &texts);
            break;
        default:
            value.kind = ResultMetric::KIND_INT64;
            value.value64 = toInt64(text, &texts);
            break;
        }
    }
    *count = (int)values_.size();
    return values_.data();
}

ResultInstance* AnswerRows::buildRow(int i) { return buildRow(row(i), queryClass_, columns_); }

// Tells whether readValues can serve these rows directly. It marks texts as UTF-8, gives numbers
// just as parsed and does not check how many values a row has, so all of that must be settled
// here, before the rows are taken.
bool AnswerRows::suits(CustomQueryClass* queryClass, const List& rows, const std::vector<RowColumn>& columns) {
    const char* format = queryClass->getDataType();
    if (format == nullptr || strcmp(format, "UTF-8") != 0) return false;
    int filled = 0;
    for (const RowColumn& column : columns) {
        if (column.kind == RowColumn::SKIPPED) continue;
        filled++;
        if (column.kind != RowColumn::TEXT && column.metric->getMapSourceData() != nullptr) return false;
    }
    // buildRow drops a row whose value count differs from this number, so such columns are not
    // kept either.
    if (filled != queryClass->getCustomMetricCount()) return false;
    // With three filled columns a row of two values rules out the whole answer, while a row of
    // four passes and its last value is never read.
    for (int i = 0; i < rows.getCount(); i++)
        if (static_cast<const instance*>(rows.get(i))->values.getCount() < filled) return false;
    return true;
}

instance* AnswerRows::row(int i) const {
    return static_cast<instance*>(const_cast<void*>(rows_->getInstances().get(i)));
}

// A class that computes nothing over its rows keeps the answer as it came
// (ResultsManager::keepSourceRows), one that computes numeric rates and
// deltas or derived columns keeps it with those worked out beside it
// (keepComputedSourceRows): no row is kept, packed and unpacked again to be
// laid out. Only while building rows would trace nothing.
bool AnswerRows::keep(CustomQueryClass* queryClass, CPCDataResponseXMLHandler* response,
                      const std::vector<RowColumn>& columns) {
    // These checks come before takeRows, so a refusal here leaves the response with its rows.
    if (!tracesQuiet() || !suits(queryClass, response->getInstances(), columns)) return false;
    // Keeping the rows plainly is preferred; the computing way is asked about only when that is
    // not possible.
    const bool plain = queryClass->canKeepSourceRows(response->getRowsBytes());
    if (!plain && !queryClass->canComputeOverSourceRows(response->getRowsBytes())) return false;
    std::unique_ptr<DataResponseRows> rows = response->takeRows();
    if (rows == nullptr) return false;
    // Read now, because rows is empty once it has been moved into the AnswerRows.
    int count = rows->getInstances().getCount();
    std::unique_ptr<AnswerRows> answer(new AnswerRows(std::move(rows), queryClass, columns));
    if (plain ? queryClass->keepSourceRows(answer.get()) : queryClass->keepComputedSourceRows(answer.get())) {
        // On success the class holds the pointer, so the unique_ptr must let go of it or the
        // answer would be deleted under the class.
        answer.release();
        return true;
    }
    // Not kept after all: the rows as the collection would have added them.
    for (int i = 0; i < count; i++) {
        ResultInstance* result = answer->buildRow(i);
        // count is the number of rows in the answer, not of those added so far; a row that
        // buildRow dropped is left out but still counted.
        if (result != nullptr) queryClass->addCustomResultInstance(result, count);
    }
    // True also after the class declined: the rows have been taken from the response and added
    // here, so the caller must not add them again.
    return true;
}


// Gives one entry for each metric in cursor order, SKIPPED ones included. The client's values are
// matched to metrics by position alone, so this order must be theirs.
std::vector<RowColumn> AnswerRows::columnsOf(CustomQueryClass* queryClass) {
    std::vector<RowColumn> columns;
    ListCursor cursor = queryClass->getMetricCursor();
    for (cursor.setToFirst(); cursor.hasMoreElements(); cursor.setToNext()) {
        Metric* metric = static_cast<Metric*>(cursor.getCurrentElement());
        RowColumn::Kind kind;
        // Derived metrics and those that are not raw get no value from the client.
        if (metric->getMetricType() != RAW_METRIC || metric->isDerived()) {
            kind = RowColumn::SKIPPED;
        } else {
            switch (metric->getRawMetricType()) {
            case STRING_DATA:
            case PREVIOUS_STRING_DATA:
            case VALUE_CHANGED:
                kind = RowColumn::TEXT;
                break;
            case NUMERIC_DATA:
            case PREVIOUS_NUMERIC_DATA:
                kind = RowColumn::INT;
                break;
            // Any raw type not named above is read as a 64-bit number.
            default:
                kind = RowColumn::INT64;
                break;
            }
        }
        columns.push_back(RowColumn{metric, kind});
    }
    return columns;
}

// Builds one row as a new ResultInstance, which the caller owns, or returns null when the row does
// not fill it.
ResultInstance* AnswerRows::buildRow(instance* row, CustomQueryClass* queryClass,
                                     const std::vector<RowColumn>& columns) {
    TLG1_ENTER("CustomProviderServer::buildResultInstance");
    ResultInstance* result = new ResultInstance("", queryClass->getCustomMetricCount());
    reserveRoom(result, row, columns);
    bool utf8 = queryClass->getDataType() != nullptr && strcmp(queryClass->getDataType(), "UTF-8") == 0;
    int count = row->values.getCount();
    RowValues::Reader read(row->values);
    int next = 0;
    for (const RowColumn& column : columns) {
        Metric* metric = column.metric;
        TLG1_TRACE(TLG1_DETAIL1, "Dealing with metric %s", metric->getVWRKMetricName());
        if (column.kind == RowColumn::SKIPPED) continue;
        TLG1_TRACE(TLG1_DETAIL1, "metric %s is a RAW metric", metric->getVWRKMetricName());
        // Leaving the loop here makes the row incomplete: with three columns to fill and two
        // values, the count check below finds 2 instead of 3 and drops the row.
        if (next >= count) {
            TLG1_TRACE(TLG1_ERROR, "Didn't get enough data back from the client.  Ran out trying to fill %s",
                       metric->getVWRKMetricName());
            break;
        }
        const char* value = read.next();
        next++;
        // The bit is tested first so that the printable copy of the value is made only when it
        // will be traced.
        if (tlg1Bits_ & TLG1_DETAIL1)
            TLG1_ALWAYS("Have attribute value %s for %s", clientTextForTrace(value).c_str(),
                        metric->getVWRKMetricName());
        switch (column.kind) {
        case RowColumn::TEXT:
            TLG1_TRACE(TLG1_DETAIL1, "metric %s is STRING_DATA/PREVIOUS_STRING_DATA/VALUE_CHANGED",
                       metric->getVWRKMetricName());
            result->addTextValue(metric, value, utf8);
            break;
        case RowColumn::INT:
            TLG1_TRACE(TLG1_DETAIL1, "metric %s is NUMERIC_DATA or PREVIOUS_NUMERIC_DATA", metric->getVWRKMetricName());
            result->addValue(metric, toInt(value));
            break;
        default:
            TLG1_TRACE(TLG1_DETAIL1, "metric %s is RATE_DATA", metric->getVWRKMetricName());
            result->addValue(metric, toInt64(value));
            break;
        }
    }
    // A partly filled row is never handed out; callers have to expect null and pass over it.
    if (result->getActualMetricCount() != result->getExpectedMetricCount()) {
        TLG1_TRACE(TLG1_ERROR, "Expected metric cound=%d, actual metric count=%d", result->getExpectedMetricCount(),
                   result->getActualMetricCount());
        delete result;
        return nullptr;
    }
    return result;
}

