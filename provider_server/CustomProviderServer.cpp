// The custom provider server (CustomProviderServer.h): start, data path,
// registrations, tasks and shutdown. Its client programs are
// ClientSupervisor's, an answer's rows AnswerRows'.
#include "provider_server/CustomProviderServer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <string>

#include "agent/AgentMain.h"
#include "agent/AgentSecrets.h"
#include "agent/ReturnCodeListElement.h"
#include "platform/baseservices/zvw.h"
#include "process/Mutex.h"
#include "provider_server/AnswerRows.h"
#include "provider_server/CPCDataResponseXMLHandler.h"
#include "provider_server/CPS_Callbacks.h"
#include "provider_server/CPS_Socket.h"
#include "provider_server/CustomProvider.h"
#include "provider_server/CustomQueryClass.h"
#include "results/ResultInstance.h"

// Both statics have constant initialisers, so they hold their values before any dynamic
// initialisation runs. getCPS depends on that, since it may already make the server during that
// phase.
CustomProviderServer* CustomProviderServer::cps = nullptr;
std::atomic<bool> CustomProviderServer::stop{false};

namespace {

const int RETRY_PAUSE_MS = 6000;

// The socket layer's calls, forwarded to the server while it runs. The
// listener thread is joined before the server goes, so no use is held here.
class ServerCallbacks : public CPS_Callbacks {
public:
    // Reads the flag directly, because getCPS would trace an error at each question once the
    // server is stopping.
    bool stopping() override { return CustomProviderServer::stop; }
    void attrGroupRegistered(char* group) override {
        CustomProviderServer* server = CustomProviderServer::getCPS();
        if (server != nullptr) server->attrGroupRegistered(group);
    }
    void registrationEnded() override {
        // The monitor shows the groups the client left out.
        CustomProviderServer* server = CustomProviderServer::getCPS();
        if (server != nullptr) server->reapSoonAfter();
    }
    void clientDisconnected(char* group) override {
        CustomProviderServer* server = CustomProviderServer::getCPS();
        if (server != nullptr) server->clientDisconnected(group);
    }
    void setEventData(CPCDataResponseXMLHandler* event) override {
        CustomProviderServer* server = CustomProviderServer::getCPS();
        if (server != nullptr) server->setEventData(event);
    }
    bool servesGroup(const char* group) override {
        CustomProviderServer* server = CustomProviderServer::getCPS();
        // A stopping server answers false, so from then on no group counts as served and, below,
        // no peer counts as an own client.
        return server != nullptr && server->servesGroup(group);
    }
    bool isOwnClient(unsigned long peer) override {
        CustomProviderServer* server = CustomProviderServer::getCPS();
        return server != nullptr && server->isOwnClient(peer);
    }
};

ServerCallbacks serverCallbacks;

// The handler registered for the task names clients declare. The task
// library keeps it for the life of the process, so a task that comes after
// shutdown must find no server instead of a deleted one.
class ClientTasks : public TaskHandler {
public:
    int handleTaskRequest(const char* taskName, const char* command) override {
        TLG1_ENTER("ClientTasks::handleTaskRequest");
        // The use is kept until the return, so the server cannot be deleted while the task's
        // command is with the client. The refusal code -2 is the one handleTaskRequest gives for
        // an undeclared task.
        ServerUse use;
        if (use.get() == nullptr) {
            TLG1_TRACE(TLG1_ERROR, "CustomProviderServer::handleTaskRequest called while shutting down");
            return -2;
        }
        return use.get()->handleTaskRequest(taskName, command);
    }
};

ClientTasks clientTasks;

// The custom query classes' way to the server. A class may outlive the
// server (the first one deleted shuts it down): each call reaches the
// singleton only while it runs, and a call that works with it holds a use.
class QueryClassLink : public CustomProvider {
public:
    bool addQueryClass(CustomQueryClass* queryClass) override {
        CustomProviderServer* server = CustomProviderServer::getCPS();
        if (server == nullptr) return false;
        server->setQueryClass(queryClass);
        // True says only that the server was there. A class whose client name is unknown also gets
        // true; setQueryClass shows that failure in the class's status and error code instead.
        return true;
    }
    bool start() override {
        ServerUse use;
        if (use.get() != nullptr) use.get()->run();
        // As in the calls below, the result tells whether a use found the server, not whether the
        // work succeeded. A failed sample, for example, still returns true and reports through the
        // class's status.
        return use.get() != nullptr;
    }
    bool collectData(CustomQueryClass* queryClass, char* requestStartedID) override
        REQUIRES(queryClass->sampleLock()) {
        ServerUse use;
        if (use.get() != nullptr) use.get()->collectData(queryClass, requestStartedID);
        return use.get() != nullptr;
    }
    bool setRequestInfo(CustomQueryClass* queryClass, const char* requestStartedID, const List* info) override {
        ServerUse use;
        if (use.get() != nullptr) use.get()->setRequestInfo(queryClass->getAttributeGroup(), requestStartedID, info);
        return use.get() != nullptr;
    }
    bool removeRequestInfo(CustomQueryClass* queryClass, const char* requestStartedID) override {
        ServerUse use;
        if (use.get() != nullptr) use.get()->removeRequestInfo(queryClass, requestStartedID);
        return use.get() != nullptr;
    }
    void shutdown() override {
        // No ServerUse here: shutdown takes the same lock for writing before it deletes the
        // server, and would wait forever for a read hold of its own thread.
        CustomProviderServer* server = CustomProviderServer::getCPS();
        if (server != nullptr) server->shutdown();
    }
};

QueryClassLink queryClassLink;

// Passing null for %s is undefined in printf-style formatting, so names that may be absent go
// through this before they are traced.
const char* orNull(const char* text) { return text != nullptr ? text : "(null)"; }

}  // namespace

// ---------------------------------------------------------------- singleton

SharedMutex ServerUse::useLock_;

// The lock comes before the look at the singleton. In the other order shutdown could delete the
// server between getCPS and the lock, and server_ would dangle. The lock is held even when server_
// ends up null, so the destructor can release it without a test.
ServerUse::ServerUse() : server_(nullptr) {
    useLock_.lockShared();
    server_ = CustomProviderServer::getCPS();
}

ServerUse::~ServerUse() { useLock_.unlockShared(); }

// Hands out a static object and makes no server, so the pointer can be stored before the singleton
// exists and used after it has gone.
CustomProvider* CustomProviderServer::provider() { return &queryClassLink; }

CustomProviderServer* CustomProviderServer::getCPS() {
    // Tested before cps, because shutdown sets cps back to null: without this test a late caller
    // would make a second server. As stop is never cleared, a process has at most one.
    if (stop) {
        TLG1_ENTER("CustomProviderServer::getCPS");
        TLG1_TRACE(TLG1_ERROR, "getCPS called while shutting down. Returning NULL");
        return nullptr;
    }
    // Made during static initialisation, before any other thread exists.
    if (cps == nullptr) cps = new CustomProviderServer();
    return cps;
}

// clients_ is given the stop flag and a callback, through which the supervisor can have a group's
// failure shown without knowing the query classes. The callback captures this, so the supervisor
// must not call it once the server has gone.
CustomProviderServer::CustomProviderServer()
    : cpsSocket(nullptr),
      port_(0),
      queryClasses(new HashMap(10)),
      clients_(stop, [this](const char* group, PERF_OBJECT_STATUS status, int error) {
          showGroupStatus(group, status, error);
      }),
      listenThread(),
      listenThreadStarted(false) {}

CustomProviderServer::~CustomProviderServer() {
    stop = true;
    delete cpsSocket;
    queryClasses->clear();
    delete queryClasses;
}

void CustomProviderServer::setQueryClass(CustomQueryClass* queryClass) {
    TLG1_ENTER("CustomProviderServer::setQueryClass");
    clientDefinition* client = findClient(queryClass->getClientName());
    if (client == nullptr) {
        // Without its client nothing can serve the group: every sample then
        // finds it unregistered.
        TLG1_TRACE(TLG1_ERROR, "No custom_provider_client named %s for attr group %s", queryClass->getClientName(),
                   queryClass->getAttributeGroup());
        queryClass->setPerfObjectStatus(PERF_OBJECT_INACTIVE);
        queryClass->setPerfErrorCode(static_cast<PERF_OBJECT_ERROR_CODE>(ClientSupervisor::GROUP_NOT_SERVED));
    } else {
        // The list gets its own copy of the name, so it does not depend on the class's string.
        // executeTask and sendShutdownToClients later walk this list to find the client's groups.
        client->attrGroups->add(strdup(queryClass->getAttributeGroup()));
    }
    // The class is entered even when its client is unknown, so that lookups by group, such as
    // those for events and status changes, still find it.
    queryClasses->put(queryClass->getAttributeGroup(), queryClass);
}

bool CustomProviderServer::servesGroup(const char* group) const {
    return group != nullptr && queryClasses->contains(group);
}

// Before run has made the socket layer this is the configured port, afterwards the one the socket
// layer reports.
int CustomProviderServer::getPort() const { return cpsSocket != nullptr ? cpsSocket->getPort() : port_; }

// ---------------------------------------------------------------- start

void CustomProviderServer::run() {
    TLG1_ENTER("CustomProviderServer::run");
    // The clients end with the agent, however it ends (on Windows the
    // service shell's QwTerminate shuts the server down).
    static std::once_flag endHandler;
    // The handler is a plain function without a server pointer; it looks for the server when it
    // runs and does nothing if a shutdown came first.
    std::call_once(endHandler, [] { atAgentEnd(endClientsAtAgentEnd); });
    if (cpsSocket == nullptr) {
        cpsSocket = new CPS_Socket(&serverCallbacks);
        cpsSocket->open(port_);
        // A port that cannot be opened does not end the start. The failure is shown in the tables,
        // and the threads, clients and tasks below are still set up.
        if (!cpsSocket->listening()) reportNoListener();
        // The flag records whether there is a thread to join: closeSocketLayer must not pass
        // pthread_join an identifier that pthread_create never filled.
        listenThreadStarted = pthread_create(&listenThread, nullptr, startListenerThread, cpsSocket) == 0;
        if (!listenThreadStarted) TLG1_TRACE(TLG1_ERROR, "Error: cannot start the listener thread");
        // The monitor reaps the clients that end on their own, and when
        // listen_time is positive restarts those that never register.
        if (!clients_.startMonitor(cpsSocket, startMonitorThread, cpsSocket))
            TLG1_TRACE(TLG1_ERROR, "Error: cannot start the monitor thread");
    }

    // Large enough for any int: 8 characters of name and equals sign, at most 11 for the number
    // and 1 for the terminator make 20 of the 32 bytes.
    char assignment[32];
    snprintf(assignment, sizeof assignment, "CP_PORT=%d", cpsSocket->getPort());
    TLG1_TRACE(TLG1_DETAIL1, "CPS: exporting: %s", assignment);
    // Must come before the loop below, because a client program gets the environment as it stands
    // when it is started and learns the port from it.
    UTL1_PutEnv(assignment);

    printClientList();
    bool propertiesNeeded = false;
    HashMapIterator it = clients_.clients();
    while (it.hasNext()) {
        it.next();
        clientDefinition* client = static_cast<clientDefinition*>(const_cast<void*>(it.getData()));
        if (client->command != nullptr) {
            TLG1_TRACE(TLG1_DETAIL1, "Client %s will be started", orNull(client->name));
            clients_.startClient(client);
        } else {
            TLG1_TRACE(TLG1_DETAIL1, "Not requested to start client %s", orNull(client->name));
            // A client without a command is started by someone else and does not inherit CP_PORT,
            // so the port has to reach it through the properties file. One file serves any number
            // of such clients and is written once, after the loop.
            propertiesNeeded = true;
        }
        // Tasks are registered for both kinds of client, started here or not. All names share one
        // handler, which finds the client again by the task name.
        HashMapIterator tasks = client->tasks->iterator();
        while (tasks.hasNext()) {
            tasks.next();
            registerTaskHandler(tasks.getKey(), &clientTasks);
            TLG1_TRACE(TLG1_DETAIL1, "Registering for task: %s", tasks.getKey());
        }
    }
    if (propertiesNeeded) writePropertiesFile();
    printClientList();
}

void CustomProviderServer::reportNoListener() {
    TLG1_ENTER("CustomProviderServer::reportNoListener");
    // Until a sample is taken the tables would show 0/0, as if all were well,
    // while the clients find another program on the port.
    TLG1_ALWAYS("No listener for client programs on port %d: every custom table reports error %d",
                cpsSocket->getPort(), (int)CPS_Socket::NO_LISTENER);
    // run calls this before it creates the listener and monitor threads, so no registration can
    // arrive while the classes are being marked.
    HashMapIterator it = queryClasses->iterator();
    while (it.hasNext()) {
        it.next();
        CustomQueryClass* queryClass = static_cast<CustomQueryClass*>(const_cast<void*>(it.getData()));
        queryClass->setPerfObjectStatus(PERF_OBJECT_INACTIVE);
        queryClass->setPerfErrorCode(CPS_Socket::NO_LISTENER);
    }
}

// Lets the supervisor mark a group as failing. The registration test and both writes happen under
// one hold of statusLock_; otherwise a registration between them could show the group served and
// then be overwritten by the older failure.
void CustomProviderServer::showGroupStatus(const char* group, PERF_OBJECT_STATUS status, int error) {
    CustomQueryClass* queryClass = static_cast<CustomQueryClass*>(const_cast<void*>(queryClasses->get(group)));
    if (queryClass == nullptr) return;
    // A registration that came meanwhile has shown the group served.
    MutexLock hold(&statusLock_);
    if (cpsSocket != nullptr && cpsSocket->registrationOf(group) == CPS_Socket::Registration::Open) return;
    queryClass->setPerfObjectStatus(status);
    queryClass->setPerfErrorCode(static_cast<PERF_OBJECT_ERROR_CODE>(error));
}

void* startMonitorThread(void* socket) {
    TLG1_ENTER("startMonitorThread");
    // No ServerUse is needed here, because shutdown joins the monitor before it deletes the
    // server. The null case arises when the server is already stopping as this thread gets to run.
    CustomProviderServer* server = CustomProviderServer::getCPS();
    if (server == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "startMonitorThread called while shutting down");
        return nullptr;
    }
    server->monitorClientConnections(static_cast<CPS_Socket*>(socket));
    return nullptr;
}

void CustomProviderServer::writePropertiesFile() {
    TLG1_ENTER("CustomProviderServer::writePropertiesFile");
    const char* tmp = UTL1_GetEnv("TMP", nullptr);
    // With TMP unset and product code abc the path is /tmp/abc_cps.properties; with TMP=/var/x and
    // no product code it is /var/x/_cps.properties.
    std::string path = tmp != nullptr ? std::string(tmp) + "/" : std::string("/tmp/");
    if (clients_.productCode() != nullptr) path += clients_.productCode();
    path += "_cps.properties";
    TLG1_TRACE(TLG1_DETAIL1, "Writing file %s", path.c_str());
    if (!ClientSupervisor::replaceFile(path, "CP_PORT=" + std::to_string(cpsSocket->getPort())))
        TLG1_TRACE(TLG1_ERROR, "Error writing %s", path.c_str());
}

// ---------------------------------------------------------------- data path

void CustomProviderServer::collectData(CustomQueryClass* queryClass, char* requestStartedID) {
    // Each pass of the loop sends one request and judges its answer. Status and error stay in
    // local variables until the loop ends, so this method shows the class only the outcome of the
    // last pass, not a failure that is about to be retried.
    TLG1_ENTER("CustomProviderServer::collectData");
    char* group = queryClass->getAttributeGroup();
    clientDefinition* client = findClient(queryClass->getClientName());
    // A client's error code may lie beyond the named values: kept as an int.
    PERF_OBJECT_STATUS status = PERF_OBJECT_ACTIVE;
    int error = OBJECT_ACTIVE;
    bool retry = true;
    while (retry) {
        retry = false;
        // Reset in each pass, so that the failure that led to a retry does not linger in the
        // result of a retry that succeeds.
        status = PERF_OBJECT_ACTIVE;
        PERF_OBJECT_ERROR_CODE socketError = OBJECT_ACTIVE;
        int restartsSeen = -1;
        // Read before the request goes out, so the count belongs to the client program this
        // request was meant for. restartIfDue receives it if the send fails. The -1 stands for no
        // client, in which case no restart is tried.
        if (client != nullptr) restartsSeen = clients_.restartsOf(client);
        // The response is used only up to unlockDataResponseMutex at the end of the pass. That
        // call is reached on every path, with or without a response, so an early return or
        // continue in between would leave the mutex locked.
        CPCDataResponseXMLHandler* response = static_cast<CPCDataResponseXMLHandler*>(
            cpsSocket->collectData(group, &status, &socketError, requestStartedID));
        error = socketError;
        // A group no client serves shows why, as far as is known.
        if (error == OBJECT_NOT_FOUND) {
            int why = client != nullptr ? clients_.whyUnserved(client, group) : ClientSupervisor::GROUP_NOT_SERVED;
            // Zero means that no better reason is known; OBJECT_NOT_FOUND then stands.
            if (why != 0) error = why;
        }
        // Only a request that could not be sent restarts the client; one
        // that was not answered in time does not.
        bool sendFailed = error == GENERIC_ERROR;
        // sendFailed is already settled at this point. The GENERIC_ERROR set below for a missing
        // or mismatched response is therefore shown in the table but does not restart the client,
        // which did receive the request.
        if (error == OBJECT_ACTIVE) {
            if (response == nullptr) {
                TLG1_TRACE(TLG1_ERROR, "Unable to retrieve data for attrGroup: %s", group);
                status = PERF_OBJECT_INACTIVE;
                error = GENERIC_ERROR;
            } else if (response->getAttrGroupName() == nullptr || strcmp(response->getAttrGroupName(), group) != 0) {
                TLG1_TRACE(TLG1_ERROR, "Requested attr group %s but the response is for attr group %s", group,
                           clientTextForTrace(response->getAttrGroupName()).c_str());
                status = PERF_OBJECT_INACTIVE;
                error = GENERIC_ERROR;
            } else if (response->hasError()) {
                status = PERF_OBJECT_INACTIVE;
                error = processRC(queryClass, response->getErrorCode());
            } else if (response->getInstances().getCount() == 0) {
                // An empty answer is not a failure: status is left alone and only the error code
                // tells that there were no rows.
                error = NO_INSTANCES_RETURNED;
                TLG1_TRACE(TLG1_DETAIL1, "No instances returned.");
            } else {
                if (client != nullptr) clients_.answered(client);
                const List& rows = response->getInstances();
                TLG1_TRACE(TLG1_DETAIL1, "Found %d instances", rows.getCount());
                // Worked out once per answer and shared by all its rows, instead of once for each
                // row.
                std::vector<RowColumn> columns = rowColumns(queryClass);
                // When keep returns true the answer's rows are dealt with. Only when it returns
                // false are they built and added one at a time here.
                if (!AnswerRows::keep(queryClass, response, columns)) {
                    for (int i = 0; i < rows.getCount(); i++) {
                        instance* row = static_cast<instance*>(const_cast<void*>(rows.get(i)));
                        ResultInstance* result = buildResultInstance(row, queryClass, columns);
                        // A row that cannot be built is left out and the others still count. The
                        // number passed is the size of the answer, not of what was built: with 10
                        // rows of which one gives null, the class gets 9 rows, each with the count
                        // 10.
                        if (result != nullptr) queryClass->addCustomResultInstance(result, rows.getCount());
                    }
                }
            }
        }
        if (sendFailed) {
            TLG1_TRACE(TLG1_DETAIL1, "Data collection resulted in a GENERIC_ERROR");
            printClientList();
            if (client == nullptr) {
                TLG1_TRACE(TLG1_ERROR, "No client definition for attr group %s; it is not restarted", group);
            } else if (client->command == nullptr) {
                TLG1_TRACE(TLG1_DETAIL1, "Client was not started by us and will not be restarted.");
            } else {
                TLG1_TRACE(TLG1_DETAIL1, "Restarting client %s with pid %d", orNull(client->name),
                           clients_.pidOf(client));
                // This is what bounds the loop: once restartIfDue refuses, retry stays false and
                // the sample ends with the send error.
                if (clients_.restartIfDue(client, false, restartsSeen)) {
                    retry = true;
                } else {
                    TLG1_TRACE(TLG1_DETAIL1, "Client has reached maximum restarts and will not be restarted.");
                }
            }
        }
        // Released before the pause, so that the mutex is not held for the six seconds a restarted
        // client is given. The response must not be touched after this.
        cpsSocket->unlockDataResponseMutex();
        // The new client needs the time to connect and register.
        if (retry) UTL1_MilliSleep(RETRY_PAUSE_MS);
    }
    queryClass->setPerfObjectStatus(status);
    queryClass->setPerfErrorCode(static_cast<PERF_OBJECT_ERROR_CODE>(error));
}

std::vector<RowColumn> CustomProviderServer::rowColumns(CustomQueryClass* queryClass) {
    return AnswerRows::columnsOf(queryClass);
}

ResultInstance* CustomProviderServer::buildResultInstance(instance* row, CustomQueryClass* queryClass) {
    // Works the columns out anew at each call, which suits the single row of an event. For many
    // rows the overload that takes the columns avoids the repetition.
    return AnswerRows::buildRow(row, queryClass, AnswerRows::columnsOf(queryClass));
}

ResultInstance* CustomProviderServer::buildResultInstance(instance* row, CustomQueryClass* queryClass,
                                                          const std::vector<RowColumn>& columns) {
    return AnswerRows::buildRow(row, queryClass, columns);
}

// Turns the client's code text into the error code shown for the class. If the class accepts "7"
// as one of its codes, the result is 7; text it does not accept, the empty string that replaces
// null among it if refused, becomes OBJECT_CURRENTLY_UNAVAILABLE.
PERF_OBJECT_ERROR_CODE CustomProviderServer::processRC(CustomQueryClass* queryClass, const char* rc) {
    TLG1_ENTER("CustomProviderServer::processRC");
    if (rc == nullptr) rc = "";
    // The search for a message serves the trace alone and is skipped when errors are not traced;
    // the returned code does not depend on it.
    if (tlg1Bits_ & TLG1_ERROR) {
        clientDefinition* client = findClient(queryClass->getClientName());
        ReturnCodeListElement* row =
            client != nullptr ? static_cast<ReturnCodeListElement*>(const_cast<void*>(client->returnCodes->get(rc)))
                              : nullptr;
        if (row != nullptr) {
            // Here rc equals a configured return code and is printed as it stands. In the other
            // branch it is arbitrary client text and goes through clientTextForTrace.
            TLG1_ALWAYS("Received error code %s from client. Message: %s", rc, row->getMessage());
        } else {
            TLG1_ALWAYS("Received error code %s from client. Didn't find a message to go with it.",
                        clientTextForTrace(rc).c_str());
        }
    }
    if (queryClass->isAgentPerfObjEnum(rc)) return static_cast<PERF_OBJECT_ERROR_CODE>(atoi(rc));
    return OBJECT_CURRENTLY_UNAVAILABLE;
}

void CustomProviderServer::setEventData(CPCDataResponseXMLHandler* event) {
    TLG1_ENTER("CustomProviderServer::setEventData");
    if (stop) return;
    const char* group = event->getAttrGroupName();
    // The group name comes from the client, so it may be null or name a group that no class
    // serves. Both end in the same branch, with the name made fit for the trace.
    CustomQueryClass* queryClass =
        group != nullptr ? static_cast<CustomQueryClass*>(const_cast<void*>(queryClasses->get(group))) : nullptr;
    if (queryClass == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "Did not find a CustomQueryClass to send event data to for attr group: <%s>",
                   clientTextForTrace(group).c_str());
        return;
    }
    // An error event carries no row to deliver; it only changes what the class shows, with the
    // same code translation as a sample's answer.
    if (event->hasError()) {
        queryClass->setPerfObjectStatus(PERF_OBJECT_INACTIVE);
        queryClass->setPerfErrorCode(processRC(queryClass, event->getErrorCode()));
        return;
    }
    const List& rows = event->getInstances();
    if (rows.getCount() == 0) {
        TLG1_TRACE(TLG1_ERROR, "Did not find any instance of event data to parse.");
        return;
    }
    // Only the first row is used, and any further rows of the event are ignored. If there is none,
    // or it cannot be built, the class keeps the status it had.
    ResultInstance* row = buildResultInstance(static_cast<instance*>(const_cast<void*>(rows.get(0))), queryClass);
    if (row == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "No data sent, result instance is null.");
        return;
    }
    queryClass->sendEventData(row);
    queryClass->setPerfObjectStatus(PERF_OBJECT_ACTIVE);
    queryClass->setPerfErrorCode(OBJECT_ACTIVE);
}

// ---------------------------------------------------------------- registrations and tasks

void CustomProviderServer::attrGroupRegistered(char* attrGroup) {
    TLG1_ENTER("CustomProviderServer::attrGroupRegistered");
    CustomQueryClass* queryClass = static_cast<CustomQueryClass*>(const_cast<void*>(queryClasses->get(attrGroup)));
    if (queryClass == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "Did not find a CustomQueryClass for attr group: <%s>", attrGroup);
        return;
    }
    {
        // The inner block releases statusLock_ before the lock on the outstanding requests is
        // taken, so the two are never held together here.
        MutexLock hold(&statusLock_);
        queryClass->setPerfObjectStatus(PERF_OBJECT_ACTIVE);
        queryClass->setPerfErrorCode(OBJECT_ACTIVE);
    }
    // Requests may have begun before this client was connected, so each one still open is sent to
    // it now. The lock is held for the whole walk, because framework threads could otherwise
    // change the map under the iterator. The map's keys are the request IDs and its values their
    // information lists.
    queryClass->lockOutstandingRequestHash();
    HashMap* open = queryClass->getOutstandingRequests();
    if (open != nullptr) {
        HashMapIterator it = open->iterator();
        while (it.hasNext()) {
            it.next();
            setRequestInfo(attrGroup, it.getKey(), static_cast<const List*>(it.getData()));
        }
    }
    queryClass->unlockOutstandingRequestHash();
}

void CustomProviderServer::clientDisconnected(char* attrGroup) {
    TLG1_ENTER("CustomProviderServer::clientDisconnected");
    // Comes before the lookup, so the monitor is woken even when no class serves the group: the
    // client program may be ending all the same.
    reapSoonAfter();
    CustomQueryClass* queryClass = static_cast<CustomQueryClass*>(const_cast<void*>(queryClasses->get(attrGroup)));
    if (queryClass == nullptr) return;
    MutexLock hold(&statusLock_);
    queryClass->setPerfObjectStatus(PERF_OBJECT_INACTIVE);
    queryClass->setPerfErrorCode(GENERIC_ERROR);
}

void CustomProviderServer::setRequestInfo(char* attrGroup, const char* requestStartedID, const List* info) {
    TLG1_ENTER("CustomProviderServer::setRequestInfo");
    // Before run there is no socket layer and nothing is sent. A request that the class lists as
    // outstanding is sent when the group registers.
    if (cpsSocket != nullptr) cpsSocket->sendStartReqInfo(attrGroup, requestStartedID, info);
}

void CustomProviderServer::removeRequestInfo(CustomQueryClass* queryClass, const char* requestStartedID) {
    TLG1_ENTER("CustomProviderServer::removeRequestInfo");
    if (cpsSocket != nullptr) cpsSocket->sendStopReqInfo(queryClass->getAttributeGroup(), requestStartedID);
}

int CustomProviderServer::executeTask(const char* clientName, const char* command, int cannotSendRC) {
    TLG1_ENTER("CustomProviderServer::executeTask");
    if (cpsSocket == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "cpsSocket is null");
        return cannotSendRC;
    }
    clientDefinition* client = findClient(clientName);
    if (client == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "Didn't find client name %s", orNull(clientName));
        return cannotSendRC;
    }
    // -99 marks a group that could not take the command, and the loop goes on to the next group
    // while it sees it. If the first group gives -99 and the second 0, the result is 0 and a third
    // is not asked. A client without groups also leaves -99, which the caller gets as
    // cannotSendRC.
    int result = -99;
    for (int i = 0; i < client->attrGroups->getCount() && result == -99; i++) {
        char* group = static_cast<char*>(const_cast<void*>(client->attrGroups->get(i)));
        result = cpsSocket->executeTask(group, command, cannotSendRC);
    }
    if (result == -99) {
        TLG1_TRACE(TLG1_ERROR, "no attribute groups are registered for client %s", orNull(clientName));
        result = cannotSendRC;
    }
    TLG1_TRACE(TLG1_DETAIL1, "task return code: %d", result);
    return result;
}

int CustomProviderServer::handleTaskRequest(const char* taskName, const char* command) {
    TLG1_ENTER("CustomProviderServer::handleTaskRequest");
    TLG1_TRACE(TLG1_DETAIL1, "Received task name %s with request request: %s", traceableText(taskName).c_str(),
               traceableText(command).c_str());
    HashMapIterator it = clients_.clients();
    while (it.hasNext()) {
        it.next();
        clientDefinition* client = static_cast<clientDefinition*>(const_cast<void*>(it.getData()));
        // contains separates a client that does not declare the task from one that declares it
        // with a null value, which get alone could not. The first client found decides, even if
        // its command cannot be sent.
        if (!client->tasks->contains(taskName)) continue;
        const char* cannotSend = static_cast<const char*>(client->tasks->get(taskName));
        int cannotSendRC = -2;
        if (cannotSend != nullptr) {
            TLG1_TRACE(TLG1_DETAIL1, "cannotSendRC: %s", cannotSend);
            // The configured value is text: "5" gives 5, and text that does not begin with a
            // number gives 0. The default -2 applies only when there is no value.
            cannotSendRC = atoi(cannotSend);
        } else {
            TLG1_TRACE(TLG1_ERROR, "Can not find value for cannotSendRC");
        }
        return executeTask(client->name, command, cannotSendRC);
    }
    TLG1_TRACE(TLG1_ERROR, "Did not find a client associated with tasks %s", taskName);
    return -2;
}

// ---------------------------------------------------------------- shutdown

void CustomProviderServer::sendShutdownToClients() {
    TLG1_BLOCK("CustomProviderServer::shutdown");
    if (cpsSocket == nullptr) return;
    HashMapIterator it = clients_.clients();
    while (it.hasNext()) {
        it.next();
        clientDefinition* client = static_cast<clientDefinition*>(const_cast<void*>(it.getData()));
        for (int i = 0; i < client->attrGroups->getCount(); i++)
            cpsSocket->shutdownClient(static_cast<const char*>(client->attrGroups->get(i)));
    }
}

void CustomProviderServer::endClientsAtAgentEnd() {
    TLG1_ENTER("CustomProviderServer::endClientsAtAgentEnd");
    // Held to the end of the function, so a shutdown on another thread cannot delete the server
    // during these steps. If that shutdown has already set stop, there is nothing left to do here.
    ServerUse use;
    CustomProviderServer* server = use.get();
    if (server == nullptr) return;
    server->sendShutdownToClients();
    // No restart from now on, and no more work for the clients.
    stop = true;
    // The port goes at once, not when the process does: while the clients
    // have their grace, a new agent on the same port would otherwise fail
    // to listen and its clients would register here, with an agent that is
    // ending. The clients see their connections close, a shutdown as well.
    server->closeSocketLayer();
    server->clients_.endStartedClients();
    // The process ends next: the monitor, which ends on stop, is waited for
    // (the server stays while this use holds it).
    server->clients_.joinMonitor();
}

void CustomProviderServer::closeSocketLayer() {
    // The socket layer is told to stop before the join, as the listener thread would otherwise go
    // on and the join would not return. Clearing the flag lets a second call pass without joining
    // the same thread twice. The object itself stays until the destructor.
    if (cpsSocket != nullptr) cpsSocket->shutdown();
    if (listenThreadStarted) pthread_join(listenThread, nullptr);
    listenThreadStarted = false;
}

void CustomProviderServer::shutdown() {
    TLG1_ENTER("CustomProviderServer::shutdown");
    // Has to precede closeSocketLayer, because the message travels over the connections that
    // closing ends.
    sendShutdownToClients();
    stop = true;
    closeSocketLayer();
    // The monitor can restart clients, so it is waited for before they are ended; none can then be
    // started again behind endStartedClients.
    clients_.joinMonitor();
    // The clients have seen their connections close: they are given the
    // grace to end, and then ended.
    clients_.endStartedClients();

    // Calls still inside the server end quickly now that the socket layer
    // has stopped; the server goes once the last has left.
    WriterLock hold(&ServerUse::useLock_);
    cps = nullptr;
    // The lock is a static member and outlives the object, so hold can still release it on return.
    // No member may be used after this statement.
    delete this;
}
