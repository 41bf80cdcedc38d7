// WideText: UTF-8 to UTF-16 and back for the Windows calls of the programs'
// own plumbing (process start, the control channel), and the system's texts
// for error codes. Ill-formed input is
// replaced, never refused: for texts the agent itself composes. The agent's
// checked conversions are windows/UTF16Conversions.
#pragma once

#include <stddef.h>

#include <string>

namespace WideText {

std::wstring wide(const std::string& text);
std::string utf8(const wchar_t* text, size_t length);

// The system's text for an error code (GetLastError), from a message
// table (flags: FORMAT_MESSAGE_FROM_SYSTEM or _FROM_HMODULE with module),
// without its closing line break; empty when there is none.
std::string systemMessage(unsigned long error, unsigned long flags = 0x00001000, const void* module = nullptr);

}  // namespace WideText
