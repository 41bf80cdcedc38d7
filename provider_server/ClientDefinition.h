// clientDefinition: one configured client program of the custom provider
// server (custom_provider_client element), as ClientSupervisor keeps it.
//
// The restart lock (clientRestartLock, ClientRestartLock.h) guards what
// changes once the client runs: its process, its restart counts, why its
// last start failed, its planned start and whether it has ended. ClientSupervisor holds it while it
// starts, restarts, reaps or ends a client; the rest of the record is set
// during configuration and only read afterwards.
#pragma once

#include <time.h>

#include "provider_server/ClientRestartLock.h"

class HashMap;
class List;

struct clientDefinition {
    char* name = nullptr;     // also its key in the supervisor's client map
    char* command = nullptr;  // the program to start; null: the server never starts it
    int maxRestarts = 3;      // restart limit
    int restartedCount GUARDED_BY(clientRestartLock) = 0;  // restarts since the last answer with rows
    int pid GUARDED_BY(clientRestartLock) = -1;            // of the process started, -1 for none
    int threadid GUARDED_BY(clientRestartLock) = -1;       // -1: the first thread is not kept
    // Windows: the started process's handle (null for none); unused on UNIX.
    void* process GUARDED_BY(clientRestartLock) = nullptr;
    List* attrGroups = nullptr;   // owned texts: the groups of the classes that name it
    HashMap* returnCodes = nullptr;  // owned rc text -> owned ReturnCodeListElement*
    HashMap* tasks = nullptr;        // owned task name -> owned cannotSendRC text or null
    // Restarts ever made (tells one collection another's restart).
    int restarts GUARDED_BY(clientRestartLock) = 0;
    // Why the last start failed, as its groups' error code (0: it did not):
    // SECURITY_INIT_FAILURE for a program refused by the owner rule,
    // OBJECT_CURRENTLY_UNAVAILABLE while the system lacks the resources.
    int startFailure GUARDED_BY(clientRestartLock) = 0;
    // Starts in a row that failed for lack of resources.
    int shortStarts GUARDED_BY(clientRestartLock) = 0;
    // Pause before the start planned after one; 0: none planned.
    long retryPauseMs GUARDED_BY(clientRestartLock) = 0;
    // When that start is due (UTL1_GetTime's clock).
    struct timespec retryAt GUARDED_BY(clientRestartLock) = {0, 0};
    // The program started for it has ended on its own, or could not be
    // started for a reason startFailure does not give; until the next start.
    bool ended GUARDED_BY(clientRestartLock) = false;
    // Its last start (UTL1_GetTime's clock).
    struct timespec startedAt GUARDED_BY(clientRestartLock) = {0, 0};
};

// A new definition with the initial values (name copied, may be null); null
// when memory ran out.
clientDefinition* newClientDefinition(const char* name);
// Frees the definition and everything it owns.
void deleteClientDefinition(clientDefinition* client);
