// RollupClass: see RollupClass.h.
#include "query_classes/rollup/RollupClass.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "agent/DVClientClassList.h"
#include "foundation/UTF8String.h"
#include "platform/baseservices/zvw.h"
#include "results/Metric.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"
#include "results/SafeArithmetic.h"

namespace {

// Condenses one numeric attribute of another attribute group into a single row of minimum,
// maximum, average, total and standard deviation. A sample first binds the source class by its
// group name, then has it collect and copy its rows, reads the wanted attribute from them as long
// double, and fills the metrics whose names match a statistic. The bound source is kept for later
// samples. A failed bind makes the object inactive, and sampling then stops, whereas a missing
// attribute only sets the error code, so the next sample tries again.
char* copyOf(const char* text) { return strdup(text != nullptr ? text : ""); }

// A source value as a number: 64-bit values as they are, a text by its
// leading decimal number, anything else by its 32-bit value.
long double numberOf(const ResultMetric* value) {
    if (value->isNumber64()) return (long double)value->getMetricValue64();
    if (value->isNumberU64()) return (long double)value->getMetricValueU64();
    if (value->isString()) return parseDecimal(value->getStringValue());
    if (value->isUTF8String()) {
        UTF8String* text = value->getUTF8StringData();
        return text != nullptr ? parseDecimal(text->getUTF8Value()) : 0;
    }
    return value->getMetricValue();
}

}  // namespace

RollupClass::RollupClass(const char* app, const char* ag, const char* rollupAg, const char* rollupAttr,
                         DVClientClassList* classes)
    : ResultsManager(app, ag, DV_ROLLUP),
      rollupAg(copyOf(rollupAg)),
      rollupAttr(copyOf(rollupAttr)),
      source(nullptr),
      perfObjectStatus(PERF_OBJECT_ACTIVE),
      perfErrorCode(OBJECT_ACTIVE),
      classList(classes),
      perfObjectName(nullptr) {
    // The first snprintf only measures: "CPU" and "Load" give 8 for "CPU:Load", plus 1 for the
    // terminator. The copies are read through this-> because the parameters of the same names hide
    // them and may be null.
    int size = snprintf(nullptr, 0, "%s:%s", this->rollupAg, this->rollupAttr) + 1;
    perfObjectName = static_cast<char*>(malloc((size_t)size));
    if (perfObjectName != nullptr) snprintf(perfObjectName, (size_t)size, "%s:%s", this->rollupAg, this->rollupAttr);
}

// Only the three strings are owned; source and classList are merely pointed to and stay with their
// owners.
RollupClass::~RollupClass() {
    free(rollupAg);
    free(rollupAttr);
    free(perfObjectName);
}

void RollupClass::printResults() {
    TLG1_ENTER("RollupClass::printResults");
    if (!(tlg1Bits_ & TLG1_DETAIL)) return;
    TLG1_ALWAYS("Instances and Values for class \"%s\"", getAttributeGroup());
    printResultInstances();
}

ResultsManager* RollupClass::findSource() const {
    if (classList == nullptr) return nullptr;
    ListCursor classes = classList->getClassListCursor();
    for (classes.setToFirst(); classes.hasMoreElements(); classes.setToNext()) {
        DVClientClass* c = static_cast<DVClientClass*>(classes.getCurrentElement());
        // The first class with a matching group name ends the search. If it is not a
        // ResultsManager the cast yields null, which callers treat as not found.
        if (strcmp(c->getAttributeGroup(), rollupAg) == 0) return dynamic_cast<ResultsManager*>(c);
    }
    return nullptr;
}

// Looks the source up when it is not bound yet, so the dependency can be reported before
// bindSource has stored it.
void RollupClass::getSourceClasses(std::vector<ResultsManager*>& sources) {
    ResultsManager* s = source.load();
    if (s == nullptr) s = findSource();
    if (s != nullptr) sources.push_back(s);
}

// Ends sampling: internalCollectData returns at once while the status is not active, so it does
// not retry a failed bind.
void RollupClass::stop(PERF_OBJECT_ERROR_CODE code) {
    perfErrorCode = code;
    perfObjectStatus = PERF_OBJECT_INACTIVE;
}

bool RollupClass::bindSource() {
    TLG1_ENTER("RollupClass::bindSource");
    if (source.load() != nullptr) return true;
    ResultsManager* found = findSource();
    if (found == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "Rollup %s: no query class serves attribute group %s", getAttributeGroup(), rollupAg);
        stop(CANNOT_FIND_ROLLUP_AG);
        return false;
    }
    // Collecting a source that reads this rollup would come back here.
    if (readsFromItself()) {
        TLG1_TRACE(TLG1_ERROR, "Rollup %s reaches itself through %s: not rolled up", getAttributeGroup(), rollupAg);
        stop(CANNOT_FIND_ROLLUP_AG);
        return false;
    }
    source = found;
    return true;
}

void RollupClass::internalCollectData(char* requestId) {
    TLG1_ENTER("RollupClass::internalCollectData");
    if (perfObjectStatus != PERF_OBJECT_ACTIVE) return;
    // Clears the code a previous sample may have left, such as CANNOT_FIND_ROLLUP_ATTRIBUTE. It
    // must precede bindSource, whose failure sets a code that has to remain.
    perfErrorCode = OBJECT_ACTIVE;
    if (!bindSource()) return;

    TLG1_TRACE(TLG1_DETAIL1, "We have our Rollup source attribute group %s", rollupAg);
    std::vector<ResultInstance*> rows;
    // The rows that arrive are copies belonging to this method, which deletes them once their
    // numbers have been taken.
    source.load()->collectAndCopyRows(requestId, rows);
    TLG1_TRACE(TLG1_DETAIL1, "Beginning rollup of %s", rollupAg);

    // Long double holds every 64-bit value exactly and cannot overflow,
    // whatever the source delivers. The squared differences from the mean
    // are summed as the mean moves (Welford): equal values give exactly 0,
    // where a difference of large sums of squares would give rounding.
    long long count = 0;
    long double minimum = 0, maximum = 0, total = 0, mean = 0, squares = 0;
    bool lastRowMatched = false;
    for (ResultInstance* row : rows) {
        lastRowMatched = false;
        ListCursor values = row->getResultMetricList();
        for (values.setToFirst(); values.hasMoreElements(); values.setToNext()) {
            ResultMetric* value = static_cast<ResultMetric*>(values.getCurrentElement());
            const char* name = value->getVWRKMetricName();
            if (name == nullptr || strcmp(name, rollupAttr) != 0) continue;
            long double x = numberOf(value);
            // The first value seeds both bounds; starting from 0 would report a minimum of 0 for a
            // source whose values are all positive.
            if (count == 0) minimum = maximum = x;
            if (x > maximum) maximum = x;
            if (x < minimum) minimum = x;
            total += x;
            count++;
            // The order matters: step uses the mean before this value, the product below the mean
            // after it. For 2, 4 and 9 the mean moves 2, 3, 5 and squares grows 0, 2, 26, since
            // the last value adds 6 * 4. count is already raised, so the division is never by
            // zero.
            long double step = x - mean;
            mean += step / count;
            squares += step * (x - mean);
            lastRowMatched = true;
            // The first metric with the wanted name settles the row, so one row adds at most one
            // value.
            break;
        }
    }
    for (ResultInstance* row : rows) delete row;
    TLG1_TRACE(TLG1_DETAIL1, "Finished with all instances of %s", rollupAg);

    // A source without rows ends here too, with count 0: no result row is added, and the divisions
    // below are not reached.
    if (!lastRowMatched || count == 0) {
        TLG1_ALWAYS("Instances of \"%s\" do not have metric %s", rollupAg, rollupAttr);
        perfErrorCode = CANNOT_FIND_ROLLUP_ATTRIBUTE;
        return;
    }

    // The reported average comes from the total in one division. The moving mean is rounded at
    // each step and could end a hair below a whole number, which the later truncation would turn
    // into the next lower one.
    mean = total / count;
    // Divides by count - 1, the sample form, so a single row gives 0 instead of a division by
    // zero. For 2, 4 and 9 this is the root of 26 / 2, about 3.61, reported as 3.
    const long double deviation = count > 1 && squares > 0 ? sqrtl(squares / (count - 1)) : 0;

    ResultInstance* row = new ResultInstance("", getMetricCount());
    ListCursor metrics = getMetricCursor();
    for (metrics.setToFirst(); metrics.hasMoreElements(); metrics.setToNext()) {
        Metric* m = static_cast<Metric*>(metrics.getCurrentElement());
        const char* name = m->getVWRKMetricName() != nullptr ? m->getVWRKMetricName() : "";
        long double x;
        if (strcmp(name, "Minimum") == 0) {
            x = minimum;
        } else if (strcmp(name, "Maximum") == 0) {
            x = maximum;
        } else if (strcmp(name, "Average") == 0) {
            x = mean;
        } else if (strcmp(name, "Total") == 0) {
            x = total;
        } else if (strcmp(name, "Standard_Deviation") == 0) {
            x = deviation;
        } else {
            TLG1_TRACE(TLG1_DETAIL1, "FAILED to matched metric %s", name);
            // A metric with any other name gets no value, which leaves the row short of its
            // expected count; the check after the loop only traces that, and the row is still
            // added.
            continue;
        }
        // Truncated before it leaves long double, so no rounding lifts it.
        int value = truncateToInt32((double)truncl(x));
        TLG1_TRACE(TLG1_DETAIL1, "matched metric %s=%d", name, value);
        row->addMetric(new ResultMetric(m, value));
    }
    if (row->getActualMetricCount() != row->getExpectedMetricCount()) {
        TLG1_TRACE(TLG1_DETAIL1, "Metric counts don't match expected %d != %d", row->getExpectedMetricCount(),
                   row->getActualMetricCount());
    }
    addResultInstance(row);
}
