// The restart lock of the custom provider server's client programs: one for
// the process, as its server is. ClientSupervisor holds it while it starts,
// restarts, reaps or ends a client; it guards what changes then in each
// clientDefinition (marked there) and the supervisor's pids to reap.
//
// Lock order, outermost first: the data gate of a collection that restarts
// its client (CPS_DataRendezvous), this lock, then what a start or restart
// takes under it: the supervisor's monitor mutex, the server's status lock
// and the registration lock (CPS_Registrations), and the base services'
// environment and trace locks. The locks of this folder that come after it
// say so (ACQUIRED_AFTER); it is never taken under any of them.
#pragma once

#include "process/Mutex.h"

inline Mutex clientRestartLock;
