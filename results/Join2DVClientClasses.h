// Join2DVClientClasses: a query class without a data source of its own
// that serves a table whose rows combine the rows of two other query classes
// of the agent, named by their attribute groups.
//
// A source class is declared a singleton (it delivers one row) or not. With
// two non-singletons the rows are paired by comparing one attribute of each
// side (an inner join); otherwise the singleton's row is attached to every
// row of the other side. A joined row holds class 1's values, then class
// 2's; its columns are the sources' own Metrics (borrowed), resolved at the
// first collection, and the sources' derived columns are recomputed on the
// joined rows.
//
// Status and error code (read by the performance-object-status table): a
// missing source class, a join that reads itself (directly or through other
// joins and rollups) and a singleton that delivers several rows stop the join for good;
// the other errors describe one collection.
//
// Locks: a collection holds the join's sample lock (its request) and takes
// each source's sample lock in turn, only while it collects that source and
// copies its rows; a derived column is calculated under the lock of the
// class that owns its formula.
//
// Tests: tests/results/JoinTest.cpp.
#pragma once

#include <atomic>
#include <utility>
#include <vector>

#include "results/ResultsManager.h"

class DVClientClassList;

class Join2DVClientClasses : public ResultsManager {
public:
    // Texts are copied; classes (the process's query-class list) is borrowed.
    Join2DVClientClasses(const char* app, const char* ag, const char* class1, const char* class1Attr,
                         const char* class2, const char* class2Attr, bool class1Singleton, bool class2Singleton,
                         DVClientClassList* classes);
    // Deletes the instance-name Metrics it made; the sources' Metrics stay theirs.
    ~Join2DVClientClasses() override;

    // Collects both sources (each through its own cache) and joins their rows.
    void internalCollectData(char* requestId) override REQUIRES(sampleLock());
    // The joined rows to the trace log when the detail class is on.
    void printResults() override REQUIRES(sampleLock());
    // "Joined Queries: <class1> and <class2>".
    char* getPerfObjectName() override { return perfObjectName; }
    PERF_OBJECT_STATUS getPerfObjectStatus() override { return (PERF_OBJECT_STATUS)perfObjectStatus.load(); }
    PERF_OBJECT_ERROR_CODE getPerfErrorCode() override { return (PERF_OBJECT_ERROR_CODE)perfErrorCode.load(); }
    // Each derived column's value through the source class that owns its
    // formula, under that class's derived columns' lock.
    void internalCalculateDerived(ResultInstance* row) override;
    // The classes that serve class1 and class2 (those found).
    void getSourceClasses(std::vector<ResultsManager*>& sources) override;

    // Finds the source classes not found yet and takes over their columns.
    // True when both are known; false, with the join stopped for good
    // (CANNOT_FIND_JOINED_QUERY), when one is missing or the join would
    // reach itself. The caller holds this join's sample lock.
    bool resolveClasses();

    // The four join modes, over the rows the last collection copied.
    void join1_1() REQUIRES(sampleLock());
    void joinN_1() REQUIRES(sampleLock());
    void join1_N() REQUIRES(sampleLock());
    void joinN_N() REQUIRES(sampleLock());

private:
    // Finds one source and appends its columns; null when it is missing.
    ResultsManager* resolve(const char* group, bool* suppliesNames);
    // The class that serves group now, or null.
    ResultsManager* lookUp(const char* group) const;
    void clearSnapshots();
    // One joined row named initialName from r1's and r2's values.
    void addJoinedRow(const char* initialName, ResultInstance* r1, ResultInstance* r2) REQUIRES(sampleLock());
    // Whether class 1 or 2 gave rows; sets its "no instances" code when not.
    bool hasRows(int which);
    // Whether a singleton class gave exactly one row; more stops the join class.
    bool hasSingleRow(int which);
    void stop(PERF_OBJECT_ERROR_CODE code);

    char* class1;
    char* class1Attr;
    ResultsManager* class1Query;  // borrowed; null until found
    char* class2;
    char* class2Attr;
    ResultsManager* class2Query;
    std::atomic<int> perfObjectStatus;
    std::atomic<int> perfErrorCode;
    DVClientClassList* classList;
    char* perfObjectName;
    bool class1Singleton;
    bool class2Singleton;
    bool class1Names;  // class 1 supplies instance names
    bool class2Names;
    std::vector<Metric*> nameMetrics;                           // owned instance-name columns
    std::vector<std::pair<Metric*, ResultsManager*>> derivedOwners;  // derived column -> source it came from
    std::vector<ResultInstance*> rows1;                         // copies of the sources' rows, owned
    std::vector<ResultInstance*> rows2;
};
