// The framework's process functions: start-up values the agent sets and the
// run of ymfmain (loader thread, control channel). The shutdown is
// Shutdown.cpp's, the command callback ControlActions.cpp's.
#include "platform/framework/ymfmain.h"

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "platform/framework/ControlActions.h"
#include "platform/framework/ControlServer.h"
#include "platform/framework/ControlSubscriptions.h"
#include "platform/framework/Shutdown.h"
#include "platform/framework/ymf.h"
#include "process/Mutex.h"

namespace {

// Version text the framework reports (fits the agent's 9-byte buffer).
const char kVersion[] = "01.00.00";

// statusLines uses these values as indexes into its loaderStates array, so the order and number
// must match there. kLoaderNone covers both no registered loader and one whose thread could not
// start.
enum LoaderState { kLoaderNone, kLoaderRunning, kLoaderDone };

// What the agent sets (EGN_*) and the run's arguments and loader.
struct Framework {
    Mutex mutex;
    std::vector<std::string> argv GUARDED_BY(mutex);
    std::string nodeType GUARDED_BY(mutex);
    std::vector<std::string> affinities GUARDED_BY(mutex);
    unsigned long (*loader)() GUARDED_BY(mutex) = nullptr;
    LoaderState loaderState GUARDED_BY(mutex) = kLoaderNone;
    // Handed out by EGN_GetOriginnode: rewritten only when stale.
    char originNode[33] GUARDED_BY(mutex) = "";
    // Starts true so that the first call builds the name. beginRun and EGN_SetNodeType set it
    // again, because the run's arguments and the node type are both parts of the name.
    bool originNodeStale GUARDED_BY(mutex) = true;
};

Framework& framework() {
    // The object is not deleted, so the detached loader thread can still lock its mutex however
    // late the loader returns.
    static Framework* state = new Framework;  // usable from other static destructors
    return *state;
}

// A missing or empty first argument gives "Primary". EGN_ControlSocketPath applies the same
// default to the arguments it is passed.
std::string instanceLocked(const Framework& fw) REQUIRES(fw.mutex) {
    return (fw.argv.size() > 1 && !fw.argv[1].empty()) ? fw.argv[1] : "Primary";
}

// The instance the agent runs as, which its mode word may have left empty:
// the agent exports it as its subsystem ID when it has one.
std::string agentInstance() {
    // This does not look at argv, so the INSTANCE line of STATUS can differ from the instance
    // inside ORIGINNODE.
    const char* id = UTL1_GetEnv("QWEGN_SUBSYSTEM_ID", "");
    return id != nullptr && id[0] != '\0' ? id : "(none)";
}

// An instance name made safe as a file name.
std::string fileNameOf(const std::string& instance) {
    std::string name;
    for (char c : instance) {
        // A dot is kept only after another character, so no name starts with one and neither "."
        // nor ".." can come out. For example "../a b" becomes "_._a_b".
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || (c == '.' && !name.empty());
        name += plain ? c : '_';
    }
    return name;
}

// Texts handed out as const char* stay valid for the life of the process.
Mutex internMutex;
std::set<std::string>& interned() REQUIRES(internMutex) {
    static auto* texts = new std::set<std::string>;
    return *texts;
}

// Inserting into a std::set does not move its other elements, so pointers handed out earlier stay
// valid. Equal texts share one entry, so repeated calls with the same text do not grow the set.
const char* intern(const std::string& text) {
    MutexLock hold(&internMutex);
    return interned().insert(text).first->c_str();
}

void* loaderThread(void* argument) {
    TLG1_ENTER("ymf::loaderThread");
    unsigned long (*loader)() = reinterpret_cast<unsigned long (*)()>(argument);
    // The loader runs without the mutex held. Holding it would block STATUS, and the EGN_* setters
    // too, until the loader returned.
    unsigned long rc = loader();
    TLG1_TRACE(TLG1_STATE, "agent loader returned %lu", rc);
    Framework& fw = framework();
    MutexLock hold(&fw.mutex);
    fw.loaderState = kLoaderDone;
    return nullptr;
}

void startLoader() {
    TLG1_ENTER("ymf::startLoader");
    Framework& fw = framework();
    unsigned long (*loader)();
    {
        MutexLock hold(&fw.mutex);
        loader = fw.loader;
        // The state is set before the thread exists. Set afterwards, it could overwrite the
        // kLoaderDone of a loader that had already returned.
        fw.loaderState = loader != nullptr ? kLoaderRunning : kLoaderNone;
    }
    if (loader == nullptr) return;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Nobody joins the thread: ymfmain can return while the loader is still running.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, loaderThread, reinterpret_cast<void*>(loader));
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        TLG1_ALWAYS("cannot start the agent loader thread: %s", strerror(rc));
        // The run goes on without a loader, and STATUS shows "none" instead of "running".
        MutexLock hold(&fw.mutex);
        fw.loaderState = kLoaderNone;
    }
}

void beginRun(int argc, char** argv) {
    ymf::RunBegins();
    Framework& fw = framework();
    MutexLock hold(&fw.mutex);
    fw.argv.clear();
    // The arguments are copied, so the caller's array need not outlive this call. A null entry
    // becomes an empty text, which keeps the later ones at their positions.
    for (int i = 0; argv != nullptr && i < argc; i++) fw.argv.push_back(argv[i] != nullptr ? argv[i] : "");
    fw.originNodeStale = true;
}

// The lines of STATUS.
void statusLines(std::vector<std::string>* lines) {
    // EGN_GetOriginnode locks the same mutex, so it is called before this function takes it. The
    // result is copied because the returned buffer can be rewritten later.
    std::string origin = EGN_GetOriginnode();
    Framework& fw = framework();
    MutexLock hold(&fw.mutex);
    lines->push_back("INSTANCE " + agentInstance());
    lines->push_back("ORIGINNODE " + origin);
    lines->push_back(std::string("VERSION ") + kVersion);
    lines->push_back("NODETYPE " + fw.nodeType);
    for (const std::string& affinity : fw.affinities) lines->push_back("AFFINITY " + affinity);
    static const char* const loaderStates[] = {"none", "running", "done"};
    lines->push_back(std::string("LOADER ") + loaderStates[fw.loaderState]);
}

}  // namespace

// Runs the framework until the control server stops serving; returns 0 after a normal end and 1
// when start-up failed. Each way out after beginRun passes through ymf::RunEnded, the counterpart
// of the RunBegins there, and a new return must do so too.
int ymfmain(int argc, char** argv) {
    TLG1_ENTER("ymfmain");
    beginRun(argc, argv);
    if (!ControlListener::ClearWake()) {
        TLG1_ALWAYS("cannot make the framework's wake-up");
        ymf::RunEnded();
        return 1;
    }
    std::string path = EGN_ControlSocketPath(argc, argv);
    ControlServer server(statusLines);
    std::string error;
    if (server.Open(path, !ymf::ControlSocketChosen(), &error) != 0) {
        TLG1_ALWAYS("control channel %s cannot be served: %s", path.c_str(), error.c_str());
        ymf::RunEnded();
        return 1;
    }
    TLG1_ALWAYS("control channel %s", path.c_str());
    // The loader starts only once the control channel is open, so a failed start leaves no agent
    // thread behind.
    startLoader();
    server.Serve();
    server.Close();
    // Subscriptions are closed and abandoned actions swept after the server has closed, when it
    // takes no more commands that could add new ones.
    ymf::CloseAllSubscriptions();
    ymf::SweepAbandonedActions(true);
    TLG1_ALWAYS("framework ended");
    ymf::RunEnded();
    return 0;
}

void EGN_SetVersionUsingProduct(const char* nodeType, char* buffer, int size) {
    (void)nodeType;
    // A buffer of 9 bytes holds the 8 characters and the NUL; a smaller one gets a cut but
    // terminated text, for example "01.00" for size 6.
    if (buffer != nullptr && size > 0) snprintf(buffer, (size_t)size, "%s", kVersion);
}

void EGN_SetNodeType(const char* nodeType) {
    Framework& fw = framework();
    MutexLock hold(&fw.mutex);
    fw.nodeType = nodeType != nullptr ? nodeType : "";
    fw.originNodeStale = true;
}

// Affinities add up in call order, duplicates included, and beginRun leaves them in place. STATUS
// prints one line for each.
void EGN_SetAffinity(const char* affinity) {
    Framework& fw = framework();
    MutexLock hold(&fw.mutex);
    fw.affinities.push_back(affinity != nullptr ? affinity : "");
}

// Only stores the pointer. startLoader reads it once in a run, so a loader registered after that
// waits for the next ymfmain; null takes the registration back.
void EGN_RegisterAgentLoader(unsigned long (*loader)()) {
    Framework& fw = framework();
    MutexLock hold(&fw.mutex);
    fw.loader = loader;
}

// Returns the shared buffer itself, not a copy: the pointer stays valid, but the text changes when
// a later call rebuilds it. YMF_ORIGINNODE is read only during a rebuild, so changing it alone has
// no effect until something marks the name stale.
char* EGN_GetOriginnode() {
    Framework& fw = framework();
    MutexLock hold(&fw.mutex);
    if (fw.originNodeStale) {
        std::string name = UTL1_GetEnv("YMF_ORIGINNODE", "");
        if (name.empty()) {
            char host[256] = "";
            UTL1_Info(UTL1_INFO_HOST, host, sizeof host);
            // Cuts the domain off: "db1.example.org" becomes "db1", and with node type "NT" the
            // default instance gives "Primary:db1:NT".
            host[strcspn(host, ".")] = '\0';
            name = instanceLocked(fw) + ":" + host + ":" + fw.nodeType;
        }
        // Longer names are cut to 32 characters plus the NUL.
        snprintf(fw.originNode, sizeof fw.originNode, "%s", name.c_str());
        fw.originNodeStale = false;
    }
    return fw.originNode;
}

// Works from the arguments passed in, not from the stored ones, so it needs no beginRun first.
const char* EGN_ControlSocketPath(int argc, char** argv) {
    const char* chosen = UTL1_GetEnv("YMF_CONTROL_SOCKET", "");
    if (chosen[0] != '\0') return chosen;
    std::string instance = (argc > 1 && argv != nullptr && argv[1] != nullptr && argv[1][0] != '\0') ? argv[1]
                                                                                                        : "Primary";
    // The path is a temporary string here; intern gives it storage that outlasts the call.
    return intern(ControlListener::DefaultPath(fileNameOf(instance)));
}

void DPL1_Drop(long handle) { (void)handle; }

// The result is a string literal and not null, so callers can print it directly; a number outside
// the table gives "unknown".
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

// An empty variable counts as not set. EGN_ControlSocketPath makes the same test, and the two must
// agree, or ymfmain would open a chosen path as if it were the default one.
bool ymf::ControlSocketChosen() { return UTL1_GetEnv("YMF_CONTROL_SOCKET", "")[0] != '\0'; }
