// The lock rules of the locks of agent/, results/ and query_classes/,
// through their headers: each CASE_<name> breaks one and clang with
// -Wthread-safety must refuse it; with no CASE the file keeps every rule and
// must compile. check.sh compiles it.
#if !defined(__clang__)
#error "the lock rules are clang's"
#else

#include "process/Mutex.h"
#include "results/DerivedColumns.h"

// A formula tree is calculated under the lock of the columns that own it.
void derivedKept(DerivedColumns* derived, ResultInstance* row) {
    MutexLock hold(derived->lock());
    derived->calculate(row);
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
#endif

#endif
