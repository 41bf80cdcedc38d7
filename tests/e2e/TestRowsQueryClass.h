// TestRowsQueryClass: a query class for end-to-end tests whose rows are given
// in the configuration (element test_rows) and whose events are lines read
// from a named pipe, so that a test can drive samples and events from outside
// a running agent. It goes through the result pipeline like any query class.
//
// Its columns are the metric elements inside test_rows, when there are any
// (derived columns included); otherwise the attributes of its group's
// metadata after ORIGINNODE and the timestamp, made when the class is
// started. Texts for STRING_DATA columns and text attributes, 64-bit numbers
// for 8-byte ones, 32-bit numbers otherwise. Row
// values are keyed by attribute name; an event line holds blank-separated
// NAME=value words. The status and error code it reports come from the
// configuration.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "results/ResultsManager.h"

class ResultInstance;

class TestRowsQueryClass : public ResultsManager {
public:
    typedef std::map<std::string, std::string> Values;

    // eventsPath: the named pipe to read events from, or empty for none.
    TestRowsQueryClass(const char* group, const std::string& eventsPath, int status, int errorCode);

    void addRow(const Values& values) { rows_.push_back(values); }
    // A column from a metric element (ownership passes); a class with such
    // columns takes none from its metadata.
    void addConfiguredMetric(Metric* metric);

    // Makes the columns from the metadata and starts the event reader when
    // a pipe is configured.
    void start() override;
    void internalCollectData(char* requestId) override REQUIRES(sampleLock());
    void printResults() override {}
    char* getPerfObjectName() override { return getAttributeGroup(); }
    PERF_OBJECT_STATUS getPerfObjectStatus() override { return (PERF_OBJECT_STATUS)status_.load(); }
    PERF_OBJECT_ERROR_CODE getPerfErrorCode() override { return (PERF_OBJECT_ERROR_CODE)errorCode_.load(); }

private:
    static void* eventReader(void* self);
    void deliverEvent(const std::string& line);
    ResultInstance* buildRow(const Values& values);

    std::vector<Values> rows_;
    bool configuredColumns_ = false;
    std::string eventsPath_;
    std::atomic<int> status_;
    std::atomic<int> errorCode_;
};
