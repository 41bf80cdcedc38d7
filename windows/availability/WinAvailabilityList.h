// WinAvailabilityList: the availability list of Windows builds. Each
// collection tells which running processes match each process filter, in
// which state each configured Windows service is, and which direct children
// those processes and services have; then it runs the functionality tests.
//
// Rows, in order: process-filter rows (by filter, then in process-list
// order), service rows (in the Service Control Manager's order), a status-3
// row for each service filter that matched no installed service, child rows
// (in process-list order), functionality-test rows.
//
// A process's figures (sizes, page faults, threads, processor times) come
// from the "Process" performance object, read for all processes at once by
// an internal counter class keyed by "ID Process"; its names, paths and
// command lines from the process list (windows/ProcessList.h); the services
// from the Service Control Manager. The sizes are read as 64-bit figures and
// cut to the column (whole MB) only when the row is made. A matching process
// without figures is reported with status 6 and zeros.
//
// Command lines are shown with their password arguments masked, as on UNIX.
//
// No lock: the process list and its fill position are process-wide, so the
// list relies on one collection at a time (its sample lock).
//
// Tests: tests/windows/availability/WinAvailabilityListTest.cpp.
#pragma once

#include <windows.h>

#include <map>
#include <string>
#include <vector>

#include "query_classes/availability/AvailabilityList.h"
#include "windows/ProcessList.h"

class IndexDictionary;
class QueryClass;
class ResultInstance;

class WinAvailabilityList : public AvailabilityList {
public:
    WinAvailabilityList(const char* applicationName, IndexDictionary* dictionary);
    // Deletes the internal counter class.
    ~WinAvailabilityList() override;

    void internalCollectData(char* requestId) override REQUIRES(sampleLock());

    // The internal counter class on the "Process" object.
    QueryClass* getProcessCounters() const { return counters_; }

private:
    // The seven figures of a process, sizes in bytes.
    struct Figures {
        long long virtualBytes = 0;
        int pageFaultsPerSec = 0;
        long long workingSetBytes = 0;
        int threadCount = 0;
        int privilegedPercent = 0;
        int userPercent = 0;
        int processorPercent = 0;
    };

    void checkProcessAvail() REQUIRES(sampleLock());
    void checkServiceAvail() REQUIRES(sampleLock());
    void checkChildProcessAvail() REQUIRES(sampleLock());
    // One process row (a filter's match or a child).
    void generateResult(const ProcessTableEntry& entry, const char* component, const char* name) REQUIRES(sampleLock());
    // The figures of a process when its counter row is complete.
    bool figuresOf(DWORD processId, Figures* figures) const;
    const ProcessTableEntry* findProcess(DWORD processId) const;
    // The component under which a matched parent's children are reported.
    static std::string childComponent(const char* childName, const char* component);

    QueryClass* counters_;
    // Within one collection: the counter rows by process id, the components
    // of the parents' children, and the process list.
    std::map<DWORD, ResultInstance*> pidMap_;
    std::map<DWORD, std::string> parents_;
    std::vector<ProcessTableEntry> entries_;
    ProcessTable table_;
};
