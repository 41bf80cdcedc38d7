// The custom provider server (CustomProviderServer.h): its client
// definitions, start, data path, registrations, tasks and shutdown. How it
// supervises the client programs is in ClientSupervision.cpp.
#include "provider_server/CustomProviderServer.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "agent/AgentMain.h"
#include "agent/AgentSecrets.h"
#include "agent/ReturnCodeListElement.h"
#include "foundation/UTF8String.h"
#include "platform/baseservices/zvw.h"
#include "provider_server/CPCDataResponseXMLHandler.h"
#include "provider_server/CPS_Callbacks.h"
#include "provider_server/CPS_Socket.h"
#include "provider_server/CustomQueryClass.h"
#include "provider_server/WaitClock.h"
#include "results/Metric.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"
#include "results/RowSource.h"

CustomProviderServer* CustomProviderServer::cps = nullptr;
std::atomic<bool> CustomProviderServer::stop{false};

namespace {

// Held for reading by every call from outside, for writing by shutdown
// while it deletes the server.
pthread_rwlock_t useLock = PTHREAD_RWLOCK_INITIALIZER;

const int RETRY_PAUSE_MS = 6000;

// The socket layer's calls, forwarded to the server while it runs. The
// listener thread is joined before the server goes, so no use is held here.
class ServerCallbacks : public CPS_Callbacks {
public:
    bool stopping() override { return CustomProviderServer::stop; }
    void attrGroupRegistered(char* group) override {
        CustomProviderServer* server = CustomProviderServer::getCPS();
        if (server != nullptr) server->attrGroupRegistered(group);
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
        ServerUse use;
        if (use.get() == nullptr) {
            TLG1_TRACE(TLG1_ERROR, "CustomProviderServer::handleTaskRequest called while shutting down");
            return -2;
        }
        return use.get()->handleTaskRequest(taskName, command);
    }
};

ClientTasks clientTasks;

void freeReturnCode(const char* key, const void* value, void*) {
    free(const_cast<char*>(key));
    delete static_cast<ReturnCodeListElement*>(const_cast<void*>(value));
}

const char* orNull(const char* text) { return text != nullptr ? text : "(null)"; }

}  // namespace

// ---------------------------------------------------------------- definitions

clientDefinition* newClientDefinition(const char* name) {
    clientDefinition* client = static_cast<clientDefinition*>(calloc(1, sizeof(clientDefinition)));
    if (client == nullptr) return nullptr;
    client->name = name != nullptr ? strdup(name) : nullptr;
    client->command = nullptr;
    client->maxRestarts = 3;
    client->restartedCount = 0;
    client->pid = -1;
    client->threadid = -1;
    client->process = nullptr;
    client->attrGroups = new List();
    client->returnCodes = new HashMap(20);
    client->tasks = new HashMap(10);
    client->restarts = 0;
    client->startFailure = 0;
    client->shortStarts = 0;
    client->retryPauseMs = 0;
    return client;
}

void deleteClientDefinition(clientDefinition* client) {
    if (client == nullptr) return;
    free(client->name);
    free(client->command);
    for (int i = 0; i < client->attrGroups->getCount(); i++) free(const_cast<void*>(client->attrGroups->get(i)));
    delete client->attrGroups;
    client->returnCodes->foreach(freeReturnCode, nullptr);
    delete client->returnCodes;
    client->tasks->foreach(hashMapFreeKeyData, nullptr);
    delete client->tasks;
    free(client);
}

// ---------------------------------------------------------------- singleton

ServerUse::ServerUse() : server_(nullptr) {
    pthread_rwlock_rdlock(&useLock);
    server_ = CustomProviderServer::getCPS();
}

ServerUse::~ServerUse() { pthread_rwlock_unlock(&useLock); }

CustomProviderServer* CustomProviderServer::getCPS() {
    if (stop) {
        TLG1_ENTER("CustomProviderServer::getCPS");
        TLG1_TRACE(TLG1_ERROR, "getCPS called while shutting down. Returning NULL");
        return nullptr;
    }
    // Made during static initialisation, before any other thread exists.
    if (cps == nullptr) cps = new CustomProviderServer();
    return cps;
}

CustomProviderServer::CustomProviderServer()
    : cpsSocket(nullptr),
      port_(0),
      listen_time_(0),
      product_code(nullptr),
      clients(new HashMap(10)),
      queryClasses(new HashMap(10)),
      homeDir(nullptr),
      listenThread(),
      listenThreadStarted(false),
      monitorThread(),
      monitorThreadStarted(false) {
    const char* home = UTL1_GetEnv("QUILLAN_HOME", nullptr);
    if (home != nullptr) {
        homeDir = new XDP::String(home);
        homeDir->append("\\wxlagt6\\");
    }
    pthread_mutex_init(&monitorMutex, nullptr);
    WaitClock::initCondition(&monitorCondition);
    pthread_mutex_init(&restartLock, nullptr);
}

CustomProviderServer::~CustomProviderServer() {
    stop = true;
    delete cpsSocket;
    free(product_code);
    HashMapIterator it = clients->iterator();
    while (it.hasNext()) {
        it.next();
        clientDefinition* client = static_cast<clientDefinition*>(const_cast<void*>(it.getData()));
        releaseProcess(client);
        deleteClientDefinition(client);
    }
    delete clients;
    queryClasses->clear();
    delete queryClasses;
    delete homeDir;
    pthread_mutex_destroy(&monitorMutex);
    pthread_cond_destroy(&monitorCondition);
    pthread_mutex_destroy(&restartLock);
}

void CustomProviderServer::setProductCode(const char* code) {
    free(product_code);
    product_code = code != nullptr ? strdup(code) : nullptr;
}

void CustomProviderServer::setClientDefinition(clientDefinition* client) {
    TLG1_ENTER("CustomProviderServer::setClientDefinition");
    TLG1_TRACE(TLG1_DETAIL1, "Setting client definition: name=%s, cmd=%s, restart=%d", orNull(client->name),
               orNull(client->command), client->maxRestarts);
    const char* oldKey = nullptr;
    clientDefinition* earlier =
        static_cast<clientDefinition*>(const_cast<void*>(clients->remove(client->name, &oldKey)));
    deleteClientDefinition(earlier);
    clients->put(client->name, client);
}

void CustomProviderServer::setQueryClass(CustomQueryClass* queryClass) {
    TLG1_ENTER("CustomProviderServer::setQueryClass");
    clientDefinition* client = findClient(queryClass->getClientName());
    if (client == nullptr) {
        // Without its client nothing can serve the group: every sample then
        // finds it unregistered.
        TLG1_TRACE(TLG1_ERROR, "No custom_provider_client named %s for attr group %s", queryClass->getClientName(),
                   queryClass->getAttributeGroup());
    } else {
        client->attrGroups->add(strdup(queryClass->getAttributeGroup()));
    }
    queryClasses->put(queryClass->getAttributeGroup(), queryClass);
}

clientDefinition* CustomProviderServer::findClient(const char* name) const {
    if (name == nullptr) return nullptr;
    return static_cast<clientDefinition*>(const_cast<void*>(clients->get(name)));
}

bool CustomProviderServer::servesGroup(const char* group) const {
    return group != nullptr && queryClasses->contains(group);
}

int CustomProviderServer::getPort() const { return cpsSocket != nullptr ? cpsSocket->getPort() : port_; }

// ---------------------------------------------------------------- start

void CustomProviderServer::run() {
    TLG1_ENTER("CustomProviderServer::run");
    // The clients end with the agent, however it ends (on Windows the
    // service shell's QwTerminate shuts the server down).
    static std::once_flag endHandler;
    std::call_once(endHandler, [] { atAgentEnd(endClientsAtAgentEnd); });
    if (cpsSocket == nullptr) {
        cpsSocket = new CPS_Socket(&serverCallbacks);
        cpsSocket->open(port_);
        if (!cpsSocket->listening()) reportNoListener();
        listenThreadStarted = pthread_create(&listenThread, nullptr, startListenerThread, cpsSocket) == 0;
        if (!listenThreadStarted) TLG1_TRACE(TLG1_ERROR, "Error: cannot start the listener thread");
        // The monitor reaps the clients that end on their own, and when
        // listen_time is positive restarts those that never register.
        pthread_mutex_lock(&monitorMutex);
        monitorThreadStarted = pthread_create(&monitorThread, nullptr, startMonitorThread, cpsSocket) == 0;
        bool monitoring = monitorThreadStarted;
        pthread_mutex_unlock(&monitorMutex);
        if (!monitoring) TLG1_TRACE(TLG1_ERROR, "Error: cannot start the monitor thread");
    }

    char assignment[32];
    snprintf(assignment, sizeof assignment, "CP_PORT=%d", cpsSocket->getPort());
    TLG1_TRACE(TLG1_DETAIL1, "CPS: exporting: %s", assignment);
    UTL1_PutEnv(assignment);

    printClientList();
    bool propertiesNeeded = false;
    HashMapIterator it = clients->iterator();
    while (it.hasNext()) {
        it.next();
        clientDefinition* client = static_cast<clientDefinition*>(const_cast<void*>(it.getData()));
        if (client->command != nullptr) {
            TLG1_TRACE(TLG1_DETAIL1, "Client %s will be started", orNull(client->name));
            pthread_mutex_lock(&restartLock);
            startProcess(client);
            pthread_mutex_unlock(&restartLock);
        } else {
            TLG1_TRACE(TLG1_DETAIL1, "Not requested to start client %s", orNull(client->name));
            propertiesNeeded = true;
        }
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
    HashMapIterator it = queryClasses->iterator();
    while (it.hasNext()) {
        it.next();
        CustomQueryClass* queryClass = static_cast<CustomQueryClass*>(const_cast<void*>(it.getData()));
        queryClass->setPerfObjectStatus(PERF_OBJECT_INACTIVE);
        queryClass->setPerfErrorCode(CPS_Socket::NO_LISTENER);
    }
}

void CustomProviderServer::writePropertiesFile() {
    TLG1_ENTER("CustomProviderServer::writePropertiesFile");
    const char* tmp = UTL1_GetEnv("TMP", nullptr);
    std::string path = tmp != nullptr ? std::string(tmp) + "/" : std::string("/tmp/");
    if (product_code != nullptr) path += product_code;
    path += "_cps.properties";
    TLG1_TRACE(TLG1_DETAIL1, "Writing file %s", path.c_str());
    if (!replaceFile(path, "CP_PORT=" + std::to_string(cpsSocket->getPort())))
        TLG1_TRACE(TLG1_ERROR, "Error writing %s", path.c_str());
}

void CustomProviderServer::printClientList() {
    TLG1_ENTER("CustomProviderServer::printClientList");
    if (!(tlg1Bits_ & TLG1_DETAIL1)) return;
    TLG1_ALWAYS("Number of clients %d", clients->getCount());
    // Counts and pids change on the monitor thread.
    pthread_mutex_lock(&restartLock);
    HashMapIterator it = clients->iterator();
    while (it.hasNext()) {
        it.next();
        const clientDefinition* client = static_cast<const clientDefinition*>(it.getData());
        TLG1_ALWAYS("client name=|%s| command=|%s| maxRestarts=|%d| restartedCount=|%d| pid=|%d| threadid=|%d|",
                    orNull(client->name), orNull(client->command), client->maxRestarts, client->restartedCount,
                    client->pid, client->threadid);
        for (int i = 0; i < client->attrGroups->getCount(); i++)
            TLG1_ALWAYS(" attr group=|%s|", static_cast<const char*>(client->attrGroups->get(i)));
    }
    pthread_mutex_unlock(&restartLock);
}

// ---------------------------------------------------------------- data path

namespace {

// Keeps response's rows as queryClass's result set when it may (see below);
// false when the rows are to be built as rows.
bool keepAnswer(CustomQueryClass* queryClass, CPCDataResponseXMLHandler* response,
                const std::vector<RowColumn>& columns);

}  // namespace

void CustomProviderServer::collectData(CustomQueryClass* queryClass, char* requestStartedID) {
    TLG1_ENTER("CustomProviderServer::collectData");
    char* group = queryClass->getAttributeGroup();
    clientDefinition* client = findClient(queryClass->getClientName());
    // A client's error code may lie beyond the named values: kept as an int.
    PERF_OBJECT_STATUS status = PERF_OBJECT_ACTIVE;
    int error = OBJECT_ACTIVE;
    bool retry = true;
    while (retry) {
        retry = false;
        status = PERF_OBJECT_ACTIVE;
        PERF_OBJECT_ERROR_CODE socketError = OBJECT_ACTIVE;
        int restartsSeen = -1;
        if (client != nullptr) {
            pthread_mutex_lock(&restartLock);
            restartsSeen = client->restarts;
            pthread_mutex_unlock(&restartLock);
        }
        CPCDataResponseXMLHandler* response = static_cast<CPCDataResponseXMLHandler*>(
            cpsSocket->collectData(group, &status, &socketError, requestStartedID));
        error = socketError;
        // A group whose client could not be started shows why.
        if (error == OBJECT_NOT_FOUND && client != nullptr) {
            pthread_mutex_lock(&restartLock);
            if (client->startFailure != 0) error = client->startFailure;
            pthread_mutex_unlock(&restartLock);
        }
        // Only a request that could not be sent restarts the client; one
        // that was not answered in time does not.
        bool sendFailed = error == GENERIC_ERROR;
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
                error = NO_INSTANCES_RETURNED;
                TLG1_TRACE(TLG1_DETAIL1, "No instances returned.");
            } else {
                if (client != nullptr) {
                    pthread_mutex_lock(&restartLock);
                    client->restartedCount = 0;
                    pthread_mutex_unlock(&restartLock);
                }
                const List& rows = response->getInstances();
                TLG1_TRACE(TLG1_DETAIL1, "Found %d instances", rows.getCount());
                std::vector<RowColumn> columns = rowColumns(queryClass);
                if (!keepAnswer(queryClass, response, columns)) {
                    for (int i = 0; i < rows.getCount(); i++) {
                        instance* row = static_cast<instance*>(const_cast<void*>(rows.get(i)));
                        ResultInstance* result = buildResultInstance(row, queryClass, columns);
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
                TLG1_TRACE(TLG1_DETAIL1, "Restarting client %s with pid %d", orNull(client->name), client->pid);
                if (restartIfDue(client, false, restartsSeen)) {
                    retry = true;
                } else {
                    TLG1_TRACE(TLG1_DETAIL1, "Client has reached maximum restarts and will not be restarted.");
                }
            }
        }
        cpsSocket->unlockDataResponseMutex();
        // The new client needs the time to connect and register.
        if (retry) UTL1_MilliSleep(RETRY_PAUSE_MS);
    }
    queryClass->setPerfObjectStatus(status);
    queryClass->setPerfErrorCode(static_cast<PERF_OBJECT_ERROR_CODE>(error));
}

namespace {

// A client's number as the library reads it (atoi, atoll). The plain forms
// clients send (up to mostDigits digits, perhaps after a '-') are read here;
// every other form (blanks, a '+', trailing text, longer numbers) goes to
// the library, so each reads exactly as before.
template <typename Number, int mostDigits, Number (*library)(const char*)>
Number readNumber(const char* text) {
    const char* digits = text[0] == '-' ? text + 1 : text;
    Number value = 0;
    int n = 0;
    for (; n < mostDigits; n++) {
        unsigned int digit = (unsigned int)(unsigned char)digits[n] - '0';
        if (digit > 9) break;
        value = value * 10 + (Number)digit;
    }
    if (n == 0 || digits[n] != '\0') return library(text);
    return digits != text ? -value : value;
}

int libraryInt(const char* text) { return atoi(text); }
long long libraryInt64(const char* text) { return atoll(text); }

int toInt(const char* text) { return readNumber<int, 9, libraryInt>(text); }
long long toInt64(const char* text) { return readNumber<long long, 18, libraryInt64>(text); }

// One block for the values buildResultInstance takes from row, and their texts.
void reserveRoom(ResultInstance* result, instance* row, const std::vector<RowColumn>& columns) {
    int count = row->values.getCount();
    int values = 0;
    int texts = 0;
    size_t textBytes = 0;
    for (const RowColumn& column : columns) {
        if (values >= count) break;
        if (column.kind == RowColumn::SKIPPED) continue;
        const char* value = static_cast<const char*>(row->values.get(values++));
        if (column.kind != RowColumn::TEXT) continue;
        texts++;
        textBytes += (value != nullptr ? strlen(value) : 4) + 1;
    }
    result->reserveValues(values, texts, textBytes);
}

// The units whose trace building rows writes: while any traces more than
// errors, rows are built, so that every trace line stays.
TLG1_Block traceUnits[] = {
    {"keepAnswer", 0, "CustomProviderServer.cpp", {0}}, {"keepAnswer", 0, "ResultInstance.cpp", {0}},
    {"keepAnswer", 0, "ResultMetric.cpp", {0}},         {"keepAnswer", 0, "UTF8String.cpp", {0}},
    {"keepAnswer", 0, "ListElement.cpp", {0}},          {"keepAnswer", 0, "List.cpp", {0}},
    {"keepAnswer", 0, "Metric.cpp", {0}},               {"keepAnswer", 0, "HashMap.cpp", {0}},
};

bool tracesQuiet() {
    for (TLG1_Block& unit : traceUnits)
        if ((TLG1_Bits(&unit) & ~TLG1_ERROR) != 0) return false;
    return true;
}

// The rows of a client's answer kept as a class's result set: each row's
// values are read from the answer's texts as buildResultInstance reads them,
// and a row is built by it when one is wanted as an object.
class AnswerRows : public RowSource {
public:
    AnswerRows(std::unique_ptr<DataResponseRows> rows, CustomQueryClass* queryClass,
               const std::vector<RowColumn>& columns)
        : rows_(std::move(rows)), queryClass_(queryClass), columns_(columns) {
        for (const RowColumn& column : columns_) {
            if (column.kind == RowColumn::SKIPPED) continue;
            filled_.push_back(column);
            Value value = {column.metric, 0, 0, 0, nullptr, 0};
            values_.push_back(value);
        }
    }
    int getRowCount() const override { return rows_->getInstances().getCount(); }
    size_t getBytes() const override { return rows_->getBytes(); }
    const Value* getValues(int i, int* count) override {
        const RowValues& texts = row(i)->values;
        for (size_t v = 0; v < filled_.size(); v++) {
            const char* text = static_cast<const char*>(texts.get((int)v));
            Value& value = values_[v];
            switch (filled_[v].kind) {
            case RowColumn::TEXT:
                // As addTextValue takes a UTF-8 text.
                value.kind = ResultMetric::KIND_UTF8;
                value.text = text != nullptr ? text : "NULL";
                value.length = (int)strlen(value.text);
                break;
            case RowColumn::INT:
                value.kind = ResultMetric::KIND_INT;
                value.intValue = toInt(text);
                break;
            default:
                value.kind = ResultMetric::KIND_INT64;
                value.value64 = toInt64(text);
                break;
            }
        }
        *count = (int)values_.size();
        return values_.data();
    }
    ResultInstance* buildRow(int i) override {
        return CustomProviderServer::buildResultInstance(row(i), queryClass_, columns_);
    }

    // Whether the rows can be kept: every row fills the class's raw columns
    // and no column maps its numbers or needs its text converted.
    static bool suits(CustomQueryClass* queryClass, const List& rows, const std::vector<RowColumn>& columns) {
        const char* format = queryClass->getDataType();
        if (format == nullptr || strcmp(format, "UTF-8") != 0) return false;
        int filled = 0;
        for (const RowColumn& column : columns) {
            if (column.kind == RowColumn::SKIPPED) continue;
            filled++;
            if (column.kind != RowColumn::TEXT && column.metric->getMapSourceData() != nullptr) return false;
        }
        if (filled != queryClass->getCustomMetricCount()) return false;
        for (int i = 0; i < rows.getCount(); i++)
            if (static_cast<const instance*>(rows.get(i))->values.getCount() < filled) return false;
        return true;
    }

private:
    instance* row(int i) const {
        return static_cast<instance*>(const_cast<void*>(rows_->getInstances().get(i)));
    }

    std::unique_ptr<DataResponseRows> rows_;
    CustomQueryClass* queryClass_;
    std::vector<RowColumn> columns_;  // every column, as buildResultInstance takes them
    std::vector<RowColumn> filled_;   // those a row fills, in order
    std::vector<Value> values_;       // one a filled column, reused from row to row
};

// A class that computes nothing over its rows keeps the answer as it came
// (ResultsManager::keepSourceRows): no row is built, packed and unpacked
// again to be laid out. Only while building rows would trace nothing.
bool keepAnswer(CustomQueryClass* queryClass, CPCDataResponseXMLHandler* response,
                const std::vector<RowColumn>& columns) {
    if (!tracesQuiet() || !AnswerRows::suits(queryClass, response->getInstances(), columns) ||
        !queryClass->canKeepSourceRows(response->getRowsBytes()))
        return false;
    std::unique_ptr<DataResponseRows> rows = response->takeRows();
    if (rows == nullptr) return false;
    int count = rows->getInstances().getCount();
    std::unique_ptr<AnswerRows> answer(new AnswerRows(std::move(rows), queryClass, columns));
    if (queryClass->keepSourceRows(answer.get())) {
        answer.release();
        return true;
    }
    // Not kept after all: the rows as the collection would have added them.
    for (int i = 0; i < count; i++) {
        ResultInstance* result = answer->buildRow(i);
        if (result != nullptr) queryClass->addCustomResultInstance(result, count);
    }
    return true;
}

}  // namespace

std::vector<RowColumn> CustomProviderServer::rowColumns(CustomQueryClass* queryClass) {
    std::vector<RowColumn> columns;
    ListCursor cursor = queryClass->getMetricCursor();
    for (cursor.setToFirst(); cursor.hasMoreElements(); cursor.setToNext()) {
        Metric* metric = static_cast<Metric*>(cursor.getCurrentElement());
        RowColumn::Kind kind;
        if (metric->getMetricType() != RAW_METRIC || metric->isDerived()) {
            kind = RowColumn::SKIPPED;
        } else {
            switch (metric->getRawMetricType()) {
            case STRING_DATA:
            case PREVIOUS_STRING_DATA:
            case VALUE_CHANGED:
                kind = RowColumn::TEXT;
                break;
            case NUMERIC_DATA:
            case PREVIOUS_NUMERIC_DATA:
                kind = RowColumn::INT;
                break;
            default:
                kind = RowColumn::INT64;
                break;
            }
        }
        columns.push_back(RowColumn{metric, kind});
    }
    return columns;
}

ResultInstance* CustomProviderServer::buildResultInstance(instance* row, CustomQueryClass* queryClass) {
    return buildResultInstance(row, queryClass, rowColumns(queryClass));
}

ResultInstance* CustomProviderServer::buildResultInstance(instance* row, CustomQueryClass* queryClass,
                                                          const std::vector<RowColumn>& columns) {
    TLG1_ENTER("CustomProviderServer::buildResultInstance");
    ResultInstance* result = new ResultInstance("", queryClass->getCustomMetricCount());
    reserveRoom(result, row, columns);
    bool utf8 = queryClass->getDataType() != nullptr && strcmp(queryClass->getDataType(), "UTF-8") == 0;
    int count = row->values.getCount();
    int next = 0;
    for (const RowColumn& column : columns) {
        Metric* metric = column.metric;
        TLG1_TRACE(TLG1_DETAIL1, "Dealing with metric %s", metric->getVWRKMetricName());
        if (column.kind == RowColumn::SKIPPED) continue;
        TLG1_TRACE(TLG1_DETAIL1, "metric %s is a RAW metric", metric->getVWRKMetricName());
        if (next >= count) {
            TLG1_TRACE(TLG1_ERROR, "Didn't get enough data back from the client.  Ran out trying to fill %s",
                       metric->getVWRKMetricName());
            break;
        }
        const char* value = static_cast<const char*>(row->values.get(next++));
        if (tlg1Bits_ & TLG1_DETAIL1)
            TLG1_ALWAYS("Have attribute value %s for %s", clientTextForTrace(value).c_str(),
                        metric->getVWRKMetricName());
        switch (column.kind) {
        case RowColumn::TEXT:
            TLG1_TRACE(TLG1_DETAIL1, "metric %s is STRING_DATA/PREVIOUS_STRING_DATA/VALUE_CHANGED",
                       metric->getVWRKMetricName());
            result->addTextValue(metric, value, utf8);
            break;
        case RowColumn::INT:
            TLG1_TRACE(TLG1_DETAIL1, "metric %s is NUMERIC_DATA or PREVIOUS_NUMERIC_DATA", metric->getVWRKMetricName());
            result->addValue(metric, toInt(value));
            break;
        default:
            TLG1_TRACE(TLG1_DETAIL1, "metric %s is RATE_DATA", metric->getVWRKMetricName());
            result->addValue(metric, toInt64(value));
            break;
        }
    }
    if (result->getActualMetricCount() != result->getExpectedMetricCount()) {
        TLG1_TRACE(TLG1_ERROR, "Expected metric cound=%d, actual metric count=%d", result->getExpectedMetricCount(),
                   result->getActualMetricCount());
        delete result;
        return nullptr;
    }
    return result;
}

PERF_OBJECT_ERROR_CODE CustomProviderServer::processRC(CustomQueryClass* queryClass, const char* rc) {
    TLG1_ENTER("CustomProviderServer::processRC");
    if (rc == nullptr) rc = "";
    if (tlg1Bits_ & TLG1_ERROR) {
        clientDefinition* client = findClient(queryClass->getClientName());
        ReturnCodeListElement* row =
            client != nullptr ? static_cast<ReturnCodeListElement*>(const_cast<void*>(client->returnCodes->get(rc)))
                              : nullptr;
        if (row != nullptr) {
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
    CustomQueryClass* queryClass =
        group != nullptr ? static_cast<CustomQueryClass*>(const_cast<void*>(queryClasses->get(group))) : nullptr;
    if (queryClass == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "Did not find a CustomQueryClass to send event data to for attr group: <%s>",
                   clientTextForTrace(group).c_str());
        return;
    }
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
    queryClass->setPerfObjectStatus(PERF_OBJECT_ACTIVE);
    queryClass->setPerfErrorCode(OBJECT_ACTIVE);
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
    reapSoonAfter();
    CustomQueryClass* queryClass = static_cast<CustomQueryClass*>(const_cast<void*>(queryClasses->get(attrGroup)));
    if (queryClass == nullptr) return;
    queryClass->setPerfObjectStatus(PERF_OBJECT_INACTIVE);
    queryClass->setPerfErrorCode(GENERIC_ERROR);
}

void CustomProviderServer::setRequestInfo(char* attrGroup, const char* requestStartedID, const List* info) {
    TLG1_ENTER("CustomProviderServer::setRequestInfo");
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
    HashMapIterator it = clients->iterator();
    while (it.hasNext()) {
        it.next();
        clientDefinition* client = static_cast<clientDefinition*>(const_cast<void*>(it.getData()));
        if (!client->tasks->contains(taskName)) continue;
        const char* cannotSend = static_cast<const char*>(client->tasks->get(taskName));
        int cannotSendRC = -2;
        if (cannotSend != nullptr) {
            TLG1_TRACE(TLG1_DETAIL1, "cannotSendRC: %s", cannotSend);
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
    HashMapIterator it = clients->iterator();
    while (it.hasNext()) {
        it.next();
        clientDefinition* client = static_cast<clientDefinition*>(const_cast<void*>(it.getData()));
        for (int i = 0; i < client->attrGroups->getCount(); i++)
            cpsSocket->shutdownClient(static_cast<const char*>(client->attrGroups->get(i)));
    }
}

void CustomProviderServer::endClientsAtAgentEnd() {
    TLG1_ENTER("CustomProviderServer::endClientsAtAgentEnd");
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
    server->endStartedClients();
    // The process ends next: the monitor, which ends on stop, is waited for
    // (the server stays while this use holds it).
    server->joinMonitorThread();
}

void CustomProviderServer::closeSocketLayer() {
    if (cpsSocket != nullptr) cpsSocket->shutdown();
    if (listenThreadStarted) pthread_join(listenThread, nullptr);
    listenThreadStarted = false;
}

void CustomProviderServer::shutdown() {
    TLG1_ENTER("CustomProviderServer::shutdown");
    sendShutdownToClients();
    stop = true;
    closeSocketLayer();
    joinMonitorThread();
    // The clients have seen their connections close: they are given the
    // grace to end, and then ended.
    endStartedClients();

    // Calls still inside the server end quickly now that the socket layer
    // has stopped; the server goes once the last has left.
    pthread_rwlock_wrlock(&useLock);
    cps = nullptr;
    delete this;
    pthread_rwlock_unlock(&useLock);
}
