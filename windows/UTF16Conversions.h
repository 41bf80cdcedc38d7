// Conversions between the platform's wide (UTF-16) text and the agent's UTF-8
// text, for the Windows calls that take or give wide strings.
//
// Ill-formed input is converted with the platform's replacement rules (an
// invalid UTF-8 sequence or a lone surrogate becomes U+FFFD), never passed on.
#pragma once

#include <wchar.h>

// A new wide copy of UTF-8 text, allocated with malloc; the caller frees it.
// Null for a null text or when memory runs out.
wchar_t* utf8ToWideString(const char* text);

// A new UTF-8 copy of wide text, allocated with malloc; the caller frees it.
// Null for a null text or when memory runs out.
char* wideStringToUtf8(const wchar_t* text);
