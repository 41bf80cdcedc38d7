// The engine lock. The engine keeps all its state in process-wide records
// (tables, pending SET state, the MIB tree, scratch records) and was written
// to be entered by one thread at a time; this lock makes that so. Every
// public entry that reads or changes engine state takes it: request
// handling, table changes, the periodic clean-up and, later, the manager's
// exchange. It is recursive because entries call each other (a request
// handler adds and deletes rows through the same public functions).
//
// A caller that keeps a row pointer returned by a find function across
// several calls holds the lock itself for as long as it uses the row.
//
// The lock is a capability clang's analysis knows (process/Mutex.h): state
// marked GUARDED_BY(snmp_engine_mutex()) is read and written only under an
// SnmpEngineLock, and a function marked REQUIRES(snmp_engine_mutex()) is
// called only with one held. Every file-scope record, counter and flag of
// engine/ and security/ is so marked, and so are a row table's rows and
// pending set (snmp_table.h); the helpers and MIB object methods that reach
// them REQUIRES it. Left unmarked, each with a comment: the settings and
// print switches, which are set before the engine starts; the MIB modules,
// whose entries take the lock themselves, and the scalars, which a
// module's request reaches under it (snmp_mib_module.cpp).
//
// Lock order: the engine lock comes after an SNMP query class's sample lock
// (a collection takes it with its sample lock held) and before the base
// services' environment and trace locks, which its entries take inside.
// The engine, below the results and the agent, takes no other lock under
// it. The sample lock is a member of the agent's classes, which this layer
// may not name, so the order is written here rather than as ACQUIRED_AFTER.
#pragma once

#include "process/Mutex.h"

// Made on first use, so that a static object's constructor may take it.
inline RecursiveMutex& snmp_engine_mutex() {
    static RecursiveMutex mutex;
    return mutex;
}

// Holds the engine lock for its scope.
class SCOPED_CAPABILITY SnmpEngineLock {
public:
    SnmpEngineLock() ACQUIRE(snmp_engine_mutex()) : mutex_(snmp_engine_mutex()) { mutex_.lock(); }
    ~SnmpEngineLock() RELEASE() { mutex_.unlock(); }
    SnmpEngineLock(const SnmpEngineLock&) = delete;
    SnmpEngineLock& operator=(const SnmpEngineLock&) = delete;

private:
    RecursiveMutex& mutex_;
};
