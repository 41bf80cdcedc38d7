// WMIQueryClass: the query class of a "wmi" element. Its rows are the
// instances of one WMI class in one namespace of the local machine, each named
// by its relative path (__RELPATH); every raw column reads the property its
// metric name names.
//
// Each collection sets COM up on the calling thread, connects, runs
// "SELECT * FROM <class>" and fetches the instances one at a time (at most
// 5 s each), and releases everything before it returns. Status and error code
// describe the last collection: a failed step gives status 1 with its code;
// an enumeration that ends by an error gives status 1 and
// OBJECT_CURRENTLY_UNAVAILABLE, its rows kept but not presented as complete;
// a class without instances gives status 0 and NO_INSTANCES_RETURNED.
//
// Tests: tests/windows/wmi/WMIQueryClassTest.cpp.
#pragma once

#include <wchar.h>

#include "results/ResultsManager.h"

struct IWbemClassObject;

class WMIQueryClass : public ResultsManager {
public:
    WMIQueryClass(const char* nameSpace, const char* className, const char* application, const char* attributeGroup);
    ~WMIQueryClass() override;

    void printResults() REQUIRES(sampleLock());
    void internalCollectData(char* requestId) override REQUIRES(sampleLock());
    char* getPerfObjectName() override { return perfObjectName; }
    PERF_OBJECT_STATUS getPerfObjectStatus() override { return status; }
    PERF_OBJECT_ERROR_CODE getPerfErrorCode() override;
    const char* getClassName() const { return wmiQueryClass; }

protected:
    // Replaces the performance-object name by nameSpace:className.
    void setPerfObjectName(const char* nameSpace, const char* className);
    void fail(PERF_OBJECT_ERROR_CODE code) {
        status = PERF_OBJECT_INACTIVE;
        errorCode = code;
    }

    char* wmiNameSpace;
    wchar_t* wideNameSpace;
    char* wmiQueryClass;
    wchar_t* wideQueryClass;
    char* perfObjectName;
    PERF_OBJECT_STATUS status;
    PERF_OBJECT_ERROR_CODE errorCode;

private:
    // One row for an instance (none when its __RELPATH cannot be read).
    void addRow(IWbemClassObject* object) REQUIRES(sampleLock());
};
