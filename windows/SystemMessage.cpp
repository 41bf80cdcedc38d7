// The system's message texts: see SystemMessage.h.
#include "windows/SystemMessage.h"

#include <windows.h>

#include "process/win/WideText.h"

std::string systemMessage(unsigned long error) { return WideText::systemMessage(error); }

std::string ntStatusMessage(long status) {
    // The cast keeps the bits: -1073741819 is looked up as 0xC0000005.
    std::string text = WideText::systemMessage((DWORD)status);
    if (!text.empty()) return text;
    // GetModuleHandleW adds no reference to the loaded module, so there is nothing to free.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr ? std::string()
                            : WideText::systemMessage((DWORD)status, FORMAT_MESSAGE_FROM_HMODULE, ntdll);
}
