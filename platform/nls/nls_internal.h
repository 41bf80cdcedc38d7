// Shared between the national-language sources only.
#pragma once

#include <stddef.h>

#include <string>

namespace nls {

// Error codes of the TXC2_ calls.
enum { TXC2_OK = 0, TXC2_BAD_ARGUMENT = 1, TXC2_NO_CONVERTER = 2, TXC2_INVALID_INPUT = 3, TXC2_TOO_SMALL = 4 };

// What the operating system gives: nls_iconv.cpp on UNIX, win/nls_codepage.cpp
// on Windows.
//
// The code set of the process locale, as a name localToUtf8 takes.
std::string processCodeset();
// Converts length bytes of codeset text to UTF-8 in at most capacity bytes,
// without a terminator; *written gets the bytes written, also when the
// conversion stops. Returns TXC2_OK or an error code.
int localToUtf8(const std::string& codeset, const char* in, size_t length, char* out, size_t capacity,
                size_t* written);

}  // namespace nls
