// SNMPQueryClass: the query class of an snmp element. Its rows come from an
// SNMP agent through the SNMP engine as a version-1 manager: in table mode
// one row per row of an SNMP table, walked with GETNEXT requests that carry
// every OID column at once (n rows cost n + 1 exchanges); in scalar mode one
// row of scalar objects from one GETNEXT. Columns too many for one message
// (or for the agent's answer) are asked in several GETNEXTs per step. Index
// columns take their values from the index components that follow the first
// column's OID.
//
// The agent is named by the environment, read once at the first sample:
// SNMP_HOST (none: the class stops for good with NO_HOSTNAME), SNMP_PORT
// (1-65535, else 161), SNMP_COMMUNITY (default: the well-known read
// community; it never reaches a trace) and DEBUG (the engine's debug
// printing). Every SNMP class of the process talks to that one agent.
//
// A table's rows are the indexes any of its columns has; a column without
// an entry in a row is empty there. A walk keeps no row when it breaks off:
// after SNMP_MAX_ROWS rows (default 10,000), at its time bound (three times
// the engine's wait limit, 10 ms more for every request answered, at most
// 15 times the wait limit for each request a step takes: snmp_bounds.h),
// when an answer does not come, or when the agent answers out of order or
// with an error status.
//
// Status and error code: NO_HOSTNAME (inactive for good),
// HOST_NAME_RESOLUTION_FAILED (tried again every sample),
// NO_RESPONSE_RECEIVED (no answer in time, or a walk past its bounds),
// GENERIC_ERROR (the agent broke the walk), NO_INSTANCES_RETURNED,
// OBJECT_ACTIVE once a row came.
//
// Locks: the engine keeps its sockets, sessions and settings process-wide;
// a collection holds the engine lock (snmp_lock.h) from its first exchange
// to its last, so collections of several SNMP classes run one at a time.
// It takes it after its sample lock, and takes no sample lock under it.
//
// Tests: tests/query_classes/snmp_query/ (configuration, index decoding,
// collections against scripted agents and snmpd), tests/e2e/SnmpE2ETest.cpp.
#pragma once

#include <stdint.h>

#include <atomic>
#include <string>

#include "query_classes/snmp_query/SNMPIndexChain.h"
#include "results/ResultsManager.h"

class ListCursor;
class SNMPIndex;
class SNMPWalk;
struct snmp_container;
struct snmp_request;
struct snmp_session;

class SNMPQueryClass : public ResultsManager {
public:
    enum Mode { TABLE = 1, SCALAR = 2 };

    // Copies the name (null: empty); table false selects scalar mode.
    SNMPQueryClass(const char* app, const char* ag, const char* name, bool table);
    // Releases the request, the index chain and the session, and closes the
    // engine's sockets (query classes end with the agent).
    ~SNMPQueryClass() override;

    void printResults() override REQUIRES(sampleLock());
    // One walk (table) or one GETNEXT (scalar); requestId is not used.
    void internalCollectData(char* requestId) override REQUIRES(sampleLock());
    char* getPerfObjectName() override { return name; }
    PERF_OBJECT_STATUS getPerfObjectStatus() override { return static_cast<PERF_OBJECT_STATUS>(status.load()); }
    PERF_OBJECT_ERROR_CODE getPerfErrorCode() override {
        return static_cast<PERF_OBJECT_ERROR_CODE>(errorCode.load());
    }
    const char* getClassName() const { return "SNMP"; }

    Mode getMode() const { return mode; }
    // metric children that carry an oid.
    int getOIDMetricCount() const { return oidMetricCount; }
    void incrementOIDMetricCount() { oidMetricCount++; }

    // The index components (SNMPIndexChain's): appends one (ownership
    // passes).
    void addIndexObject(SNMPIndex* index);
    int getIndexCount() const { return indexes.count(); }
    ListCursor getIndexCursor();
    // The component reached by stepping position times from the first; null
    // past the end.
    SNMPIndex* getIndex(int position);

    // Engine, session and request: 0 when usable; 1 when not (the status
    // and error code say why).
    int completeInit();
    // Decodes the index components of one row from the sub-identifiers of
    // the response's first OID that follow base.
    void resolveIndexes(const snmp_container* base, const snmp_request* response);

private:
    // The values of one row into row: index columns from the components,
    // OID columns from the walk's current row.
    void fillRow(ResultInstance* row, const snmp_request* response, const SNMPWalk& walk);
    // The engine's start-up, done again after the sockets went.
    bool engineReady();
    // One step of the walk: asked goes to the agent with a new request-id,
    // its answer into *response (null when none was attached; *found says
    // whether asked's node was). Bindings that do not fit one message, or
    // whose answer the agent finds too big, go in several GETNEXTs of at
    // most partSize bindings whose answers make one response; the first of
    // them with an error status ends the step with it. The send's code.
    int exchange(snmp_request* asked, int stepMode, snmp_request** response, bool* found);
    int exchangeInParts(const snmp_request* asked, int stepMode, snmp_request** response, bool* found);
    // A request of the walk was answered: its time bound grows by the
    // allowance of one request, and its ceiling with the requests a step
    // now takes.
    void answered();

    Mode mode;
    char* name;
    std::atomic<int> errorCode;
    std::atomic<int> status;
    int oidMetricCount;
    snmp_session* session;
    snmp_request* request;
    int bindingCount;  // raw OID columns: the request's bindings
    uint32_t partSize;  // the most bindings one request carries: all at a sample's start, halved when they do not fit
    int64_t walkStarted;  // snmp_now_ms at the walk's first request
    uint64_t answers;     // requests of the walk answered so far
    SNMPIndexChain indexes;
    bool engineStarted;
    uint32_t maxRows;  // SNMP_MAX_ROWS: a walk of more rows keeps none
};
