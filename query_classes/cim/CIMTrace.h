// What a CIM server, or a peer of the indication listener, sent, as a trace
// line shows it: control bytes escaped, so that no text of theirs can end
// the line and forge another or drive a terminal, and cut to an excerpt, so
// that an entry of megabytes stays a line.
#pragma once

#include <string.h>

#include <string>

#include "process/ShellText.h"

namespace cimtrace {

const size_t kExcerpt = 256;       // a name, a value, a description, a path
const size_t kBodyExcerpt = 4096;  // a whole message

inline std::string shown(const std::string& text, size_t limit = kExcerpt) {
    return ShellText::printable(text, limit);
}

inline std::string shown(const char* text, size_t limit = kExcerpt) {
    return ShellText::printable(text, text == nullptr ? 0 : strlen(text), limit);
}

}  // namespace cimtrace
