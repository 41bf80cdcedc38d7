// clientDefinition: one configured client program of the custom provider
// server (custom_provider_client element), as ClientSupervisor keeps it.
#pragma once

#include <time.h>

class HashMap;
class List;

struct clientDefinition {
    char* name;            // also its key in the supervisor's client map
    char* command;         // the program to start; null: the server never starts it
    int maxRestarts;       // restart limit
    int restartedCount;    // restarts since the last answer with rows
    int pid;               // of the process started, -1 for none
    int threadid;          // -1: the first thread is not kept
    void* process;         // Windows: the started process's handle (null for none); unused on UNIX
    List* attrGroups;      // owned texts: the groups of the classes that name it
    HashMap* returnCodes;  // owned rc text -> owned ReturnCodeListElement*
    HashMap* tasks;        // owned task name -> owned cannotSendRC text or null
    int restarts;          // restarts ever made (tells one collection another's restart)
    // Why the last start failed, as its groups' error code (0: it did not):
    // SECURITY_INIT_FAILURE for a program refused by the owner rule,
    // OBJECT_CURRENTLY_UNAVAILABLE while the system lacks the resources.
    int startFailure;
    int shortStarts;          // starts in a row that failed for lack of resources
    long retryPauseMs;        // pause before the start planned after one; 0: none planned
    struct timespec retryAt;  // when that start is due (UTL1_GetTime's clock)
    // The program started for it has ended on its own, or could not be
    // started for a reason startFailure does not give; until the next start.
    bool ended;
    struct timespec startedAt;  // its last start (UTL1_GetTime's clock)
};

// A new definition with the initial values (name copied, may be null); null
// when memory ran out.
clientDefinition* newClientDefinition(const char* name);
// Frees the definition and everything it owns.
void deleteClientDefinition(clientDefinition* client);
