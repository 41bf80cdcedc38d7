// The lock rules of provider_server/'s own locks, through its headers: each
// CASE_<name> breaks one and clang with -Wthread-safety must refuse it; with
// no CASE the file keeps every rule and must compile. check.sh compiles it.
#if !defined(__clang__)
#error "the lock rules are clang's"
#else

#include <pthread.h>
#include <time.h>

#include "process/Mutex.h"
#include "provider_server/ClientDefinition.h"
#include "provider_server/ClientSupervisor.h"

// The data rendezvous keeps its locks to itself; a rule break needs them.
#define private public
#include "provider_server/CPS_DataRendezvous.h"
#undef private

// A collection reads its client's restarts under the restart lock.
int restartsKept(ClientSupervisor* clients, const clientDefinition* client) { return clients->restartsOf(client); }

// A data request takes the gate, then the rendezvous takes its mutex.
void requestKept(CPS_DataRendezvous* rendezvous) {
    rendezvous->enter();
    rendezvous->expect(1);
    rendezvous->cancel();
    rendezvous->leave();
}

#if defined(CASE_restarts_before_restart_lock)
// The restarts seen read before the restart lock: another collection's
// restart may be under way.
bool restartSeen(ClientSupervisor* clients, clientDefinition* client) {
    int seen = client->restarts;
    return clients->restartIfDue(client, false, seen);
}
#elif defined(CASE_connection_write_unlocked)
// A message written on a connection without its write lock: another
// sender's line could land in the middle of it.
#define private public
#include "provider_server/CPS_Connections.h"
#undef private
bool writeUnlocked(CPS_Connection* connection) { return CPS_Connections::sendLocked(connection, "<x/>\n", 5); }
#elif defined(CASE_data_gate_under_its_mutex)
// The gate taken through enter() with the rendezvous's mutex held: the
// listener, which takes only the mutex, would wait on the request.
void gateUnderMutex(CPS_DataRendezvous* rendezvous) {
    MutexLock hold(&rendezvous->mutex_);
    rendezvous->enter();
    rendezvous->leave();
}
#endif

#endif
