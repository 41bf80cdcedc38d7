// ClientSupervisor: the custom provider server's client programs: their
// definitions, starting them, restarting one that cannot be asked for data
// or never registers (within its limit, one restart at a time under the
// restart lock), starting again after a pause one whose start failed for
// lack of resources, the monitor thread that reaps and restarts, telling
// the socket layer whether a peer is one of them, and ending them after the
// shutdown. The same on UNIX and Windows; what a platform does with a
// process is ClientProgram.
//
// A group that no connection has registered shows why, once the monitor
// knows (at each of its passes, and soon after a registration): its
// client's start failure, the client program having ended (CLIENT_ENDED),
// its client having registered other groups and not it (GROUP_NOT_SERVED),
// or, a grace after the client's start, the plain OBJECT_NOT_FOUND. A
// sample of such a group shows the same.
//
// Threads: the definitions are added during configuration and only read
// afterwards; a client's pid, restart counts, start-failure and end fields
// change only under the restart lock (clientRestartLock, ClientDefinition.h,
// which marks them), so that the monitor thread and a collecting thread
// never restart one client at the same time. The monitor thread's wait (and
// what ends it) is under the monitor mutex. A start or restart runs under
// the restart lock, and with it the locks it takes: lock order, outermost
// first, the data gate of a collection that restarts its client, the
// restart lock, then the monitor mutex (a restart or a planned start wakes
// the monitor), the server's status lock (a group's status is shown) and
// the registration lock (the socket layer is asked isAttrGroupConnected and
// registrationOf). The restart lock is never taken under any of those.
//
// Tests: tests/provider_server/CustomProviderLifecycleTest.cpp,
// ClientStartRetryTest.cpp, UnservedGroupsTest.cpp and
// CustomProviderServerTest.cpp.
#pragma once

#include <pthread.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "process/Mutex.h"
#include "foundation/HashMap.h"
#include "provider_server/ClientDefinition.h"
#include "provider_server/ClientProgram.h"
#include "results/PerfObjectCodes.h"

class CPS_Socket;

class ClientSupervisor {
public:
    // Shows a client's group as failing (status, error), after a failed
    // start or when no client serves it, unless a connection has it
    // registered.
    using GroupStatus = std::function<void(const char* group, PERF_OBJECT_STATUS status, int error)>;

    // The error codes of a group no connection has registered beyond the
    // values every query class shares (a client's own configured codes
    // start at 1001): its client program has ended on its own or could not
    // be started; its client has registered other groups and not it, or
    // the group names no configured client.
    static constexpr int CLIENT_ENDED = 33;
    static constexpr int GROUP_NOT_SERVED = 34;
    // How long a client has from its start (the server's, for one the
    // server does not start) to register its groups before the monitor
    // shows them unregistered: as long as a connection has to register.
    static constexpr long REGISTRATION_GRACE_MS = 10000;

    // stop is the server's flag: once set, no client is started or
    // restarted and the monitor ends.
    ClientSupervisor(const std::atomic<bool>& stop, GroupStatus showStatus);
    // Closes what each record holds and frees the definitions.
    ~ClientSupervisor();
    ClientSupervisor(const ClientSupervisor&) = delete;
    ClientSupervisor& operator=(const ClientSupervisor&) = delete;

    // ---- configuration (main thread, before start)
    void setListenTime(int seconds) { listenTime_ = seconds; }
    // Stores a copy of code (null clears it).
    void setProductCode(const char* code);
    const char* productCode() const { return productCode_; }
    // Takes ownership; a later definition of the same name replaces the
    // earlier one, which is freed.
    void setClientDefinition(clientDefinition* client);
    clientDefinition* findClient(const char* name) const;
    // The definitions in map order (name -> clientDefinition*).
    HashMapIterator clients() const;
    int clientCount() const;

    // ---- start
    // Starts client's program under the restart lock.
    void startClient(clientDefinition* client) EXCLUDES(clientRestartLock);
    // Starts the monitor thread: routine(argument) runs monitor(socket) and
    // returns. socket (borrowed) tells which groups are connected.
    bool startMonitor(CPS_Socket* socket, void* (*routine)(void*), void* argument);

    // ---- starting, restarting and ending one client
    // See CustomProviderServer::startProcess.
    bool startProcess(clientDefinition* client) REQUIRES(clientRestartLock);
    // See CustomProviderServer::endProcess.
    void endProcess(clientDefinition* client) REQUIRES(clientRestartLock);
    // Stops and starts client again and counts the restart.
    void restartClient(clientDefinition* client) EXCLUDES(clientRestartLock);
    // Restarts client when the server starts it and it is below its limit
    // (and, with requireDisconnected, still has no group connected). With
    // restartsSeen (its restarts when the caller's request was sent), a
    // restart made meanwhile by another collection counts as this one's:
    // true without a second restart.
    bool restartIfDue(clientDefinition* client, bool requireDisconnected, int restartsSeen = -1)
        EXCLUDES(clientRestartLock);

    // ---- what a collection reads and notes, under the restart lock
    int restartsOf(const clientDefinition* client) EXCLUDES(clientRestartLock);
    // The pid of client's program (-1: none), for the trace.
    int pidOf(const clientDefinition* client) EXCLUDES(clientRestartLock);
    // Why group, of client, is registered on no connection: its start
    // failure, CLIENT_ENDED, GROUP_NOT_SERVED, or OBJECT_NOT_FOUND once the
    // grace has passed; 0 while nothing tells (or it was registered on a
    // connection since closed).
    int whyUnserved(const clientDefinition* client, const char* group) EXCLUDES(clientRestartLock);
    // An answer with rows came: the restarts count from zero again.
    void answered(clientDefinition* client) EXCLUDES(clientRestartLock);

    // ---- the monitor
    // Reaps the clients that end on their own (noting how they ended) and,
    // when listen_time is positive, restarts clients none of whose groups
    // has registered within one listen_time period; runs until stop.
    void monitor(CPS_Socket* socket) EXCLUDES(clientRestartLock);
    // A client may end soon (it disconnected, or was told to stop): the
    // monitor reaps at once and then every second for a while.
    void reapSoonAfter() EXCLUDES(monitorMutex_);
    // Wakes the monitor (stop is set) and waits for it to end; whichever of
    // shutdown and the agent's end comes first joins it.
    void joinMonitor() EXCLUDES(clientRestartLock, monitorMutex_);

    // Writes the client definitions to the trace (detail class).
    void printClientList() EXCLUDES(clientRestartLock);
    // Whether the peer (as PeerCredentials::admitted names it) is a client
    // program started here.
    bool isOwnClient(unsigned long peer) EXCLUDES(clientRestartLock);
    // Gives the clients started here 5 s to end after the shutdown message
    // (or their connection's end), then ends what is left of each.
    void endStartedClients() EXCLUDES(clientRestartLock);
    // Writes content to path in one step (the properties file).
    static bool replaceFile(const std::string& path, const std::string& content) {
        return ClientProgram::replaceFile(path, content);
    }

private:
    void restartLocked(clientDefinition* client) REQUIRES(clientRestartLock);
    int unservedLocked(const clientDefinition* client, const char* group) REQUIRES(clientRestartLock);
    // Shows why each group of every client that no connection has
    // registered is not served, as far as whyUnserved tells.
    void showUnservedGroups() REQUIRES(clientRestartLock);
    void noteFailedStart(clientDefinition* client, ClientProgram::Start how) REQUIRES(clientRestartLock);
    void setGroupsStatus(clientDefinition* client, PERF_OBJECT_STATUS status, int error);
    long startShortClientsDue() REQUIRES(clientRestartLock);
    void reapClients() REQUIRES(clientRestartLock);
    bool anyGroupConnected(clientDefinition* client);
    void chooseDisconnected(std::vector<clientDefinition*>* candidates) EXCLUDES(clientRestartLock);
    void restartStillDisconnected(const std::vector<clientDefinition*>& candidates) EXCLUDES(clientRestartLock);

    const std::atomic<bool>& stop_;
    GroupStatus showStatus_;
    int listenTime_ = 0;
    char* productCode_ = nullptr;
    std::string homeDir_;  // the clients' working directory on Windows; empty: the agent's own
    HashMap* clients_;     // name -> clientDefinition*, owned
    CPS_Socket* socket_ = nullptr;
    struct timespec runAt_ = {0, 0};  // when the monitor started (UTL1_GetTime's clock)

    // The restart lock (clientRestartLock) guards, besides each client's
    // fields, the pids to reap.
    std::vector<int> endedPids_ GUARDED_BY(clientRestartLock);  // signalled, not yet reaped

    pthread_t monitorThread_;
    bool monitorStarted_ GUARDED_BY(monitorMutex_) = false;  // and not yet joined
    // Ends the monitor's wait between passes at stop, or when a client may
    // have ended (reapSoon_). The fields below are under monitorMutex_.
    Mutex monitorMutex_ ACQUIRED_AFTER(clientRestartLock);
    CondVar monitorCondition_{&monitorMutex_};  // timed on WaitClock::kClock
    bool reapSoon_ GUARDED_BY(monitorMutex_) = false;
    int quickReaps_ GUARDED_BY(monitorMutex_) = 0;        // passes left at the short interval
    bool retryPlanned_ GUARDED_BY(monitorMutex_) = false;  // a start short of resources was planned: the wait is worked out again
};
