/*
 * Keeps one heap record per attribute group and decides which connection owns it. Every method
 * takes the one lock, and results leave as copies, so callers can go on using them after it is
 * released. A connection is identified by socket and serial together. Closing or giving up a
 * connection only marks its records; they stay in the map, ready for a later registration to take
 * over, until the destructor frees them.
 */
#include "provider_server/CPS_Registrations.h"

#include <stdlib.h>
#include <string.h>

CPS_Registrations::CPS_Registrations() : records_(10) { UTL1_InitializeLock(&lock_); }

CPS_Registrations::~CPS_Registrations() {
    UTL1_GetLock(&lock_);
    HashMapIterator it = records_.iterator();
    while (it.hasNext()) {
        it.next();
        CPS_Registration* record = static_cast<CPS_Registration*>(const_cast<void*>(it.getData()));
        free(record->name);
        free(record->version);
        free(record);
    }
    records_.clear();
    UTL1_ReleaseLock(&lock_);
    UTL1_DestroyLock(&lock_);
}

CPS_Registrations::Outcome CPS_Registrations::record(const char* name, const char* version, int socket,
                                                     unsigned serial, int* owner, std::string* firstVersion) {
    UTL1_GetLock(&lock_);
    CPS_Registration* record = static_cast<CPS_Registration*>(const_cast<void*>(records_.get(name)));
    // Refusal needs all four conditions. If serial 5 holds the group on open socket 12, serial 6
    // is refused and *owner becomes 12. Once closeAll(12, 5) has marked the record, or giveUp()
    // has set its socket to -1, serial 6 gets Renewed, as serial 5 itself would at any time.
    if (record != nullptr && record->serial != serial && !record->closed && record->socket != -1) {
        // The group's client is still connected: another must not take
        // its requests, its answers or its events over.
        *owner = record->socket;
        UTL1_ReleaseLock(&lock_);
        return Outcome::Refused;
    }
    if (record != nullptr) {
        // Only the connection changes. The version stays that of the first registration, so
        // *firstVersion can differ from the version just passed in.
        record->socket = socket;
        record->serial = serial;
        record->closed = false;
        // Names and versions of records never change once made.
        *firstVersion = record->version != nullptr ? record->version : "";
        UTL1_ReleaseLock(&lock_);
        return Outcome::Renewed;
    }
    // Still under the lock taken before the search, so two connections registering the same new
    // name cannot both find it missing and add it twice.
    record = static_cast<CPS_Registration*>(malloc(sizeof(CPS_Registration)));
    char* nameCopy = strdup(name);
    char* versionCopy = strdup(version);
    if (record == nullptr || nameCopy == nullptr || versionCopy == nullptr) {
        UTL1_ReleaseLock(&lock_);
        // free() ignores null, so this covers whichever of the three allocations failed.
        free(record);
        free(nameCopy);
        free(versionCopy);
        return Outcome::NoMemory;
    }
    record->name = nameCopy;
    record->version = versionCopy;
    record->socket = socket;
    record->serial = serial;
    record->closed = false;
    records_.put(record->name, record);
    UTL1_ReleaseLock(&lock_);
    return Outcome::Recorded;
}

bool CPS_Registrations::lookup(const char* group, int* socket, unsigned* serial, bool* closed) {
    UTL1_GetLock(&lock_);
    const CPS_Registration* record = static_cast<const CPS_Registration*>(records_.get(group));
    bool found = record != nullptr;
    if (found) {
        *socket = record->socket;
        *serial = record->serial;
        *closed = record->closed;
    }
    UTL1_ReleaseLock(&lock_);
    return found;
}

bool CPS_Registrations::owns(const char* group, unsigned serial) {
    if (group == nullptr) return false;
    UTL1_GetLock(&lock_);
    const CPS_Registration* record = static_cast<const CPS_Registration*>(records_.get(group));
    // The socket is not looked at: after giveUp() an open connection still owns its group for
    // events.
    bool owns = record != nullptr && record->serial == serial && !record->closed;
    UTL1_ReleaseLock(&lock_);
    return owns;
}

void CPS_Registrations::giveUp(const char* group, int socket, unsigned serial) {
    UTL1_GetLock(&lock_);
    CPS_Registration* record = static_cast<CPS_Registration*>(const_cast<void*>(records_.get(group)));
    // Both must still match, because the caller read them earlier without holding the lock. If a
    // request used socket 12, serial 5 and the client has since registered as 14, serial 6, the
    // new record is left alone.
    if (record != nullptr && record->socket == socket && record->serial == serial) record->socket = -1;
    UTL1_ReleaseLock(&lock_);
}

std::vector<std::string> CPS_Registrations::closeAll(int socket, unsigned serial) {
    std::vector<std::string> groups;
    UTL1_GetLock(&lock_);
    HashMapIterator it = records_.iterator();
    while (it.hasNext()) {
        it.next();
        CPS_Registration* record = static_cast<CPS_Registration*>(const_cast<void*>(it.getData()));
        if (record->socket == socket && record->serial == serial && serial != 0) {
            record->closed = true;
            // Copied into a std::string, so the list does not depend on the record after the lock
            // is released.
            groups.push_back(record->name);
        }
    }
    UTL1_ReleaseLock(&lock_);
    return groups;
}

void CPS_Registrations::forEach(const std::function<void(const CPS_Registration&)>& visit) {
    UTL1_GetLock(&lock_);
    HashMapIterator it = records_.iterator();
    while (it.hasNext()) {
        it.next();
        // The lock is held during the call, so visit must not call methods of this class, which
        // all take it.
        visit(*static_cast<const CPS_Registration*>(it.getData()));
    }
    UTL1_ReleaseLock(&lock_);
}
