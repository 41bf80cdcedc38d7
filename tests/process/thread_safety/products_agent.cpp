// The lock rules of the locks of agent/, results/ and query_classes/,
// through their headers: each CASE_<name> breaks one and clang with
// -Wthread-safety must refuse it; with no CASE the file keeps every rule and
// must compile. check.sh compiles it.
#if !defined(__clang__)
#error "the lock rules are clang's"
#else

#include <pthread.h>

#include <string>

#include "agent/OutstandingCommands.h"
#include "agent/setzvwtlg1env.h"
#include "agent/ReturnCodeListElement.h"
#include "foundation/HashMap.h"
#include "process/Mutex.h"
#include "results/DerivedColumns.h"
#include "results/ResultsManager.h"

// The task library keeps its request's fields to itself; a rule break needs
// them.
#define private public
#include "agent/TaskLibrary.h"
#undef private

// A formula tree is calculated under the lock of the columns that own it.
void derivedKept(DerivedColumns* derived, ResultInstance* row) {
    MutexLock hold(derived->lock());
    derived->calculate(row);
}

// The result set is read by the holder of the class's sample lock.
int rowsKept(ResultsManager* queryClass) {
    MutexLock hold(&queryClass->sampleLock());
    return queryClass->getResultInstanceCount();
}

// A task handler is looked up under the handlers' lock.
const void* handlerKept(const char* name) {
    MutexLock hold(&taskHandlerLock);
    return taskHandlerMap == nullptr ? nullptr : taskHandlerMap->get(name);
}

// The children's log settings are read under their lock.
std::string baseNameKept() {
    RecursiveMutexLock hold(&tlg1SettingsLock());
    return tlg1_base_name;
}

// What the last command of a request left is read within the request.
bool startFailedKept(TaskLibrary* library) {
    MutexLock hold(&library->requestLock_);
    return !library->startFailure_.empty() || !library->logRefused_.empty();
}

#if defined(CASE_derived_columns_unlocked)
// The derived values of a row calculated without the derived columns'
// lock: an event and a collection would share the trees' node values.
void derivedUnlocked(DerivedColumns* derived, ResultInstance* row) { derived->calculate(row); }
#elif defined(CASE_derived_columns_other_lock)
// Under the lock of other columns (a join's own, not its source's).
void derivedOtherLock(DerivedColumns* mine, DerivedColumns* source, Metric* m, ResultInstance* row) {
    MutexLock hold(mine->lock());
    source->valueOf(m, row);
}
#elif defined(CASE_result_set_without_sample_lock)
// The result set read without the sample lock: a request of the class's
// table may be rebuilding it.
int rowsUnlocked(ResultsManager* queryClass) { return queryClass->getResultInstanceCount(); }
#elif defined(CASE_collection_without_sample_lock)
// A collection outside a sample: two would fill one result set.
void collectUnlocked(DVClientClass* queryClass, char* requestId) { queryClass->collectDataIfNeeded(requestId); }
#elif defined(CASE_task_handlers_unlocked)
// The task handlers looked up without their lock, while the listener thread
// registers one.
const void* handlerUnlocked(const char* name) { return taskHandlerMap->get(name); }
#elif defined(CASE_task_start_failure_unlocked)
// Why a command could not start, read outside a request: another request's
// command may be writing it.
std::string startFailureUnlocked(TaskLibrary* library) { return library->startFailure_; }
#elif defined(CASE_task_log_refused_unlocked)
// The refused log line cleared outside a request.
void logRefusedUnlocked(TaskLibrary* library) { library->logRefused_.clear(); }
#elif defined(CASE_tlg1_settings_unlocked)
// A child's log setting read without the settings lock, while a client
// start rewrites it.
std::string baseNameUnlocked() { return tlg1_base_name; }
#elif defined(CASE_tlg1_settings_written_unlocked)
void limitUnlocked() { tlg1_limit = "2"; }
#elif defined(CASE_task_command_outside_request)
// The library's own handler run outside a request: its command's failure
// would land in another request's answer.
int commandOutsideRequest(TaskLibrary* library) { return library->handleTaskRequest("t", "true"); }
#endif

#endif
