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
#pragma once

#include <mutex>

inline std::recursive_mutex& snmp_engine_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// Holds the engine lock for its scope.
class SnmpEngineLock {
public:
    SnmpEngineLock() : guard_(snmp_engine_mutex()) {}
    SnmpEngineLock(const SnmpEngineLock&) = delete;
    SnmpEngineLock& operator=(const SnmpEngineLock&) = delete;

private:
    std::lock_guard<std::recursive_mutex> guard_;
};
