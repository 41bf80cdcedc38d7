// The system's message text for an error code, as UTF-8 for the trace.
#pragma once

#include <string>

// The text of a Windows error code (GetLastError), without its closing line
// break; empty when the system has none.
std::string systemMessage(unsigned long error);

// The text of an NTSTATUS value, from the system and from ntdll.dll's own
// messages; empty when neither has one.
std::string ntStatusMessage(long status);
