// ClientText: text a client sent, as the server's trace shows it, so that a
// client cannot flood the trace or write control bytes into it.
#pragma once

#include <stddef.h>

#include <string>

namespace ClientText {

// The most of one client text the trace shows.
const size_t kTraceExcerpt = 256;

// At most kTraceExcerpt bytes, control bytes escaped, a cut marked
// (ShellText::printable); "(null)" for null.
std::string forTrace(const char* text);

}  // namespace ClientText

// The same, by the name the server's files use.
inline std::string clientTextForTrace(const char* text) { return ClientText::forTrace(text); }
