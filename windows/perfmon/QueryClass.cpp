// QueryClass: see QueryClass.h.
#include "windows/perfmon/QueryClass.h"

#include <stdlib.h>
#include <string.h>

#include "agent/AttributeGroupMeta.h"
#include "agent/XMLConfigParser.h"
#include "platform/baseservices/zvw.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"
#include "windows/UTF16Conversions.h"
#include "windows/perfmon/IndexDictionary.h"
#include "windows/perfmon/PdhApi.h"
#include "windows/perfmon/QueryClassMetric.h"

namespace {

// Collects one performance object through a PDH query and gives one row per instance. Construction
// opens the query and translates the English class name into the local one. Counters come in
// through addQuery, either added to the query at once by name or held back until start. Each
// internalCollectData samples the query, updates the counters, and pairs every instance with its
// position in the previous sample. A permanent failure stops further collection, while an error in
// one sample affects only the status reported until the next.
const char kStars60[] = "************************************************************";

// Null input and a failed conversion both give an empty string; the converted buffer is freed once
// copied.
std::wstring wide(const char* text) {
    wchar_t* converted = utf8ToWideString(text != nullptr ? text : "");
    std::wstring result = converted != nullptr ? converted : L"";
    free(converted);
    return result;
}

std::string utf8(const std::wstring& text) {
    char* converted = wideStringToUtf8(text.c_str());
    std::string result = converted != nullptr ? converted : "";
    free(converted);
    return result;
}

}  // namespace

QueryClass::QueryClass(const char* application, const char* attributeGroup, const char* className, const char* instance,
                       bool showInstance, IndexDictionary* dictionary)
    : ResultsManager(application, attributeGroup, DV_PERFMON), dictionary_(dictionary) {
    // The last argument lets the English name stand in for the local one when translation fails.
    construct(className, instance, showInstance, true);
}

// For a class known only by its object name: it covers all instances, does not return the instance
// name, and leaves the local name unset if translation fails.
QueryClass::QueryClass(const char* className, IndexDictionary* dictionary)
    : ResultsManager("INGORED", "IGNORED", DV_PERFMON), dictionary_(dictionary) {
    construct(className, "*", false, false);
}

// Runs in order: open the query, find the English name's index, ask PDH for the local name of that
// index. Each failure marks the class permanently failed, and the object stays usable for status
// queries.
void QueryClass::construct(const char* className, const char* instance, bool showInstance, bool fallbackName) {
    TLG1_ENTER("QueryClass::QueryClass");
    const char* asterisk = UTL1_GetEnv("UMX_DP_PERFMON_ASTERISK_IS_VALID_INSTANCE", nullptr);
    // Compared without regard to case, so "TRUE" works as well; unset or any other text means
    // false.
    asteriskIsValid_ = asterisk != nullptr && _stricmp(asterisk, "true") == 0;
    // Kept whatever happens next: the status table names the object.
    className_ = strdup(className != nullptr ? className : "");
    if (pdhApi().openQueryA(nullptr, 0, &query_) != ERROR_SUCCESS) {
        TLG1_TRACE(TLG1_ERROR, "Error on  PdhOpenQuery.  Perm Failing class %s", className_);
        permanentlyFailed_ = true;
        sendData = false;
        return;
    }
    // Set only after a successful open, so the destructor and initCollectData never use an
    // unopened handle.
    queryOpen_ = true;
    instance_ = wide(instance);
    returnInstanceName = showInstance;
    const char* indexes = dictionary_ != nullptr ? dictionary_->lookupIndexValue(className_) : nullptr;
    if (indexes == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "%s", kStars60);
        TLG1_TRACE(TLG1_ERROR, "Invalid index value for class %s.", className_);
        TLG1_TRACE(TLG1_ERROR, "This means the class was never installed.");
        TLG1_TRACE(TLG1_ERROR, "Stopping this class from collecting data!!!!!!!");
        TLG1_TRACE(TLG1_ERROR, "%s", kStars60);
        failForGood(OBJECT_NOT_FOUND);
        // Gives the object a name to show even though nothing will be collected.
        if (fallbackName) localObject_ = wide(className_);
        return;
    }
    // strtoul stops at the first blank, so a name listed as "230 784" is looked up under 230.
    if (!getTranslatedPDHClassName((DWORD)strtoul(indexes, nullptr, 10))) {
        TLG1_TRACE(TLG1_ERROR, "%s", kStars60);
        TLG1_TRACE(TLG1_ERROR, "Error getting the translated name for class %s.", className_);
        TLG1_TRACE(TLG1_ERROR, "Stopping this class from collecting data!!!!!!!");
        TLG1_TRACE(TLG1_ERROR, "%s", kStars60);
        failForGood(OBJECT_NOT_FOUND);
        if (fallbackName) localObject_ = wide(className_);
    }
}

QueryClass::~QueryClass() {
    TLG1_ENTER("QueryClass::~QueryClass");
    if (queryOpen_) {
        // Closing the query also releases the counters added to it, so they need no removal of
        // their own.
        PDH_STATUS status = pdhApi().closeQuery(query_);
        if (status != ERROR_SUCCESS)
            TLG1_TRACE(TLG1_ERROR, "Error on  PdhCloseQuery for class %s error=%ld", className_, (long)status);
    }
    clearResultSet();
    freeNames(&previousNames_);
    // Pending counters are columns too: they go with the metric chain.
    delete pending_;
    free(className_);
}

// Nothing in this class clears these settings, so the code given here is what getPerfErrorCode
// reports from then on.
void QueryClass::failForGood(PERF_OBJECT_ERROR_CODE code) {
    permanentlyFailed_ = true;
    sendData = false;
    status_ = PERF_OBJECT_INACTIVE;
    errorCode_ = code;
}

bool QueryClass::getTranslatedPDHClassName(DWORD index) {
    TLG1_BLOCK("QueryClass::getTranslatedPDHClassName");
    wchar_t buffer[1025] = {};
    DWORD size = 1025;
    // The null machine name means the local computer. Size goes in as the buffer's length in
    // characters.
    PDH_STATUS status = pdhApi().lookupPerfNameByIndexW(nullptr, index, buffer, &size);
    if (status != ERROR_SUCCESS) {
        TLG1_TRACE(TLG1_ERROR, "Error on PdhLookupPerfNameByIndex %08lX", (unsigned long)status);
        TLG1_TRACE(TLG1_ERROR, "Class with index %lu does not exist?", (unsigned long)index);
        return false;
    }
    // Guarantees an end to the text whatever the call wrote.
    buffer[1024] = L'\0';
    localObject_ = buffer;
    return true;
}

// Takes ownership. The counter becomes a column now but reaches PDH only in start, so the
// configuration can be read completely first. In a failed class it is deleted at once.
void QueryClass::addQuery(QueryClassMetric* counter) {
    TLG1_ENTER("QueryClass::addQuery");
    if (counter == nullptr) return;
    // Counted before the failure check, so the trace in internalCollectData shows requested
    // against accepted counters.
    requested_++;
    if (permanentlyFailed_) {
        TLG1_TRACE(TLG1_ERROR, "%s", kStars60);
        TLG1_TRACE(TLG1_ERROR, "This class is in a perm failed state.  Not collecting data for metric %s, ",
                   counter->getMetricName() != nullptr ? counter->getMetricName() : "");
        TLG1_TRACE(TLG1_ERROR, "%s", kStars60);
        delete counter;
        return;
    }
    if (pending_ == nullptr) pending_ = new List();
    // Only a reference: the metric chain owns the counter.
    pending_->add(counter);
    addMetricObject(counter);
}

void QueryClass::addQuery(const char* name, bool isKey, bool large) {
    TLG1_ENTER("QueryClass::addQuery");
    requested_++;
    if (permanentlyFailed_) {
        TLG1_TRACE(TLG1_ERROR, "%s", kStars60);
        TLG1_TRACE(TLG1_ERROR, "This class is in a perm failed state.  Not collecting data for metric %s, ", name);
        TLG1_TRACE(TLG1_ERROR, "%s", kStars60);
        return;
    }
    QueryClassMetric* counter = new QueryClassMetric();
    counter->setVWRKName(name);
    counter->setMetricName(name);
    counter->setRawMetricType(NUMERIC_DATA);
    counter->setIsHidden(false);
    counter->setIsKey(isKey);
    counter->setSize(4);
    counter->setLarge(large);
    // Must come before addToQuery, which reads the path that init prepares from the local object
    // name and the instance.
    counter->init(localObject_, instance_, dictionary_);
    addToQuery(counter, false);
    addMetricObject(counter);
}

// Adds the counter's path to the open query. A refused counter stays a column and is marked, so
// collections put 0 in its cell instead of shifting the columns after it.
void QueryClass::addToQuery(QueryClassMetric* counter, bool fromStart) {
    TLG1_BLOCK("QueryClass::addToQuery");
    std::string path = utf8(counter->getQueryString());
    if (fromStart)
        TLG1_TRACE(TLG1_DETAIL, "BEFORE PdhAddCounter %s", path.c_str());
    else
        TLG1_TRACE(TLG1_DETAIL, "Before PdhAddCounter %s", path.c_str());
    // PDH stores the new counter's handle through the last argument, directly in the counter
    // object.
    PDH_STATUS status = pdhApi().addCounterW(query_, counter->getQueryString().c_str(), 0, counter->getPDHHandle());
    if (fromStart)
        TLG1_TRACE(TLG1_DETAIL, "AFTER PdhAddCounter %s", path.c_str());
    else
        TLG1_TRACE(TLG1_DETAIL, "After PdhAddCounter %s", path.c_str());
    if (status != ERROR_SUCCESS) {
        counter->setQueryAddedOk(false);
        refused_++;
        // Shown while the other counters give rows.
        errorCode_ = COUNTER_NOT_FOUND;
        TLG1_TRACE(TLG1_ERROR, "%s", kStars60);
        TLG1_TRACE(TLG1_ERROR, "Error adding query for class %s.", utf8(localObject_).c_str());
        TLG1_TRACE(TLG1_ERROR, "%s - add returned %08lX", path.c_str(), (unsigned long)status);
        TLG1_TRACE(TLG1_ERROR, "%s", kStars60);
        return;
    }
    added_++;
    // The first accepted key counter decides the instance names; later keys do not replace it.
    if (counter->getIsKey() && keyCounter_ == nullptr) keyCounter_ = counter;
}

void QueryClass::initCollectData() {
    // Takes a sample without making rows. Rate counters need two samples, so this gives the first
    // collection something to compare with. The status is not looked at.
    if (queryOpen_) pdhApi().collectQueryData(query_);
}

void QueryClass::start() {
    TLG1_ENTER("QueryClass::start");
    // Nothing is held back in a failed class or after an earlier start, so a repeated call does
    // nothing.
    if (pending_ == nullptr) return;
    for (int i = 0; i < pending_->getCount(); i++) {
        QueryClassMetric* counter = static_cast<QueryClassMetric*>(const_cast<void*>(pending_->get(i)));
        counter->init(localObject_, instance_, dictionary_);
        addToQuery(counter, true);
    }
    // Removes the list but not the counters, which are still columns.
    delete pending_;
    pending_ = nullptr;
}

// Drops an instance literally named "*" only if the setting does not allow it and the attribute
// group has a NAME attribute; without that attribute the row is kept.
bool QueryClass::skipsAsteriskInstance(const char* name) {
    TLG1_BLOCK("QueryClass::internalCollectData");
    if (strcmp(name, "*") != 0 || asteriskIsValid_) return false;
    AttributeGroupMeta* meta = findAttributeGroupMeta(getAttributeGroup());
    if (meta == nullptr || meta->findAttribute("NAME") == nullptr) return false;
    TLG1_TRACE(TLG1_DETAIL1,
               "The instance named * is filtered out; set UMX_DP_PERFMON_ASTERISK_IS_VALID_INSTANCE to true in the "
               "environment file to keep it");
    return true;
}

void QueryClass::freeNames(List* names) {
    // The list holds plain malloc copies, so each one is freed before the list is emptied.
    for (int i = 0; i < names->getCount(); i++) free(const_cast<void*>(names->get(i)));
    names->clear();
}

// Finds where an instance stood in the previous sample, or -1 if it is new. With previous names
// "cmd", "cmd" the first "cmd" gets 0, the second 1 and a third -1.
int QueryClass::getOldIndex(const char* name) {
    for (int i = 0; i < previousNames_.getCount(); i++) {
        char* previous = static_cast<char*>(const_cast<void*>(previousNames_.get(i)));
        if (previous[0] != '\0' && strcmp(previous, name) == 0) {
            // Used: a second instance of the name takes the next one.
            previous[0] = '\0';
            return i;
        }
    }
    return -1;
}

void QueryClass::internalCollectData(char* /*requestId*/) {
    TLG1_ENTER("QueryClass::internalCollectData");
    TLG1_TRACE(TLG1_DETAIL1, "Perfmon Counters: numCounters=%d, numSuccessful=%d\n", requested_, added_);
    // Errors of one sample are forgotten here, unlike a permanent failure.
    collectionError_ = OBJECT_ACTIVE;
    collectionFailed_ = false;
    // No counter was accepted, so no later sample could give data either. The class fails for good
    // on its first collection, which is why start has to come before it.
    if (added_ == 0 && !permanentlyFailed_) {
        failForGood(COUNTER_NOT_FOUND);
        TLG1_ALWAYS("%s", kStars60);
        TLG1_ALWAYS("This class is in a perm failed state.  Not collecting data");
        TLG1_ALWAYS("%s", kStars60);
    }
    if (permanentlyFailed_) return;

    PDH_STATUS status = pdhApi().collectQueryData(query_);
    if (status == (PDH_STATUS)PDH_NO_DATA) {
        TLG1_TRACE(TLG1_DETAIL, "Error collecting query data for class %s.  Error is PDH_NO_DATA.", className_);
        errorCode_ = NO_INSTANCES_RETURNED;
        // Leaves before updateValues and before previousNames_ changes, so the next sample is
        // still paired with the last one that had data.
        return;
    }
    if (status != ERROR_SUCCESS) {
        TLG1_TRACE(TLG1_ERROR, "Error collecting query data for class %s.  Error is %08lX.", className_,
                   (unsigned long)status);
        collectionError_ = GENERIC_ERROR;
        collectionFailed_ = true;
        return;
    }

    List names;
    ListCursor columns = getMetricCursor();
    for (columns.setToFirst(); columns.hasMoreElements(); columns.setToNext()) {
        QueryClassMetric* counter = static_cast<QueryClassMetric*>(columns.getCurrentElement());
        if (!counter->wasQueryAddedOk()) continue;
        // Every accepted counter is updated before any row is built, since a row reads from all of
        // them. A failure is noted and the other counters still go on.
        if (!counter->updateValues()) collectionError_ = GENERIC_ERROR;
        // Without a key counter the names come from the first accepted counter that delivers some.
        if (keyCounter_ == nullptr && names.getCount() == 0) counter->getInstanceNames(&names, false);
    }
    if (keyCounter_ != nullptr) keyCounter_->getInstanceNames(&names, true);

    for (int i = 0; i < names.getCount(); i++) {
        const char* name = static_cast<const char*>(names.get(i));
        // Skipping moves only the row loop on: the name keeps its place in the list, so i still
        // matches the counters' positions.
        if (skipsAsteriskInstance(name)) continue;
        // Position i is for the current sample and j for the previous one. The two differ when
        // instances come or go, and -1 tells the counter that there is no earlier value.
        int j = getOldIndex(name);
        ResultInstance* row = new ResultInstance(name, getMetricCount());
        int failed = 0;
        for (columns.setToFirst(); columns.hasMoreElements(); columns.setToNext()) {
            QueryClassMetric* counter = static_cast<QueryClassMetric*>(columns.getCurrentElement());
            if (!counter->wasQueryAddedOk()) {
                failed++;
                // Keeps one cell per column even for a refused counter.
                row->addMetric(new ResultMetric(counter, 0));
                continue;
            }
            QueryClassMetric::ValueStatus valueStatus;
            long long value = counter->getCounterValue(i, j, &valueStatus);
            if (valueStatus == QueryClassMetric::VALUE_FAILED) {
                failed++;
                // The cell is still filled with what getCounterValue returned; the error shows in
                // the status.
                collectionError_ = GENERIC_ERROR;
            }
            if (counter->isLarge())
                row->addMetric(new ResultMetric(counter, value));
            else
                row->addMetric(new ResultMetric(counter, (int)value));
        }
        // A row is dropped only if no column could be read. With 3 columns and 2 failures it
        // stays.
        if (failed == getMetricCount()) {
            TLG1_TRACE(TLG1_DETAIL1, "No counter of instance %s could be read: no row", name);
            delete row;
            continue;
        }
        addResultInstance(row);
    }
    // The old names are freed first, then the new pointers move over, skipped instances included,
    // so that list positions still match the sample next time.
    freeNames(&previousNames_);
    for (int i = 0; i < names.getCount(); i++) previousNames_.add(names.get(i));
    // Clears without freeing: previousNames_ owns the strings now.
    names.clear();
    collectedRows_ = getResultInstanceCount() > 0;
    // A sample counts as failed only when it had errors and gave no rows; one bad counter among
    // good ones leaves the object active.
    collectionFailed_ = collectionError_ != OBJECT_ACTIVE && !collectedRows_;
}

void QueryClass::printResults() {
    TLG1_BLOCK("QueryClass::printResults");
    if (!(tlg1Bits_ & TLG1_DETAIL)) return;
    TLG1_ALWAYS("Instances and Values for class %s\n", className_);
    printResultInstances();
}

char* QueryClass::getPerfObjectName() { return className_; }

// Inactive after a permanent failure, or when the last sample failed as a whole.
PERF_OBJECT_STATUS QueryClass::getPerfObjectStatus() {
    return status_ == PERF_OBJECT_INACTIVE || collectionFailed_ ? PERF_OBJECT_INACTIVE : PERF_OBJECT_ACTIVE;
}

// The order sets the priority: a permanent failure first, then an error of the last sample. With
// rows present errorCode_ is given, which is how a refused counter shows as COUNTER_NOT_FOUND
// beside good data.
PERF_OBJECT_ERROR_CODE QueryClass::getPerfErrorCode() {
    if (status_ == PERF_OBJECT_INACTIVE) return errorCode_;
    if (collectionError_ != OBJECT_ACTIVE) return collectionError_;
    if (collectedRows_) return errorCode_;
    return NO_INSTANCES_RETURNED;
}
