// AvailabilityList: see AvailabilityList.h.
#include "query_classes/availability/AvailabilityList.h"

#include <stdint.h>
#include <string.h>

#include "agent/AgentInfo.h"
#include "agent/AgentMain.h"
#include "agent/DVClientClassList.h"
#include "foundation/UTF8String.h"
#include "platform/baseservices/zvw.h"
#include "query_classes/availability/ApplicationPingListElement.h"
#include "foundation/ElementChain.h"
#include "query_classes/availability/ProcessListElement.h"
#include "query_classes/availability/ServiceListElement.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"

// Owns the filters and functionality tests of the Availability table and turns outcomes into its
// rows. getAvailList makes the shared list on first use, its constructor turns AVAIL_METRICS into
// metric objects, and the add methods append to three chains in call order. collectAppPingData
// runs the tests and adds a row for each; the process and service chains are just stored here and
// exposed through getters. The shorter addResult overloads fill in fixed values and forward to the
// full one, where RowBuilder writes values by position. The column table, kColumnCount and that
// sequence of calls therefore have to change together.
AvailabilityList* availList = nullptr;

// The full addResult fills columns by position, not by name, so moving or inserting a record here
// needs the same change in its text and number calls. The record with a null name ends the
// constructor's loop.
const AvailMetricDefinition AVAIL_METRICS[] = {
    {"Application_Component", STRING_DATA, 52},
    {"Name", STRING_DATA, 100},
    {"Status", NUMERIC_DATA, 4},
    {"Full_Name", STRING_DATA, 1000},
    {"Type", NUMERIC_DATA, 4},
    {"Virtual_Size", NUMERIC_DATA, 4},
    {"Page_Faults_per_Sec", NUMERIC_DATA, 4},
    {"Working_Set_Size", NUMERIC_DATA, 4},
    {"Thread_Count", NUMERIC_DATA, 4},
    {"PID", NUMERIC_DATA, 4},
    {"Percent_Privileged_Time", NUMERIC_DATA, 4},
    {"Percent_User_Time", NUMERIC_DATA, 4},
    {"Percent_Processor_Time", NUMERIC_DATA, 4},
    {"Command_Line", STRING_DATA, 1500},
    {"Functionality_Test_Status", NUMERIC_DATA, 4},
    {"Functionality_Test_Message", STRING_DATA, 500},
    {nullptr, NUMERIC_DATA, 0},
};

namespace {

// Number of AVAIL_METRICS records before the terminator: 5 texts and 11 numbers. Rows are created
// and their storage reserved from it.
const int kColumnCount = 16;
const char kNotApplicable[] = "N/A";
// A writable array, because getPerfObjectName returns a plain char* and a string literal does not
// convert to that.
char perfObjectName[] = "Availability";

// Keeps null pointers away from the %s formats of the traces below.
const char* orNull(const char* text) { return text != nullptr ? text : "(null)"; }
const char* flag(bool value) { return value ? "TRUE" : "FALSE"; }

// Fills a row column by column, in the order of AVAIL_METRICS. The row keeps
// its values and texts in one block of its own (reserved up front): a table
// of thousands of processes keeps its rows between samples, and a value
// apiece would cost an allocation and its overhead each.
class RowBuilder {
public:
    // texts must hold the same strings that are later passed to text(), since the reservation is
    // computed from them before any value is added. The cursor is a copy, so stepping it leaves
    // the caller's own position alone.
    RowBuilder(ResultInstance* row, ListCursor columns, const char* const* texts, int textCount)
        : row_(row), columns_(columns) {
        columns_.setToFirst();
        size_t bytes = 0;
        // Each text needs its length plus one byte for the NUL. A null counts as empty, matching
        // what text() stores: "db" and a null together reserve 3 + 1 = 4 bytes.
        for (int i = 0; i < textCount; i++) bytes += strlen(texts[i] != nullptr ? texts[i] : "") + 1;
        row_->reserveValues(kColumnCount, textCount, bytes);
    }
    RowBuilder& text(const char* value) {
        // Each call uses up one column, whatever the value. Once the columns have run out next()
        // gives null and the value is dropped.
        if (Metric* m = next()) row_->addTextValue(m, value != nullptr ? value : "", true);
        return *this;
    }
    RowBuilder& number(int value) {
        if (Metric* m = next()) row_->addValue(m, value);
        return *this;
    }

private:
    // Returns the current column and steps to the following one, which is what ties the order of
    // calls to the order of columns.
    Metric* next() {
        Metric* m = static_cast<Metric*>(columns_.getCurrentElement());
        columns_.setToNext();
        return m;
    }
    ResultInstance* row_;
    ListCursor columns_;
};

}  // namespace

// The division drops the remainder, so 1572864 bytes (1.5 MB) give 1 and anything under 1048576
// gives 0. Negative sizes also give 0.
int32_t bytesToMegabytes(int64_t bytes) {
    if (bytes <= 0) return 0;
    int64_t megabytes = bytes / 1048576;
    // The comparison is made in 64 bits before the cast; narrowing first could turn a huge size
    // into a small or negative number.
    return megabytes > INT32_MAX ? INT32_MAX : (int32_t)megabytes;
}

// Adding to queryClassList happens just in the call that creates the list, because later calls
// return early. queryClassList should therefore exist before the first call.
AvailabilityList* AvailabilityList::getAvailList() {
    TLG1_BLOCK("AvailabilityList::getAvailList");
    if (availList != nullptr) return availList;
    availList = getPlatformSpecificAvailabilityList(applicationName.getText(), indexDictionary);
    if (queryClassList != nullptr)
        queryClassList->addClientClass(availList);
    else
        TLG1_TRACE(TLG1_ERROR, "no query-class list for attr group %s", availList->getAttributeGroup());
    return availList;
}

AvailabilityList::AvailabilityList(const char* applicationName)
    : ResultsManager(applicationName, "Availability", DV_AVAILABILITY),
      firstProcess_(nullptr),
      lastProcess_(nullptr),
      firstService_(nullptr),
      lastService_(nullptr),
      firstTest_(nullptr),
      lastTest_(nullptr) {
    // Metrics are added in table order, the order in which RowBuilder later walks them. Each name
    // serves as both the framework name and the metric name.
    for (const AvailMetricDefinition* column = AVAIL_METRICS; column->name != nullptr; column++) {
        Metric* m = new Metric();
        m->setVWRKName(column->name);
        m->setMetricName(column->name);
        m->setRawMetricType(column->type);
        m->setSize(column->size);
        // The address comparison is true for the first record alone, which makes
        // Application_Component the key.
        m->setIsKey(column == AVAIL_METRICS);
        addMetricObject(m);
    }
}

AvailabilityList::~AvailabilityList() {
    // The next element configured makes a new one.
    if (availList == this) availList = nullptr;
    // Deletes the elements as well as the links, so pointers obtained from the getFirst methods
    // are invalid afterwards.
    deleteChain(firstProcess_, lastProcess_);
    deleteChain(firstService_, lastService_);
    deleteChain(firstTest_, lastTest_);
}

void AvailabilityList::addProcess(const char* applicationComponent, const char* basename, const char* fullName,
                                  bool useFullName, const char* arg, bool useArg, bool useFullArg,
                                  const char* value, bool useArgWithValue, bool includeChildProcesses,
                                  const char* childAppCompName) {
    TLG1_ENTER("AvailabilityList::addProcess");
    // One check of the trace bits skips the whole group of trace calls when detail is off.
    if (tlg1Bits_ & TLG1_DETAIL) {
        TLG1_ALWAYS("Adding Process Filter:");
        TLG1_ALWAYS("applicationComponent=%s", orNull(applicationComponent));
        TLG1_ALWAYS("basename=%s", orNull(basename));
        TLG1_ALWAYS("fullName=%s", orNull(fullName));
        TLG1_ALWAYS("arg=%s", orNull(arg));
        TLG1_ALWAYS("useFullName=%s", flag(useFullName));
        TLG1_ALWAYS("useArg=%s", flag(useArg));
        TLG1_ALWAYS("useFullArg=%s", flag(useFullArg));
        TLG1_ALWAYS("value=%s", orNull(value));
        TLG1_ALWAYS("useArgWithValue=%s", flag(useArgWithValue));
        TLG1_ALWAYS("includeChildProcesses=%s", flag(includeChildProcesses));
        TLG1_ALWAYS("childAppCompName=%s", orNull(childAppCompName));
    }
    // No check for duplicates: adding the same filter twice gives two elements in the chain.
    appendToChain(firstProcess_, lastProcess_,
           new ProcessListElement(applicationComponent, basename, fullName, useFullName, arg, useArg, useFullArg,
                                  value, useArgWithValue, includeChildProcesses, childAppCompName));
}

void AvailabilityList::addService(const char* applicationComponent, const char* serviceName, bool useFullName,
                                  const char* fullName, bool includeChildProcesses, const char* childAppCompName,
                                  bool fullnameIsDisplayname) {
    TLG1_ENTER("AvailabilityList::addService");
    if (tlg1Bits_ & TLG1_DETAIL) {
        TLG1_ALWAYS("Adding Service Filter:");
        TLG1_ALWAYS("applicationComponent=%s", orNull(applicationComponent));
        TLG1_ALWAYS("serviceName=%s", orNull(serviceName));
        TLG1_ALWAYS("useFullName=%s", flag(useFullName));
        TLG1_ALWAYS("fullName=%s", orNull(fullName));
        TLG1_ALWAYS("includeChildProcesses=%s", flag(includeChildProcesses));
        TLG1_ALWAYS("childAppCompName=%s", orNull(childAppCompName));
        TLG1_ALWAYS("fullnameIsDisplayname=%s", flag(fullnameIsDisplayname));
    }
    // The element's constructor takes fullName before useFullName, the reverse of this method's
    // own parameter order.
    appendToChain(firstService_, lastService_,
           new ServiceListElement(applicationComponent, serviceName, fullName, useFullName, includeChildProcesses,
                                  childAppCompName, fullnameIsDisplayname));
}

void AvailabilityList::addFunctionalityTest(ApplicationPingListElement* test) {
    TLG1_ENTER("AvailabilityList::addFunctionalityTest");
    // A null test is ignored here, because both the trace and the chain would dereference it.
    if (test == nullptr) return;
    if (tlg1Bits_ & TLG1_DETAIL) {
        TLG1_ALWAYS("Adding App Ping Filter:");
        TLG1_ALWAYS("applicationComponent=%s", test->getApplicationComponent());
        TLG1_ALWAYS("ScriptName=%s", test->getScriptName());
    }
    // From here the list's destructor deletes the test, so the caller must not. A test may be
    // added just once: appending the last element again would link it to itself and the loop in
    // collectAppPingData would not end.
    appendToChain(firstTest_, lastTest_, test);
}

void AvailabilityList::addResult(const char* component, const char* name, const char* fullName,
                                 const char* commandLine, int status, int64_t virtualSizeBytes,
                                 int pageFaultsPerSec, int64_t workingSetBytes, int threadCount,
                                 int privilegedPercent, int userPercent, int processorPercent, int pid,
                                 FILTER_TYPE type, int returnCode, const char* message) {
    ResultInstance* row = new ResultInstance(component != nullptr ? component : "", kColumnCount);
    // These are the five strings given to text() below; a new text column belongs in this array
    // and in the count passed with it.
    const char* texts[] = {component, name, fullName, commandLine, message};
    // The calls follow the columns, not the parameters: type comes right after fullName, and pid
    // comes before the three percentages although it is the last of the figures in the signature.
    // The two sizes are converted to MB on the way.
    RowBuilder(row, getMetricCursor(), texts, 5)
        .text(component)
        .text(name)
        .number(status)
        .text(fullName)
        .number(type)
        .number(bytesToMegabytes(virtualSizeBytes))
        .number(pageFaultsPerSec)
        .number(bytesToMegabytes(workingSetBytes))
        .number(threadCount)
        .number(pid)
        .number(privilegedPercent)
        .number(userPercent)
        .number(processorPercent)
        .text(commandLine)
        .number(returnCode)
        .text(message);
    // Handed over after the builder has finished, so the row is complete when it joins the
    // results.
    addResultInstance(row);
}

void AvailabilityList::addResult(const char* component, const char* name, const char* fullName,
                                 const char* commandLine, int status, int64_t virtualSizeBytes,
                                 int pageFaultsPerSec, int64_t workingSetBytes, int threadCount,
                                 int privilegedPercent, int userPercent, int processorPercent, int pid) {
    // Sixteen arguments select the full overload; the overloads are told apart by their number of
    // arguments (16, 13, 5 and 3).
    addResult(component, name, fullName, commandLine, status, virtualSizeBytes, pageFaultsPerSec, workingSetBytes,
              threadCount, privilegedPercent, userPercent, processorPercent, pid, PROCESS_FILTER, 1, kNotApplicable);
}

void AvailabilityList::addResult(const char* component, const char* name, int status, int returnCode,
                                 const char* message) {
    // The eight zeros run from virtual size to pid, so a test's row shows PID 0.
    addResult(component, name, kNotApplicable, kNotApplicable, status, 0, 0, 0, 0, 0, 0, 0, 0, APP_PING_FILTER,
              returnCode, message);
}

void AvailabilityList::addResult(const char* component, const char* name, int status) {
    // Return code 1 and the "N/A" message are the same placeholders that a process row gets.
    addResult(component, name, kNotApplicable, kNotApplicable, status, 0, 0, 0, 0, 0, 0, 0, 0, SERVICE_FILTER, 1,
              kNotApplicable);
}

void AvailabilityList::collectAppPingData() {
    TLG1_ENTER("AvailabilityList::collectAppPingData");
    for (ApplicationPingListElement* test = firstTest_; test != nullptr;
         test = static_cast<ApplicationPingListElement*>(test->getNextElement())) {
        // Has to run before the row is built, since it sets the return code and message that are
        // read below.
        APP_PING_RESULT result = test->isApplicationAvailable();
        // The two enums number their outcomes differently, so the result cannot be passed on as it
        // is: available (1) becomes 4, not available (0) becomes 5, and undetermined (2) becomes
        // 3. An undetermined test still gets a row.
        int status = result == APP_PING_AVAILABLE       ? FUNCTIONALITY_TEST_PASSED
                     : result == APP_PING_NOT_AVAILABLE ? FUNCTIONALITY_TEST_FAILED
                                                        : APPLICATION_UNDETERMINED;
        addResult(test->getApplicationComponent(), test->getScriptName(), status, test->getLastReturnCode(),
                  test->getLastMessage());
    }
    TLG1_TRACE(TLG1_DETAIL, "Availability List is finished gathering App ping data.");
}

void AvailabilityList::printResults() {
    TLG1_BLOCK("AvailabilityList::printResults");
    if (!(tlg1Bits_ & TLG1_DETAIL)) return;
    TLG1_ALWAYS("Instances and Values for Availability class");
    printResultInstances();
}

// Points to static storage shared by all callers, who must not free it.
char* AvailabilityList::getPerfObjectName() { return perfObjectName; }
