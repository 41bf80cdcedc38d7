// AvailabilityList: the query class of the "Availability" table, which
// tells for every application component that the configuration names
// whether its processes run, whether its Windows services run and whether
// its functionality tests pass, with a few figures of each matching process.
//
// One list exists per agent process (availList): the first process,
// app_ping or service element creates it through the platform factory and
// adds it to queryClassList; every later element adds to it. The list owns
// its three chains of filters and tests (in configuration order) and defines
// the table's sixteen columns itself (AVAIL_METRICS); the platform's subclass
// collects (UnixAvailabilityList here), and the result pipeline caches the
// rows and lays them out.
//
// No lock of its own: the filters are written while the configuration is
// read, and a collection runs under the class's sample lock.
#pragma once

#include <stdint.h>

#include "agent/ReturnCodeListElement.h"
#include "results/Metric.h"
#include "results/ResultsManager.h"

class ApplicationPingListElement;
class IndexDictionary;
class ProcessListElement;
class ServiceListElement;

// The Status column.
enum APPLICATION_STATUS {
    APPLICATION_DOWN = 0,
    APPLICATION_UP = 1,
    APPLICATION_UNDETERMINED = 3,
    FUNCTIONALITY_TEST_PASSED = 4,
    FUNCTIONALITY_TEST_FAILED = 5,
    PROCESS_DATA_NOT_AVAILABLE = 6,
};

// The Type column.
enum FILTER_TYPE { PROCESS_FILTER = 0, SERVICE_FILTER = 1, APP_PING_FILTER = 2 };

// One column: its name (framework and metric name), raw type and size.
struct AvailMetricDefinition {
    const char* name;
    RAW_METRIC_TYPE type;
    int size;
};
// The sixteen columns in order, ended by a record without a name; the first
// is the key.
extern const AvailMetricDefinition AVAIL_METRICS[];

class AvailabilityList : public ResultsManager {
public:
    // Creates the platform's list: UnixAvailabilityList on UNIX (the
    // dictionary is for the Windows list and ignored here).
    static AvailabilityList* getPlatformSpecificAvailabilityList(const char* applicationName,
                                                                  IndexDictionary* dictionary);
    // The process's list, created on first use with the application name
    // and added to queryClassList (by the configuration parsers).
    static AvailabilityList* getAvailList();

    // Deletes the filters and tests; availList forgets the list.
    ~AvailabilityList() override;

    // Appends a process filter built from these arguments (texts may be null).
    void addProcess(const char* applicationComponent, const char* basename, const char* fullName,
                    bool useFullName, const char* arg, bool useArg, bool useFullArg, const char* value,
                    bool useArgWithValue, bool includeChildProcesses, const char* childAppCompName);
    // Appends a service filter (the Windows service_list element).
    void addService(const char* applicationComponent, const char* serviceName, bool useFullName,
                    const char* fullName, bool includeChildProcesses, const char* childAppCompName,
                    bool fullnameIsDisplayname);
    // Appends a functionality test (ownership passes).
    void addFunctionalityTest(ApplicationPingListElement* test);

    // One row each. Sizes in bytes (64-bit), shown in whole MB clamped to the
    // column's 32 bits.
    void addResult(const char* component, const char* name, const char* fullName, const char* commandLine,
                   int status, int64_t virtualSizeBytes, int pageFaultsPerSec, int64_t workingSetBytes,
                   int threadCount, int privilegedPercent, int userPercent, int processorPercent, int pid,
                   FILTER_TYPE type, int returnCode, const char* message) REQUIRES(sampleLock());
    // A process row: type 0, return code 1, message "N/A".
    void addResult(const char* component, const char* name, const char* fullName, const char* commandLine,
                   int status, int64_t virtualSizeBytes, int pageFaultsPerSec, int64_t workingSetBytes,
                   int threadCount, int privilegedPercent, int userPercent, int processorPercent, int pid)
        REQUIRES(sampleLock());
    // A functionality-test row: "N/A" texts, figures 0, type 2.
    void addResult(const char* component, const char* name, int status, int returnCode, const char* message)
        REQUIRES(sampleLock());
    // A service-filter row without a service: "N/A" texts, figures 0, type 1,
    // return code 1, message "N/A".
    void addResult(const char* component, const char* name, int status) REQUIRES(sampleLock());

    // Runs every test in order and adds its row.
    void collectAppPingData() REQUIRES(sampleLock());

    void printResults() override REQUIRES(sampleLock());
    char* getPerfObjectName() override;
    PERF_OBJECT_STATUS getPerfObjectStatus() override { return PERF_OBJECT_ACTIVE; }
    PERF_OBJECT_ERROR_CODE getPerfErrorCode() override { return OBJECT_ACTIVE; }

    ProcessListElement* getFirstProcessFilter() const { return firstProcess_; }
    ServiceListElement* getFirstServiceFilter() const { return firstService_; }
    ApplicationPingListElement* getFirstFunctionalityTest() const { return firstTest_; }

protected:
    // Defines the columns; the chains start empty.
    explicit AvailabilityList(const char* applicationName);

private:
    ProcessListElement* firstProcess_;
    ProcessListElement* lastProcess_;
    ServiceListElement* firstService_;
    ServiceListElement* lastService_;
    ApplicationPingListElement* firstTest_;
    ApplicationPingListElement* lastTest_;
};

// The process's one availability list; null until the first filter or test.
extern AvailabilityList* availList;

// Bytes in whole MB, cut toward zero and clamped to 0..INT32_MAX.
int32_t bytesToMegabytes(int64_t bytes);
