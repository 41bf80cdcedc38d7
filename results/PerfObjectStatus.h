// PerfObjectStatus: the built-in query class of the table
// "Performance_Object_Status", one row per query class of the agent with
// that class's attribute group, performance-object name, class type, status
// and error code. It shows which query classes are failing and why.
//
// QwPreInit makes it first, before the configuration is read, so it is the
// first class of the process's list; it reports on the classes after it.
#pragma once

#include "results/ResultsManager.h"

class DVClientClassList;

class PerfObjectStatus : public ResultsManager {
public:
    // classes is borrowed (the process's list) and read at every collection.
    PerfObjectStatus(const char* application, DVClientClassList* classes);
    ~PerfObjectStatus() override;

    // One row per reported class, in list order; availability, event-log
    // and status classes get none. requestId is not used.
    void internalCollectData(char* requestId) override REQUIRES(sampleLock());
    // The rows to the trace log when the detail class is on.
    void printResults() override REQUIRES(sampleLock());
    char* getPerfObjectName() override;
    PERF_OBJECT_STATUS getPerfObjectStatus() override { return PERF_OBJECT_ACTIVE; }
    PERF_OBJECT_ERROR_CODE getPerfErrorCode() override { return OBJECT_ACTIVE; }

private:
    DVClientClassList* classes;
};
