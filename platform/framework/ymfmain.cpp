// The framework's process functions: start-up values the agent sets, the run
// of ymfmain (loader thread, control socket) and shutdown.
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/framework/ControlServer.h"
#include "platform/framework/ymf.h"
#include "platform/framework/ymf_internal.h"

const char ymf::kVersion[] = "01.00.00";

namespace {

enum LoaderState { kLoaderNone, kLoaderRunning, kLoaderDone };

struct Framework {
    std::mutex mutex;
    std::vector<std::string> argv;
    std::string nodeType;
    std::vector<std::string> affinities;
    unsigned long (*loader)() = nullptr;
    LoaderState loaderState = kLoaderNone;
    std::string callbackPattern;
    long (*callback)(QwegnAutomationCapsule*) = nullptr;
    char originNode[33] = "";
    bool originNodeStale = true;
};

Framework& framework() {
    static Framework* state = new Framework;  // usable from other static destructors
    return *state;
}

// A shutdown stays requested until the run it ended has returned, so one
// requested before ymfmain starts is not lost; a later run starts afresh.
std::atomic<bool> shutdownRequested{false};
std::atomic<bool> runEnded{false};
// Self-pipe that wakes the accept loop on shutdown.
std::atomic<int> wakeRead{-1};
std::atomic<int> wakeWrite{-1};

std::string instanceLocked() {
    const std::vector<std::string>& argv = framework().argv;
    return (argv.size() > 1 && !argv[1].empty()) ? argv[1] : "Primary";
}

// An instance name made safe as a file name.
std::string fileNameOf(const std::string& instance) {
    std::string name;
    for (char c : instance) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || (c == '.' && !name.empty());
        name += plain ? c : '_';
    }
    return name;
}

// Texts handed out as const char* stay valid for the life of the process.
const char* intern(const std::string& text) {
    static std::mutex mutex;
    static std::set<std::string> texts;
    std::lock_guard<std::mutex> hold(mutex);
    return texts.insert(text).first->c_str();
}

bool makeWakePipe() {
    static std::mutex mutex;
    std::lock_guard<std::mutex> hold(mutex);
    if (wakeRead.load() < 0) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        wakeWrite.store(fds[1]);
        wakeRead.store(fds[0]);
    }
    char drain[64];
    while (read(wakeRead.load(), drain, sizeof drain) > 0) {
    }
    return true;
}

void* loaderThread(void* argument) {
    TLG1_ENTER("ymf::loaderThread");
    unsigned long (*loader)() = reinterpret_cast<unsigned long (*)()>(argument);
    unsigned long rc = loader();
    TLG1_TRACE(TLG1_STATE, "agent loader returned %lu", rc);
    std::lock_guard<std::mutex> hold(framework().mutex);
    framework().loaderState = kLoaderDone;
    return nullptr;
}

void startLoader() {
    TLG1_ENTER("ymf::startLoader");
    Framework& fw = framework();
    unsigned long (*loader)();
    {
        std::lock_guard<std::mutex> hold(fw.mutex);
        loader = fw.loader;
        fw.loaderState = loader != nullptr ? kLoaderRunning : kLoaderNone;
    }
    if (loader == nullptr) return;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, loaderThread, reinterpret_cast<void*>(loader));
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        TLG1_ALWAYS("cannot start the agent loader thread: %s", strerror(rc));
        std::lock_guard<std::mutex> hold(fw.mutex);
        fw.loaderState = kLoaderNone;
    }
}

void beginRun(int argc, char** argv) {
    if (runEnded.exchange(false)) shutdownRequested.store(false);
    Framework& fw = framework();
    std::lock_guard<std::mutex> hold(fw.mutex);
    fw.argv.clear();
    for (int i = 0; argv != nullptr && i < argc; i++) fw.argv.push_back(argv[i] != nullptr ? argv[i] : "");
    fw.originNodeStale = true;
}

}  // namespace

int ymfmain(int argc, char** argv) {
    TLG1_ENTER("ymfmain");
    beginRun(argc, argv);
    if (!makeWakePipe()) {
        TLG1_ALWAYS("cannot make the framework's wake-up pipe");
        runEnded.store(true);
        return 1;
    }
    std::string path = EGN_ControlSocketPath(argc, argv);
    bool chosenPath = UTL1_GetEnv("YMF_CONTROL_SOCKET", "")[0] != '\0';
    ControlServer server;
    std::string error;
    if (server.Open(path, !chosenPath, &error) != 0) {
        TLG1_ALWAYS("control socket %s cannot be served: %s", path.c_str(), error.c_str());
        runEnded.store(true);
        return 1;
    }
    TLG1_ALWAYS("control socket %s", path.c_str());
    startLoader();
    server.Serve(wakeRead.load());
    server.Close();
    ymf::CloseAllSubscriptions();
    ymf::SweepAbandonedActions(true);
    TLG1_ALWAYS("framework ended");
    runEnded.store(true);
    return 0;
}

void EGN_SetVersionUsingProduct(const char* nodeType, char* buffer, int size) {
    (void)nodeType;
    if (buffer != nullptr && size > 0) snprintf(buffer, (size_t)size, "%s", ymf::kVersion);
}

void EGN_SetNodeType(const char* nodeType) {
    Framework& fw = framework();
    std::lock_guard<std::mutex> hold(fw.mutex);
    fw.nodeType = nodeType != nullptr ? nodeType : "";
    fw.originNodeStale = true;
}

void EGN_SetAffinity(const char* affinity) {
    Framework& fw = framework();
    std::lock_guard<std::mutex> hold(fw.mutex);
    fw.affinities.push_back(affinity != nullptr ? affinity : "");
}

void EGN_RegisterAgentLoader(unsigned long (*loader)()) {
    std::lock_guard<std::mutex> hold(framework().mutex);
    framework().loader = loader;
}

void EGN_RegisterCommandCallback(const char* pattern, long (*callback)(QwegnAutomationCapsule*)) {
    std::lock_guard<std::mutex> hold(framework().mutex);
    framework().callbackPattern = pattern != nullptr ? pattern : "*";
    framework().callback = callback;
}

char* EGN_GetOriginnode() {
    Framework& fw = framework();
    std::lock_guard<std::mutex> hold(fw.mutex);
    if (fw.originNodeStale) {
        std::string name = UTL1_GetEnv("YMF_ORIGINNODE", "");
        if (name.empty()) {
            char host[256] = "";
            UTL1_Info(UTL1_INFO_HOST, host, sizeof host);
            host[strcspn(host, ".")] = '\0';
            name = instanceLocked() + ":" + host + ":" + fw.nodeType;
        }
        snprintf(fw.originNode, sizeof fw.originNode, "%s", name.c_str());
        fw.originNodeStale = false;
    }
    return fw.originNode;
}

int EGN_QueryShutdown() { return shutdownRequested.load() ? 1 : 0; }

void EGN_Shutdown(int how) {
    TLG1_ENTER("EGN_Shutdown");
    TLG1_TRACE(TLG1_STATE, "shutdown requested (%d)", how);
    shutdownRequested.store(true);
    int fd = wakeWrite.load();
    if (fd >= 0) {
        char byte = 1;
        ssize_t written = write(fd, &byte, 1);  // a full pipe already holds a wake-up
        (void)written;
    }
}

const char* EGN_ControlSocketPath(int argc, char** argv) {
    const char* chosen = UTL1_GetEnv("YMF_CONTROL_SOCKET", "");
    if (chosen[0] != '\0') return chosen;
    std::string instance = (argc > 1 && argv != nullptr && argv[1] != nullptr && argv[1][0] != '\0') ? argv[1]
                                                                                                        : "Primary";
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) strcpy(cwd, ".");
    std::string dir = cwd;
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return intern((dir == "/" ? "" : dir) + "/.ymf/" + fileNameOf(instance) + ".sock");
}

void DPL1_Drop(long handle) { (void)handle; }

const char* HND1_SignalName(int signalNumber) {
    static const struct {
        int number;
        const char* name;
    } names[] = {
        {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"},   {SIGILL, "SIGILL"},
        {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"},     {SIGBUS, "SIGBUS"},     {SIGFPE, "SIGFPE"},
        {SIGKILL, "SIGKILL"}, {SIGUSR1, "SIGUSR1"},     {SIGSEGV, "SIGSEGV"},   {SIGUSR2, "SIGUSR2"},
        {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"},     {SIGTERM, "SIGTERM"},   {SIGCHLD, "SIGCHLD"},
        {SIGCONT, "SIGCONT"}, {SIGSTOP, "SIGSTOP"},     {SIGTSTP, "SIGTSTP"},   {SIGTTIN, "SIGTTIN"},
        {SIGTTOU, "SIGTTOU"}, {SIGURG, "SIGURG"},       {SIGXCPU, "SIGXCPU"},   {SIGXFSZ, "SIGXFSZ"},
        {SIGPROF, "SIGPROF"}, {SIGVTALRM, "SIGVTALRM"}, {SIGWINCH, "SIGWINCH"}, {SIGIO, "SIGIO"},
        {SIGPWR, "SIGPWR"},   {SIGSYS, "SIGSYS"},
    };
    for (const auto& entry : names) {
        if (entry.number == signalNumber) return entry.name;
    }
    return "unknown";
}

bool ymf::ShutdownRequested() { return shutdownRequested.load(); }

void ymf::StatusLines(std::vector<std::string>* lines) {
    std::string origin = EGN_GetOriginnode();
    Framework& fw = framework();
    std::lock_guard<std::mutex> hold(fw.mutex);
    lines->push_back("INSTANCE " + instanceLocked());
    lines->push_back("ORIGINNODE " + origin);
    lines->push_back(std::string("VERSION ") + kVersion);
    lines->push_back("NODETYPE " + fw.nodeType);
    for (const std::string& affinity : fw.affinities) lines->push_back("AFFINITY " + affinity);
    static const char* const loaderStates[] = {"none", "running", "done"};
    lines->push_back(std::string("LOADER ") + loaderStates[fw.loaderState]);
}

long (*ymf::FindCommandCallback(const char* text, bool* anyRegistered))(QwegnAutomationCapsule*) {
    Framework& fw = framework();
    std::lock_guard<std::mutex> hold(fw.mutex);
    *anyRegistered = fw.callback != nullptr;
    if (fw.callback == nullptr || fnmatch(fw.callbackPattern.c_str(), text, 0) != 0) return nullptr;
    return fw.callback;
}
