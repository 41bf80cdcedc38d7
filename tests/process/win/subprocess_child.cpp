// The child the Windows launcher tests start: runs the steps its arguments
// name, in order, and prints what it sees in UTF-8.
//
//   out TEXT     TEXT and a line feed to standard output
//   err TEXT     the same to standard error
//   env NAME     the variable's value, or "<unset>"
//   cwd          the working directory
//   handle N     "open" or "closed": whether handle value N is a signalled
//                handle of ours
//   stdin        the kind of standard input: "none", "char", "pipe", "file"
//   console      the number of processes attached to our console
//   cat          copies standard input to standard output until its end
//   sleep MS     sleeps
//   spawn        starts "sleep 30000" of this program, which shares our
//                standard output, prints its pid and waits for it
//   args ...     each further argument as "[text]", a line feed, then the
//                same as CommandLineToArgvW splits the command line
//   exit CODE    ends with CODE (decimal or 0x hex; all 32 bits)
#include <windows.h>
#include <shellapi.h>

#include <stdlib.h>
#include <wchar.h>

#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string result((size_t)(bytes > 0 ? bytes : 1), '\0');
    if (bytes > 0) WideCharToMultiByte(CP_UTF8, 0, text, -1, &result[0], bytes, nullptr, nullptr);
    result.resize(result.size() - 1);
    return result;
}

void write(DWORD which, const std::string& text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(which), text.data(), (DWORD)text.size(), &written, nullptr);
}

void print(const std::string& text) { write(STD_OUTPUT_HANDLE, text); }

const char* inputKind() {
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == nullptr || input == INVALID_HANDLE_VALUE) return "none";
    switch (GetFileType(input)) {
    case FILE_TYPE_CHAR: return "char";
    case FILE_TYPE_PIPE: return "pipe";
    case FILE_TYPE_DISK: return "file";
    default: return "none";
    }
}

int spawnSleeper() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" sleep 30000";
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION created = {};
    // Plain inheritance, as a program that knows nothing of handle lists
    // starts its own children.
    if (!CreateProcessW(self, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &created)) return 90;
    print(std::to_string(created.dwProcessId) + "\n");
    WaitForSingleObject(created.hProcess, INFINITE);
    CloseHandle(created.hThread);
    CloseHandle(created.hProcess);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    for (int i = 1; i < argc; i++) {
        std::wstring step = argv[i];
        const wchar_t* operand = i + 1 < argc ? argv[i + 1] : L"";
        if (step == L"out") {
            print(utf8(operand) + "\n");
            i++;
        } else if (step == L"err") {
            write(STD_ERROR_HANDLE, utf8(operand) + "\n");
            i++;
        } else if (step == L"env") {
            wchar_t value[32768];
            DWORD length = GetEnvironmentVariableW(operand, value, 32768);
            print((length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::string("<unset>") : utf8(value)) +
                  "\n");
            i++;
        } else if (step == L"cwd") {
            wchar_t directory[MAX_PATH];
            GetCurrentDirectoryW(MAX_PATH, directory);
            print(utf8(directory) + "\n");
        } else if (step == L"handle") {
            DWORD flags = 0;
            HANDLE handle = (HANDLE)(ULONG_PTR)_wcstoui64(operand, nullptr, 10);
            // The caller's event is signalled; a handle of our own at that
            // value would hardly be.
            bool open = GetHandleInformation(handle, &flags) && WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
            print(open ? "open\n" : "closed\n");
            i++;
        } else if (step == L"stdin") {
            print(std::string(inputKind()) + "\n");
        } else if (step == L"console") {
            DWORD processes[16];
            print(std::to_string(GetConsoleProcessList(processes, 16)) + "\n");
        } else if (step == L"cat") {
            char buffer[4096];
            DWORD got = 0;
            while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0)
                print(std::string(buffer, got));
        } else if (step == L"sleep") {
            Sleep((DWORD)_wtoi(operand));
            i++;
        } else if (step == L"spawn") {
            int rc = spawnSleeper();
            if (rc != 0) return rc;
        } else if (step == L"args") {
            for (int j = i + 1; j < argc; j++) print("[" + utf8(argv[j]) + "]");
            print("\n");
            int count = 0;
            wchar_t** split = CommandLineToArgvW(GetCommandLineW(), &count);
            for (int j = i + 1; split != nullptr && j < count; j++) print("[" + utf8(split[j]) + "]");
            print("\n");
            LocalFree(split);
            return 0;
        } else if (step == L"exit") {
            return (int)wcstoul(operand, nullptr, 0);
        } else {
            write(STD_ERROR_HANDLE, "unknown step " + utf8(argv[i]) + "\n");
            return 99;
        }
    }
    return 0;
}
