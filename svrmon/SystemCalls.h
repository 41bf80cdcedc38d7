// What svrmon does differently on UNIX and Windows: where the installation's
// pieces lie, how srvrmgr is run, and the few file and thread calls the
// platforms spell apart. SystemCalls.cpp (UNIX) and win/SystemCalls.cpp
// (Windows). The product home is ProductHome.h's.
//
// Tests: tests/svrmon/SrvrmgrQueryTest.cpp (UNIX), tests/windows/SvrmonTest.cpp.
#pragma once

#include <pthread.h>
#include <stdio.h>

#include <string>

#include "process/Subprocess.h"
#include "svrmon/SvrmonConfig.h"

// Opens for reading (mode "r") a file svrmon wrote and reads back by name
// (the copy of the server log's new lines), only while it is still svrmon's
// own: OwnFile's owner rule (UNIX: root's or this user's, no link, in
// directories no other user controls). No child inherits it. Null with
// errno set. Files svrmon writes open through OwnFile too.
FILE* xsgOpenFile(const char* path, const char* mode);

// What xsgLockListings found.
enum class ListingLock { Taken, Held, Failed };
// Takes the lock of one instance's listing files: an exclusive lock on the
// file path (created mode 0600 through OwnFile, never through a link or at
// anything but a regular file), kept until svrmon ends (its descriptor stays
// open; no child inherits it). Held: another live process holds it, and
// *why says who where it can be told ("pid 4711, user root"); Failed: the
// file cannot be opened or locked, and *why says why.
ListingLock xsgLockListings(const std::string& path, std::string* why);

// Sets the allocator up, at the start, so that a large block (the answer of
// a large listing) lives in a mapping of its own, grows without a copy and
// goes back to the system when freed: glibc's mmap threshold fixed at 128 KB
// (left alone, glibc raises it to the size of the first such block freed,
// up to 32 MB, and the heap then keeps the largest answer's pages for the
// life of svrmon). Nothing where there is no such setting.
void xsgSetUpMemory();
// Gives the memory freed after a large answer back to the system (glibc's
// malloc_trim; nothing where there is none).
void xsgReleaseFreeMemory();

// The session's hang-up signal is ignored (nothing on Windows).
void xsgIgnoreHangUp();
// Joins thread when it ends within seconds; false when it does not.
bool xsgJoinWithin(pthread_t thread, int seconds);

// Prepares the commands of config: on UNIX looks up the owner of srvrmgr and
// its login shell (a failure sets return_code to 1011 when no code is set
// yet). Traces the base command, the password masked.
void xsgPrepareCommands(const SvrmonConfig& config);
// The whole command that runs the listing query, or the copy for traces
// (masked); empty when it cannot be built (longer than 384 characters, a
// value the command cannot carry, the owner of srvrmgr unknown), and then
// *why says which. *input gets what the command reads on its standard
// input (siebel::SrvrmgrCommand::input; empty for none).
std::string xsgQueryCommand(const SvrmonConfig& config, const char* query, bool masked, std::string* why = nullptr,
                            std::string* input = nullptr);

#ifndef _WIN32
// The command that runs query through srvrmgr as owner (empty owner: the
// owner is unknown and nothing can be built). It never holds the password:
// from 6.3 on (siebel::passwordOnCommandLine) srvrmgr reads it from its
// standard input, before 6.3 the shell that starts srvrmgr reads it there
// and gives it to /p (siebel::SrvrmgrCommand::passwordFromShell); *input
// gets those bytes. So the copy for traces (masked) is the same text. Empty
// when the command would pass 384 characters or a value holds a control
// character; then *why says which (xsgCommandProblem).
std::string xsgSrvrmgrCommand(const SvrmonConfig& config, const char* owner, bool cshell, const char* query,
                              bool masked, std::string* why = nullptr, std::string* input = nullptr);
#endif

// The environment a srvrmgr run starts with. UNIX: root's fixed one
// (Subprocess::rootEnvironment) with svrmon's own LANG, LC_* and TZ (the
// agent's; Subprocess::localeAndZone), as cmdexec's su gets: su runs as
// root before it switches to the owner, whose login (su -) sets up the
// owner's side, environment script included. Windows, where srvrmgr runs as svrmon: a copy of svrmon's own,
// taken under the environment lock (svrmon's threads may change it).
Subprocess::Environment xsgSrvrmgrEnvironment();

// The Siebel server log: install root + (UNIX) "/enterprises/" + enterprise
// + "/" + server + "/log/" or (Windows) "/log/", then enterprise + "." +
// server + ".log"; false when it would pass 384 characters.
bool xsgServerLogPath(const SvrmonConfig& config, char* buffer);

#ifdef _WIN32
// The command of a Windows srvrmgr run: the text cmd.exe runs (*input: as
// xsgQueryCommand's).
std::string xsgWindowsSrvrmgrCommand(const SvrmonConfig& config, const char* query, bool masked,
                                     std::string* why = nullptr, std::string* input = nullptr);
#endif
