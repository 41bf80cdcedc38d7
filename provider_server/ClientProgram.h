// ClientProgram: what a platform does with a client program's process, for
// ClientSupervisor, which calls every function here under the restart lock
// (clientRestartLock) but replaceFile.
// UNIX (ClientProgram.cpp): started through Subprocess by the owner rule,
// each leading a process group of its own, asked to stop with SIGUSR1,
// reaped by its pid, at the end ended with its group. Windows
// (win/ClientProgram.cpp): the configured text is the whole command line,
// a client is stopped with TerminateProcess, and its record keeps the
// process handle until then.
//
// Tests: tests/provider_server/CustomProviderLifecycleTest.cpp and
// ClientStartRetryTest.cpp.
#pragma once

#include <string>
#include <vector>

#include "provider_server/ClientDefinition.h"

namespace ClientProgram {

// How a start went: started, refused by the owner rule, short of resources
// such as processes or memory, or failed otherwise.
enum class Start { Started, Refused, ShortOfResources, Failed };

// Starts client's program (its pid, and on Windows its process handle, in
// client); workingDirectory (null: the agent's own) is used on Windows only.
Start start(clientDefinition* client, const char* workingDirectory) REQUIRES(clientRestartLock);
// Whether a start error is one that lack of resources caused.
bool lacksResources(int error);
// Stops client's program and forgets it (pid -1): UNIX asks it to stop
// (SIGUSR1) and adds its pid to *endedPids, to be reaped once ended;
// Windows terminates it and closes its handle.
void stop(clientDefinition* client, std::vector<int>* endedPids) REQUIRES(clientRestartLock);
// Reaps (UNIX) the processes in *endedPids that have ended, and drops them.
void reapEnded(std::vector<int>* endedPids) REQUIRES(clientRestartLock);
// Notes and forgets client when it has ended on its own; whether it had.
bool reap(clientDefinition* client) REQUIRES(clientRestartLock);
// Closes what the record holds (Windows: the process handle).
void release(clientDefinition* client) REQUIRES(clientRestartLock);
// Whether the program started for client still runs.
bool running(clientDefinition* client) REQUIRES(clientRestartLock);
// Ends what is left of client (UNIX: its process group, which it leads, by
// SIGKILL; Windows: its process) and forgets it.
void endForGood(clientDefinition* client) REQUIRES(clientRestartLock);
// Does the same for the processes in *endedPids (none on Windows).
void endReplaced(std::vector<int>* endedPids) REQUIRES(clientRestartLock);
// Writes content to path in one step.
bool replaceFile(const std::string& path, const std::string& content);

}  // namespace ClientProgram
