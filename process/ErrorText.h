// The system's text of an error number, for a message that already gives the
// number: strerror's on UNIX; on Windows the system's message for a Win32 or
// Winsock code, or "Winsock error N" when it has none.
#pragma once

#include <string>

namespace ErrorText {

std::string of(int error);

}  // namespace ErrorText
