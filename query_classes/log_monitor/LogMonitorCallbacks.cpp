// The universal provider's callbacks and the rows they make (see
// LogMonitorQueryClass.h): a record becomes a row of its source, or an event
// of a pure-event group; a status report takes a source online or offline.
#include <stdlib.h>
#include <string.h>

#include "process/ShellText.h"
#include "foundation/UTF8String.h"
#include "query_classes/log_monitor/LogMonitorQueryClass.h"
#include "query_classes/log_monitor/LogMonitorResultInstance.h"
#include "results/Metric.h"
#include "results/ResultMetric.h"
#include "results/SafeArithmetic.h"

namespace {

// Turns the provider's calls into the contents of a table. The two static callbacks look the class
// up by table name and hand over to setInstanceData or setSourceStatus. setInstanceData builds the
// row first, without a lock; an event is sent on at once, while a sampled row goes through
// replaceRowsOf, which decides whether the source's old rows go, and then keepRow, which applies
// the bounds. The state kept per source (lastRecord, gotRecord, rowsOfSource) changes here under
// dataLock only, and it must change together with the rows it describes.
const char* textOr(const char* text, const char* otherwise) { return text != nullptr ? text : otherwise; }

// Bytes of a log line, a file name or another provider text that one trace
// line shows.
const size_t kTraceExcerpt = 256;

// A text of the provider's as it may be traced: log lines and the names of
// files come from whoever may write the watched directories.
std::string shown(const char* text) {
    // strlen needs a real pointer, so a null text is traced as an empty one.
    text = textOr(text, "");
    return ShellText::printable(text, strlen(text), kTraceExcerpt);
}
std::string shown(const std::string& text) { return ShellText::printable(text, kTraceExcerpt); }

// Two nulls do not match: a table without a mapped column has a null name here, and no column may
// be taken for it.
bool sameText(const char* a, const char* b) { return a != nullptr && b != nullptr && strcmp(a, b) == 0; }

// A burst of records ends after this many seconds without one.
const int kSampleGapSeconds = 2;

}  // namespace

int32_t LogMonitorQueryClass::dataCallbackFunc(const char*, const char* table, const char* source,
                                               const char* description, const DVRH_Pair* pairs, int32_t count) {
    TLG1_ENTER("LogMonitorQueryClass::dataCallbackFunc");
    // The trace loop below indexes pairs up to count, so a null array or a negative count becomes
    // zero pairs first.
    if (pairs == nullptr || count < 0) count = 0;
    if (tlg1Bits_ & TLG1_DETAIL1) {
        TLG1_ALWAYS("dataCallbackFunc for table=<%s> source=<%s> description=<%s>", shown(table).c_str(),
                    shown(source).c_str(), shown(description).c_str());
        for (int32_t i = 0; i < count; i++) {
            // Only the trace skips a pair with a null name or value; setInstanceData still gets
            // the whole array, and makeRow reads the null as an empty text.
            if (pairs[i].name == nullptr || pairs[i].value == nullptr) continue;
            TLG1_ALWAYS("%s=%s", shown(pairs[i].name).c_str(), shown(pairs[i].value).c_str());
        }
    }
    LogMonitorQueryClass* queryClass = getQueryClass(table);
    if (queryClass != nullptr) {
        queryClass->setInstanceData(pairs, count, source, description);
    } else {
        TLG1_TRACE(TLG1_ERROR, "Didn't find a LogMonitorQueryClass for attribute group <%s>. Ignoring data.",
                   shown(table).c_str());
    }
    return 0;
}

int32_t LogMonitorQueryClass::statusCallbackFunc(const char*, const char* table, const char* source, int32_t status) {
    TLG1_ENTER("LogMonitorQueryClass::statusCallbackFunc");
    if (tlg1Bits_ & TLG1_DETAIL1)
        TLG1_ALWAYS("Status equals %d for table <%s> source <%s>", status, shown(table).c_str(), shown(source).c_str());
    LogMonitorQueryClass* queryClass = getQueryClass(table);
    if (queryClass == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "Didn't find a LogMonitorQueryClass for attribute group <%s>. Ignoring status update.",
                   shown(table).c_str());
        return 0;
    }
    // setSourceStatus makes a std::string of the source, which a null pointer must not reach.
    queryClass->setSourceStatus(textOr(source, ""), status);
    return 0;
}

void LogMonitorQueryClass::setSourceStatus(const char* source, int32_t status) {
    TLG1_ENTER("LogMonitorQueryClass::setSourceStatus");
    // Any status other than offline and online falls through both branches and changes nothing.
    if (status == DVRH_SOURCE_OFFLINE) {
        setPerfObjectStatus(PERF_OBJECT_INACTIVE);
        setPerfErrorCode(FILE_OFFLINE);
        if (!isPureEventBased()) {
            UTL1_GetLock(&dataLock);
            clearResultSet();
            // The counts go with the rows: left behind, they would make keepRow refuse new records
            // for rows that are no longer there.
            rowsOfSource.clear();
            UTL1_ReleaseLock(&dataLock);
            TLG1_TRACE(TLG1_DETAIL1, "clearing Log result set for offline sampled log %s", attributeGroup);
        }
    } else if (status == DVRH_SOURCE_ONLINE) {
        setPerfObjectStatus(PERF_OBJECT_ACTIVE);
        setPerfErrorCode(OBJECT_ACTIVE);
        UTL1_GetLock(&dataLock);
        sourceFound(source);
        UTL1_ReleaseLock(&dataLock);
    }
}

void LogMonitorQueryClass::sourceFound(const std::string& source) {
    // Zero stands for "no record yet". replaceRowsOf tests for it first, so the first record after
    // an online report counts neither as late nor as following a blank one, and clears nothing.
    lastRecord[source] = 0;
    gotRecord[source] = false;
}

// Takes over the row: it either joins the result set or is deleted here, so the caller must not
// touch it afterwards. The caller holds dataLock.
void LogMonitorQueryClass::keepRow(ResultInstance* row, const std::string& source) {
    TLG1_BLOCK("LogMonitorQueryClass::setInstanceData");
    int& rows = rowsOfSource[source];
    // Both bounds are checked before adding. With a bound of 10000 for a source, the row that
    // finds 9999 is taken and the one that finds 10000 is dropped, even if the table as a whole
    // has room.
    if (rows < maxRowsPerSource && getResultInstanceCount() < maxRows) {
        TLG1_TRACE(TLG1_DETAIL1, "object %s not event based - adding to list", attributeGroup);
        derivedValuesCurrent = false;
        addResultInstance(row);
        rows++;
        return;
    }
    delete row;
    // Only the first drop is traced, so a flood of records does not flood the trace too;
    // collectDataIfNeeded reports the total and sets the count back to zero.
    if (droppedRows++ == 0) {
        TLG1_TRACE(TLG1_ERROR,
                   "Log monitor table %s holds %d rows of source %s and %d in all, its bounds "
                   "(UMX_LOG_MONITOR_MAX_ROWS_PER_SOURCE %d, UMX_LOG_MONITOR_MAX_ROWS %d): further records are "
                   "dropped and counted until its next sample",
                   attributeGroup, rows, shown(source).c_str(), getResultInstanceCount(), maxRowsPerSource, maxRows);
    }
}

void LogMonitorQueryClass::clearResultOfSource(const char* source) {
    // The count is erased with the rows it counts; keepRow's lookup starts it again at zero.
    rowsOfSource.erase(source);
    ListCursor rows = getResultInstanceListCursor();
    rows.setToFirst();
    while (rows.hasMoreElements()) {
        LogMonitorResultInstance* row = dynamic_cast<LogMonitorResultInstance*>(rows.getCurrentElement());
        rows.setToNext();  // before the row goes
        if (row != nullptr && strcmp(row->getSource(), source) == 0) removeResultInstance(row);
    }
}

// Decides whether a record begins a new sample of its source. With records at 100, 101 and 102 the
// rows add up; one at 104 comes 2 seconds after the last, reaches kSampleGapSeconds, and the older
// rows of that source go first. Rows of other sources stay.
void LogMonitorQueryClass::replaceRowsOf(const std::string& source, time_t now) {
    TLG1_ENTER("LogMonitorQueryClass::replaceRowsOf");
    auto known = lastRecord.find(source);
    const time_t last = known != lastRecord.end() ? known->second : 0;
    const bool stale = last != 0 && now - last >= kSampleGapSeconds;
    if (stale) {
        TLG1_TRACE(TLG1_DETAIL1,
                   "clearing Log result set for sampled log %s, subset source %s, since the source received its "
                   "record %d (>=%d) seconds ago",
                   attributeGroup, shown(source).c_str(), (int)(now - last), kSampleGapSeconds);
    }
    lastRecord[source] = now;
    // gotRecord is false here only if the source was just found or its last record was blank; last
    // != 0 rules out the first case. This must be read before gotRecord is set again below.
    const bool afterBlank = last != 0 && !gotRecord[source];
    if (afterBlank) {
        TLG1_TRACE(TLG1_DETAIL1,
                   "clearing Log result set for sampled log %s, subset source %s, since we last received a \"blank\" "
                   "record for the source indicating end of sample",
                   attributeGroup, shown(source).c_str());
    }
    gotRecord[source] = true;
    if (stale || afterBlank) {
        clearResultOfSource(source.c_str());
        updateLastTime();
    }
}

void LogMonitorQueryClass::setInstanceData(const DVRH_Pair* pairs, int count, const char* source,
                                           const char* description) {
    TLG1_ENTER("LogMonitorQueryClass::setInstanceData");
    TLG1_TRACE(TLG1_DETAIL1, "received data in setInstanceData for %s", attributeGroup);
    if (pairs == nullptr || count < 0) count = 0;
    source = textOr(source, "");
    description = textOr(description, "");
    const bool pure = isPureEventBased();
    // A blank record has no pairs although the table needs some. With 5 metrics, 2 of them mapped,
    // no pairs give 2 of 5 and the record is blank; if both columns of a 2-metric table are
    // mapped, the same call is a full row.
    const bool blank = !pure && count == 0 && count + mappedColumnCount() != getMetricCount();
    const time_t now = UTL1_Time();

    ResultInstance* row = makeRow(pairs, count, source, description);
    if (pure) {
        // No lock of ours is held while the event goes to the framework.
        if (row != nullptr) {
            TLG1_TRACE(TLG1_DETAIL1, "object %s event based - sending data", attributeGroup);
            sendEventData(row);
        }
        return;
    }
    UTL1_GetLock(&dataLock);
    replaceRowsOf(source, now);
    // replaceRowsOf has just set this to true, so the mark for a blank record must come after it.
    // The rows then stay for the next sample to read until another record arrives.
    if (blank) gotRecord[source] = false;
    if (row != nullptr) keepRow(row, source);
    UTL1_ReleaseLock(&dataLock);
}

ResultInstance* LogMonitorQueryClass::makeRow(const DVRH_Pair* pairs, int count, const char* source,
                                              const char* description) {
    TLG1_ENTER("LogMonitorQueryClass::makeRow");
    const int metrics = getMetricCount();
    const int delivered = count + mappedColumnCount();
    // Mapped columns are filled from source and description, not from pairs, so they are added
    // before comparing: 3 pairs and 2 mapped columns fit 5 metrics.
    if (delivered == metrics) {
        setPerfObjectStatus(PERF_OBJECT_ACTIVE);
        setPerfErrorCode(OBJECT_ACTIVE);
    } else if (!isPureEventBased() && count == 0) {
        TLG1_TRACE(TLG1_ERROR,
                   "DV reported zero attributes, known DV quirk, don't report an error.  Agent count=<%d>, DV "
                   "count=<%d>.",
                   metrics, delivered);
        TLG1_TRACE(TLG1_DETAIL1, "deleting blank record %s--known DV quirk", attributeGroup);
        return nullptr;
    } else {
        TLG1_TRACE(TLG1_ERROR, "Agent metric count and DV metric count do no match!  Agent count=<%d>, DV count=<%d>",
                   metrics, delivered);
        setPerfErrorCode(ATTRIBUTE_COUNT_MISMATCH);
        // With pairs at hand the row is still made in spite of the wrong count: columns left over
        // get an empty value, and pairs left over are not read.
        setPerfObjectStatus(count > 0 ? PERF_OBJECT_ACTIVE : PERF_OBJECT_INACTIVE);
        if (count == 0) return nullptr;
    }

    LogMonitorResultInstance* row = new LogMonitorResultInstance("", metrics, source);
    int next = 0;  // the next pair
    ListCursor columns = getMetricCursor();
    for (columns.setToFirst(); columns.hasMoreElements(); columns.setToNext()) {
        Metric* m = static_cast<Metric*>(columns.getCurrentElement());
        const char* column = textOr(m->getVWRKMetricName(), "");
        const char* metricName = textOr(m->getMetricName(), "");
        const char* value;
        if (sameText(sourceMapAttr, column)) {
            TLG1_TRACE(TLG1_DETAIL1, "Found attribute to map source into: %s", column);
            value = source;
        } else if (sameText(sourceDescMapAttr, column)) {
            TLG1_TRACE(TLG1_DETAIL1, "Found attribute to map source desc into: %s", column);
            value = description;
        } else if (next < count) {
            const char* pairName = textOr(pairs[next].name, "");
            // Pairs are matched by position, and the name only confirms it. One pair out of place
            // gives up the whole row, since every later value could land in the wrong column.
            if (strcmp(pairName, metricName) != 0) {
                TLG1_TRACE(TLG1_ERROR,
                           "agent metric name and DV metric name do no match!  Agent name=<%s>, DV name=<%s>",
                           metricName, shown(pairName).c_str());
                setPerfErrorCode(ATTRIBUTE_NAME_MISMATCH);
                setPerfObjectStatus(PERF_OBJECT_INACTIVE);
                delete row;
                return nullptr;
            }
            value = textOr(pairs[next].value, "");
            next++;
        } else {
            TLG1_TRACE(TLG1_ERROR, "DV ran out of values for agent metric!  Agent name=<%s>", metricName);
            value = "";
        }
        if (tlg1Bits_ & TLG1_DETAIL1) TLG1_ALWAYS("Have attribute value %s for %s", shown(value).c_str(), column);
        switch (m->getRawMetricType()) {
            case STRING_DATA:
            case VALUE_CHANGED:
            case PREVIOUS_STRING_DATA: {
                TLG1_TRACE(TLG1_DETAIL1, "metric %s is STRING_DATA/PREVIOUS_STRING_DATA/VALUE_CHANGED", column);
                UTF8String* text = new UTF8String();
                text->initFromUTF8String(value);
                row->addMetric(new ResultMetric(m, text));
                break;
            }
            case DELTA_DATA:
            case RATE_DATA:
            case PERCENT_DELTA_DATA:
                TLG1_TRACE(TLG1_DETAIL1, "metric %s is RATE_DATA", column);
                // strtoll gives 0 for an empty or non-numeric text and stops at the limits of long
                // long instead of overflowing.
                row->addMetric(new ResultMetric(m, (long long)strtoll(value, nullptr, 10)));
                break;
            default:
                TLG1_TRACE(TLG1_DETAIL1, "metric %s is NUMERIC_DATA or PREVIOUS_NUMERIC_DATA", column);
                row->addMetric(new ResultMetric(m, parseDecimal(value)));
                break;
        }
    }
    return row;
}
