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

}  // namespace zvw
