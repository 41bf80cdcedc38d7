// LogMonitorQueryClass: the query class of a log_monitor element. Its rows
// come from the universal provider, libdvrh610.so (dvrh610.dll on Windows),
// which the class loads at run time: the provider follows the log files that
// the element's metafile (mdl_stream) describes and calls back, on threads of
// its own, with one record per log line and with the coming and going of
// each file (its source). The class never collects by itself: a sample
// returns what the callbacks have delivered.
//
// A sampled group keeps, per source, the records of the source's latest
// burst: a record that follows a blank record of its source, or a pause of
// 2 seconds or more, replaces the source's rows. A busy log may never pause,
// so the rows are bounded: at most UMX_LOG_MONITOR_MAX_ROWS_PER_SOURCE
// (10,000) of one source and UMX_LOG_MONITOR_MAX_ROWS (100,000) of the table
// (each at least 1); the first records of a burst are kept, later ones are
// dropped and counted in the trace (error class: when dropping begins, and
// the count at the next sample). A group marked pure-event in its metadata
// passes every record on as an event instead.
//
// Process-wide: the library's entry points, the one provider that the first
// started class starts (and the first class deleted stops, for all of
// them), and the map from attribute group to class through which the
// callbacks find their class.
//
// Locks: dataLock guards the result set, the per-source maps and the
// derived-values flag against the callbacks; a sample takes it only while
// it works on the result set or copies it, never while it hands rows to the
// framework, and a callback never holds it while it passes an event on or
// calls the library. The provider is stopped with no lock of ours held, as
// stopping waits for the callbacks in progress.
//
// Tests: tests/query_classes/log_monitor/LogMonitorTest.cpp.
#pragma once

#include <stdint.h>
#include <time.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "platform/baseservices/zvw.h"
#include "platform/dvrh/dvrh.h"
#include "process/Mutex.h"
#include "results/ResultsManager.h"

class LogMonitorQueryClass : public ResultsManager {
public:
    // Texts are copied; the metafile is kept with every ${NAME} replaced.
    // Binds the library and registers the class for the callbacks. Rows and
    // events are sent only while the library and all its entry points are
    // there.
    LogMonitorQueryClass(const char* app, const char* ag, const char* metafileText, const char* sourceMapAttr,
                         const char* sourceDescMapAttr);
    // Stops the provider (for every class) when it runs, then forgets the
    // class, so that no callback reaches it afterwards.
    ~LogMonitorQueryClass() override;

    // Starts the provider (the first class of the process), registers the
    // callbacks and loads the metafile.
    void start() override;
    // Pure-event group: the cached events. Sampled group: rates, deltas and
    // derived values once over the rows delivered since the last sample.
    void collectDataIfNeeded(char* requestId) override REQUIRES(sampleLock());
    // Pure-event group: always; a sampled group never expires.
    bool isExpired() override;
    // Only traces: the rows come through the callbacks.
    void internalCollectData(char* requestId) override REQUIRES(sampleLock());
    // The rows to the trace log when the detail class is on; the caller
    // holds dataLock.
    void printResults() override REQUIRES(sampleLock(), dataLock);
    // Lays out copies of the rows, made under dataLock.
    bool sendDataToEGN(GenericAgent* request, char* originNode) override REQUIRES(sampleLock());
    void copyResultSet(std::vector<ResultInstance*>& rows) override REQUIRES(sampleLock()) EXCLUDES(dataLock);

    // The attribute group.
    char* getPerfObjectName() override { return attributeGroup; }
    PERF_OBJECT_STATUS getPerfObjectStatus() override { return (PERF_OBJECT_STATUS)perfObjectStatus.load(); }
    PERF_OBJECT_ERROR_CODE getPerfErrorCode() override { return (PERF_OBJECT_ERROR_CODE)perfErrorCode.load(); }
    void setPerfObjectStatus(PERF_OBJECT_STATUS status);
    void setPerfErrorCode(PERF_OBJECT_ERROR_CODE code);
    // The metafile as the provider receives it.
    const char* getMetafile() const { return metafile; }
    int getMaxRowsPerSource() const { return maxRowsPerSource; }
    int getMaxRows() const { return maxRows; }

    // ---- the provider's callbacks; both return 0
    // One record of table's source: pairs holds count attribute names and values.
    static int32_t dataCallbackFunc(const char* context, const char* table, const char* source,
                                    const char* description, const DVRH_Pair* pairs, int32_t count);
    // status 0: the source went offline; 1: it came online; others ignored.
    static int32_t statusCallbackFunc(const char* context, const char* table, const char* source, int32_t status);

    // The class registered for an attribute group, or null.
    static LogMonitorQueryClass* getQueryClass(const char* table);
    static void setQueryClass(const char* name, LogMonitorQueryClass* queryClass);
    // The registered classes to the trace log.
    static void printQueryClasses();

    // One record: a row of the result set, or an event of a pure-event group.
    void setInstanceData(const DVRH_Pair* pairs, int count, const char* source, const char* description);

private:
    // The library's entry points, bound by every constructor.
    struct Library {
        DVRH_LoadMetafileFunc loadMetafile = nullptr;
        DVRH_StartCommonProviderFunc startCommonProvider = nullptr;
        DVRH_StopCommonProviderFunc stopCommonProvider = nullptr;
        DVRH_RegisterStatusCallbackFunc registerStatusCallback = nullptr;
        DVRH_RegisterDataCallbackFunc registerDataCallback = nullptr;
    };
    static Library library;
    static std::atomic<DVRH_Handle> umxHandle;  // the started provider; 0 = none

    // Binds the library; false (with status and error code set) when it or
    // an entry point is missing.
    bool bindLibrary();
    // The record's row; null when it is dropped. Sets status and error code.
    ResultInstance* makeRow(const DVRH_Pair* pairs, int count, const char* source, const char* description);
    // The status report of one source.
    void setSourceStatus(const char* source, int32_t status) EXCLUDES(dataLock);
    // Per-source replacement at a new record.
    void replaceRowsOf(const std::string& source, time_t now) REQUIRES(dataLock);
    // Removes every row.
    void clearRows() REQUIRES(dataLock);
    // Removes every row of source.
    void clearResultOfSource(const char* source) REQUIRES(dataLock);
    // The source starts afresh.
    void sourceFound(const std::string& source) REQUIRES(dataLock);
    // Adds the row of source unless a row bound is reached, when it is
    // deleted and counted.
    void keepRow(ResultInstance* row, const std::string& source) REQUIRES(dataLock);
    int mappedColumnCount() const {
        return (sourceMapAttr != nullptr ? 1 : 0) + (sourceDescMapAttr != nullptr ? 1 : 0);
    }

    char* attributeGroup;
    char* metafile;
    char* sourceMapAttr;      // null when not set
    char* sourceDescMapAttr;  // null when not set
    const int maxRowsPerSource;
    const int maxRows;
    std::atomic<int> perfObjectStatus;
    std::atomic<int> perfErrorCode;
    // Taken after the sample lock. For this class the result set, which
    // the callbacks change outside samples, is under it as well (every
    // sample takes it around the result set): the callbacks change the set
    // holding it alone, which the analysis, knowing only the sample lock's
    // rule, cannot follow (clearRows, clearResultOfSource, keepRow).
    Mutex dataLock ACQUIRED_AFTER(sampleLock());
    bool derivedValuesCurrent GUARDED_BY(dataLock);  // no row added since the last sample
    // source -> last record time (0: none since online)
    std::map<std::string, time_t> lastRecord GUARDED_BY(dataLock);
    // source -> a record with values since its last blank one
    std::map<std::string, bool> gotRecord GUARDED_BY(dataLock);
    std::map<std::string, int> rowsOfSource GUARDED_BY(dataLock);  // source -> its rows in the result set
    long long droppedRows GUARDED_BY(dataLock);  // records dropped at a bound since the last sample
};
