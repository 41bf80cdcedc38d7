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
// configuration and only read afterwards; a client's pid and restart count
// change only under the restart lock, so that the monitor thread and a
// collecting thread never restart one client at the same time. Calls from
// outside hold a ServerUse, so that shutdown deletes the server only when
// no call is inside it.
//
// Children: the server waits only for the clients it started, by their pids
// (a client that ends on its own, which closes its connection, is reaped
// within a second; one that never connected within ten); a client
// starts through Subprocess (default signal mask and dispositions, no
// descriptor of the agent's beyond 0-2) with the agent's environment as it
// stood at the start. A program that cannot be started is reported and
// leaves the client without a pid. The agent runs as root and may have been
// started in a shared directory: on UNIX a client program runs only when the
// file run (links resolved) passes the owner rule (process/OwnFile.h), else
// it is refused and its groups show SECURITY_INIT_FAILURE (status 1, error
// 7). A start that fails for lack of resources (EAGAIN, ENOMEM, ENFILE,
// EMFILE) shows OBJECT_CURRENTLY_UNAVAILABLE (1, 5) and is made again by the
// monitor after a growing pause, each try counted as a restart. On Windows
// the client's configured text is its whole command line; it gets a console of its own and starts in
// QUILLAN_HOME's wxlagt6 directory (the agent's own without QUILLAN_HOME);
// the record keeps its process handle until it ends, is restarted or the
// server goes.
//
// Files: CustomProviderServer.cpp (definitions, start, data path,
// registrations, tasks, shutdown), ClientSupervision.cpp (starting,
// restarting, monitoring and ending the clients), ClientProcesses.cpp and
// win/ClientProcesses.cpp (what each platform does with a process).
//
// Tests: tests/provider_server/CustomProviderServerTest.cpp and
// CustomProviderLifecycleTest.cpp; how the child starts:
// tests/process/SubprocessTest.cpp.
#pragma once

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <string>
#include <vector>

#include "agent/TaskLibrary.h"
#include "foundation/HashMap.h"
#include "foundation/List.h"
#include "foundation/XDPString.h"
#include "results/PerfObjectCodes.h"

class CPCDataResponseXMLHandler;
class CPS_Socket;
class CustomQueryClass;
class Metric;
class ResultInstance;
struct instance;

// One column of a query class as a row of an answer fills it: worked out once
// per answer (CustomProviderServer::rowColumns) rather than once per row.
struct RowColumn {
    enum Kind : unsigned char {
        SKIPPED,  // not a raw column, or a derived one: takes no value
        TEXT,     // STRING_DATA, PREVIOUS_STRING_DATA, VALUE_CHANGED
        INT,      // NUMERIC_DATA, PREVIOUS_NUMERIC_DATA
        INT64,    // every other raw kind
    };
    Metric* metric;
    Kind kind;
};

// One configured client program (custom_provider_client element).
struct clientDefinition {
    char* name;            // also its key in the server's client map
    char* command;         // the program to start; null: the server never starts it
    int maxRestarts;       // restart limit
    int restartedCount;    // restarts since the last answer with rows
    int pid;               // of the process started, -1 for none
    int threadid;          // -1: the first thread is not kept
    void* process;         // Windows: the started process's handle (null for none); unused on UNIX
    List* attrGroups;      // owned texts: the groups of the classes that name it
    HashMap* returnCodes;  // owned rc text -> owned ReturnCodeListElement*
    HashMap* tasks;        // owned task name -> owned cannotSendRC text or null
    int restarts;          // restarts ever made (tells one collection another's restart)
    // Why the last start failed, as its groups' error code (0: it did not):
    // SECURITY_INIT_FAILURE for a program refused by the owner rule,
    // OBJECT_CURRENTLY_UNAVAILABLE while the system lacks the resources.
    int startFailure;
    int shortStarts;          // starts in a row that failed for lack of resources
    long retryPauseMs;        // pause before the start planned after one; 0: none planned
    struct timespec retryAt;  // when that start is due (UTL1_GetTime's clock)
};

// A new definition with the initial values (name copied, may be null); null
// when memory ran out.
clientDefinition* newClientDefinition(const char* name);
// Frees the definition and everything it owns.
void deleteClientDefinition(clientDefinition* client);

class CustomProviderServer : public TaskHandler {
public:
    // The singleton, made on first use; null once the server is stopping.
    static CustomProviderServer* getCPS();
    // Set by shutdown (and the destructor) and never cleared: every entry
    // point refuses to work while it is set.
    static std::atomic<bool> stop;

    ~CustomProviderServer() override;
    CustomProviderServer(const CustomProviderServer&) = delete;
    CustomProviderServer& operator=(const CustomProviderServer&) = delete;

    // ---- configuration (main thread, before run)
    void setPort(int port) { port_ = port; }
    void setListenTime(int seconds) { listen_time_ = seconds; }
    // Stores a copy of code (null clears it).
    void setProductCode(const char* code);
    // Takes ownership; a later definition of the same name replaces the
    // earlier one, which is freed.
    void setClientDefinition(clientDefinition* client);
    // Binds queryClass (borrowed) to its client and its group.
    void setQueryClass(CustomQueryClass* queryClass);

    // ---- start (once per process)
    // Socket layer and threads, CP_PORT in the environment, the client
    // programs, the clients' task names, the properties file.
    void run();
    // Starts client's program (caller holds the restart lock); true (with
    // its pid, and on Windows its process handle, in client) when it runs;
    // else client has none. A program the owner rule refuses, or a start
    // that fails for lack of resources, marks the client's groups as failing
    // with the reason; the latter is tried again by the monitor after a
    // pause that doubles each time, within the client's restart limit.
    bool startProcess(clientDefinition* client);
    // Stops client's program and forgets it (pid -1): UNIX asks it to stop
    // (SIGUSR1) and reaps it when it has ended; Windows terminates it and
    // closes its handle.
    void endProcess(clientDefinition* client);
    // Stops and starts client again and counts the restart.
    void restartClient(clientDefinition* client);
    // Reaps the clients that end on their own (noting how they ended) and,
    // when listen_time is positive, restarts clients none of whose groups
    // has registered within one listen_time period; runs until shutdown.
    void monitorClientConnections(CPS_Socket* socket);
    // A client may end soon (it disconnected, or was told to stop): the
    // monitor reaps at once and then every second for a while.
    void reapSoonAfter();
    // Writes the client definitions to the trace (detail class).
    void printClientList();

    // ---- data path
    // One sample of queryClass: a data request (restarting the client and
    // asking again when the request cannot be sent), the answer's rows into
    // the class's result set, the class's status and error code.
    void collectData(CustomQueryClass* queryClass, char* requestStartedID);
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
    clientDefinition* findClient(const char* name) const;

    // For the socket layer: whether a custom query class serves group, and
    // whether the peer (as PeerCredentials::admitted names it) is a client
    // program the server started.
    bool servesGroup(const char* group) const;
    bool isOwnClient(unsigned long peer);

private:
    CustomProviderServer();

    void writePropertiesFile();
    // Shows every custom query class as failing for want of a listener.
    void reportNoListener();
    // The platform's bodies (ClientProcesses.cpp, win/ClientProcesses.cpp):
    // start client's program (how it went: started, refused by the owner
    // rule, short of resources such as processes or memory, or failed
    // otherwise), tell a start error that lack of resources caused, reap
    // (UNIX) the clients ended, note and forget a client that ended on its
    // own, close what a client record holds, and write a file in one step.
    enum class ClientStart { Started, Refused, ShortOfResources, Failed };
    ClientStart startClientProgram(clientDefinition* client);
    static bool lacksResources(int error);
    void reapEndedClients();
    void reapClients();
    void reapClient(clientDefinition* client);
    void releaseProcess(clientDefinition* client);
    static bool replaceFile(const std::string& path, const std::string& content);
    // The clients' end: clientRunning tells whether the program started for
    // client still runs; endClientForGood ends what is left of it (UNIX: its
    // process group, which it leads, by SIGKILL; Windows: its process) and
    // forgets it; endReplacedClients does the same for the processes that
    // restarts asked to stop (UNIX; none on Windows).
    bool clientRunning(clientDefinition* client);
    void endClientForGood(clientDefinition* client);
    void endReplacedClients();
    void sendShutdownToClients();
    // Gives the clients the server started 5 s to end after the shutdown
    // message (or their connection's end), then ends what is left of each.
    // No client is started or restarted afterwards.
    void endStartedClients();
    // Closes the socket layer (listener and connections) and joins its thread.
    void closeSocketLayer();
    // Wakes the monitor (stop is set) and waits for it to end; whichever of
    // shutdown and the agent's end comes first joins it.
    void joinMonitorThread();
    void chooseDisconnected(std::vector<clientDefinition*>* candidates);
    void restartStillDisconnected(const std::vector<clientDefinition*>& candidates);
    bool anyGroupConnected(clientDefinition* client);
    bool restartIfDue(clientDefinition* client, bool requireDisconnected, int restartsSeen = -1);
    void restartLocked(clientDefinition* client);
    // After a failed start: the client's groups show why, and a start short
    // of resources is planned again while the restart limit allows.
    void noteFailedStart(clientDefinition* client, ClientStart how);
    void setGroupsStatus(clientDefinition* client, PERF_OBJECT_STATUS status, int error);
    // Starts again the clients whose pause after a start short of resources
    // has passed; the milliseconds until the next such start, -1 for none.
    long startShortClientsDue();

    static CustomProviderServer* cps;

    CPS_Socket* cpsSocket;
    int port_;
    int listen_time_;
    char* product_code;
    HashMap* clients;       // name -> clientDefinition*, owned
    HashMap* queryClasses;  // group -> CustomQueryClass*, borrowed
    XDP::String* homeDir;   // used on Windows only

    pthread_t listenThread;
    bool listenThreadStarted;
    pthread_t monitorThread;
    bool monitorThreadStarted;  // and not yet joined; under monitorMutex
    // Ends the monitor's wait between passes at shutdown, or when a client
    // may have ended (reapSoon, under monitorMutex).
    pthread_mutex_t monitorMutex;
    pthread_cond_t monitorCondition;
    bool reapSoon = false;
    // Passes left at the short interval; under monitorMutex.
    int quickReaps = 0;
    // A start short of resources was planned: the monitor works out its
    // next wait again. Under monitorMutex.
    bool retryPlanned = false;

    // Guards every client's pid, restartedCount and start-failure fields, and
    // the pids to reap.
    pthread_mutex_t restartLock;
    std::vector<int> endedPids;  // signalled, not yet reaped
};

// Holds the server for one call from outside (framework threads): shutdown
// deletes the server only once no ServerUse is left. get() is null once the
// server is stopping.
class ServerUse {
public:
    ServerUse();
    ~ServerUse();
    ServerUse(const ServerUse&) = delete;
    ServerUse& operator=(const ServerUse&) = delete;

    CustomProviderServer* get() const { return server_; }

private:
    CustomProviderServer* server_;
};

// Thread start routine of the monitor thread (argument: the socket layer).
void* startMonitorThread(void* socket);
