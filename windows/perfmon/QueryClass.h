// QueryClass: the performance-counter query class of the perfmon element.
// It reads one performance object (say "Process") through PDH: the
// configured counters of one instance selector ("*" for every instance),
// one row per instance, one column per counter. Names are configured in
// English and translated to the system's own through the IndexDictionary.
//
// The counters' raw arrays are matched by position: row i takes item i of
// every counter's array; the instance names come from the key counter (its
// values, say process ids) or else from the first counter that has items.
// Each instance finds its previous raw values by name (the first unused
// earlier entry of that name), so rates and percentages are computed over
// the interval between two collections.
//
// An internal form without a table of its own (application "INGORED",
// group "IGNORED", instance "*") reads the "Process" object for the Windows
// availability list, which adds its counters at once and collects it.
//
// Failures show in the status and error code of the status table, never as
// rows of made-up zeros:
//   - object not in the dictionary or not translatable: status 1, error 2;
//     no counter could be added: status 1, error 3 (both for good);
//   - some counters refused by PDH: error 3 while the others give rows;
//   - a collection in which a counter could not be read (its raw array, or
//     a value PDH would not compute from two samples): error 1 for that
//     collection; a row none of whose counters could be read is left out,
//     and a collection with only such rows shows status 1;
//   - PDH_NO_DATA: error 10.
// A rate counter at its first sample reads 0 without counting as a failure.
//
// No lock of its own: start, a collection and the destructor are called by
// one thread at a time (the sample lock, or the availability list's own
// collection).
//
// Tests: tests/windows/perfmon/QueryClassTest.cpp.
#pragma once

#include <windows.h>

#include <pdh.h>

#include <atomic>
#include <string>

#include "foundation/List.h"
#include "results/ResultsManager.h"

class IndexDictionary;
class QueryClassMetric;

class QueryClass : public ResultsManager {
public:
    // The configured form (the perfmon element).
    QueryClass(const char* application, const char* attributeGroup, const char* className, const char* instance,
               bool showInstance, IndexDictionary* dictionary);
    // The internal form: every instance of className, no table.
    QueryClass(const char* className, IndexDictionary* dictionary);
    // Closes the query; the counters go with the columns.
    ~QueryClass() override;

    // A configured counter (ownership passes); added to the query by start.
    void addQuery(QueryClassMetric* counter);
    // The internal form's counters, made and added at once: large reads a
    // 64-bit figure.
    void addQuery(const char* name, bool isKey, bool large = false);
    // Primes the query once its counters are in.
    void initCollectData();

    void start() override;
    void internalCollectData(char* requestId) override REQUIRES(sampleLock());
    void printResults() override REQUIRES(sampleLock());
    char* getPerfObjectName() override;
    PERF_OBJECT_STATUS getPerfObjectStatus() override;
    PERF_OBJECT_ERROR_CODE getPerfErrorCode() override;

    // Looks up the object's local name of an index; false when PDH has none.
    bool getTranslatedPDHClassName(DWORD index);
    // The position of name among the previous collection's instances (each
    // position used once), or -1.
    int getOldIndex(const char* name);
    bool isPermanentlyFailed() const { return permanentlyFailed_; }
    int getRequestedCount() const { return requested_; }
    int getAddedCount() const { return added_; }

private:
    void construct(const char* className, const char* instance, bool showInstance, bool fallbackName);
    void failForGood(PERF_OBJECT_ERROR_CODE code);
    // Adds a counter to the PDH query (from start: the configured ones).
    void addToQuery(QueryClassMetric* counter, bool fromStart);
    bool skipsAsteriskInstance(const char* name);
    void freeNames(List* names);

    PDH_HQUERY query_ = nullptr;
    bool queryOpen_ = false;
    std::wstring localObject_;
    char* className_ = nullptr;
    std::wstring instance_;
    int requested_ = 0;
    int added_ = 0;
    int refused_ = 0;
    bool permanentlyFailed_ = false;
    IndexDictionary* dictionary_ = nullptr;
    PERF_OBJECT_STATUS status_ = PERF_OBJECT_ACTIVE;
    PERF_OBJECT_ERROR_CODE errorCode_ = OBJECT_ACTIVE;
    // This collection's counter failures: the code, and whether they left it without rows.
    PERF_OBJECT_ERROR_CODE collectionError_ = OBJECT_ACTIVE;
    bool collectionFailed_ = false;
    // Whether the last collection left rows: the status table asks from its
    // own sample, without this class's sample lock.
    std::atomic<bool> collectedRows_{false};
    List previousNames_;  // malloc'd UTF-8 names
    QueryClassMetric* keyCounter_ = nullptr;
    List* pending_ = nullptr;
    bool asteriskIsValid_ = false;
};
