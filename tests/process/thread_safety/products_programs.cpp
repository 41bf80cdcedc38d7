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

#endif

int main() { return 0; }
