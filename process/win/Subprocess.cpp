// Subprocess on Windows: see Subprocess.h.
//
// CreateProcessW with bInheritHandles set passes on every inheritable handle
// of the caller, also one that another thread has just made inheritable for
// its own child. So the handles are made inheritable only for the child's
// ends, and the child is given exactly those through a
// PROC_THREAD_ATTRIBUTE_HANDLE_LIST; the caller's ends are never inheritable.
// A child in a process group of its own is started suspended, put into a job
// object of its own and only then resumed, so that nothing it starts can
// escape the job that signalChild and signalAllGroups terminate.
#include "process/Subprocess.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <string>
#include <vector>

#include "process/Mutex.h"
#include "process/ShellText.h"
#include "process/win/WideText.h"

namespace {

using WideText::utf8;
using WideText::wide;

// The last error as a start's result: never 0, which would say the child runs.
DWORD lastError() {
    DWORD error = GetLastError();
    return error != 0 ? error : ERROR_GEN_FAILURE;
}

// ---------------------------------------------------------------- jobs

// Jobs of the children started with ownProcessGroup that are not yet waited
// for. Windows has no asynchronous signals, so a lock may guard them: a job
// handle is never closed while signalAllGroups uses it.
Mutex groupsLock;
std::vector<HANDLE> runningGroups GUARDED_BY(groupsLock);

void rememberGroup(HANDLE job) {
    MutexLock hold(&groupsLock);
    runningGroups.push_back(job);
}

// Forgets the job and closes its handle (the processes in it go on).
void forgetGroup(HANDLE job) {
    MutexLock hold(&groupsLock);
    runningGroups.erase(std::remove(runningGroups.begin(), runningGroups.end(), job), runningGroups.end());
    CloseHandle(job);
}

UINT exitCodeForSignal(int sig) { return (UINT)(128 + sig); }

// ---------------------------------------------------------------- handles

void closeIfOpen(HANDLE& handle) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = nullptr;
}

// The handles made for one start; whatever is still held is closed when it
// goes, so every path out of start closes them.
struct StartHandles {
    HANDLE childInput = nullptr;
    HANDLE childOutput = nullptr;
    HANDLE childErrors = nullptr;  // only when not the same as childOutput
    HANDLE inputWriter = nullptr;
    int outputReader = -1;  // a C runtime descriptor owning its handle
    ~StartHandles() {
        closeIfOpen(childInput);
        closeIfOpen(childOutput);
        closeIfOpen(childErrors);
        closeIfOpen(inputWriter);
        if (outputReader >= 0) _close(outputReader);
    }
};

// An inheritable copy of one of the caller's standard handles, for a child
// that keeps it; null when the caller has none.
HANDLE inheritableCopy(DWORD which, DWORD* error) {
    HANDLE own = GetStdHandle(which);
    if (own == nullptr || own == INVALID_HANDLE_VALUE) return nullptr;
    HANDLE copy = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) {
        *error = lastError();
        return nullptr;
    }
    return copy;
}

// A pipe whose child end (reading or writing) alone is inheritable.
bool makePipe(HANDLE* reader, HANDLE* writer, bool childReads, DWORD* error) {
    if (!CreatePipe(reader, writer, nullptr, 0)) {
        *error = lastError();
        return false;
    }
    if (!SetHandleInformation(childReads ? *reader : *writer, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) {
        *error = lastError();
        closeIfOpen(*reader);
        closeIfOpen(*writer);
        return false;
    }
    return true;
}

// The environment block CreateProcessW takes with CREATE_UNICODE_ENVIRONMENT:
// "NAME=value\0" entries sorted by name without regard to case, then "\0".
std::wstring environmentBlock(const Subprocess::Environment& entries) {
    std::vector<std::wstring> sorted;
    for (const std::string& entry : entries) sorted.push_back(wide(entry));
    auto nameOf = [](const std::wstring& entry) {
        // A leading "=" belongs to the name ("=C:=C:\dir").
        size_t equals = entry.find(L'=', 1);
        return entry.substr(0, equals);
    };
    std::stable_sort(sorted.begin(), sorted.end(), [&](const std::wstring& a, const std::wstring& b) {
        std::wstring nameA = nameOf(a);
        std::wstring nameB = nameOf(b);
        return CompareStringOrdinal(nameA.c_str(), (int)nameA.size(), nameB.c_str(), (int)nameB.size(), TRUE) ==
               CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const std::wstring& entry : sorted) {
        block += entry;
        block += L'\0';
    }
    if (sorted.empty()) block += L'\0';
    block += L'\0';
    return block;
}

// An inheritable handle of path, created or emptied, for a child's output;
// null (error set) when it cannot be opened.
HANDLE createOutputFile(const std::string& path, DWORD* error) {
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) return file;
    *error = lastError();
    return nullptr;
}

std::wstring systemDirectory() {
    wchar_t path[MAX_PATH];
    UINT length = GetSystemDirectoryW(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return std::wstring();
    return std::wstring(path, length);
}

}  // namespace

// ---------------------------------------------------------------- ExitStatus

bool Subprocess::ExitStatus::exited() const { return known_; }

bool Subprocess::ExitStatus::signaled() const { return false; }

int Subprocess::ExitStatus::signal() const { return 0; }

int Subprocess::ExitStatus::code() const { return known_ ? status_ : -1; }

// ---------------------------------------------------------------- Subprocess

// Windows keeps no loader or locale paths in the environment that a child
// of another account could plant; the caller's own stands.
Subprocess::Environment Subprocess::rootEnvironment() { return copyEnvironment(); }
Subprocess::Environment Subprocess::rootEnvironment(const std::string&) { return copyEnvironment(); }

void Subprocess::copyCallerEnvironment(void* copy) {
    auto* entries = static_cast<Environment*>(copy);
    // The process environment itself, as CreateProcessW passes it on (the C
    // runtime's copy is in the ANSI code page).
    wchar_t* strings = GetEnvironmentStringsW();
    if (strings == nullptr) return;
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1)
        entries->push_back(utf8(entry, wcslen(entry)));
    FreeEnvironmentStringsW(strings);
}

int Subprocess::startShell(const std::string& text, const Options& options) {
    std::wstring directory = systemDirectory();
    if (directory.empty()) return (int)lastError();
    std::wstring shell = directory + L"\\cmd.exe";
    // /d: no AutoRun command of the registry runs first; /s: cmd.exe takes
    // off the outer quotes and runs the text between them as it stands.
    return start(shell.c_str(), L"cmd.exe /d /s /c \"" + wide(text) + L"\"", options);
}

int Subprocess::startProgram(const std::string& path, const std::vector<std::string>& argv,
                             const Options& options, bool searchPath) {
    std::wstring application = wide(path);
    if (searchPath && path.find_first_of("\\/:") == std::string::npos) {
        // As CreateProcessW looks for a program: the caller's directory, the
        // current one, the system directories, then PATH.
        wchar_t found[MAX_PATH];
        DWORD length = SearchPathW(nullptr, application.c_str(), L".exe", MAX_PATH, found, nullptr);
        if (length == 0) return (int)lastError();
        if (length >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
        application.assign(found, length);
    }
    return start(application.c_str(), wide(ShellText::windowsCommandLine(argv)), options);
}

int Subprocess::startCommandLine(const std::string& commandLine, const Options& options) {
    return start(nullptr, wide(commandLine), options);
}

int Subprocess::start(const wchar_t* application, std::wstring commandLine, const Options& options) {
    if (process_ != nullptr) return ERROR_BUSY;

    std::wstring block;
    if (options.environment || options.fixedLocale) block = environmentBlock(childEnvironment(options));

    StartHandles handles;
    DWORD error = 0;
    SECURITY_ATTRIBUTES inheritable = {sizeof inheritable, nullptr, TRUE};
    if (options.input == Input::Null) {
        handles.childInput = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handles.childInput == INVALID_HANDLE_VALUE) {
            handles.childInput = nullptr;
            error = lastError();
        }
    } else if (options.input == Input::Bytes) {
        makePipe(&handles.childInput, &handles.inputWriter, true, &error);
    } else {
        handles.childInput = inheritableCopy(STD_INPUT_HANDLE, &error);
    }
    if (error == 0 && options.output == Output::Pipe) {
        HANDLE reader = nullptr;
        if (makePipe(&reader, &handles.childOutput, false, &error)) {
            handles.outputReader = _open_osfhandle((intptr_t)reader, _O_RDONLY | _O_BINARY);
            if (handles.outputReader < 0) {
                error = ERROR_TOO_MANY_OPEN_FILES;
                CloseHandle(reader);
            }
        }
    } else if (error == 0 && options.output == Output::File) {
        handles.childOutput = createOutputFile(options.outputPath, &error);
    } else if (error == 0) {
        handles.childOutput = inheritableCopy(STD_OUTPUT_HANDLE, &error);
    }
    if (error == 0 && options.errors == Errors::Inherit) {
        handles.childErrors = inheritableCopy(STD_ERROR_HANDLE, &error);
    } else if (error == 0 && options.errors == Errors::File) {
        handles.childErrors = createOutputFile(options.errorPath, &error);
    }
    if (error != 0) return (int)error;
    HANDLE childErrors = options.errors == Errors::Joined ? handles.childOutput : handles.childErrors;

    // The child inherits these and nothing else.
    std::vector<HANDLE> inherited;
    for (HANDLE handle : {handles.childInput, handles.childOutput, childErrors})
        if (handle != nullptr && std::find(inherited.begin(), inherited.end(), handle) == inherited.end())
            inherited.push_back(handle);

    STARTUPINFOEXW startup = {};
    startup.StartupInfo.cb = sizeof startup.StartupInfo;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = handles.childInput;
    startup.StartupInfo.hStdOutput = handles.childOutput;
    startup.StartupInfo.hStdError = childErrors;
    DWORD flags = 0;
    std::vector<char> attributeSpace;
    if (!inherited.empty()) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        attributeSpace.resize(size);
        startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeSpace.data());
        if (!InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size)) return (int)lastError();
        if (!UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                       inherited.data(), inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
            error = lastError();
            DeleteProcThreadAttributeList(startup.lpAttributeList);
            return (int)error;
        }
        startup.StartupInfo.cb = sizeof startup;
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }
    if (!block.empty()) flags |= CREATE_UNICODE_ENVIRONMENT;
    // A group of its own: a console process group (the console's Ctrl+C is
    // not for it, as a terminal's is not for a POSIX process group of its
    // own) and a job, which it joins before it runs.
    if (options.ownProcessGroup) flags |= CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP;
    if (options.ownConsole) flags |= CREATE_NEW_CONSOLE;
    std::wstring directory = wide(options.workingDirectory);

    PROCESS_INFORMATION created = {};
    BOOL started = CreateProcessW(application, &commandLine[0], nullptr, nullptr, inherited.empty() ? FALSE : TRUE,
                                  flags, block.empty() ? nullptr : &block[0],
                                  directory.empty() ? nullptr : directory.c_str(), &startup.StartupInfo, &created);
    if (!started) error = lastError();
    if (startup.lpAttributeList != nullptr) DeleteProcThreadAttributeList(startup.lpAttributeList);
    if (!started) return (int)error;

    HANDLE job = nullptr;
    if (options.ownProcessGroup) {
        job = CreateJobObjectW(nullptr, nullptr);
        if (job == nullptr || !AssignProcessToJobObject(job, created.hProcess)) {
            error = lastError();
            // It never ran: end it and leave nothing behind.
            TerminateProcess(created.hProcess, 1);
            WaitForSingleObject(created.hProcess, INFINITE);
            closeIfOpen(job);
            CloseHandle(created.hThread);
            CloseHandle(created.hProcess);
            return (int)error;
        }
        rememberGroup(job);
        ResumeThread(created.hThread);
    }
    CloseHandle(created.hThread);

    process_ = created.hProcess;
    job_ = job;
    pid_ = (pid_t)created.dwProcessId;
    ownGroup_ = options.ownProcessGroup;
    output_ = handles.outputReader;
    outputEnded_ = false;
    handles.outputReader = -1;
    // The child holds its own copies now: closing ours lets a reader see the
    // end of the output once the child (and what it started) is done.
    closeIfOpen(handles.childInput);
    closeIfOpen(handles.childOutput);
    closeIfOpen(handles.childErrors);
    if (handles.inputWriter != nullptr) {
        // A child that stops reading breaks the pipe: the write fails, and the
        // caller goes on.
        const char* at = options.inputBytes.data();
        size_t left = options.inputBytes.size();
        while (left > 0) {
            DWORD written = 0;
            DWORD chunk = left > 65536 ? 65536 : (DWORD)left;
            if (!WriteFile(handles.inputWriter, at, chunk, &written, nullptr) || written == 0) break;
            at += written;
            left -= written;
        }
    }
    return 0;
}

void Subprocess::closeOutput() {
    if (output_ >= 0) _close(output_);
    output_ = -1;
}

int Subprocess::readOutput(char* buffer, size_t size, int* error) {
    if (output_ < 0 || outputEnded_) return 0;
    HANDLE pipe = reinterpret_cast<HANDLE>(_get_osfhandle(output_));
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
        DWORD why = GetLastError();
        if (why == ERROR_BROKEN_PIPE) {
            outputEnded_ = true;
            return 0;
        }
        *error = (int)why;
        return kOutputFailed;
    }
    if (available == 0) return kNoOutputYet;
    DWORD got = 0;
    DWORD ask = (DWORD)std::min<size_t>({size, (size_t)available, (size_t)1 << 30});
    if (!ReadFile(pipe, buffer, ask, &got, nullptr)) {
        DWORD why = GetLastError();
        if (why == ERROR_BROKEN_PIPE) {
            outputEnded_ = true;
            return 0;
        }
        *error = (int)why;
        return kOutputFailed;
    }
    return (int)got;
}

bool Subprocess::waitOutputOrEnd(long ms) {
    waitOutput(ms);  // which looks for the child's end too
    return true;
}

void Subprocess::waitOutput(long ms) {
    // Output, its end or the child's end, looked for every few milliseconds.
    const DWORD kStepMs = 5;
    ULONGLONG until = GetTickCount64() + (ULONGLONG)(ms > 0 ? ms : 0);
    for (;;) {
        DWORD available = 0;
        if (output_ >= 0 && !outputEnded_ &&
            (!PeekNamedPipe(reinterpret_cast<HANDLE>(_get_osfhandle(output_)), nullptr, 0, nullptr, &available,
                            nullptr) ||
             available > 0))
            return;
        ULONGLONG now = GetTickCount64();
        if (now >= until) return;
        DWORD step = (DWORD)std::min<ULONGLONG>(until - now, kStepMs);
        if (process_ != nullptr) {
            if (WaitForSingleObject(process_, step) == WAIT_OBJECT_0) return;
        } else {
            Sleep(step);
        }
    }
}

Subprocess::ProcessHandle Subprocess::releaseChild() {
    HANDLE process = process_;
    if (job_ != nullptr) forgetGroup(job_);
    job_ = nullptr;
    closeOutput();
    process_ = nullptr;
    pid_ = -1;
    ownGroup_ = false;
    return process;
}

Subprocess::ExitStatus Subprocess::wait() {
    closeOutput();
    ExitStatus status;
    if (process_ != nullptr) WaitForSingleObject(process_, INFINITE);
    ended(&status);
    return status;
}

bool Subprocess::ended(ExitStatus* status) {
    *status = ExitStatus();
    if (process_ == nullptr) return true;
    DWORD waited = WaitForSingleObject(process_, 0);
    if (waited == WAIT_TIMEOUT) return false;
    // The exit code only once the child has ended: before, the system
    // reports STILL_ACTIVE (259), which is no result.
    DWORD code = 0;
    if (waited == WAIT_OBJECT_0 && GetExitCodeProcess(process_, &code)) *status = ExitStatus::fromWaitStatus((int)code);
    if (job_ != nullptr) forgetGroup(job_);
    job_ = nullptr;
    CloseHandle(process_);
    process_ = nullptr;
    pid_ = -1;
    ownGroup_ = false;
    return true;
}

bool Subprocess::finished() { return finished(process_); }

bool Subprocess::finished(ProcessHandle child) {
    return child == nullptr || WaitForSingleObject(static_cast<HANDLE>(child), 0) != WAIT_TIMEOUT;
}

bool Subprocess::othersInGroup() {
    if (job_ == nullptr) return false;
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting;
    memset(&accounting, 0, sizeof accounting);
    if (!QueryInformationJobObject(job_, JobObjectBasicAccountingInformation, &accounting, sizeof accounting, nullptr))
        return false;
    DWORD child = finished() ? 0 : 1;
    return accounting.ActiveProcesses > child;
}

bool Subprocess::signalChild(int sig) {
    if (process_ == nullptr) return false;
    if (job_ != nullptr) return TerminateJobObject(job_, exitCodeForSignal(sig)) != 0;
    return TerminateProcess(process_, exitCodeForSignal(sig)) != 0;
}

void Subprocess::signalAllGroups(int sig) {
    MutexLock hold(&groupsLock);
    for (HANDLE job : runningGroups) TerminateJobObject(job, exitCodeForSignal(sig));
}
