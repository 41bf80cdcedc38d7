// WideText: UTF-8 to UTF-16 and back for the Windows calls of the programs'
// own plumbing (process start, the control channel). Ill-formed input is
// replaced, never refused: for texts the agent itself composes. The agent's
// checked conversions are windows/UTF16Conversions.
#pragma once

#include <stddef.h>

#include <string>

namespace WideText {

std::wstring wide(const std::string& text);
std::string utf8(const wchar_t* text, size_t length);

}  // namespace WideText
