// The framework's process functions: start-up values the agent sets, the run
// of ymfmain (loader thread, control channel) and shutdown.
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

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

std::string instanceLocked() {
    const std::vector<std::string>& argv = framework().argv;
    return (argv.size() > 1 && !argv[1].empty()) ? argv[1] : "Primary";
}

// The instance the agent runs as, which its mode word may have left empty:
// the agent exports it as its subsystem ID when it has one.
std::string agentInstance() {
    const char* id = UTL1_GetEnv("QWEGN_SUBSYSTEM_ID", "");
    return id != nullptr && id[0] != '\0' ? id : "(none)";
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

// Whether text matches pattern, where '*' stands for any run of characters
// and '?' for any one (the command callback's pattern).
bool patternMatches(const char* pattern, const char* text) {
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*text != '\0') {
        if (*pattern == '*') {
            star = pattern++;
            resume = text;
        } else if (*pattern == '?' || *pattern == *text) {
            pattern++;
            text++;
        } else if (star != nullptr) {
            pattern = star + 1;
            text = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == '*') pattern++;
    return *pattern == '\0';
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
    if (!ControlListener::ClearWake()) {
        TLG1_ALWAYS("cannot make the framework's wake-up");
        runEnded.store(true);
        return 1;
    }
    std::string path = EGN_ControlSocketPath(argc, argv);
    ControlServer server;
    std::string error;
    if (server.Open(path, !ymf::ControlSocketChosen(), &error) != 0) {
        TLG1_ALWAYS("control channel %s cannot be served: %s", path.c_str(), error.c_str());
        runEnded.store(true);
        return 1;
    }
    TLG1_ALWAYS("control channel %s", path.c_str());
    startLoader();
    server.Serve();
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
    ControlListener::Wake();
}

const char* EGN_ControlSocketPath(int argc, char** argv) {
    const char* chosen = UTL1_GetEnv("YMF_CONTROL_SOCKET", "");
    if (chosen[0] != '\0') return chosen;
    std::string instance = (argc > 1 && argv != nullptr && argv[1] != nullptr && argv[1][0] != '\0') ? argv[1]
                                                                                                        : "Primary";
    return intern(ControlListener::DefaultPath(fileNameOf(instance)));
}

void DPL1_Drop(long handle) { (void)handle; }

const char* HND1_SignalName(int signalNumber) {
#define YMF_SIGNAL(name) {name, #name}
    static const struct {
        int number;
        const char* name;
    } names[] = {
        YMF_SIGNAL(SIGINT),  YMF_SIGNAL(SIGILL),  YMF_SIGNAL(SIGABRT), YMF_SIGNAL(SIGFPE),
        YMF_SIGNAL(SIGSEGV), YMF_SIGNAL(SIGTERM),
#ifndef _WIN32  // Windows knows only the signals of the C standard
        YMF_SIGNAL(SIGHUP),  YMF_SIGNAL(SIGQUIT), YMF_SIGNAL(SIGTRAP), YMF_SIGNAL(SIGBUS),    YMF_SIGNAL(SIGKILL),
        YMF_SIGNAL(SIGUSR1), YMF_SIGNAL(SIGUSR2), YMF_SIGNAL(SIGPIPE), YMF_SIGNAL(SIGALRM),   YMF_SIGNAL(SIGCHLD),
        YMF_SIGNAL(SIGCONT), YMF_SIGNAL(SIGSTOP), YMF_SIGNAL(SIGTSTP), YMF_SIGNAL(SIGTTIN),   YMF_SIGNAL(SIGTTOU),
        YMF_SIGNAL(SIGURG),  YMF_SIGNAL(SIGXCPU), YMF_SIGNAL(SIGXFSZ), YMF_SIGNAL(SIGPROF),   YMF_SIGNAL(SIGVTALRM),
        YMF_SIGNAL(SIGWINCH), YMF_SIGNAL(SIGIO),  YMF_SIGNAL(SIGPWR),  YMF_SIGNAL(SIGSYS),
#endif
    };
#undef YMF_SIGNAL
    for (const auto& entry : names) {
        if (entry.number == signalNumber) return entry.name;
    }
    return "unknown";
}

bool ymf::ShutdownRequested() { return shutdownRequested.load(); }

bool ymf::ControlSocketChosen() { return UTL1_GetEnv("YMF_CONTROL_SOCKET", "")[0] != '\0'; }

void ymf::StatusLines(std::vector<std::string>* lines) {
    std::string origin = EGN_GetOriginnode();
    Framework& fw = framework();
    std::lock_guard<std::mutex> hold(fw.mutex);
    lines->push_back("INSTANCE " + agentInstance());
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
    if (fw.callback == nullptr || !patternMatches(fw.callbackPattern.c_str(), text)) return nullptr;
    return fw.callback;
}
