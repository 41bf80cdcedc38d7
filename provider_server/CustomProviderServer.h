// CustomProviderServer: the process-wide server of the custom-provider
// protocol. It holds the configured client programs, opens the socket layer
// (CPS_Socket), starts the clients and restarts those that cannot be asked
// for data or never register, turns the samples of the custom query classes
// into data requests and their answers into rows, delivers pure events,
// forwards the take-action tasks that clients declare, and finally shuts the
// clients and the socket layer down.
//
// Threads: framework threads (samples, request information, tasks), the
// listener thread of the socket layer (registrations, disconnections,
// events) and the monitor thread (reaping, and restarts when listen_time is
// positive). The client definitions and the group map are filled during
// configuration and only read afterwards; the clients and the monitor
// thread are ClientSupervisor's, whose members the names below forward to,
// and their restart lock is clientRestartLock (ClientRestartLock.h, with
// the lock order). Calls from outside hold a ServerUse, so that shutdown
// deletes the server only when no call is inside it; the custom query
// classes reach the server through provider() (CustomProvider), which does.
//
// Children: the server waits only for the clients it started, by their pids
// (a client that ends on its own, which closes its connection, is reaped
// within a second; one that never connected within ten); a client
// starts through Subprocess (default signal mask and dispositions, no
// descriptor of the agent's beyond 0-2) with the agent's environment as it
// stood at the start. A program that cannot be started is reported and
// leaves the client without a pid. The agent runs as root and may have been
// started in a shared directory: on UNIX a client program runs only when the
// file run, and every link and directory on the way to it, passes the owner
// rule (process/OwnFile.h), and it runs from the directory judged, else
// it is refused and its groups show SECURITY_INIT_FAILURE (status 1, error
// 7). A start that fails for lack of resources (EAGAIN, ENOMEM, ENFILE,
// EMFILE) shows OBJECT_CURRENTLY_UNAVAILABLE (1, 5) and is made again by the
// monitor after a growing pause, each try counted as a restart. On Windows
// the client's configured text is its whole command line; it gets a console of its own and starts in
// QUILLAN_HOME's wxlagt6 directory (the agent's own without QUILLAN_HOME);
// the record keeps its process handle until it ends, is restarted or the
// server goes.
//
// Classes: ClientSupervisor (the client programs: starting, restarting,
// monitoring and ending them), ClientProgram (what each platform does with
// a process).
//
// Tests: tests/provider_server/CustomProviderServerTest.cpp and
// CustomProviderLifecycleTest.cpp; how the child starts:
// tests/process/SubprocessTest.cpp.
#pragma once

#include <pthread.h>

#include <atomic>
#include <string>
#include <vector>

#include "agent/TaskLibrary.h"
#include "foundation/HashMap.h"
#include "foundation/List.h"
#include "process/Mutex.h"
#include "provider_server/AnswerRows.h"
#include "provider_server/ClientSupervisor.h"
#include "results/PerfObjectCodes.h"

class CPCDataResponseXMLHandler;
class CPS_Socket;
class CustomProvider;
class CustomQueryClass;
class Metric;
class ResultInstance;
struct instance;

class CustomProviderServer : public TaskHandler {
public:
    // The singleton, made on first use; null once the server is stopping.
    static CustomProviderServer* getCPS();
    // The server as the custom query classes use it, handed to each where
    // the configuration makes it: lives as long as the process and reaches
    // the singleton only while it runs.
    static CustomProvider* provider();
    // Set by shutdown (and the destructor) and never cleared: every entry
    // point refuses to work while it is set.
    static std::atomic<bool> stop;

    ~CustomProviderServer() override;
    CustomProviderServer(const CustomProviderServer&) = delete;
    CustomProviderServer& operator=(const CustomProviderServer&) = delete;

    // ---- configuration (main thread, before run)
    void setPort(int port) { port_ = port; }
    void setListenTime(int seconds) { clients_.setListenTime(seconds); }
    // Stores a copy of code (null clears it).
    void setProductCode(const char* code) { clients_.setProductCode(code); }
    // Takes ownership; a later definition of the same name replaces the
    // earlier one, which is freed.
    void setClientDefinition(clientDefinition* client) { clients_.setClientDefinition(client); }
    // Binds queryClass (borrowed) to its client and its group.
    void setQueryClass(CustomQueryClass* queryClass);

    // ---- start (once per process)
    // Socket layer and threads, CP_PORT in the environment, the client
    // programs, the clients' task names, the properties file.
    void run();

    // ---- the clients (ClientSupervisor does the work)
    // Starts client's program (caller holds the restart lock); true (with
    // its pid, and on Windows its process handle, in client) when it runs;
    // else client has none. A program the owner rule refuses, or a start
    // that fails for lack of resources, marks the client's groups as failing
    // with the reason; the latter is tried again by the monitor after a
    // pause that doubles each time, within the client's restart limit.
    bool startProcess(clientDefinition* client) REQUIRES(clientRestartLock) { return clients_.startProcess(client); }
    // Stops client's program and forgets it (pid -1): UNIX asks it to stop
    // (SIGUSR1) and reaps it when it has ended; Windows terminates it and
    // closes its handle.
    void endProcess(clientDefinition* client) REQUIRES(clientRestartLock) { clients_.endProcess(client); }
    // Stops and starts client again and counts the restart.
    void restartClient(clientDefinition* client) { clients_.restartClient(client); }
    // Reaps the clients that end on their own (noting how they ended) and,
    // when listen_time is positive, restarts clients none of whose groups
    // has registered within one listen_time period; runs until shutdown.
    void monitorClientConnections(CPS_Socket* socket) { clients_.monitor(socket); }
    // A client may end soon (it disconnected, or was told to stop): the
    // monitor reaps at once and then every second for a while.
    void reapSoonAfter() { clients_.reapSoonAfter(); }
    // Writes the client definitions to the trace (detail class).
    void printClientList() { clients_.printClientList(); }

    // ---- data path
    // One sample of queryClass: a data request (restarting the client and
    // asking again when the request cannot be sent), the answer's rows into
    // the class's result set, the class's status and error code.
    void collectData(CustomQueryClass* queryClass, char* requestStartedID) REQUIRES(queryClass->sampleLock());
    // One row of positional values as a new row of queryClass, or null when
    // its values do not fill the class's raw columns.
    static ResultInstance* buildResultInstance(instance* row, CustomQueryClass* queryClass);
    // The same with queryClass's columns as rowColumns gives them.
    static ResultInstance* buildResultInstance(instance* row, CustomQueryClass* queryClass,
                                               const std::vector<RowColumn>& columns);
    // Every column of queryClass, in its order, with how a row fills it.
    static std::vector<RowColumn> rowColumns(CustomQueryClass* queryClass);
    // The error code of a client's rc text for queryClass.
    PERF_OBJECT_ERROR_CODE processRC(CustomQueryClass* queryClass, const char* rc);
    // One pureEvent (borrowed): its first row becomes an event of the group's class.
    void setEventData(CPCDataResponseXMLHandler* event);

    // ---- registrations, request information, tasks
    void attrGroupRegistered(char* attrGroup);
    void clientDisconnected(char* attrGroup);
    void setRequestInfo(char* attrGroup, const char* requestStartedID, const List* info);
    void removeRequestInfo(CustomQueryClass* queryClass, const char* requestStartedID);
    // Sends command to the first registered group of the client named
    // clientName and returns the client's return code (see CPS_Socket::executeTask);
    // cannotSendRC when there is no socket layer, no such client or no
    // registered group.
    int executeTask(const char* clientName, const char* command, int cannotSendRC);
    // The task library's entry for the task names clients declare: the first
    // client that declares taskName runs it; -2 when none does.
    int handleTaskRequest(const char* taskName, const char* command) override;

    // ---- shutdown
    // <shutdown/> to every registered group of every client, then the socket
    // layer and the threads end, the clients the server started are ended
    // (endStartedClients) and the singleton is deleted.
    void shutdown();
    // At the agent's end (an end handler, atAgentEnd): <shutdown/> to every
    // registered group, the socket layer closed (the port is free at once),
    // then endStartedClients; the server stops but stays.
    static void endClientsAtAgentEnd();

    // Accessors for the socket layer's port (after run) and the tests.
    int getPort() const;
    clientDefinition* findClient(const char* name) const { return clients_.findClient(name); }

    // For the socket layer: whether a custom query class serves group, and
    // whether the peer (as PeerCredentials::admitted names it) is a client
    // program the server started.
    bool servesGroup(const char* group) const;
    bool isOwnClient(unsigned long peer) { return clients_.isOwnClient(peer); }

private:
    CustomProviderServer();

    void writePropertiesFile();
    // Shows every custom query class as failing for want of a listener.
    void reportNoListener();
    // Shows group's class (if any) with status and error.
    void showGroupStatus(const char* group, PERF_OBJECT_STATUS status, int error);
    void sendShutdownToClients();
    // Closes the socket layer (listener and connections) and joins its thread.
    void closeSocketLayer();

    static CustomProviderServer* cps;

    // Held while a group's status is shown served (a registration) or not
    // (showGroupStatus looks at its registration first), so that neither
    // undoes the other. It guards no field of the server's: what it keeps
    // in step is each class's status and error code. After the restart
    // lock, before the registration lock.
    Mutex statusLock_ ACQUIRED_AFTER(clientRestartLock);
    CPS_Socket* cpsSocket;
    int port_;
    HashMap* queryClasses;  // group -> CustomQueryClass*, borrowed
    ClientSupervisor clients_;

    pthread_t listenThread;
    bool listenThreadStarted;
};

// Holds the server for one call from outside (framework threads): shutdown
// deletes the server only once no ServerUse is left. get() is null once the
// server is stopping.
class ServerUse {
public:
    ServerUse() ACQUIRE_SHARED(useLock_);
    ~ServerUse() RELEASE();
    ServerUse(const ServerUse&) = delete;
    ServerUse& operator=(const ServerUse&) = delete;

    CustomProviderServer* get() const { return server_; }

private:
    friend class CustomProviderServer;
    // Held for reading by every use, for writing by shutdown while it
    // deletes the server: it guards the server's life, which no field
    // names. The outermost lock of the server's.
    static SharedMutex useLock_;

    CustomProviderServer* server_;
} SCOPED_CAPABILITY;  // (after the brace, tests/docs/file_names.py reads the class's name)

// Thread start routine of the monitor thread (argument: the socket layer).
void* startMonitorThread(void* socket);
