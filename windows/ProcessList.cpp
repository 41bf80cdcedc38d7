// The Windows process list: see ProcessList.h.
#include "windows/ProcessList.h"

#include <psapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <string>

#include "platform/baseservices/zvw.h"
#include "windows/SystemMessage.h"
#include "windows/UTF16Conversions.h"

namespace {

// Query rights serve the process-information calls and VM read serves the memory and module calls.
// With fewer rights the open could succeed and the later steps fail.
const DWORD kOpenAccess = READ_CONTROL | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;
const ULONG kProcessBasicInformation = 0;
const ULONG kProcessWow64Information = 26;
// Fallback PEB addresses, returned by getPEB and getPEB64 when the query call is absent, fails or
// yields zero. The callers therefore have a nonzero address to try, and the memory read that
// follows decides whether it was usable.
const ULONGLONG kDefaultPeb32 = 0x7FFDF000ull;
const ULONGLONG kDefaultPeb64 = 0x7FFFFFDF000ull;

// ---------------------------------------------------------------- seam

// *entry := the entry point name of module, or null. Through void (*)(),
// the generic function type, so the cast is one the compiler takes as meant.
template <typename Function>
void lookUp(HMODULE module, const char* name, Function* entry) {
    *entry = module == nullptr ? nullptr
                               : reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// Runs once, for the static in processAccessApi. An entry point the system lacks stays null here,
// so each user of an optional one must test it before the call.
ProcessAccessApi systemApi() {
    ProcessAccessApi api = {};
    api.openProcess = OpenProcess;
    api.readProcessMemory = ReadProcessMemory;
    // The optional ones through GetProcAddress, so that a system without
    // them still runs the rest; both libraries stay loaded.
    HMODULE ntdll = LoadLibraryA("ntdll.dll");
    HMODULE kernel32 = LoadLibraryA("kernel32.dll");
    lookUp(ntdll, "NtQueryInformationProcess", &api.ntQueryInformationProcess);
    lookUp(ntdll, "NtWow64QueryInformationProcess64", &api.ntWow64QueryInformationProcess64);
    lookUp(ntdll, "NtWow64ReadVirtualMemory64", &api.ntWow64ReadVirtualMemory64);
    lookUp(kernel32, "IsWow64Process", &api.isWow64Process);
    BOOL wow64 = FALSE;
    // The order matters: the pointer is tested first, then the call fills wow64, and only then is
    // wow64 read. True means a 32-bit agent on 64-bit Windows, which needs the NtWow64 calls to
    // reach a 64-bit process.
    api.agentIsWow64 = api.isWow64Process != nullptr && api.isWow64Process(GetCurrentProcess(), &wow64) && wow64;
    return api;
}

// Not owned: whoever sets it must keep the object alive until setProcessAccessApi is called again
// with another pointer or null.
const ProcessAccessApi* testApi = nullptr;

// ---------------------------------------------------------------- texts

// text as UTF-8 in field (size bytes), cut at a character boundary.
void storeText(char* field, size_t size, const wchar_t* text) {
    // Emptied first, so a failed conversion leaves an empty text rather than old bytes. The field
    // must have room for at least the terminator.
    field[0] = '\0';
    char* utf8 = wideStringToUtf8(text);
    if (utf8 == nullptr) return;
    size_t length = strlen(utf8);
    if (length >= size) {
        // The loop looks at the first byte to be dropped: while that is a continuation byte, the
        // cut lies inside a character and moves back. With size 5 and "abc" plus a two-byte
        // character, length starts at 4, byte 4 is a continuation byte, byte 3 is a lead byte, and
        // "abc" is stored.
        length = size - 1;
        while (length > 0 && ((unsigned char)utf8[length] & 0xC0) == 0x80) length--;
    }
    memcpy(field, utf8, length);
    field[length] = '\0';
    free(utf8);
}

// Copies text into destination (MAX_PATH characters), cut so that no
// surrogate pair is split.
void copyPath(wchar_t* destination, const std::wstring& text) {
    size_t length = text.size();
    if (length >= MAX_PATH) {
        length = MAX_PATH - 1;
        // A high surrogate in the last kept place has lost its low half to the cut, so it goes
        // too. For a text of 300 characters length becomes 259, and text[258] is the one tested.
        if (text[length - 1] >= 0xD800 && text[length - 1] <= 0xDBFF) length--;
    }
    wmemcpy(destination, text.data(), length);
    destination[length] = L'\0';
}

// Allocated like the texts that were really read, so the caller can free either without telling
// them apart. Null means no memory, which the caller takes as a failed read.
wchar_t* emptyText() {
    wchar_t* text = static_cast<wchar_t*>(malloc(sizeof(wchar_t)));
    if (text != nullptr) text[0] = L'\0';
    return text;
}

// ---------------------------------------------------------------- reading another process

// How the process parameters lie for one pointer width.
struct Layout {
    const char* name;         // for the traces: "GetProcessCmdLine" or "GetProcessCmdLine64"
    // Also bounds the local buffers in readProcessTexts: its PEB buffer holds 40 bytes and its
    // parameters buffer 128, the larger of the two layouts. A layout that reads more needs those
    // arrays enlarged.
    unsigned pebSize;         // bytes of the PEB read
    unsigned parametersAt;    // the process-parameters pointer in the PEB
    unsigned parametersSize;  // bytes of the process parameters read
    unsigned fullNameAt;      // the counted strings in the parameters
    unsigned commandLineAt;
    unsigned pointerSize;
};

// Each size reaches just past the last field needed. In 32 bits the PEB read is 16 + 4 = 20 bytes
// and the parameters read 64 + 8 = 72, as a counted string takes 8 bytes. In 64 bits these are 32
// + 8 = 40 and 112 + 16 = 128.
const Layout kLayout32 = {"GetProcessCmdLine", 20, 16, 72, 56, 64, 4};
const Layout kLayout64 = {"GetProcessCmdLine64", 40, 32, 128, 96, 112, 8};

// One way to read the target's memory: ReadProcessMemory, or from a 32-bit
// agent NtWow64ReadVirtualMemory64 for 64-bit addresses.
struct Reader {
    // Chosen by the caller from the agent's and the target's width together; it decides which call
    // reads and what failure() reports.
    bool wow64;
    // False unless all size bytes were read; *status is the call's NTSTATUS
    // (0 for ReadProcessMemory, whose error is the last error).
    bool read(HANDLE process, ULONGLONG address, void* buffer, size_t size, LONG* status) const {
        const ProcessAccessApi& api = processAccessApi();
        *status = 0;
        if (wow64) {
            if (api.ntWow64ReadVirtualMemory64 == nullptr) return false;
            ULONGLONG got = 0;
            *status = api.ntWow64ReadVirtualMemory64(process, address, buffer, size, &got);
            // A negative NTSTATUS is a failure. A short read counts as one too, since the callers
            // decode the whole buffer.
            return *status >= 0 && got == size;
        }
        // In a 32-bit agent the cast below would cut a higher address down to some unrelated one,
        // so such an address is refused. In a 64-bit agent the test never holds.
        if (address > (ULONGLONG)UINTPTR_MAX) return false;
        SIZE_T got = 0;
        return api.readProcessMemory(process, reinterpret_cast<LPCVOID>((uintptr_t)address), buffer, size, &got) &&
               got == size;
    }
    // The trace's words for a failed read.
    std::string failure(LONG status) const {
        char text[64];
        if (wow64)
            snprintf(text, sizeof text, "NtWow64ReadVirtualMemory64 returned %08lx", (unsigned long)status);
        else
            snprintf(text, sizeof text, "ReadProcessMemory returned 0");
        return text;
    }
};

// A counted wide string of the target (UNICODE_STRING in either width).
struct CountedText {
    // The terminator, if the target has one, is not counted, so readText adds its own.
    USHORT length;   // bytes
    USHORT maximum;  // bytes of its buffer
    ULONGLONG buffer;
};

// Copies with memcpy because the offset in a byte buffer promises no alignment. A 4-byte pointer
// is widened with zeros, so both layouts share one address type. Any size other than 4 is read as
// 8 bytes.
ULONGLONG pointerAt(const unsigned char* bytes, unsigned at, unsigned size) {
    if (size == 4) {
        uint32_t value;
        memcpy(&value, bytes + at, 4);
        return value;
    }
    uint64_t value;
    memcpy(&value, bytes + at, 8);
    return value;
}

CountedText countedTextAt(const unsigned char* bytes, unsigned at, const Layout& layout) {
    CountedText text;
    memcpy(&text.length, bytes + at, 2);
    memcpy(&text.maximum, bytes + at + 2, 2);
    // The two lengths take 4 bytes, and in 64 bits 4 bytes of padding follow to align the pointer.
    // The buffer pointer thus lies one pointer size into the record in both widths: for the 64-bit
    // command line, at 112 + 8 = 120.
    text.buffer = pointerAt(bytes, at + layout.pointerSize, layout.pointerSize);
    return text;
}

// The text, read up to the length the target reports, as a new malloc'd wide
// text; an empty one when the target's sizes cannot be true (a length beyond
// its buffer or not whole characters); null when it cannot be read.
wchar_t* readText(HANDLE process, const CountedText& counted, const Reader& reader, const char* heading, LONG* status) {
    TLG1_BLOCK("readText");
    if (counted.length > counted.maximum || counted.length % sizeof(wchar_t) != 0) {
        TLG1_TRACE(TLG1_ERROR, "Process text of %u bytes in a buffer of %u bytes is not believed; taken as empty.\n",
                   counted.length, counted.maximum);
        // Empty rather than null, so that one text with impossible sizes does not make
        // readProcessTexts discard the other. A length of 5 bytes, for example, ends here because
        // it is not whole two-byte characters.
        return emptyText();
    }
    // One character more than the target's length, for the terminator written after the read.
    // Length is at most 65535, so the sum cannot overflow.
    wchar_t* text = static_cast<wchar_t*>(malloc((size_t)counted.length + sizeof(wchar_t)));
    if (text == nullptr) return nullptr;
    if (!reader.read(process, counted.buffer, text, counted.length, status)) {
        free(text);
        return nullptr;
    }
    if (tlg1Bits_ & TLG1_DETAIL1) TLG1_Dump(&tlg1Block_, __LINE__, text, counted.length, heading);
    text[counted.length / sizeof(wchar_t)] = L'\0';
    return text;
}

// Both texts of the process whose PEB is at peb, in the given layout.
bool readProcessTexts(HANDLE process, ULONGLONG peb, const Layout& layout, const Reader& reader,
                      ProcessCommandLine* result) {
    TLG1_BLOCK("readProcessTexts");
    // Cleared before anything can fail, so a false return leaves both pointers null and the caller
    // has nothing to free. After true the caller owns both texts.
    result->commandLine = nullptr;
    result->fullName = nullptr;
    // A 64-bit PEB that cannot be read is an error; a 32-bit one is often
    // just a process without a 32-bit side.
    const int pebTraceClass = layout.pointerSize == 8 ? TLG1_ERROR : TLG1_DETAIL1;
    unsigned char pebBytes[40];
    LONG status = 0;
    bool read = reader.read(process, peb, pebBytes, layout.pebSize, &status);
    // A failed read and a null pointer in the PEB both become 0 and take the same way out, before
    // the pointer is followed.
    ULONGLONG parameters = read ? pointerAt(pebBytes, layout.parametersAt, layout.pointerSize) : 0;
    if (parameters == 0) {
        TLG1_TRACE(pebTraceClass, "Unable to read the process environment block.  %s.\n", reader.failure(status).c_str());
        return false;
    }
    if (tlg1Bits_ & TLG1_DETAIL1) TLG1_Dump(&tlg1Block_, __LINE__, pebBytes, (int)layout.pebSize, "PEB:\n");

    unsigned char parameterBytes[128];
    read = reader.read(process, parameters, parameterBytes, layout.parametersSize, &status);
    CountedText commandLine = {};
    CountedText fullName = {};
    // The counted strings are decoded only from a complete read, as parameterBytes is otherwise
    // not filled. After a failed read they stay zeroed.
    if (read) {
        commandLine = countedTextAt(parameterBytes, layout.commandLineAt, layout);
        fullName = countedTextAt(parameterBytes, layout.fullNameAt, layout);
    }
    // Both texts must be present: a process with a command line but an empty image path is
    // reported as unreadable, not as half a result.
    if (!read || commandLine.length == 0 || commandLine.buffer == 0 || fullName.length == 0 || fullName.buffer == 0) {
        TLG1_TRACE(TLG1_ERROR, "Unable to read the process parameters structure.  %s.\n",
                   reader.failure(status).c_str());
        return false;
    }
    if (tlg1Bits_ & TLG1_DETAIL1)
        TLG1_Dump(&tlg1Block_, __LINE__, parameterBytes, (int)layout.parametersSize, "Proc. Params:\n");

    result->commandLine = readText(process, commandLine, reader, "Command Line:\n", &status);
    // The full name is tried only once the command line is there, so status still belongs to the
    // read that failed when the trace below prints it.
    if (result->commandLine != nullptr) result->fullName = readText(process, fullName, reader, "Full Name:\n", &status);
    bool whole = result->commandLine != nullptr && result->fullName != nullptr;
    if (!whole) {
        TLG1_TRACE(TLG1_ERROR, "Unable to read the process command line.  %s.\n", reader.failure(status).c_str());
        // One of the two may have been read before the other failed. It is released here, and free
        // accepts the null one.
        free(result->commandLine);
        free(result->fullName);
        result->commandLine = nullptr;
        result->fullName = nullptr;
    }
    TLG1_TRACE(TLG1_DETAIL1, "%s::Finished accessing the process'es command line.\n", layout.name);
    return whole;
}

// The agent's own pointer width, fixed when it is built. It says nothing of the Windows it runs
// on, which is why getPIDCommandLine also looks at agentIsWow64.
bool agentIs64Bit() { return sizeof(void*) == 8; }

}  // namespace

const ProcessAccessApi& processAccessApi() {
    // Initialized on the first call, even when a test table is set, and kept for the life of the
    // process, so the returned reference stays valid.
    static const ProcessAccessApi system = systemApi();
    return testApi != nullptr ? *testApi : system;
}

// Null brings back the system's own calls.
void setProcessAccessApi(const ProcessAccessApi* api) { testApi = api; }

int GetProcessTotal() {
    TLG1_ENTER("GetProcessTotal");
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        TLG1_TRACE(TLG1_ERROR,
                   "GetProcessTotal::Failed taking a snapshot of all of the processes in the system "
                   "(CreateToolhelp32Snapshot)");
        return 0;
    }
    PROCESSENTRY32W entry;
    // Process32FirstW fails unless the caller has put the record's size here first.
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) count++;
    CloseHandle(snapshot);
    // True only for the moment of the snapshot. GetProcessList takes its own later, so a table
    // sized from this count can turn out too small.
    return count;
}

namespace {

// The names and texts of one process, when it can be opened.
void fillEntry(ProcessTableEntry* row) {
    TLG1_BLOCK("GetProcessList");
    HANDLE process = processAccessApi().openProcess(kOpenAccess, FALSE, row->processId);
    // The first try runs with the privileges as they are; only a refusal leads to the retry that
    // enables more.
    if (process == nullptr) process = TryOpenProcessAgain(kOpenAccess, FALSE, row->processId);
    if (process == nullptr) {
        if (tlg1Bits_ & TLG1_DETAIL1) {
            // Still the error of the failed open, because TryOpenProcessAgain puts it back after
            // its own trace.
            std::string error = systemMessage(GetLastError());
            TLG1_ALWAYS("Error: PID %d OpenProcess: %s", (int)row->processId, error.c_str());
        }
        return;
    }
    HMODULE module = nullptr;
    DWORD needed = 0;
    // Room for a single handle is enough: the first module listed is the executable itself. If
    // this fails, the base name stays empty, as GetProcessList zeroed the row, and the texts below
    // are still tried.
    if (EnumProcessModules(process, &module, sizeof module, &needed)) {
        wchar_t baseName[512];
        if (GetModuleBaseNameW(process, module, baseName, 512) > 0) storeText(row->baseName, sizeof row->baseName, baseName);
    }
    ProcessCommandLine texts;
    if (getPIDCommandLine(row->processId, process, &texts)) {
        storeText(row->commandLine, sizeof row->commandLine, texts.commandLine);
        wchar_t fullName[MAX_PATH];
        // TranslateFilename writes up to MAX_PATH characters, terminator included, so the buffer
        // must not be smaller.
        TranslateFilename(texts.fullName, fullName);
        storeText(row->fullName, sizeof row->fullName, fullName);
        free(texts.commandLine);
        free(texts.fullName);
        TLG1_TRACE(TLG1_DETAIL, "Process name: %s", row->baseName);
        TLG1_TRACE(TLG1_DETAIL, "Command line: %s", row->commandLine);
        TLG1_TRACE(TLG1_DETAIL, "Full name   : %s", row->fullName);
    } else {
        TLG1_TRACE(TLG1_DETAIL, "getPIDCommandLine failed\n");
    }
    CloseHandle(process);
}

}  // namespace

void GetProcessList(ProcessTable* table) {
    TLG1_ENTER("GetProcessList");
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        TLG1_ALWAYS("Failed taking a snapshot of all of the processes in the system (CreateToolhelp32Snapshot)");
        return;
    }
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        // The table was sized by an earlier snapshot: processes started since
        // then may not fit, and are left out.
        if (table->last + 1 >= table->capacity) {
            TLG1_TRACE(TLG1_DETAIL, "The process table is full at %d entries; later processes are left out.",
                       table->capacity);
            break;
        }
        // last is the index of the newest filled row, so it moves on before use. With a capacity
        // of 3 and last at 1, row 2 is filled; the next process then finds 2 + 1 >= 3 and the loop
        // ends. Rows are added after those already there.
        ProcessTableEntry* row = &table->entries[++table->last];
        // Makes the text fields empty strings, which is what a row keeps when its process cannot
        // be opened or read.
        memset(row, 0, sizeof *row);
        row->processId = entry.th32ProcessID;
        row->parentProcessId = entry.th32ParentProcessID;
        // Process id 0 is the idle process, which cannot be opened; its row holds only the ids.
        if (row->processId != 0) fillEntry(row);
    }
    CloseHandle(snapshot);
}

HANDLE TryOpenProcessAgain(DWORD access, BOOL inherit, DWORD processId) {
    TLG1_ENTER("TryOpenProcessAgain");
    // The privileges are not turned off again afterwards, so later opens under the same token
    // profit from them as well. Whether enabling worked is not asked: the open below shows it.
    setPrivilegeEnabled("SeDebugPrivilege");
    setPrivilegeEnabled("SeSecurityPrivilege");
    HANDLE process = processAccessApi().openProcess(access, inherit, processId);
    if (process == nullptr) {
        // Kept across the trace, which may change the last error, because the caller reports it.
        DWORD error = GetLastError();
        TLG1_TRACE(TLG1_ERROR, "TryOpenProcessAgain failed to open pid=%d on retry.\n", (int)processId);
        SetLastError(error);
    }
    return process;
}

void setPrivilegeEnabled(const char* name) {
    TLG1_ENTER("setPrivilegeEnabled");
    HANDLE token = nullptr;
    // A thread that impersonates has its own token, and that is the one checked when it opens a
    // process. Only when the thread has none does the process token serve; any other error ends
    // the attempt.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, FALSE, &token)) {
        if (GetLastError() != ERROR_NO_TOKEN) return;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
    }
    TOKEN_PRIVILEGES privileges = {};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    LookupPrivilegeValueA(nullptr, name, &privileges.Privileges[0].Luid);
    TOKEN_PRIVILEGES previous = {};
    DWORD previousSize = sizeof previous;
    // This call also returns success when the token does not hold the privilege. Only the last
    // error, ERROR_NOT_ALL_ASSIGNED, tells that case apart, so it must be read before any other
    // call.
    if (!AdjustTokenPrivileges(token, FALSE, &privileges, sizeof privileges, &previous, &previousSize)) {
        DWORD error = GetLastError();
        CloseHandle(token);
        TLG1_TRACE(TLG1_ERROR, "setPrivilegeEnabled::Failed Adjust token error %lu ", error);
        SetLastError(error);
    } else if (GetLastError() == ERROR_NOT_ALL_ASSIGNED) {
        CloseHandle(token);
        TLG1_TRACE(TLG1_ERROR, "Failed can not adjust token for %s %lu ", name, (unsigned long)ERROR_NOT_ALL_ASSIGNED);
        // Set last, since closing the handle and tracing may change it.
        SetLastError(ERROR_ACCESS_DENIED);
    } else {
        CloseHandle(token);
    }
}

// Returns 1 with two texts the caller must free, or 0 with both pointers null. The handle stays
// open and belongs to the caller.
int getPIDCommandLine(DWORD processId, HANDLE process, ProcessCommandLine* result) {
    TLG1_ENTER("getPIDCommandLine");
    const ProcessAccessApi& api = processAccessApi();
    result->commandLine = nullptr;
    result->fullName = nullptr;
    if (process == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "getPIDCommandLine passed NULL hProcess");
        return 0;
    }
    // Only on 64-bit Windows is a process that is not WOW64 a 64-bit one.
    bool windows64 = agentIs64Bit() || api.agentIsWow64;
    // A 64-bit target is read through its 64-bit PEB and a WOW64 target through its 32-bit one,
    // whichever width the agent has. On 32-bit Windows windows64 is false, so the WOW64 question
    // is not even asked.
    bool read = windows64 && is64BitProcess(process) ? GeProcessCmdLine64(process, result)
                                                      : GetProcessCmdLine(process, result);
    if (!read) {
        // Process 4 (System) has no user-mode parameters: its failure is
        // no error.
        if ((tlg1Bits_ & TLG1_DETAIL1) || (processId != 4 && (tlg1Bits_ & TLG1_ERROR))) {
            std::string error = systemMessage(GetLastError());
            TLG1_ALWAYS("Failed to get process command line, pid(%d) error: %s\n", (int)processId, error.c_str());
        }
        return 0;
    }
    return 1;
}

bool is64BitProcess(HANDLE process) {
    const ProcessAccessApi& api = processAccessApi();
    // A system without this call has no WOW64 processes to tell apart, so the 32-bit way is taken.
    if (api.isWow64Process == nullptr) return false;
    BOOL wow64 = FALSE;
    api.isWow64Process(process, &wow64);
    return !wow64;
}

ULONGLONG getPEB(HANDLE process) {
    TLG1_ENTER("getPEB");
    const ProcessAccessApi& api = processAccessApi();
    if (api.ntQueryInformationProcess == nullptr) return kDefaultPeb32;
    LONG status;
    ULONGLONG peb = 0;
    if (agentIs64Bit()) {
        // A 64-bit agent asks for the 32-bit PEB of a WOW64 process.
        ULONG_PTR wow64Peb = 0;
        // The answer is the address of the 32-bit PEB, or zero for a process that is not WOW64;
        // zero ends in the default address below.
        status = api.ntQueryInformationProcess(process, kProcessWow64Information, &wow64Peb, sizeof wow64Peb, nullptr);
        peb = wow64Peb;
    } else {
        // A 32-bit agent gets the basic record in its own width, so the structure from the header
        // fits and its PEB field is the 32-bit address.
        PROCESS_BASIC_INFORMATION basic = {};
        status = api.ntQueryInformationProcess(process, kProcessBasicInformation, &basic, sizeof basic, nullptr);
        peb = (ULONGLONG)(uintptr_t)basic.PebBaseAddress;
    }
    if (status < 0) {
        std::string text = ntStatusMessage(status);
        TLG1_TRACE(TLG1_ERROR, "NtQueryInformationProcess call failed %08lx: %s\n", (unsigned long)status,
                   text.c_str());
        return kDefaultPeb32;
    }
    return peb != 0 ? peb : kDefaultPeb32;
}

bool GetProcessCmdLine(HANDLE process, ProcessCommandLine* result) {
    // Plain ReadProcessMemory is enough for agents of both widths, because a 32-bit PEB and what
    // it points to have 32-bit addresses.
    return readProcessTexts(process, getPEB(process), kLayout32, Reader{false}, result);
}

ULONGLONG getPEB64(HANDLE process) {
    TLG1_ENTER("getPEB64");
    const ProcessAccessApi& api = processAccessApi();
    // The basic information record of a 64-bit process: the PEB is its
    // second field, at offset 8.
    unsigned char basic[48] = {};
    LONG status;
    // The ordinary query gives a 32-bit agent a record with 32-bit fields, too narrow for a 64-bit
    // PEB address. The NtWow64 variant fills the 64-bit record, so the offset used below holds on
    // both branches.
    if (api.agentIsWow64) {
        if (api.ntWow64QueryInformationProcess64 == nullptr) return kDefaultPeb64;
        status = api.ntWow64QueryInformationProcess64(process, kProcessBasicInformation, basic, sizeof basic, nullptr);
    } else {
        if (api.ntQueryInformationProcess == nullptr) return kDefaultPeb64;
        status = api.ntQueryInformationProcess(process, kProcessBasicInformation, basic, sizeof basic, nullptr);
    }
    if (status < 0) {
        TLG1_TRACE(TLG1_ERROR, "Failed with status %08lx\n", (unsigned long)status);
        return kDefaultPeb64;
    }
    ULONGLONG peb = pointerAt(basic, 8, 8);
    TLG1_TRACE(TLG1_DETAIL1, "PEB %llX\n", peb);
    return peb != 0 ? peb : kDefaultPeb64;
}

bool GeProcessCmdLine64(HANDLE process, ProcessCommandLine* result) {
    // The 64-bit layout is the same for both agents; only the reader differs. A 32-bit agent
    // cannot pass 64-bit addresses to ReadProcessMemory, a 64-bit one can.
    return readProcessTexts(process, getPEB64(process), kLayout64, Reader{processAccessApi().agentIsWow64}, result);
}

void TranslateFilename(const wchar_t* source, wchar_t* destination) {
    static const wchar_t kSystemRoot[] = L"\\SystemRoot\\";
    static const wchar_t kDosDevices[] = L"\\??\\";
    const size_t systemRootLength = wcslen(kSystemRoot);
    // Set first, so the early returns, for a null or empty source or an unusable Windows
    // directory, leave an empty name. The destination must hold MAX_PATH characters.
    destination[0] = L'\0';
    if (source == nullptr || source[0] == L'\0') return;
    if (_wcsnicmp(source, kSystemRoot, systemRootLength) == 0) {
        wchar_t windows[MAX_PATH];
        UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
        // Zero is a failure, and a length of MAX_PATH or more means the directory did not fit and
        // the buffer holds no usable path.
        if (length == 0 || length >= MAX_PATH) return;
        // With Windows in C:\Windows, \SystemRoot\System32\smss.exe becomes
        // C:\Windows\System32\smss.exe. The prefix includes its closing backslash, so one is put
        // back between the parts.
        copyPath(destination, std::wstring(windows, length) + L"\\" + (source + systemRootLength));
    } else if (wcsncmp(source, kDosDevices, wcslen(kDosDevices)) == 0) {
        copyPath(destination, source + wcslen(kDosDevices));
    } else {
        copyPath(destination, source);
    }
}
