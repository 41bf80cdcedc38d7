// WinLogQueryList: the query class of the Event_Log table, which shows the
// recent entries of the configured NT event logs. It owns one reader
// (WinLogQueryClass) per configured log, in configuration order, and a cache
// of the entries (WinLogQueryInstance) the readers found. A collection drops
// the entries whose cache life has run out, lets every reader append what
// arrived in its log since the last collection, and returns one row per
// cached entry: a sample shows every matching event of the recent past
// (UMX_NT_EVENT_LOG_CACHE_TIMEOUT, one hour by default), oldest first.
//
// Columns (fixed; the key is the log name): Log_Name, Event_Source,
// Event_Type (0 error, 1 warning, 2 information, 3 success audit, 4 failure
// audit, 5 other), Event_ID (low 16 bits), Event_Category, Message,
// Time_Generated (CYYMMDDHHMMSSmmm, local time). No timestamp column.
// The table never reports an error status: a log that cannot be read gives
// no rows and a trace line.
//
// At most one list exists in a process (made by the first event_log
// element). No lock: the entry chain changes only within a collection.
//
// Tests: tests/windows/event_log/EventLogListTest.cpp.
#pragma once

#include <time.h>

#include "results/ResultsManager.h"
#include "windows/event_log/WinLogEntrySink.h"
#include "windows/event_log/WinLogQueryInstance.h"

class WinLogQueryClass;

class WinLogQueryList : public ResultsManager, public WinLogEntrySink {
public:
    // Declares the seven columns of "Event_Log".
    explicit WinLogQueryList(const char* application);
    // Destroys the readers and the cached entries.
    ~WinLogQueryList() override;

    // The process's list, or null before the first event_log element.
    static WinLogQueryList* processList;

    // Takes ownership; readers collect in the order they were added.
    void addWinLogQuery(WinLogQueryClass* reader);
    // Takes ownership; null is ignored.
    void addWinLogResultInstance(WinLogQueryInstance* entry) override;
    // The cached entries, oldest first, and their number.
    WinLogQueryInstance* getEntryHead() const { return entryHead; }
    WinLogQueryInstance* getEntryTail() const { return entryTail; }
    int getEntryCount() const { return entryCount; }

    // Drops the expired entries, then empties the result set.
    void clearResultSet() override REQUIRES(sampleLock());
    // Every reader appends its new entries; one row per cached entry.
    void internalCollectData(char* requestId) override REQUIRES(sampleLock());
    void printResults() override REQUIRES(sampleLock());
    char* getPerfObjectName() override { return const_cast<char*>("Event Log"); }
    PERF_OBJECT_STATUS getPerfObjectStatus() override { return PERF_OBJECT_ACTIVE; }
    PERF_OBJECT_ERROR_CODE getPerfErrorCode() override { return OBJECT_ACTIVE; }

private:
    WinLogQueryInstance* entryHead;
    WinLogQueryInstance* entryTail;
    int entryCount;
    WinLogQueryClass* readerHead;
    WinLogQueryClass* readerTail;
};
