// Each CASE_<name> below breaks a lock rule of the product's own locks,
// through the product's headers, and clang with -Wthread-safety must refuse
// it. Each case is one #elif block with the headers it needs, so that cases
// of different folders stay apart; with no CASE defined the file is empty
// and must compile. check.sh compiles each one.
#if !defined(__clang__)
#error "the lock rules are clang's"

#elif defined(CASE_svrmon_latest_unguarded)
// The request thread reads a listing's latest output without cond_mutex.
#include "svrmon/SrvrmgrQuery.h"
const char* wrong(t_smgrQuery* query) { return query->readFile; }

#elif defined(CASE_svrmon_name_map_unguarded)
// The component-process map read without comp_srvrlog_mutex.
#include "foundation/HashMap.h"
#include "svrmon/ServerLogFollower.h"
int wrong() { return nameHashMap == nullptr ? 0 : nameHashMap->getCount(); }

#elif defined(CASE_svrmon_wait_while_held)
// A wait on the shutdown condition with its mutex already held never starts.
#include "svrmon/SvrmonShared.h"
bool wrong() {
    MutexLock hold(&shutdown_mutex);
    return xsgWaitForShutdown(&shutdown_mutex, &shutdown_condition, 1);
}

#elif defined(CASE_diskwatch_answer_unlocked)
// A data request answered without the collector's mutex, beside the
// interval thread's measurements.
#include "diskwatch/XsgFS.h"
void wrong(Request* request) { XsgFS::GetInstance().collectData(request, XsgConst::onDemand); }

#elif defined(CASE_diskwatch_measure_unlocked)
// A watched object measured without the mutex the Windows walk lets go.
#include "diskwatch/XsgFile.h"
int wrong(XsgFile* file) { return file->LoadSize(XsgConst::onInterval); }

#elif defined(CASE_snmp_pending_unlocked)
// The manager's pending list followed without the engine lock, while the
// message handler may retire its entries.
#include "snmp_dp/engine/snmp_pending.h"
int wrong() {
    int n = 0;
    for (snmp_pending_entry* e = snmp_pending_first(); e != nullptr; e = e->next) n++;
    return n;
}

#elif defined(CASE_snmp_counter_unlocked)
// An snmp group counter counted without the engine lock, beside the
// message handler's own counting.
#include "snmp_dp/engine/snmp_snmp.h"
void wrong() { snmpgroup[SNMP_IN_PKTS]++; }

#elif defined(CASE_snmp_engine_unlocked)
// The message handler with its engine locks taken away, as if
// snmp_process_message took none: the handler's records, the counters and
// the security state it reaches are the engine lock's.
#include "snmp_dp/engine/snmp_lock.h"
struct NoEngineLock {
    NoEngineLock() {}
};
#define SnmpEngineLock NoEngineLock
#include "snmp_dp/engine/snmp_message_handler.cpp"

#elif defined(CASE_snmp_rows_unlocked)
// A table's rows followed without the engine lock, while a request may
// delete one.
#include "process/Mutex.h"
#define private public
#include "snmp_dp/security/snmp_table.h"
#undef private
bool wrong(SnmpRowTable* table) { return table->head_ != nullptr; }

#elif defined(CASE_snmp_pending_count_unlocked)
// A table's pending set counted without the engine lock, beside a SET.
#include "process/Mutex.h"
#define private public
#include "snmp_dp/security/snmp_table.h"
#undef private
uint32_t wrong(SnmpRowTable* table) { return table->pendingCount_; }

#elif defined(CASE_snmp_rows_walked_unlocked)
// A walk over a table's rows without the engine lock.
#include "snmp_dp/security/snmp_table.h"
int wrong(SnmpRowTable* table) {
    int n = 0;
    table->forEach([&n](void*) { n++; });
    return n;
}

#elif defined(CASE_snmp_value_unlocked)
// A MIB object's value asked outside a module's request: the overrides read
// the engine's records, so the call through the base needs the engine lock.
#include "snmp_dp/engine/snmp_mib_module.h"
int wrong(SnmpMibScalar* scalar, SnmpColumns* columns, const void* row, snmp_container** value) {
    return scalar->value(value) | columns->value(row, 1, value);
}

#elif defined(CASE_snmp_value_override_unrequired)
// An override of value() that reads the engine's records without the
// REQUIRES its base carries.
#include "snmp_dp/engine/snmp_local_engine.h"
#include "snmp_dp/engine/snmp_mib_module.h"
class EngineBoots : public SnmpMibScalar {
public:
    int value(snmp_container** value) override { return snmp_put_integer(value, engine_boots, 0); }
};

#elif defined(CASE_client_write_unlocked)
// A collector's message written without the socket's write lock: another
// thread's message could land between two parts of it.
#include <netinet/in.h>
#include <string>
#include "client/SocketCalls.h"
#include "foundation/XDPString.h"
#include "process/Mutex.h"
#define private public
#include "client/ClientSocket.h"
#undef private
bool wrong(ClientSocket* socket, int* error) { return socket->sendLocked("<x/>\n", 5, error); }

#endif

int main() { return 0; }
