// The Windows bodies of the event-log interfaces: the Event Log calls, the
// registry, message files loaded as data and the platform's message
// formatting (used only to fetch a message as its definition stands: the
// record's own texts never pass through it).
#include "windows/event_log/EventLogPlatform.h"

#include <windows.h>

#include "platform/baseservices/zvw.h"
#include "windows/SystemMessage.h"

namespace {

// Implements the event-log interfaces on the Win32 API: one object reads log records, the other
// reads registry values and message files. Both are stateless, and the two functions at the end
// hand out a single shared instance of each. Failures come back as a false, null or empty result,
// or from read as an error code; some are traced as well. Texts cross between char16_t and wchar_t
// by reinterpretation, which works because both are 16 bits wide on Windows.
const wchar_t* wide(const WideText& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }

// Takes the error as an argument, because registry calls return their status while others leave it
// in GetLastError.
void traceApiError(const char* operation, unsigned long error) {
    TLG1_ENTER("traceApiError");
    TLG1_TRACE(TLG1_ERROR, "WIN32 API Error:  %s RC: %lu (%#.8lx).  <%s>", operation, error, error,
               systemMessage(error).c_str());
}

class WindowsEventLog : public EventLogAccess {
public:
    // The null server name means the local machine; a failed open gives a null handle.
    Handle open(const WideText& log) override { return OpenEventLogW(nullptr, wide(log)); }
    bool oldest(Handle log, uint32_t& number) override {
        DWORD value = 0;
        // Reads into a local DWORD first, so the caller's number is unchanged on failure.
        if (!GetOldestEventLogRecord(log, &value)) return false;
        number = value;
        return true;
    }
    bool count(Handle log, uint32_t& records) override {
        DWORD value = 0;
        if (!GetNumberOfEventLogRecords(log, &value)) return false;
        records = value;
        return true;
    }
    uint32_t read(Handle log, uint32_t number, uint8_t* buffer, uint32_t size, uint32_t& bytesRead,
                  uint32_t& needed) override {
        DWORD got = 0, more = 0;
        // Seeks straight to the given record number and reads forwards from it, filling the buffer
        // with as many whole records as fit.
        if (ReadEventLogW(log, EVENTLOG_SEEK_READ | EVENTLOG_FORWARDS_READ, number, buffer, size, &got, &more)) {
            bytesRead = got;
            return 0;
        }
        // Fetched before anything else can overwrite the thread's last error.
        DWORD error = GetLastError();
        needed = more;
        // Zero is the success value of this method, so a failed call that left no error code is
        // reported as a read past the end.
        return error != 0 ? (uint32_t)error : (uint32_t)EVENT_LOG_READ_PAST_END;
    }
    void close(Handle log) override { CloseEventLog(log); }
};

class WindowsMessageFiles : public EventMessageFiles {
public:
    bool keyExists(const WideText& path) override {
        HKEY key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(path), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        // A failing close is only traced: the key was opened, so the answer stays true.
        LONG closed = RegCloseKey(key);
        if (closed != ERROR_SUCCESS) traceApiError("RegCloseKey", (unsigned long)closed);
        return true;
    }

    bool readValue(const WideText& path, const WideText& name, WideText& value) override {
        TLG1_ENTER("WindowsMessageFiles::readValue");
        // 8192 bytes hold 4096 UTF-16 units; the text buffer has one unit more for the terminator.
        enum { VALUE_BYTES = 8192, VALUE_UNITS = VALUE_BYTES / 2 };
        HKEY key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, wide(path), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        wchar_t text[VALUE_UNITS + 1] = {};
        DWORD type = 0, bytes = VALUE_BYTES;
        LONG status = RegQueryValueExW(key, wide(name), nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes);
        LONG closed = RegCloseKey(key);
        if (closed != ERROR_SUCCESS) traceApiError("RegCloseKey", (unsigned long)closed);
        // The value is longer than 8192 bytes. It is rejected whole rather than cut, and bytes now
        // holds the size it needs.
        if (status == ERROR_MORE_DATA) {
            TLG1_TRACE(TLG1_DETAIL, "RegQueryValueEx()  Insufficient buffer.\tRequired Buffer Size:  %lu", bytes);
            return false;
        }
        if (status != ERROR_SUCCESS) return false;
        // A value need not end in a terminator: it ends where its bytes do.
        text[bytes / 2 < (DWORD)VALUE_UNITS ? bytes / 2 : (DWORD)VALUE_UNITS] = 0;
        if (type == REG_SZ) {
            // Plain text is taken as it stands; only REG_EXPAND_SZ has its %NAME% parts replaced
            // below.
            value.assign(reinterpret_cast<const char16_t*>(text));
            return true;
        }
        if (type != REG_EXPAND_SZ) {
            TLG1_TRACE(TLG1_ERROR, "Registry value %s is not text (type %lu)", toUtf8(name).c_str(), type);
            return false;
        }
        wchar_t expanded[VALUE_UNITS] = {};
        DWORD units = ExpandEnvironmentStringsW(text, expanded, VALUE_UNITS);
        // The call returns the units needed, terminator included. 4096 just fits; 4097 means the
        // buffer was too small, so the expansion is dropped.
        if (units == 0 || units > VALUE_UNITS) {
            traceApiError("ExpandEnvironmentStrings", units == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER);
            return false;
        }
        value.assign(reinterpret_cast<const char16_t*>(expanded));
        return true;
    }

    // Mapped as data only: no code of the module runs, yet its message table can be read.
    Module load(const WideText& file) override { return LoadLibraryExW(wide(file), nullptr, LOAD_LIBRARY_AS_DATAFILE); }

    void unload(Module module) override {
        if (!FreeLibrary(static_cast<HMODULE>(module))) traceApiError("FreeLibrary", GetLastError());
    }

    // Returns the definition with inserts such as %1 left in place, so no arguments are needed.
    // The width mask drops the soft line breaks of the definition and keeps its hard-coded ones.
    bool message(Module module, uint32_t id, WideText& text) override {
        wchar_t* found = nullptr;
        // With ALLOCATE_BUFFER the system allocates the text and stores its address in found,
        // hence the cast of a pointer to a pointer.
        DWORD units = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS |
                                         FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                     module, id, LANG_USER_DEFAULT, reinterpret_cast<wchar_t*>(&found), 0, nullptr);
        if (units == 0 || found == nullptr) return false;
        text.assign(reinterpret_cast<const char16_t*>(found), units);
        // The text has been copied by now. LocalFree returns null on success and the handle itself
        // on failure.
        if (LocalFree(found) != nullptr) traceApiError("LocalFree", GetLastError());
        return true;
    }

    WideText computerName() override {
        TLG1_ENTER("WindowsMessageFiles::computerName");
        wchar_t name[32] = {};
        // In: the buffer size in units. A NetBIOS computer name has at most 15 characters, so 32
        // leaves room for the terminator.
        DWORD units = 32;
        if (!GetComputerNameW(name, &units)) {
            traceApiError("GetComputerName", GetLastError());
            return WideText();
        }
        return WideText(reinterpret_cast<const char16_t*>(name));
    }
};

}  // namespace

EventLogAccess* platformEventLogAccess() {
    // Made on the first call and kept until the process ends; callers must not delete it.
    static WindowsEventLog access;
    return &access;
}

EventMessageFiles* platformEventMessageFiles() {
    static WindowsMessageFiles files;
    return &files;
}
