// RateDeltaTracker: see RateDeltaTracker.h. The trace names are those of the
// query class's operations that forward here.
#include "results/RateDeltaTracker.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <utility>

#include "foundation/UTF8String.h"
#include "platform/baseservices/zvw.h"
#include "results/Metric.h"
#include "results/PerfObjectCodes.h"
#include "results/PrevResult.h"
#include "results/PrevResultInstance.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"
#include "results/SafeArithmetic.h"

namespace {

// Rewrites rate, delta, changed and previous-value columns using the values that the row of the
// same name had in the last pass. A pass is beginRows, then row or sourceRow for each row, then
// endRows; each row takes its record out of the store, or makes one, and keeps it again for the
// next pass. A column new to a record is seeded by startFrom from its current value. computeValue
// then sends texts to computeText and numbers to computeNumber, which write the result into the
// value and the new value into the record. Both are templates, serving the store's PrevValue and
// the PrevResult that takeRecord and entryFor hand out.
const char* textOr(const char* text, const char* otherwise) { return text != nullptr ? text : otherwise; }

// A new previous value, made from value at now (0: the time now).
template <typename Previous>
void startFrom(Previous* entry, ResultMetric* value, const char* column, time_t now = 0) {
    // Seeding from the current value makes the first computation compare the value with itself: a
    // column first seen at 50 gets 50 as its previous value, so its delta, rate and changed flag
    // are 0 instead of a jump from nothing.
    TLG1_ENTER("ResultsManager::getPrevResult");
    switch (value->getValueKind()) {
        case ResultMetric::KIND_INT:
            entry->setValue((long long)value->getMetricValue());
            break;
        case ResultMetric::KIND_INT64:
            entry->setValue(value->getMetricValue64());
            break;
        case ResultMetric::KIND_UINT64:
            entry->setValue(value->getMetricValueU64());
            break;
        case ResultMetric::KIND_UTF8:
            // A null text leaves the entry without one; computeText fills it in when the first
            // text arrives.
            if (value->getUTF8StringData() != nullptr) entry->setValue(value->getUTF8StringData()->getDeepCopy());
            break;
        case ResultMetric::KIND_STRING:
            if (value->getStringValue() != nullptr) entry->setValue(strdup(value->getStringValue()));
            break;
        default:
            TLG1_TRACE(TLG1_ERROR,
                       "Expecting string/unicode/S64/U64 but did not find any, leaving previous metric for %s "
                       "uninitialized\n",
                       column);
            break;
    }
    // The time is set whatever the kind, as the rate branch of computeNumber subtracts it. On the
    // first pass that gives about 0 seconds elapsed, which is raised to 1 there.
    entry->setTime(now != 0 ? now : UTL1_Time());
}

}  // namespace

void RateDeltaTracker::process(ResultInstance* first) {
    beginRows();
    for (ResultInstance* r = first; r != nullptr; r = static_cast<ResultInstance*>(r->getNextElement())) row(r);
    endRows();
}

// The records are printed before beginPass, while they are still as the last pass left them;
// endRows prints after endPass, when the records of vanished rows are gone.
void RateDeltaTracker::beginRows() {
    TLG1_ENTER("ResultsManager::processRatesDeltas");
    if (tlg1Bits_ & TLG1_DETAIL) {
        TLG1_ALWAYS("Processing Rates/Deltas.");
        print();
    }
    store.beginPass();
}

void RateDeltaTracker::row(ResultInstance* row) {
    // One entry and exit a pass, not a row.
    TLG1_BLOCK("ResultsManager::processRatesDeltas");
    const char* name = row->getInstanceName();
    // A row without a name cannot be matched: its columns keep the values they came with, and
    // nothing is remembered for it.
    if (name == nullptr) {
        TLG1_TRACE(TLG1_DETAIL1, "WARNING: Skipping ResultInstance with name == NULL");
        return;
    }
    TLG1_TRACE(TLG1_DETAIL1, "Searching for previous instance named %s\n", name);
    // take removes the record from those still to be matched, so rows sharing a name are paired in
    // order: two rows named "a" get the first and second record of "a", and a third gets a new
    // one.
    PrevValueStore::Record* record = store.take(name);
    TLG1_TRACE(TLG1_DETAIL, "Looping through Result Instances: current instance %s.", name);
    if (record == nullptr) {
        TLG1_TRACE(TLG1_DETAIL, "This instance of %s is new.", name);
        record = PrevValueStore::make(name);
    }
    // Between take and keep the record belongs to this method alone, so an exception has to free
    // it here. It is passed by address because adding a value may move it; the handler then frees
    // the record where it now is.
    try {
        computeRow(row, &record);
    } catch (...) {
        PrevValueStore::freeRecord(record);
        throw;
    }
    store.keep(record);
}

// Takes the same path as row and computeRow, without a ResultInstance: a temporary ResultMetric is
// built for each column and only its result is kept. The same now serves seeding and computing, so
// a value seen for the first time has exactly 0 seconds elapsed.
void RateDeltaTracker::sourceRow(const char* name, const RowSource::Value* values, const int* positions, int count,
                                 int* computed, time_t now) {
    TLG1_BLOCK("ResultsManager::processRatesDeltas");
    PrevValueStore::Record* record = store.take(name);
    if (record == nullptr) record = PrevValueStore::make(name);
    // Grows to the widest row seen and does not shrink. The null column of a new entry differs
    // from a real one, so its id is looked up on first use.
    if (sourceColumns.size() < (size_t)count) sourceColumns.resize((size_t)count, {nullptr, 0});
    try {
        for (int i = 0; i < count; i++) {
            // positions picks the value within the row, while i numbers the computed columns: with
            // positions {2, 5}, the result of values[5] goes to the second int of computed and its
            // id to sourceColumns[1].
            const RowSource::Value& v = values[positions[i]];
            // Each value as the row's object would hold it, computed as
            // computeRow computes it.
            ResultMetric value = v.kind == ResultMetric::KIND_INT ? ResultMetric(v.column, v.intValue)
                                                                   : ResultMetric(v.column, v.value64);
            std::pair<const Metric*, int>& column = sourceColumns[(size_t)i];
            // The store's id is looked up by name only when the column at this position differs
            // from the one in the last row, which saves a name search for each value of a long
            // collection.
            if (column.first != v.column) column = {v.column, store.columnId(textOr(value.getVWRKMetricName(), ""))};
            bool made = false;
            PrevValue* previous = PrevValueStore::valueFor(&record, column.second, &made);
            if (made) startFrom(previous, &value, textOr(value.getVWRKMetricName(), ""), now);
            computeValue(previous, &value, now);
            *computed++ = value.getMetricValue();  // a number's result is an int
        }
    } catch (...) {
        PrevValueStore::freeRecord(record);
        throw;
    }
    store.keep(record);
}

void RateDeltaTracker::computeRow(ResultInstance* row, PrevValueStore::Record** record) {
    TLG1_BLOCK("ResultsManager::processRatesDeltas");
    ListCursor values = row->getResultMetricList();
    for (values.setToFirst(); values.hasMoreElements(); values.setToNext()) {
        ResultMetric* value = static_cast<ResultMetric*>(values.getCurrentElement());
        const char* column = textOr(value->getVWRKMetricName(), "");
        TLG1_TRACE(TLG1_DETAIL, "Looping through Result Metrics: current metric %s.", column);
        // Columns of other types pass through unchanged and take no place in the record.
        if (!needsPreviousValue(value->getRawMetricType())) continue;
        TLG1_TRACE(TLG1_DETAIL, "%s is a Rate or Delta", column);
        bool made = false;
        // The call may move the record and update the caller's pointer, so previous is fetched
        // anew for each column and must not be held across the next valueFor.
        PrevValue* previous = PrevValueStore::valueFor(record, store.columnId(column), &made);
        if (made) {
            TLG1_TRACE(TLG1_DETAIL, "Did not find an already initialized result for %s, creating one\n", column);
            startFrom(previous, value, column);
        }
        computeValue(previous, value);
    }
}

void RateDeltaTracker::endRows() {
    TLG1_ENTER("ResultsManager::processRatesDeltas");
    store.endPass();  // what was left belongs to rows that did not come back
    if (tlg1Bits_ & TLG1_DETAIL) {
        TLG1_ALWAYS("This is the new prev value list");
        print();
    }
}

// The record leaves the store, so a later take of the same name finds the next record of that name
// or none. A null name gives null.
PrevResultInstance* RateDeltaTracker::takeRecord(const char* name) {
    TLG1_ENTER("ResultsManager::getPrevResultInstance");
    TLG1_TRACE(TLG1_DETAIL1, "Searching for previous instance named %s\n", textOr(name, ""));
    if (name == nullptr) return nullptr;
    PrevValueStore::Record* record = store.take(name);
    if (record == nullptr) return nullptr;
    // Handed out in the chain's form; the texts move with it.
    PrevResultInstance* taken = new PrevResultInstance(PrevValueStore::nameOf(record));
    for (int i = 0; i < PrevValueStore::valueCount(record); i++) {
        PrevValue* value = PrevValueStore::valueAt(record, i);
        PrevResult* entry = new PrevResult(store.columnName(value->getColumn()));
        // Nothing here tells which kind the column has, so the signed and unsigned values are both
        // carried over; computeNumber later reads the one that fits the value's kind.
        entry->setValue(value->getValue64());
        entry->setValue(value->getValueU64());
        entry->setTime(value->getTime());
        // The texts are duplicated, so the entry does not depend on the record, which is freed
        // below.
        if (value->getValueString() != nullptr) entry->setValue(strdup(value->getValueString()));
        if (value->getValueUTF8String() != nullptr) entry->setValue(value->getValueUTF8String()->getDeepCopy());
        taken->addPrevResult(entry);
    }
    PrevValueStore::freeRecord(record);
    return taken;
}

// Searches the record's entries in turn by column name, a missing name counting as "". A new entry
// is seeded from value, so a compute that follows directly finds no change.
PrevResult* RateDeltaTracker::entryFor(ResultMetric* value, PrevResultInstance* record) {
    TLG1_ENTER("ResultsManager::getPrevResult");
    const char* column = textOr(value->getVWRKMetricName(), "");
    ListCursor entries = record->getPrevResultListCursor();
    for (entries.setToFirst(); entries.hasMoreElements(); entries.setToNext()) {
        PrevResult* entry = static_cast<PrevResult*>(entries.getCurrentElement());
        if (strcmp(entry->getName(), column) == 0) return entry;
    }
    TLG1_TRACE(TLG1_DETAIL, "Did not find an already initialized result for %s, creating one\n", column);
    PrevResult* entry = new PrevResult(column);
    startFrom(entry, value, column);
    record->addPrevResult(entry);
    return entry;
}

void RateDeltaTracker::compute(PrevResult* previous, ResultMetric* value) { computeValue(previous, value); }

// Nothing happens when either pointer is null. A now of 0 is passed on as it is, and computeNumber
// reads the clock only for a rate.
template <typename Previous>
void RateDeltaTracker::computeValue(Previous* previous, ResultMetric* value, time_t now) {
    TLG1_ENTER("ResultsManager::computeRateDelta");
    if (previous == nullptr || value == nullptr) return;
    switch (value->getValueKind()) {
        case ResultMetric::KIND_UTF8:
        case ResultMetric::KIND_STRING:
            computeText(previous, value);
            break;
        case ResultMetric::KIND_INT:
        case ResultMetric::KIND_INT64:
        case ResultMetric::KIND_UINT64:
            computeNumber(previous, value, now);
            break;
        default:
            TLG1_TRACE(TLG1_ERROR, "Did not enounter a valid rate/delta for %s\n", textOr(value->getVWRKMetricName(), ""));
            break;
    }
}

// The order is fixed: seed a missing previous text, copy the current one, write the result from
// the previous text, and only then replace it. With "up" before and "down" now,
// PREVIOUS_STRING_DATA yields "up", VALUE_CHANGED yields 1, and "down" is kept for the next pass.
template <typename Previous>
void RateDeltaTracker::computeText(Previous* previous, ResultMetric* value) {
    TLG1_ENTER("ResultsManager::computeRateDelta");
    const char* column = textOr(value->getVWRKMetricName(), "");
    const RAW_METRIC_TYPE type = value->getRawMetricType();
    // Other types are only traced: the value stays as it is, but its text still becomes the
    // previous one.
    if (type != PREVIOUS_STRING_DATA && type != VALUE_CHANGED) {
        TLG1_TRACE(TLG1_ERROR, "Expecting PREVIOUS_STRING_DATA or VALUE_CHANGED for %s\n", column);
    }
    if (value->isUTF8String()) {
        UTF8String* delivered = value->getUTF8StringData();
        // Without a text neither side changes, so the next text to arrive is compared with the
        // last one that was there.
        if (delivered == nullptr) return;
        if (previous->getValueUTF8String() == nullptr) previous->setValue(delivered->getDeepCopy());
        // Copied before setMetricValue puts the result into value, so the text kept for the next
        // pass does not depend on value's own.
        UTF8String* current = delivered->getDeepCopy();
        if (type == PREVIOUS_STRING_DATA) {
            value->setMetricValue(previous->getValueUTF8String()->getDeepCopy());
        } else if (type == VALUE_CHANGED) {
            value->setMetricValue(current->isEqual(previous->getValueUTF8String()) ? 0 : 1);
        }
        previous->setValue(current);
        return;
    }
    const char* delivered = value->getStringValue();
    if (delivered == nullptr) return;
    if (previous->getValueString() == nullptr) previous->setValue(strdup(delivered));
    char* current = strdup(delivered);
    if (type == PREVIOUS_STRING_DATA) {
        value->setMetricValue(strdup(previous->getValueString()));
    } else if (type == VALUE_CHANGED) {
        value->setMetricValue(strcmp(current, previous->getValueString()) == 0 ? 0 : 1);
    }
    previous->setValue(current);
}

// Takes the difference in 64 bits and narrows it to an int only when the result is written. From
// 100 to 130 over 10 seconds, the delta is 30, the rate 3, the percent delta 30, the previous
// value 100 and the changed flag 1.
template <typename Previous>
void RateDeltaTracker::computeNumber(Previous* previous, ResultMetric* value, time_t now) {
    TLG1_ENTER("ResultsManager::computeRateDelta");
    const char* column = textOr(value->getVWRKMetricName(), "");
    const bool isUnsigned = value->isNumberU64();
    long long c = 0, p = 0;                 // signed kinds
    unsigned long long cu = 0, pu = 0;      // unsigned kind
    long long d;
    bool wrapped;
    if (isUnsigned) {
        cu = value->getMetricValueU64();
        pu = previous->getValueU64();
        // The new value is stored as soon as the old one is read, so everything below must use the
        // locals and not ask previous for its number again.
        previous->setValue(cu);
        // The true difference, limited to 64 bits: values beyond 2^63 must
        // not turn a rise into a fall.
        if (cu >= pu) d = cu - pu > (unsigned long long)INT64_MAX ? INT64_MAX : (long long)(cu - pu);
        else d = pu - cu > (unsigned long long)INT64_MAX ? INT64_MIN : -(long long)(pu - cu);
        // A counter is expected only to rise, so a fall counts as a wrap and its delta and rate
        // are reported as 0. For a column that is no counter, 100 falling to 40 is a true delta of
        // -60.
        wrapped = cu < pu && value->isCounter();
        if (wrapped) TLG1_TRACE(TLG1_DETAIL1, "Metric %s value wrapped.  current (%llu) <  prev (%llu)", column, cu, pu);
    } else {
        // An int is widened, so both signed kinds share the arithmetic below.
        c = value->isNumber() ? (long long)value->getMetricValue() : value->getMetricValue64();
        p = previous->getValue64();
        previous->setValue(c);
        // A difference beyond 64 bits is limited to the end it ran over: it can only be too large
        // when c is above p, and too small when c is below it.
        if (__builtin_sub_overflow(c, p, &d)) d = c > p ? INT64_MAX : INT64_MIN;
        if (c < 0 || p < 0) {
            TLG1_TRACE(TLG1_DETAIL1, "Delta metric %s was computed using negative values.", column);
            TLG1_TRACE(TLG1_DETAIL1, "Delta = %lld  (%lld - %lld).", d, c, p);
        }
        wrapped = c < p && value->isCounter();
        if (wrapped) TLG1_TRACE(TLG1_DETAIL1, "Metric %s value wrapped.  current (%lld) <  prev (%lld)", column, c, p);
    }

    int r = 0;
    if (!wrapped) {
        // r stays 0 for a wrapped counter. Otherwise a difference of 3000000000 is reported as
        // 2147483647, and the trace below gives the true figure.
        r = clampToInt32(d);
        if (d > INT32_MAX || d < INT32_MIN) {
            TLG1_TRACE(TLG1_DETAIL1, d > INT32_MAX ? "Metric %s delta of %lld exceeds max." : "Metric %s delta of %lld exceeds max min.",
                       column, d);
            if (isUnsigned) TLG1_TRACE(TLG1_DETAIL1, "Delta = %lld  (%llu - %llu).", d, cu, pu);
            else TLG1_TRACE(TLG1_DETAIL1, "Delta = %lld  (%lld - %lld).", d, c, p);
        }
    }

    switch (value->getRawMetricType()) {
        case VALUE_CHANGED: {
            // Compared on the values themselves: a wrapped counter has changed
            // although its delta is reported as 0.
            int changed = d != 0 ? 1 : 0;
            TLG1_TRACE(TLG1_DETAIL, "Found the value changed as %d for %s.", changed, column);
            value->setMetricValue(changed);
            break;
        }
        case DELTA_DATA:
            TLG1_TRACE(TLG1_DETAIL, "Computed a Delta of %d for %s.", r, column);
            value->setMetricValue(r);
            break;
        case PERCENT_DELTA_DATA: {
            // A previous value of 0 has no percentage and reports 0 without dividing. From 200 to
            // 250, d is 50 and x is 25.
            double base = isUnsigned ? (double)pu : (double)p;
            int percent = 0;
            if (base != 0.0) {
                double x = 100.0 * ((double)d / base);
                TLG1_TRACE(TLG1_DETAIL, "Computed a Percent Delta of %g for %s.", x, column);
                percent = truncateToInt32(x + 0.5);
            }
            value->setMetricValue(percent);
            break;
        }
        case PREVIOUS_NUMERIC_DATA:
            // The result is an int, so a previous value of 5000000000 reads 2147483647. An
            // unsigned value needs only the upper limit.
            value->setMetricValue(isUnsigned ? (pu > (unsigned long long)INT32_MAX ? INT32_MAX : (int)pu) : clampToInt32(p));
            break;
        // Every type not named above is computed as a rate per second.
        default: {
            if (now == 0) now = UTL1_Time();
            long long elapsed = (long long)now - (long long)previous->getTime();
            // Two passes within one second, or a clock set back, would give 0 or less; counting
            // that as one second avoids a division by zero and a rate of the wrong sign.
            if (elapsed <= 0) elapsed = 1;
            // Whole-number division drops the fraction: a rise of 7 in 2 seconds is a rate of 3.
            long long rate = wrapped ? 0 : d / elapsed;
            int result = clampToInt32(rate);
            if (rate > INT32_MAX || rate < INT32_MIN) {
                if (rate > INT32_MAX && isUnsigned) {
                    TLG1_TRACE(TLG1_DETAIL1, "Metric %s Rate of %llu exceeds max.", column, (unsigned long long)rate);
                    TLG1_TRACE(TLG1_DETAIL1, "Rate %llu = %llu / %ld", (unsigned long long)rate, (unsigned long long)d,
                               (long)elapsed);
                } else {
                    TLG1_TRACE(TLG1_DETAIL1, rate > INT32_MAX ? "Metric %s Rate of %lld exceeds max." : "Metric %s Rate of %lld exceeds max min.",
                               column, rate);
                    TLG1_TRACE(TLG1_DETAIL1, "Rate %lld = %lld / %ld.", rate, d, (long)elapsed);
                }
            }
            TLG1_TRACE(TLG1_DETAIL, "Computed a Rate of %d for %s.", result, column);
            TLG1_TRACE(TLG1_DETAIL, "TimeInterval %llu;", (unsigned long long)elapsed);
            // Must follow the reading of the old time above. Only rates move the time on; entries
            // of other types keep the time they were made with.
            previous->setTime(now);
            value->setMetricValue(result);
            break;
        }
    }
}

void RateDeltaTracker::print() {
    TLG1_BLOCK("ResultsManager::printPrevResults");
    for (size_t position = 0; position < store.count(); position++) {
        PrevValueStore::Record* record = store.at(position);
        if (record == nullptr) continue;  // taken by the pass under way
        TLG1_ALWAYS("Prev Value Instance: #%d is %s", (int)position + 1, PrevValueStore::nameOf(record));
        for (int i = 0; i < PrevValueStore::valueCount(record); i++) {
            PrevValue* entry = PrevValueStore::valueAt(record, i);
            UTF8String* utf8 = entry->getValueUTF8String();
            TLG1_ALWAYS("Prev Value for %s", store.columnName(entry->getColumn()));
            TLG1_ALWAYS("   unsigned value: %llu", entry->getValueU64());
            TLG1_ALWAYS("   signed value:   %lld", entry->getValue64());
            TLG1_ALWAYS("   text value:     %s", textOr(entry->getValueString(), "NULL"));
            // "NULL" means that there is no UTF8String, "NULL_VALUE" that there is one without
            // text.
            TLG1_ALWAYS("   UTF-8 value:    %s",
                        utf8 == nullptr ? "NULL" : textOr(utf8->getUTF8Value(), "NULL_VALUE"));
            TLG1_ALWAYS("   time:           %lld", (long long)entry->getTime());
        }
    }
}
