// DVClientClass: the base of every query class (the classes that collect the
// rows of one attribute group).
//
// A query class is a ListElement so that the process's DVClientClassList can
// chain it. It owns its Metric chain (its columns in configuration order),
// knows when its last collection expires, and holds the row writers that put
// values into a framework row at the offsets of the group's layout.
//
// The agent core sees the result pipeline only through this interface: a
// Metric (a column, results/Metric.h) is known here by name only. Which
// columns need previous values is the pipeline's rule, so the base keeps the
// chain and the flag and ResultsManager, the one direct subclass, decides
// (addMetricObject).
#pragma once

#include <time.h>

#include <atomic>

#include "foundation/ElementChain.h"
#include "foundation/ListElement.h"
#include "platform/baseservices/zvw.h"
#include "process/Mutex.h"

class AttributeGroupMeta;
class AttributeMeta;
class GenericAgent;
class HashMap;
class List;
class Metric;
class RowSink;
class UTF8String;

// Kind of a query class; 3, 10 and 12 are not used.
enum DV_CLIENT_CLASS_TYPE {
    DV_WMI = 0,
    DV_PERFMON = 1,
    DV_WMI_ASSOCIATION = 2,
    DV_SNMP = 4,
    DV_SCRIPT = 5,
    DV_JOIN = 6,
    DV_CIM = 7,
    DV_CUSTOM = 8,
    DV_ROLLUP = 9,
    DV_LOG_MONITOR = 11,
    DV_NT_EVENT_LOG = 13,
    DV_AVAILABILITY = 14,
    DV_PERF_OBJECT_STATUS = 15,
};

// Bytes of a timestamp text (CYYMMDDHHMMSSmmm) with its terminator.
enum { DV_TIMESTAMP_SIZE = 17 };

class DVClientClass : public ListElement {
public:
    // Copies both names; never collected; cache seconds from UMX_DP_CACHE_TTL
    // (unset: 30; a value of 1 or less, or not a number: 1).
    DVClientClass(const char* application, const char* attributeGroup, DV_CLIENT_CLASS_TYPE type);
    // Frees the names and the metrics; the first class destroyed also empties
    // the process's performance-object enumerations.
    ~DVClientClass() override;

    DVClientClass(const DVClientClass&) = delete;
    DVClientClass& operator=(const DVClientClass&) = delete;

    // Collects unless the last collection is still valid. The result set
    // belongs to the holder of the sample lock (lockSample).
    virtual void collectDataIfNeeded(char* requestId) REQUIRES(sampleLock_) = 0;
    virtual void collectData(char* requestId) REQUIRES(sampleLock_) = 0;
    virtual void clearResultSet() REQUIRES(sampleLock_) = 0;
    virtual void printResults() REQUIRES(sampleLock_) = 0;
    // Called once by load_agents when the class's group has metadata.
    virtual void start();
    // Called by load_agents with the group's metadata before start: traces
    // what of the columns the table will not show as configured. The base
    // has no columns to look at.
    virtual void checkColumns(AttributeGroupMeta* meta) { (void)meta; }
    // Request filter values for requestId; the list stays the caller's, valid
    // until removeRequestInfo(requestId). The base ignores it.
    virtual void setRequestInfo(const char* requestId, const List* info);
    virtual void removeRequestInfo(const char* requestId);
    // Registers metric as the class's next column (ownership passes); a raw
    // column reaches the chain through appendMetric.
    virtual void addMetricObject(Metric* metric) = 0;
    // Lays the current result set out as rows for request; true.
    virtual bool sendDataToEGN(GenericAgent* request, char* originNode) REQUIRES(sampleLock_) = 0;
    // Whether the last collection is at least the cache time old (never collected: yes).
    virtual bool isExpired();
    // The seconds until the last collection is the cache time old: at
    // least 1, at most a day.
    long secondsUntilExpired();

    char* getAttributeGroup() { return attributeGroup_; }
    DV_CLIENT_CLASS_TYPE getObjectType() { return type_; }
    int getMetricCount() { return metricCount_; }
    bool doesMetricListContainRatesOrDeltas() { return ratesOrDeltas_; }
    bool isPureEventBased() { return pureEvent_; }
    // Over the metric chain from its head; the metrics stay owned here.
    ListCursor getMetricCursor();

    // Serialise the samples of this class: a request holds the lock across
    // collectDataIfNeeded and sendDataToEGN, so no request reads a result
    // set that another is rebuilding. What a subclass keeps for its holder
    // is GUARDED_BY(sampleLock()), what needs it held REQUIRES(sampleLock()).
    void lockSample() ACQUIRE(sampleLock_) { sampleLock_.lock(); }
    void unlockSample() RELEASE(sampleLock_) { sampleLock_.unlock(); }
    Mutex& sampleLock() const RETURN_CAPABILITY(sampleLock_) { return sampleLock_; }

    // Last collection time = now.
    void updateLastTime();
    void setPureEventBased(bool pure);
    // The timestamp text of the last collection time into buffer (DV_TIMESTAMP_SIZE bytes).
    void getTimeStamp(char* buffer);
    // The metadata of request's table, or null.
    // request is a GenericAgent, known here as the RowSink it implements.
    AttributeGroupMeta* getAttrGroupMeta(RowSink* request);
    // Hands one finished row to request.
    void sendRowToEGN(RowSink* request, char* row, int rowSize);

    // Local time `when` as CYYMMDDHHMMSS000 into buffer (DV_TIMESTAMP_SIZE bytes).
    static void formatTimeStamp(time_t when, char* buffer);

    // Row writers: put one value into row at attribute's offset (nothing for a
    // hidden attribute). Texts are blank-padded to the attribute size and cut
    // there; integers take the attribute's size in machine byte order.
    static void putString(char* row, AttributeMeta* attribute, const char* text, bool toUTF8);
    static void putUTF8String(char* row, AttributeMeta* attribute, UTF8String* text);
    // The same from length bytes of UTF-8 text (null: none).
    static void putUTF8Text(char* row, AttributeMeta* attribute, const char* text, int length);
    static void putInt(char* row, AttributeMeta* attribute, int value);
    static void putInt64(char* row, AttributeMeta* attribute, long long value);

    // Performance-object enumerations from the configuration (enumeration -> error code).
    static void addPerfObjEnum(const char* enumeration, const char* errorCode);
    bool isAgentPerfObjEnum(const char* enumeration);

protected:
    // Appends a raw column to the metric chain (ownership passes: the
    // destructor deletes it); needsPreviousValues sets the rates-or-deltas flag.
    void appendMetric(ListElement* metric, bool needsPreviousValues);

private:
    static HashMap* agentDefPerfEnumHash;

    char* application_;
    char* attributeGroup_;
    DV_CLIENT_CLASS_TYPE type_;
    // Written under the sample lock; atomic, so that a reader without it
    // sees a whole value.
    std::atomic<time_t> lastCollectionTime_;
    int cacheSeconds_;
    OwnedChain<ListElement> metrics_;
    int metricCount_;
    bool ratesOrDeltas_;
    bool pureEvent_;
    mutable Mutex sampleLock_;
};
