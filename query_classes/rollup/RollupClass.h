// RollupClass: the query class of a rollup element. Its one row holds the
// minimum, maximum, average, total and sample standard deviation of one
// numeric column over all current rows of another attribute group (the
// source group), whose query class refreshes them through its own cache.
//
// The rollup's columns name the statistics by their column names, exactly:
// Minimum, Maximum, Average, Total, Standard_Deviation; a column of another
// name gets no value (and the row is then not sent). Every statistic is a
// 32-bit integer truncated toward zero and limited to the 32-bit range.
//
// Status and error code (read by the performance-object-status table): a
// source group that no query class serves, or one that leads back to the
// rollup through other rollups and joins, stops the rollup for good (1 /
// CANNOT_FIND_ROLLUP_AG); a source whose last row lacks the column gives no
// row that time (0 / CANNOT_FIND_ROLLUP_ATTRIBUTE).
//
// Locks: a collection holds the rollup's sample lock (its request) and takes
// the source's sample lock only while it collects the source and copies its
// rows.
//
// Tests: tests/query_classes/rollup/RollupTest.cpp.
#pragma once

#include <atomic>
#include <vector>

#include "results/ResultsManager.h"

class DVClientClassList;

class RollupClass : public ResultsManager {
public:
    // Texts are copied; classes (the process's query-class list) is borrowed.
    RollupClass(const char* app, const char* ag, const char* rollupAg, const char* rollupAttr,
                DVClientClassList* classes);
    ~RollupClass() override;

    // The source's rows (through its cache) summarised into one row.
    void internalCollectData(char* requestId) override REQUIRES(sampleLock());
    // The row to the trace log when the detail class is on.
    void printResults() override REQUIRES(sampleLock());
    // "<source group>:<source column>".
    char* getPerfObjectName() override { return perfObjectName; }
    PERF_OBJECT_STATUS getPerfObjectStatus() override { return (PERF_OBJECT_STATUS)perfObjectStatus.load(); }
    PERF_OBJECT_ERROR_CODE getPerfErrorCode() override { return (PERF_OBJECT_ERROR_CODE)perfErrorCode.load(); }
    // The source class, bound or as it would be found now.
    void getSourceClasses(std::vector<ResultsManager*>& sources) override;

private:
    // The first class of the list that serves the source group, or null.
    ResultsManager* findSource() const;
    // Binds the source at the first collection; false, with the rollup
    // stopped for good, when it is missing or leads back here.
    bool bindSource();
    void stop(PERF_OBJECT_ERROR_CODE code);

    char* rollupAg;
    char* rollupAttr;
    std::atomic<ResultsManager*> source;  // borrowed; null until found
    std::atomic<int> perfObjectStatus;
    std::atomic<int> perfErrorCode;
    DVClientClassList* classList;
    char* perfObjectName;
};
