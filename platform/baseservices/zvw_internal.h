// Shared between the base-services sources only.
#pragma once

#include <string>

namespace zvw {

// Records the program name (from argv[0]) and the start time used to expand
// (systask) and (sysutcstart) in trace file names.
void setProgram(const char* argv0);
const std::string& programName();
long startTime();

// Expands prefix(systask), prefix(sysutcstart) and |NAME| in a file name.
std::string expandFileName(const std::string& name, const std::string& prefix);

// What the operating system gives: zvw_posix.cpp on UNIX, win/zvw_win.cpp
// on Windows. Everything else of the base services is shared.
namespace os {

// The user the process runs as (a number when it has no name), the local
// host name ("localhost" when unknown).
std::string userName();
std::string hostName();
// Identifier of the calling thread as the system shows it.
long threadId();
// The program name in a path to a program: without directory (nor ".exe").
std::string programName(const std::string& path);
// The running program's name when argv[0] gave none, or empty.
std::string executableName();
// Sets or removes a variable of the process environment, which child
// programs started later inherit. setVariable returns false on failure.
bool setVariable(const char* name, const char* value);
void unsetVariable(const char* name);

}  // namespace os

}  // namespace zvw
