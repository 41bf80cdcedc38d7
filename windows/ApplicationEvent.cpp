// ApplicationEvent: see ApplicationEvent.h.
#include "windows/ApplicationEvent.h"

#include <windows.h>

bool reportApplicationError(const std::string& source, unsigned long eventId, const std::string& text) {
    HANDLE log = RegisterEventSourceA(nullptr, source.c_str());
    if (log == nullptr) return false;
    // No message file names the id: the event viewer shows the text itself.
    const char* strings[] = {text.c_str()};
    BOOL taken = ReportEventA(log, EVENTLOG_ERROR_TYPE, 0, (DWORD)eventId, nullptr, 1, 0, strings, nullptr);
    DWORD error = GetLastError();
    DeregisterEventSource(log);
    SetLastError(error);
    return taken != FALSE;
}
