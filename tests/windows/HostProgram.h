// Programs of the host (net-snmp's snmpd and tools, /usr/bin/python3) for the
// Windows tests: the wine programs under test reach them over loopback.
//
// wine runs a host program when asked to start one, but hands back no
// process for it: nothing to wait for, no exit code, no pipe. So every host
// program here runs under /bin/sh, which sends its output to a file and,
// for a run to its end, writes its exit status into another file last; a
// daemon writes its pid first and is stopped with kill. A daemon also runs
// under timeout, so that one whose test died cannot outlive the run by much.
// Paths the host programs read are converted with wine's own
// wine_get_unix_file_name.
#pragma once

#include <windows.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process/Subprocess.h"
#include "tests/support/ReadFile.h"

namespace host_program {

using std::string;
using std::vector;

// A path of the wine prefix as the host names it ("" when wine cannot say).
inline string hostPath(const std::filesystem::path& path) {
    typedef char*(CDECL * Convert)(LPCWSTR);
    Convert convert = reinterpret_cast<Convert>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (convert == nullptr) return "";
    char* text = convert(path.wstring().c_str());
    if (text == nullptr) return "";
    string result = text;
    HeapFree(GetProcessHeap(), 0, text);
    return result;
}

// A host path as a path of the wine prefix (wine's drive Z: is the host's root).
inline string winePath(const string& host) {
    string path = "Z:" + host;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

// Whether a host program exists and may run (asked through its wine path).
inline bool present(const string& host) {
    DWORD attributes = GetFileAttributesA(winePath(host).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// One word for sh, quoted.
inline string quoted(const string& word) {
    string text = "'";
    for (char c : word) text += c == '\'' ? string("'\\''") : string(1, c);
    return text + "'";
}

inline string commandLine(const vector<string>& argv) {
    string text;
    for (const string& word : argv) text += (text.empty() ? "" : " ") + quoted(word);
    return text;
}

// Starts a host program (argv[0] a host path); false when wine would not.
// Not a TestProcess: wine gives no process for a host program, so there is
// nothing to wait for or to end.
inline bool startHostProgram(const vector<string>& argv) {
    vector<string> arguments = argv;
    arguments[0] = winePath(argv[0]);
    Subprocess::Options options;
    options.input = Subprocess::Input::Null;
    Subprocess program;
    return program.startProgram(arguments[0], arguments, options) == 0;
}

// Starts "/bin/sh -c script" on the host; false when wine would not.
inline bool startShell(const string& script) { return startHostProgram({"/bin/sh", "-c", script}); }

// The file's text once it ends with a line break (written whole), or "" when
// that takes more than seconds.
inline string waitForLine(const std::filesystem::path& file, int seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
        string line = testsupport::readFile(file);
        if (!line.empty() && line.back() == '\n') return line;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
}

using testsupport::readFile;

// A host program run to its end.
struct Result {
    int status = -1;  // exit status; -1 when it did not end in time or could not start
    string out;       // standard output and error
};

// Runs argv (argv[0] a host path) in dir with the environment entries
// ("NAME=value") added, and waits for its end up to seconds.
inline Result run(const std::filesystem::path& dir, const vector<string>& argv, const vector<string>& environment = {},
                  int seconds = 60) {
    static int serial = 0;
    const string name = "host-run-" + std::to_string(++serial);
    const string host = hostPath(dir);
    const string out = host + "/" + name + ".out", status = host + "/" + name + ".status";
    vector<string> command = {"/usr/bin/env"};
    command.insert(command.end(), environment.begin(), environment.end());
    command.insert(command.end(), argv.begin(), argv.end());
    Result result;
    if (host.empty() || !startShell("cd " + quoted(host) + " && " + commandLine(command) + " >" + quoted(out) +
                                    " 2>&1; echo $? >" + quoted(status + ".tmp") + " && mv " +
                                    quoted(status + ".tmp") + " " + quoted(status)))
        return result;
    string line = waitForLine(dir / (name + ".status"), seconds);
    if (!line.empty()) result.status = atoi(line.c_str());
    result.out = readFile(dir / (name + ".out"));
    return result;
}

// A host program that serves until stopped: started in dir with the
// environment entries added, its standard output and error in dir/name.out.
class Daemon {
public:
    Daemon() = default;
    ~Daemon() { stop(); }
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;

    // False when it could not be started (nothing runs then).
    bool start(const std::filesystem::path& dir, const string& name, const vector<string>& argv,
               const vector<string>& environment = {}) {
        stop();
        dir_ = dir;
        const string host = hostPath(dir);
        const string pid = host + "/" + name + ".pid";
        std::filesystem::remove(dir / (name + ".pid"));
        vector<string> command = {"/usr/bin/env"};
        command.insert(command.end(), environment.begin(), environment.end());
        command.insert(command.end(), {"/usr/bin/timeout", "600"});
        command.insert(command.end(), argv.begin(), argv.end());
        // sh writes its pid and becomes timeout, which passes a TERM on.
        if (host.empty() || !startShell("cd " + quoted(host) + " && echo $$ >" + quoted(pid + ".tmp") + " && mv " +
                                        quoted(pid + ".tmp") + " " + quoted(pid) + " && exec " + commandLine(command) +
                                        " >" + quoted(host + "/" + name + ".out") + " 2>&1"))
            return false;
        pid_ = atoi(waitForLine(dir / (name + ".pid"), 60).c_str());
        return pid_ > 0;
    }

    // Ends it (TERM) and waits until it is gone.
    void stop() {
        if (pid_ <= 0) return;
        const string pid = std::to_string(pid_);
        run(dir_, {"/bin/sh", "-c",
                   "kill " + pid + "; i=0; while kill -0 " + pid +
                       " 2>/dev/null && [ $i -lt 200 ]; do sleep 0.05; i=$((i+1)); done; kill -9 " + pid +
                       " 2>/dev/null; true"});
        pid_ = 0;
    }

    bool running() const { return pid_ > 0; }

private:
    std::filesystem::path dir_;
    int pid_ = 0;
};

}  // namespace host_program
