// UnixAvailabilityList: the availability list of UNIX builds. Each
// collection runs the functionality tests, then (when there are process
// filters) reads the process table (report "ALLP") and matches every
// filter against every process: one row per matching process, one
// not-running row per filter that matched nothing, and rows for the direct
// children of the processes whose filter asks for them.
//
// The user and system processor percentages of a row come from the
// difference to the previous collection's figures of the same process id
// (the history below): percent of one processor between the two samples,
// divided by the number of processors. Each process id is computed once per
// collection, so every row of that process shows the same figures. The
// history is a chain, as the result pipeline keeps previous values, indexed
// by pid in a hash: a table of thousands of processes costs a lookup per
// process, not a walk along the chain.
//
// A filter that tests arguments sees the whole argument list of a process
// whose display record holds only part of it (longer than its 767
// characters, or cut at a line feed): it is read again for the processes
// that pass the filter's name. The Command_Line column shows the display
// record's part.
//
// The table is read without the processes' status records (see
// ps_raw_table::without_status): a row's working set is read for that row
// alone, while the id still names the process read.
//
// The process table's process-wide state (its capacity, terminal names and
// once-only settings) takes no lock: the list builds one table at a time,
// whatever the number of lists.
#pragma once

#include <stdint.h>

#include <string>
#include <unordered_map>
#include <utility>

#include "query_classes/availability/AvailabilityList.h"

class PrevResult;
class PrevResultInstance;
class ProcessListElement;
struct ps_info;
struct ps_raw_data;
struct ps_table;

class UnixAvailabilityList : public AvailabilityList {
public:
    explicit UnixAvailabilityList(const char* applicationName);
    // Clears the rows and the history.
    ~UnixAvailabilityList() override;

    // Tests first, then the processes (only when there are process filters).
    void internalCollectData(char* requestId) override REQUIRES(sampleLock());
    // The process matching of one collection: reads the table, matches it.
    void processInfo() REQUIRES(sampleLock());
    // Matches the filters against one table ("ALLP": display row i and raw
    // row i are one process) and adds the rows; drops the history of the
    // ids no row showed.
    void matchProcesses(ps_table* table) REQUIRES(sampleLock());

    // The rate of a processor-time value (seconds x 100) against the previous
    // sample of the same process id and name, in percent of one processor;
    // 0 for a first sample, one in the same second, and one whose value went
    // down (a reused id). The value becomes the new previous sample.
    int getRateAsPercent(int pid, const char* name, int64_t value);
    // The history record of pid, created at the head of the chain when missing.
    PrevResultInstance* getPrevCpuResultInstance(int pid);
    // pid's previous sample of that name, or null.
    PrevResult* getPrevCpuResult(int pid, const char* name);
    void addPrevCpuResult(int pid, PrevResult* result);
    // Drops the history of the ids not stamped since the collection began.
    void purgePreviousCpuResults();
    // Number of process ids with a history.
    int getHistoryCount() const;

    // Configured processors, as counted when the list was made.
    static int numcpus;

private:
    // Adds the row of display record index (raw record of the same index).
    void generateRow(ps_info* rows, int index, ps_raw_data* rawRows, const char* component, const char* name)
        REQUIRES(sampleLock());
    // The system and user percent of the machine for one process, computed
    // once per collection.
    std::pair<int, int> cpuPercents(int pid, int64_t systemSeconds, int64_t userSeconds);
    // getRateAsPercent for the history record of its process.
    int rateAsPercent(PrevResultInstance* record, int pid, const char* name, int64_t value);
    // The text a filter matches of display row index: its command line, or
    // the whole argument list when the row holds only part of it (read into
    // whole).
    const char* commandForFilter(const ProcessListElement* filter, ps_info* rows, ps_raw_data* rawRows, int index,
                                 std::string* whole);

    PrevResultInstance* history_;  // newest id first; owned
    std::unordered_map<int, PrevResultInstance*> historyByPid_;  // the chain's records by pid
    int64_t collectionStart_;      // seconds since the epoch
    std::unordered_map<int, std::pair<int, int>> collectedCpu_;  // this collection's figures by pid
};
