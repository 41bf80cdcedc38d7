// CPS_Registrations: the socket layer's registrations, group name ->
// CPS_Registration (version, and the connection that owns the group), under
// the registration lock. The lock is held for one lookup or change and no
// other lock is taken inside it; it comes after the restart lock
// (ClientRestartLock.h), under which the client supervisor looks groups up.
//
// Ownership: a group belongs to the connection that registered it; another
// connection's registration of it is refused while that connection is open
// and its socket not given up (a restarted client, whose old connection is
// gone, takes it over).
//
// Tests: tests/provider_server/CPS_SocketTest.cpp.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"
#include "provider_server/CPS_Registration.h"
#include "provider_server/ClientRestartLock.h"

class CPS_Registrations {
public:
    CPS_Registrations();
    // Frees every record.
    ~CPS_Registrations();
    CPS_Registrations(const CPS_Registrations&) = delete;
    CPS_Registrations& operator=(const CPS_Registrations&) = delete;

    enum class Outcome {
        Recorded,  // a new record
        Renewed,   // the record moved to this connection (*version: its first version)
        Refused,   // another open connection owns the group (*owner: its socket)
        NoMemory,
    };
    // Records group (name, version) for the connection socket, serial.
    Outcome record(const char* name, const char* version, int socket, unsigned serial, int* owner,
                   std::string* firstVersion) EXCLUDES(lock_);
    // The group's socket, the serial of its connection and whether that has
    // closed; false when the group is not registered.
    bool lookup(const char* group, int* socket, unsigned* serial, bool* closed) EXCLUDES(lock_);
    // Whether group is registered on the connection serial, not closed since.
    bool owns(const char* group, unsigned serial) EXCLUDES(lock_);
    // After a data request could not be sent: the group has no socket any
    // more, unless a new registration has moved it meanwhile.
    void giveUp(const char* group, int socket, unsigned serial) EXCLUDES(lock_);
    // Marks closed the records of the connection socket, serial (serial 0:
    // none); their names.
    std::vector<std::string> closeAll(int socket, unsigned serial) EXCLUDES(lock_);
    // Each record, under the lock.
    void forEach(const std::function<void(const CPS_Registration&)>& visit) EXCLUDES(lock_);

private:
    HashMap records_ GUARDED_BY(lock_);  // group name -> CPS_Registration*, owned
    UTL1_Lock lock_ ACQUIRED_AFTER(clientRestartLock);
};
