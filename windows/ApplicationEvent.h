// One entry in the Windows Application event log, where an operator looks
// first for why a service did not start.
#pragma once

#include <string>

// Writes an error entry under source (registered for the call and let go
// after), with text as its one insertion string and eventId as its id.
// False, with GetLastError set, when the log cannot be opened or refuses it.
bool reportApplicationError(const std::string& source, unsigned long eventId, const std::string& text);
