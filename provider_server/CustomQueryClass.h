// CustomQueryClass: the query class of an attribute group whose rows come
// from a client program of the custom provider server (custom and jmx
// elements). It holds the client's name, the data format of its values, the
// status and error code of the last collection and the request information
// of the framework requests open on its group; everything else goes through
// the server it is given when it is made (CustomProvider): the first class
// started starts the server, every sample is a data request, request
// information is passed on to the client, and deleting the first class
// shuts the server down.
//
// Tests: tests/provider_server/CustomProviderServerTest.cpp and
// CustomProviderLifecycleTest.cpp.
#pragma once

#include <atomic>

#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"
#include "results/ResultsManager.h"

class CustomProvider;
class List;
class ResultInstance;

class CustomQueryClass : public ResultsManager {
public:
    // Copies the texts and binds the class to its client through provider
    // (borrowed: it outlives the class). Rows and events are built only once
    // start() has run.
    CustomQueryClass(char* application, char* attributeGroup, char* clientName, char* dataFormat,
                     char* perfObjectName, CustomProvider* provider);
    // The first custom class deleted shuts the server down.
    ~CustomQueryClass() override;

    // Allows rows and events and, once per process, starts the server.
    void start() override;
    // The once-only routine of start (argument: the class's provider).
    static void startCPS(void* provider);
    // One data request through the server.
    void internalCollectData(char* requestStartedID) override REQUIRES(sampleLock());
    // A group whose metadata names request-information columns is asked
    // anew at every sample; others follow the cache time.
    bool isExpired() override;
    // Keeps info (borrowed until removeRequestInfo) and passes it to the client.
    void setRequestInfo(const char* requestStartedID, const List* info) override;
    void removeRequestInfo(const char* requestStartedID) override;
    void printResults() override REQUIRES(sampleLock());

    // getAttributeGroup() (the base's copy) is the key the server maps the class by.
    char* getClientName() { return clientName_; }
    char* getDataType() { return dataFormat_; }
    char* getPerfObjectName() override { return perfObjectName_; }
    int getCustomMetricCount() { return getMetricCount(); }
    PERF_OBJECT_STATUS getPerfObjectStatus() override { return static_cast<PERF_OBJECT_STATUS>(status_.load()); }
    // A client's own code may lie beyond the named values: it is kept as an int.
    PERF_OBJECT_ERROR_CODE getPerfErrorCode() override { return static_cast<PERF_OBJECT_ERROR_CODE>(errorCode_.load()); }
    void setPerfObjectStatus(PERF_OBJECT_STATUS status);
    void setPerfErrorCode(PERF_OBJECT_ERROR_CODE code);
    // Appends row (ownership passes) to the result set of a collection of
    // expectedRows rows.
    void addCustomResultInstance(ResultInstance* row, int expectedRows) REQUIRES(sampleLock()) {
        addCollectedResultInstance(row, expectedRows);
    }

    // The open request information (requestStartedID -> List*), walked by
    // the server under lockOutstandingRequestHash; null before the first request.
    HashMap* getOutstandingRequests() REQUIRES(requestInfoLock_) { return outstanding_; }
    void lockOutstandingRequestHash() ACQUIRE(requestInfoLock_) { UTL1_GetLock(&requestInfoLock_); }
    void unlockOutstandingRequestHash() RELEASE(requestInfoLock_) { UTL1_ReleaseLock(&requestInfoLock_); }

    static UTL1_Once initOnce;

private:
    CustomProvider* provider_;
    char* clientName_;
    char* dataFormat_;
    char* perfObjectName_;
    std::atomic<int> status_;
    std::atomic<int> errorCode_;
    HashMap* outstanding_ GUARDED_BY(requestInfoLock_);  // own key copies; the lists are borrowed
    UTL1_Lock requestInfoLock_;
};
