// PerfObjectStatus: see PerfObjectStatus.h.
#include "results/PerfObjectStatus.h"

#include "agent/AgentMain.h"
#include "agent/DVClientClassList.h"
#include "foundation/UTF8String.h"
#include "platform/baseservices/zvw.h"
#include "results/Metric.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"

// Builds a table about the agent's own query classes: the constructor declares the columns from
// PERF_METRICS, and each collection walks the borrowed class list and adds one row per class that
// passes the filter. The columns are matched to their values purely by position, so the column
// table, its count and the row-building code have to change together. A file-level object
// registers the factory through which the class is made. Each collection ends by printing the
// rows, which has an effect only when detail tracing is on.
const char* const PERF_OBJECT_STATUS_STRING[2] = {"PERF_OBJECT_ACTIVE", "PERF_OBJECT_INACTIVE"};

// The bound is written out, so an extra text would not compile, while a missing one would leave a
// null pointer in the last place.
const char* const PERF_OBJECT_ERROR_CODE_STRING[33] = {
    "OBJECT_ACTIVE",
    "GENERIC_ERROR",
    "OBJECT_NOT_FOUND",
    "COUNTER_NOT_FOUND",
    "NAMESPACE_ERROR",
    "OBJECT_CURRENTLY_UNAVAILABLE",
    "COM_LIBRARY_INIT_FAILURE",
    "SECURITY_INIT_FAILURE",
    "IWBEM_LOCATOR_FAILURE",
    "PROXY_SECURITY_FAILURE",
    "NO_INSTANCES_RETURNED",
    "ASSOCIATOR_QUERY_FAILED",
    "REFERENCE_QUERY_FAILED",
    "NO_RESPONSE_RECEIVED",
    "CANNOT_FIND_JOINED_QUERY",
    "CANNOT_FIND_JOIN_ATTRIBUTE_IN_QUERY_1_RESULTS",
    "CANNOT_FIND_JOIN_ATTRIBUTE_IN_QUERY_2_RESULTS",
    "QUERY_1_NOT_A_SINGLETON",
    "QUERY_2_NOT_A_SINGLETON",
    "NO_INSTANCES_RETURNED_IN_QUERY_1",
    "NO_INSTANCES_RETURNED_IN_QUERY_2",
    "CANNOT_FIND_ROLLUP_AG",
    "CANNOT_FIND_ROLLUP_ATTRIBUTE",
    "FILE_OFFLINE",
    "NO_HOSTNAME",
    "MISSING_LIBRARY",
    "ATTRIBUTE_COUNT_MISMATCH",
    "ATTRIBUTE_NAME_MISMATCH",
    "ORBION_NOT_STARTED",
    "CALLBACK_REGISTRATION_ERROR",
    "MDL_LOAD_ERROR",
    "AUTHENTICATION_FAILED",
    "HOST_NAME_RESOLUTION_FAILED",
};

namespace {

struct PerfMetric {
    const char* name;
    RAW_METRIC_TYPE type;
    int size;
};

// The table's columns in order; the list ends with an empty name.
const PerfMetric PERF_METRICS[] = {
    {"Query_Name", STRING_DATA, 100},  {"Object_Name", STRING_DATA, 100}, {"Object_Type", NUMERIC_DATA, 4},
    {"Object_Status", NUMERIC_DATA, 4}, {"Error_Code", NUMERIC_DATA, 4},   {"", NUMERIC_DATA, 0},
};

// The named entries of PERF_METRICS, without the empty one that ends it. It sizes the column array
// and is passed to each row, so a new column needs a higher count and one more addMetric call.
const int PERF_METRIC_COUNT = 5;

UTF8String* utf8Of(const char* text) {
    UTF8String* value = new UTF8String();
    value->initFromUTF8String(text);
    return value;
}

// Keeps the status class itself out of its own table, as it can be in the list it walks.
bool isReported(DV_CLIENT_CLASS_TYPE type) {
    return type != 12 && type != DV_NT_EVENT_LOG && type != DV_AVAILABILITY && type != DV_PERF_OBJECT_STATUS;
}

DVClientClass* makePerfObjectStatus(const char* application, DVClientClassList* classes) {
    return new PerfObjectStatus(application, classes);
}

// Lets QwPreInit make the status class without the agent core depending
// on this library.
struct PerfObjectStatusRegistration {
    // Runs during static initialization and stores the factory in the newPerfObjectStatus hook;
    // code that calls the hook has to run after that.
    PerfObjectStatusRegistration() { newPerfObjectStatus = makePerfObjectStatus; }
} perfObjectStatusRegistration;

}  // namespace

PerfObjectStatus::PerfObjectStatus(const char* application, DVClientClassList* classes)
    : ResultsManager(application, "Performance_Object_Status", DV_PERF_OBJECT_STATUS), classes(classes) {
    // Stops at the empty name, so that entry never becomes a column.
    for (int i = 0; PERF_METRICS[i].name[0] != '\0'; i++) {
        Metric* metric = new Metric();
        metric->setVWRKName(PERF_METRICS[i].name);
        metric->setMetricName(PERF_METRICS[i].name);
        metric->setRawMetricType(PERF_METRICS[i].type);
        metric->setSize(PERF_METRICS[i].size);
        // Only the first column, Query_Name, is a key.
        metric->setIsKey(i == 0);
        addMetricObject(metric);
    }
}

PerfObjectStatus::~PerfObjectStatus() {}

char* PerfObjectStatus::getPerfObjectName() { return const_cast<char*>("Performance Object Status"); }

void PerfObjectStatus::internalCollectData(char*) {
    TLG1_ENTER("PerfObjectStatus::internalCollectData");
    // Without a class list the collection ends here, with no rows and nothing printed.
    if (classes == nullptr) return;
    Metric* columns[PERF_METRIC_COUNT] = {};
    ListCursor metrics = getMetricCursor();
    metrics.setToFirst();
    // Picks up the column objects once, before the rows are made, since every row refers to the
    // same five. The double condition keeps the index inside the array and leaves null in any
    // place for which there is no metric.
    for (int i = 0; i < PERF_METRIC_COUNT && metrics.hasMoreElements(); i++, metrics.setToNext()) {
        columns[i] = static_cast<Metric*>(metrics.getCurrentElement());
    }

    ListCursor cursor = classes->getClassListCursor();
    for (cursor.setToFirst(); cursor.hasMoreElements(); cursor.setToNext()) {
        DVClientClass* queryClass = static_cast<DVClientClass*>(cursor.getCurrentElement());
        // Filtered by type before the cast, so excluded classes are skipped without a trace line.
        if (!isReported(queryClass->getObjectType())) continue;
        // Every query class of the agent is a ResultsManager; anything else
        // has no status to show.
        ResultsManager* reported = dynamic_cast<ResultsManager*>(queryClass);
        if (reported == nullptr) {
            TLG1_TRACE(TLG1_DETAIL, "Class of %s reports no status", queryClass->getAttributeGroup());
            continue;
        }
        ResultInstance* row = new ResultInstance(reported->getAttributeGroup(), PERF_METRIC_COUNT);
        // The values follow the order of PERF_METRICS: columns[0] is Query_Name and takes the
        // attribute group, columns[4] is Error_Code. Swapping two lines without their indexes
        // would change the order of the values in the row.
        row->addMetric(new ResultMetric(columns[0], utf8Of(reported->getAttributeGroup())));
        row->addMetric(new ResultMetric(columns[1], utf8Of(reported->getPerfObjectName())));
        // The enum values are cast to int to fit the column's NUMERIC_DATA type; the table shows
        // numbers, not the status texts above.
        row->addMetric(new ResultMetric(columns[2], (int)reported->getObjectType()));
        row->addMetric(new ResultMetric(columns[3], (int)reported->getPerfObjectStatus()));
        row->addMetric(new ResultMetric(columns[4], (int)reported->getPerfErrorCode()));
        addResultInstance(row);
    }
    printResults();
}

void PerfObjectStatus::printResults() {
    TLG1_ENTER("PerfObjectStatus::printResults");
    // Tested first so that neither the heading nor the rows are written when the detail bit is
    // off.
    if (!(tlg1Bits_ & TLG1_DETAIL)) return;
    TLG1_ALWAYS("Instances and Values for Performance_Object_Status class");
    printResultInstances();
}
