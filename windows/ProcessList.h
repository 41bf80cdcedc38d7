// The Windows process list: every process of a Toolhelp snapshot with its
// ids, its program's base name, the program path and the command line, for
// the Windows availability list to match its process filters against.
//
// The command line and program path of another process live only in that
// process's memory, in the process parameters its process environment block
// (PEB) points to; they are read there, in the layout of the target's width:
// a 32-bit (WOW64) target through its 32-bit PEB, a 64-bit target through its
// 64-bit PEB (from a 32-bit agent with the WOW64 calls of ntdll.dll).
// Whatever the target's memory says is distrusted: a text is read only up to
// the length the target reports for it, and one whose length is larger than
// its buffer (or not whole characters) is taken as empty, never copied.
//
// The calls that reach into another process go through one table of entry
// points (ProcessAccessApi): the product always uses the system's, looked up
// once; a test can put a double in their place for what wine cannot show (a
// 32-bit target, a refused open, a target that lies about its sizes).
// Tests: tests/windows/ProcessListTest.cpp.
#pragma once

#include <windows.h>

// One process. A text that does not fit its field is cut at a character
// boundary; the field's last byte is always NUL.
struct ProcessTableEntry {
    DWORD processId;
    char baseName[256];      // UTF-8: the program's file name with its extension, or empty
    char fullName[260];      // UTF-8: the program path, kernel forms translated, or empty
    char commandLine[1024];  // UTF-8: the command line, or empty
    DWORD parentProcessId;
};

// The caller's table: a block of capacity entries (GetProcessTotal() + 5)
// filled from the entry after `last` on; last is -1 while it is empty.
struct ProcessTable {
    ProcessTableEntry* entries;
    int capacity;
    int last;
};

// A process's command line and program path as stored in it, each a new
// malloc'd wide text that the caller frees; both null when not read.
struct ProcessCommandLine {
    wchar_t* commandLine;
    wchar_t* fullName;
};

// The number of processes in a fresh snapshot; 0 when none can be taken.
int GetProcessTotal();
// Fills the table from a fresh snapshot, never beyond its capacity (the
// processes that do not fit are left out). A process that cannot be opened
// keeps its ids and empty texts; the process with id 0 is never opened.
void GetProcessList(ProcessTable* table);
// Enables the debug and security privileges, then opens the process again;
// null (with the open's error as the last error) when that fails too.
HANDLE TryOpenProcessAgain(DWORD access, BOOL inherit, DWORD processId);
// Enables one privilege in the thread's token, or the process's when the
// thread has none; a failure shows only in the last error.
void setPrivilegeEnabled(const char* name);
// 1 with both texts of the process in *result (caller frees), 0 without.
int getPIDCommandLine(DWORD processId, HANDLE process, ProcessCommandLine* result);
// Whether the target counts as a 64-bit process: it is not a WOW64 process.
bool is64BitProcess(HANDLE process);
// The 32-bit reading: the target's 32-bit PEB and process parameters.
bool GetProcessCmdLine(HANDLE process, ProcessCommandLine* result);
// The address of the target's 32-bit PEB (0x7FFDF000 when unknown).
ULONGLONG getPEB(HANDLE process);
// The 64-bit reading: the target's 64-bit PEB and process parameters.
bool GeProcessCmdLine64(HANDLE process, ProcessCommandLine* result);
// The address of the target's 64-bit PEB (0x7FFFFFDF000 when unknown).
ULONGLONG getPEB64(HANDLE process);
// A kernel-style program path as a Win32 path: "\SystemRoot\" becomes the
// Windows directory, "\??\" is dropped. destination holds MAX_PATH wide
// characters; a longer path is cut.
void TranslateFilename(const wchar_t* source, wchar_t* destination);

// ---------------------------------------------------------------- seam

// The entry points that reach into another process. Those of ntdll.dll and
// IsWow64Process may be missing (null) on a system without them.
struct ProcessAccessApi {
    HANDLE(WINAPI* openProcess)(DWORD access, BOOL inherit, DWORD processId);
    BOOL(WINAPI* readProcessMemory)(HANDLE process, LPCVOID address, LPVOID buffer, SIZE_T size, SIZE_T* read);
    BOOL(WINAPI* isWow64Process)(HANDLE process, PBOOL wow64);
    LONG(NTAPI* ntQueryInformationProcess)(HANDLE process, ULONG infoClass, PVOID info, ULONG size, PULONG returned);
    // Only a 32-bit process on 64-bit Windows has these two.
    LONG(NTAPI* ntWow64QueryInformationProcess64)(HANDLE process, ULONG infoClass, PVOID info, ULONG size,
                                                  PULONG returned);
    LONG(NTAPI* ntWow64ReadVirtualMemory64)(HANDLE process, ULONGLONG address, PVOID buffer, ULONGLONG size,
                                            PULONGLONG read);
    // The agent itself is a 32-bit process on 64-bit Windows.
    bool agentIsWow64;
};

// The table in use: the system's, looked up on first use, unless a test set
// another.
const ProcessAccessApi& processAccessApi();
// Tests: uses api (borrowed, kept alive by the caller) from now on; null
// goes back to the system's.
void setProcessAccessApi(const ProcessAccessApi* api);
