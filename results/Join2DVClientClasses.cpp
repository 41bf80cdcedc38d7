// Join2DVClientClasses: see Join2DVClientClasses.h.
#include "results/Join2DVClientClasses.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "agent/DVClientClassList.h"
#include "platform/baseservices/zvw.h"
#include "results/Metric.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"

namespace {

// Column under which a source row's instance name enters a join. joinN_N compares the join
// attributes with it by strcmp, so an attribute written "NAME" does not select the instance name.
const char kNameColumn[] = "Name";

// A null text becomes an empty string, so the members can go to strcmp and printf unchecked. Each
// copy is malloc'd and freed in the destructor.
char* copyOf(const char* text) { return strdup(text != nullptr ? text : ""); }

// The instance-name value of a source row (not a key value).
ResultMetric* instanceNameValue(ResultInstance* row) {
    return new ResultMetric(kNameColumn, kNameColumn, STRING_DATA, row->getInstanceName());
}

// Deep copies of row's values (not its derived values), appended to target.
void addCopies(ResultInstance* target, ResultInstance* row, int classNumber) {
    TLG1_BLOCK("Join2DVClientClasses::addCopies");
    ListCursor values = row->getResultMetricList();
    for (values.setToFirst(); values.hasMoreElements(); values.setToNext()) {
        ResultMetric* value = static_cast<ResultMetric*>(values.getCurrentElement());
        // The class number serves the trace only: joinN_N passes 1 or 2, while addJoinedRow passes
        // 0 and stays silent.
        if (classNumber != 0) {
            const char* name = value->getVWRKMetricName();
            TLG1_TRACE(TLG1_DETAIL, "Adding Class %d metric %s", classNumber, name != nullptr ? name : "");
        }
        // The copy must be deep, because clearSnapshots() deletes the source rows while the joined
        // rows live on, and because one source row may go into several joined rows.
        target->addMetric(value->getDeepCopy());
    }
}

}  // namespace

// Only stores the names; the source classes are looked up in resolveClasses(), so they need not be
// in the list yet when the join is made.
Join2DVClientClasses::Join2DVClientClasses(const char* app, const char* ag, const char* class1,
                                           const char* class1Attr, const char* class2, const char* class2Attr,
                                           bool class1Singleton, bool class2Singleton, DVClientClassList* classes)
    : ResultsManager(app, ag, DV_JOIN),
      class1(copyOf(class1)),
      class1Attr(copyOf(class1Attr)),
      class1Query(nullptr),
      class2(copyOf(class2)),
      class2Attr(copyOf(class2Attr)),
      class2Query(nullptr),
      perfObjectStatus(PERF_OBJECT_ACTIVE),
      perfErrorCode(OBJECT_ACTIVE),
      classList(classes),
      perfObjectName(nullptr),
      class1Singleton(class1Singleton),
      class2Singleton(class2Singleton),
      class1Names(false),
      class2Names(false) {
    // Joined rows are made with an expected count of 0.
    checkMetricCount = false;
    // The first snprintf only measures, and 1 is added for the terminator: "CPU" and "DISK" give
    // 28 characters and a size of 29. this-> picks the copies, since the parameters of the same
    // name may be null.
    int size = snprintf(nullptr, 0, "Joined Queries: %s and %s", this->class1, this->class2) + 1;
    perfObjectName = static_cast<char*>(malloc((size_t)size));
    if (perfObjectName != nullptr) snprintf(perfObjectName, (size_t)size, "Joined Queries: %s and %s", this->class1, this->class2);
}

Join2DVClientClasses::~Join2DVClientClasses() {
    clearSnapshots();
    forgetDerivedMetrics();  // the sources' Metrics
    // Only the name columns made by resolve() belong to this object; the other columns are the
    // sources' own Metrics and must not be deleted here.
    for (Metric* m : nameMetrics) delete m;
    free(class1);
    free(class1Attr);
    free(class2);
    free(class2Attr);
    free(perfObjectName);
}

void Join2DVClientClasses::printResults() {
    TLG1_ENTER("Join2DVClientClasses::printResults");
    if (!(tlg1Bits_ & TLG1_DETAIL)) return;
    TLG1_ALWAYS("Instances and Values for class %s", getAttributeGroup());
    printResultInstances();
}

// addCopies() leaves derived values behind, so a joined row gets them here. The source that
// brought a derived column calculates it, but against the joined row; a null result adds no value.
void Join2DVClientClasses::internalCalculateDerived(ResultInstance* row) {
    TLG1_ENTER("ResultsManager::internalCalculateDerived");
    if (row == nullptr) return;
    // derivedOwners holds the derived columns in column order.
    for (const auto& owner : derivedOwners) {
        ResultMetric* value = owner.second->derivedValue(owner.first, row);
        if (value != nullptr) row->addDerivedMetric(value);
    }
}

// For errors that last: once inactive, internalCollectData() returns at once, and nothing in this
// class sets the status back. Errors that may pass by the next sample set perfErrorCode alone.
void Join2DVClientClasses::stop(PERF_OBJECT_ERROR_CODE code) {
    perfErrorCode = code;
    perfObjectStatus = PERF_OBJECT_INACTIVE;
}

ResultsManager* Join2DVClientClasses::lookUp(const char* group) const {
    // Every query class is a ResultsManager; anything else cannot be joined.
    return dynamic_cast<ResultsManager*>(classList != nullptr ? classList->getClientClass(group) : nullptr);
}

// Looks the groups up afresh, so it works before resolveClasses() has run. A group that is not
// found is left out, and the same group on both sides is listed twice.
void Join2DVClientClasses::getSourceClasses(std::vector<ResultsManager*>& sources) {
    for (const char* group : {class1, class2}) {
        ResultsManager* source = lookUp(group);
        if (source != nullptr) sources.push_back(source);
    }
}

// Finds one source and appends its columns to the join's own. Every successful call appends, so it
// must run once per source, class 1 first; *suppliesNames is left untouched when the source is not
// found.
ResultsManager* Join2DVClientClasses::resolve(const char* group, bool* suppliesNames) {
    TLG1_ENTER("Join2DVClientClasses::resolve");
    ResultsManager* source = lookUp(group);
    if (source == nullptr) return nullptr;
    Join2DVClientClasses* join = dynamic_cast<Join2DVClientClasses*>(source);
    if (join != nullptr) {
        // A join's columns exist once its own sources are known.
        join->lockSample();
        join->resolveClasses();
        join->unlockSample();
    }
    *suppliesNames = source->getObjectType() == DV_PERFMON && source->doResultsReturnInstName();
    // The Name column stands before the source's columns, just as the joins add
    // instanceNameValue() before the copied values. The Metric is made here, so nameMetrics keeps
    // it for the destructor.
    if (*suppliesNames) {
        Metric* name = new Metric();
        name->setVWRKName(kNameColumn);
        name->setMetricName("NAME");
        name->setIsKey(true);
        name->setSize(100);
        name->setRawMetricType(STRING_DATA);
        nameMetrics.push_back(name);
        appendOrderedMetric(name);
    }
    ListIterator columns = source->getOrderedMetricListIterator();
    while (columns.hasNext()) {
        Metric* m = static_cast<Metric*>(const_cast<void*>(columns.next()));
        // The source's Metric itself is shared, not copied.
        appendOrderedMetric(m);
        // A derived column is also remembered with its source, which internalCalculateDerived()
        // needs to calculate it.
        if (m->isDerived()) {
            appendDerivedMetric(m);
            derivedOwners.emplace_back(m, source);
        }
    }
    return source;
}

bool Join2DVClientClasses::resolveClasses() {
    TLG1_ENTER("Join2DVClientClasses::resolveClasses");
    // Tested before the status, so a join stopped after its sources were found, say for a source
    // that is not a singleton, still reports its columns as resolved.
    if (class1Query != nullptr && class2Query != nullptr) return true;
    if (perfObjectStatus != PERF_OBJECT_ACTIVE) return false;
    // Has to come before resolve(), which calls resolveClasses() on a source that is itself a
    // join: a circle of joins would recurse without end.
    if (readsFromItself()) {
        TLG1_TRACE(TLG1_ERROR, "Join %s reaches itself through %s and %s: not joined", getAttributeGroup(), class1,
                   class2);
        stop(CANNOT_FIND_JOINED_QUERY);
        return false;
    }
    // The null tests keep a source found earlier from appending its columns a second time.
    if (class1Query == nullptr) class1Query = resolve(class1, &class1Names);
    if (class2Query == nullptr) class2Query = resolve(class2, &class2Names);
    if (tlg1Bits_ & TLG1_DETAIL1) {
        ListIterator columns = getOrderedMetricListIterator();
        while (columns.hasNext()) {
            TLG1_ALWAYS("Metric %s", static_cast<const Metric*>(columns.next())->getVWRKMetricName());
        }
    }
    if (class1Query == nullptr || class2Query == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "Join %s: no query class of %s", getAttributeGroup(),
                   class1Query == nullptr ? class1 : class2);
        stop(CANNOT_FIND_JOINED_QUERY);
        return false;
    }
    return true;
}

// The two vectors own their rows. They are emptied after the deletes, so the destructor can call
// this again after a collection without freeing a row twice.
void Join2DVClientClasses::clearSnapshots() {
    for (ResultInstance* row : rows1) delete row;
    for (ResultInstance* row : rows2) delete row;
    rows1.clear();
    rows2.clear();
}

void Join2DVClientClasses::internalCollectData(char* requestId) {
    TLG1_ENTER("Join2DVClientClasses::internalCollectData");
    if (perfObjectStatus != PERF_OBJECT_ACTIVE) return;
    // Reset for each collection, because joinN_N takes any other value as an error already found
    // in this pass.
    perfErrorCode = OBJECT_ACTIVE;
    if (!resolveClasses()) return;
    TLG1_TRACE(TLG1_DETAIL1, "We have our 2 Client Classes %s and %s", class1, class2);

    // Both sources are copied before any joining, so the joins work on rows this object holds
    // itself.
    class1Query->collectAndCopyRows(requestId, rows1);
    class2Query->collectAndCopyRows(requestId, rows2);
    // Only joinN_N compares the join attributes. With a singleton on one side, its row is paired
    // with every row of the other: 5 rows and a singleton give 5 joined rows.
    if (class1Singleton && class2Singleton) {
        join1_1();
    } else if (class2Singleton) {
        joinN_1();
    } else if (class1Singleton) {
        join1_N();
    } else {
        joinN_N();
    }
    // The joined rows hold deep copies, so the snapshots can go before the results are printed.
    clearSnapshots();
    if (tlg1Bits_ & TLG1_DETAIL) printResults();
}

// Values must go in as resolve() laid out the columns: class 1's instance name if it supplies one,
// its values, then the same for class 2. With names from class 1 only, values A and B there and C
// in class 2, the row reads Name, A, B, C.
void Join2DVClientClasses::addJoinedRow(const char* initialName, ResultInstance* r1, ResultInstance* r2) {
    ResultInstance* joined = new ResultInstance(initialName, 0);
    if (class1Names) joined->addMetric(instanceNameValue(r1));
    addCopies(joined, r1, 0);
    if (class2Names) joined->addMetric(instanceNameValue(r2));
    addCopies(joined, r2, 0);
    addResultInstance(joined);
}

// An empty source sets the error code but leaves the join active, so the next collection tries
// again.
bool Join2DVClientClasses::hasRows(int which) {
    TLG1_ENTER("Join2DVClientClasses::hasRows");
    if (!(which == 1 ? rows1 : rows2).empty()) return true;
    TLG1_TRACE(TLG1_DETAIL1, "CLASS %d %s has no instances", which, which == 1 ? class1 : class2);
    perfErrorCode = which == 1 ? NO_INSTANCES_RETURNED_IN_QUERY_1 : NO_INSTANCES_RETURNED_IN_QUERY_2;
    return false;
}

// True for exactly one row. Two or more stop the join for good, while none is left to hasRows()
// and counts as passing.
bool Join2DVClientClasses::hasSingleRow(int which) {
    TLG1_ENTER("Join2DVClientClasses::hasSingleRow");
    if ((which == 1 ? rows1 : rows2).size() > 1) {
        TLG1_TRACE(TLG1_DETAIL1, "CLASS %d %s is not a SINGLETON!", which, which == 1 ? class1 : class2);
        stop(which == 1 ? QUERY_1_NOT_A_SINGLETON : QUERY_2_NOT_A_SINGLETON);
        return false;
    }
    return hasRows(which);
}

// Class 1 is tested first, so when both sources are empty the error names query 1. The tests also
// guard the [0] accesses.
void Join2DVClientClasses::join1_1() {
    TLG1_ENTER("Join2DVClientClasses::join1_1");
    if (hasSingleRow(1) && hasSingleRow(2)) addJoinedRow("SINGLETON", rows1[0], rows2[0]);
}

void Join2DVClientClasses::joinN_1() {
    TLG1_ENTER("Join2DVClientClasses::joinN_1");
    // The many side is tested first: if it is empty, the join ends there and is not stopped, even
    // if class 2 has two rows.
    if (!hasRows(1) || !hasSingleRow(2)) return;
    for (ResultInstance* r1 : rows1) addJoinedRow(r1->getInstanceName(), r1, rows2[0]);
}

// The mirror of joinN_1: rows take their names from class 2, but class 1's values still come
// first, as the columns require.
void Join2DVClientClasses::join1_N() {
    TLG1_ENTER("Join2DVClientClasses::join1_N");
    if (!hasRows(2) || !hasSingleRow(1)) return;
    for (ResultInstance* r2 : rows2) addJoinedRow(r2->getInstanceName(), rows1[0], r2);
}

// Pairs rows whose join values are equal, in class 1 order; a row without a match yields nothing.
// Class 1 values a, b, b against class 2 values b, b give 4 joined rows. partial holds class 1's
// half and is deep-copied for each match, so it is built once per class 1 row.
void Join2DVClientClasses::joinN_N() {
    TLG1_ENTER("Join2DVClientClasses::joinN_N");
    TLG1_TRACE(TLG1_DETAIL, "Both classes are NOT singletons %s and %s", class1, class2);
    bool class1HadRow = false;
    bool class2HadRow = false;
    for (ResultInstance* r1 : rows1) {
        class1HadRow = true;
        TLG1_TRACE(TLG1_DETAIL, "Looping through Class 1 instances ");
        ResultInstance* partial = new ResultInstance("NOT_NEEDED_FOR_RATE_DELTAS", 0);
        ResultMetric* join1 = nullptr;
        if (class1Names) {
            ResultMetric* name = instanceNameValue(r1);
            partial->addMetric(name);
            // join1 now points to a value held by partial, so partial must outlive the inner loop.
            if (strcmp(class1Attr, kNameColumn) == 0) join1 = name;
        }
        addCopies(partial, r1, 1);
        if (join1 == nullptr) join1 = r1->getMetric(class1Attr);
        // Skips just this class 1 row; the others are still joined, but the error code stays set.
        if (join1 == nullptr) {
            TLG1_ALWAYS("Instances of Class 1 do not have metric %s", class1Attr);
            perfErrorCode = CANNOT_FIND_JOIN_ATTRIBUTE_IN_QUERY_1_RESULTS;
            delete partial;
            continue;
        }
        for (ResultInstance* r2 : rows2) {
            class2HadRow = true;
            TLG1_TRACE(TLG1_DETAIL, "Looping through Class 2 instances ");
            bool match = false;
            if (class2Names && strcmp(class2Attr, kNameColumn) == 0) {
                // Compared with the row's instance name only: a row that does
                // not match it is no match, not a missing attribute.
                match = join1->getStringValue() != nullptr && strcmp(join1->getStringValue(), r2->getInstanceName()) == 0;
            } else {
                ResultMetric* join2 = r2->getMetric(class2Attr);
                // Unlike a missing class 1 attribute, this ends the whole join; rows joined so far
                // stay in the result.
                if (join2 == nullptr) {
                    TLG1_ALWAYS("Instances of Class 2 do not have metric %s", class2Attr);
                    perfErrorCode = CANNOT_FIND_JOIN_ATTRIBUTE_IN_QUERY_2_RESULTS;
                    delete partial;
                    return;
                }
                match = join1->areValuesEqual(join2);
            }
            if (!match) {
                TLG1_TRACE(TLG1_DETAIL, "This class 2 instance was not a match.");
                continue;
            }
            ResultInstance* joined = partial->getDeepCopy();
            if (class2Names) joined->addMetric(instanceNameValue(r2));
            addCopies(joined, r2, 2);
            addResultInstance(joined);
        }
        delete partial;
    }
    // The error test matters: if every class 1 row lacked its attribute, the inner loop never ran
    // and class2HadRow is false although class 2 may have rows. The code set above then stands.
    if (perfErrorCode == OBJECT_ACTIVE) {
        if (!class1HadRow) {
            perfErrorCode = NO_INSTANCES_RETURNED_IN_QUERY_1;
        } else if (!class2HadRow) {
            perfErrorCode = NO_INSTANCES_RETURNED_IN_QUERY_2;
        }
    }
    // Both sides had rows and attributes, but no pair was equal.
    if (perfErrorCode == OBJECT_ACTIVE && getResultInstanceCount() == 0) perfErrorCode = NO_INSTANCES_RETURNED;
}
