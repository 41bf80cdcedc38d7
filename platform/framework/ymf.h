// Agent framework: the monitoring framework's side of the agent.
//
// The agent registers one TableManager per table and a loader and a command
// callback; ymfmain runs the loader on a framework thread and then serves
// requests (samples, event subscriptions, take-action commands) until
// EGN_Shutdown. Requests reach the framework here through a control socket
// (see ymfctl).
#pragma once

#include <stdint.h>

#include "platform/baseservices/zvw.h"
#include "process/Mutex.h"

class qwegn;
class TableManager;
class QwegnAutomationCapsule;

// ---------------------------------------------------------------- process

// Runs the framework until EGN_Shutdown; returns 0.
int ymfmain(int argc, char** argv);

void EGN_SetVersionUsingProduct(const char* nodeType, char* buffer, int size);
void EGN_SetNodeType(const char* nodeType);
// Each call adds one affinity text.
void EGN_SetAffinity(const char* affinity);
void EGN_RegisterAgentLoader(unsigned long (*loader)());
// pattern "*": every command reaches the callback (a shell-style pattern
// otherwise); a null callback removes the registration.
void EGN_RegisterCommandCallback(const char* pattern, long (*callback)(QwegnAutomationCapsule*));
// The origin node name written into the first 32 bytes of every row.
char* EGN_GetOriginnode();
// 1 while shutting down.
int EGN_QueryShutdown();
// Ends the framework; ymfmain returns.
void EGN_Shutdown(int how);

// Path of the control channel that ymfmain(argc, argv) will serve:
// YMF_CONTROL_SOCKET, else ".ymf/<instance>.sock" under the working directory
// (Windows: the named pipe "\\.\pipe\ymf-<instance>").
const char* EGN_ControlSocketPath(int argc, char** argv);

// Releases a reference obtained through a framework handle.
void DPL1_Drop(long handle);
// Name of a signal ("SIGTERM"), or "unknown".
const char* HND1_SignalName(int signalNumber);

// ---------------------------------------------------------------- requests

// Request kinds (the sample type of a request).
enum IntfSampleType {
    IntfSampleType_situation = 1,
    IntfSampleType_interval = 2,
    IntfSampleType_demand = 3,
    IntfSampleType_event = 4,
};

// Filter operators.
enum _IntfOper {
    IntfOper_EQ = 1,
    IntfOper_NE = 2,
    IntfOper_GE = 3,
    IntfOper_LE = 4,
    IntfOper_LT = 5,
    IntfOper_GT = 6,
    IntfOper_OR = 7,
    IntfOper_AND = 8,
    IntfOper_NOT = 9,
};

// Column type codes a request reports in GetColumnInfo.
enum { YMF_TYPE_INT16 = 5, YMF_TYPE_INT = 3, YMF_TYPE_TEXT2 = 9, YMF_TYPE_TEXT = 12 };
// Data type code of a filter element holding a 4-byte integer.
enum { YMF_DATA_INT32 = 496, YMF_DATA_TEXT = 452 };
// Element code and flag of a filter element that stands for another column.
enum { YMF_ELEMENT_PARMA = 300, YMF_FLAG_ALTERNATE = 0x40 };

struct ColumnInfo {
    char name[64];
    int offset;
    int length;
    int type;  // YMF_TYPE_*
};

// One filter element of a request. For an integer column the value holds the
// number as a little-endian 64-bit integer and the data type is
// YMF_DATA_INT32 (its first 4 bytes are the 4-byte integer); for a text
// column the value holds the text bytes.
struct FilterElement {
    int code;
    char columnName[64];
    int flags;
    char alternateName[64];
    int dataType;
    _IntfOper oper;
    int valueLength;
    char value[256];
};

// What a request asks for: created by the framework, read by the agent.
struct RequestDetail {
    char application[64];
    char table[64];
    int sampleType;  // IntfSampleType
    int interval;    // seconds
    char situationName[64];
    int historyRequest;  // 0 none, 1 kept by the agent, 2 kept by the server
    int filterCount;
    FilterElement filters[16];
};

struct ContextInfo {
    long handle;
};

struct RequestRows;  // rows inserted into a request, kept by the framework

// One framework request on a table. The agent derives from it; the framework
// owns and deletes it.
class qwegn {
public:
    qwegn(RequestDetail* detail, ContextInfo* context, TableManager* manager);

    virtual void PrintSelf();
    virtual void TakeSample() = 0;
    virtual unsigned long NumColumns() = 0;
    virtual unsigned long GetColumnInfo(ColumnInfo* info, int colno) = 0;
    virtual long ExecuteCommand(char* command, int length, char* reply);
    virtual ~qwegn();
    // Adds one row (of the request's row size) to the request's answer; 0 on success.
    virtual unsigned long InsertRow(char* row);
    // Non-zero when the row passes every filter element (through ColumnIsException).
    virtual unsigned long CheckForException(char* row);
    // Framework's test of one column; non-zero on a match.
    virtual unsigned long ColumnIsException(char* row, char* column, _IntfOper oper, char* value);
    virtual void CommandCompleted(QwegnAutomationCapsule* capsule);

    const RequestDetail* Detail() const { return &detail_; }
    int SampleType() const { return detail_.sampleType; }
    int Interval() const { return detail_.interval; }
    long Handle() const { return handle_; }
    TableManager* Manager() const { return manager_; }

    // Compares an integer column (width from the column being tested) or a
    // text column of length bytes with a filter value; non-zero on a match.
    unsigned long IsException(_IntfOper oper, const char* data, const char* value);
    unsigned long IsException(_IntfOper oper, const char* data, const char* value, int length);
    void ResetFilterIndex();
    // 0 while it hands out the next filter element.
    int GetFilterInfo(FilterElement** element);
    int IsHistoryRequest() const { return detail_.historyRequest; }
    void DumpThresholds();
    // Makes the request of this handle current for the calling thread.
    static void UseHandle(long handle);
    // Delivers the rows inserted since the last dispatch (events); 0 on success.
    unsigned long Dispatch();
    // Completes a take-action command.
    void FinishedAutomationCommand(QwegnAutomationCapsule* capsule);

    void SetRowSize(int size) { rowSize_ = size; }
    int RowSize() const { return rowSize_; }
    void SetCountSetting(int count) { countSetting_ = count; }
    void SetPerDispatch(int value) { perDispatch_ = value; }

    qwegn(const qwegn&) = delete;
    qwegn& operator=(const qwegn&) = delete;

    // Framework side.
    RequestRows* Rows() const { return rows_; }

private:
    RequestDetail detail_;
    TableManager* manager_;
    long handle_;
    int rowSize_ = 0;
    int countSetting_ = 1;
    int perDispatch_ = 0;
    int filterIndex_ = 0;
    int testedLength_ = 4;  // width of the integer column under test
    RequestRows* rows_;
};

// ---------------------------------------------------------------- tables

// List of a table's open requests, in the order they were added.
class LinkedList {
public:
    LinkedList();
    ~LinkedList();
    void Add(qwegn* request);
    void Remove(qwegn* request);
    int Count() const;
    LinkedList(const LinkedList&) = delete;
    LinkedList& operator=(const LinkedList&) = delete;

private:
    friend class LinkedListIter;
    struct Node;
    Node* head_ = nullptr;
    int count_ = 0;
};

class LinkedListIter {
public:
    explicit LinkedListIter(LinkedList* list);
    // Next element, or null at the end.
    void* NextElement();

private:
    LinkedList::Node* next_;
};

class QwegnListIter : public LinkedListIter {
public:
    explicit QwegnListIter(LinkedList* list) : LinkedListIter(list) {}
    qwegn* Next() { return static_cast<qwegn*>(NextElement()); }
};

// One table of the agent. The agent derives from it and makes requests in
// CreateQwegn.
class TableManager {
public:
    TableManager(const char* application, const char* table);
    virtual ~TableManager();
    virtual void Shutdown();
    virtual qwegn* CreateQwegn(RequestDetail* detail, ContextInfo* context) = 0;

    const char* ApplName() const { return application_; }
    const char* TableName() const { return table_; }
    // Held while the open-request list is walked or changed.
    UTL1_Lock* Lock() RETURN_CAPABILITY(lock_) { return &lock_; }
    LinkedList* Requests() REQUIRES(lock_) { return &requests_; }

    TableManager(const TableManager&) = delete;
    TableManager& operator=(const TableManager&) = delete;

private:
    char application_[64];
    char table_[64];
    UTL1_Lock lock_;
    LinkedList requests_ GUARDED_BY(lock_);
};

// The process's registry of tables.
class RemoteManager {
public:
    // The process's remote manager (a reference to release with DPL1_Drop(Handle())).
    static RemoteManager* GetManager();
    // Registers a table; 0 on success.
    static int RegisterClass(TableManager* manager);
    TableManager* FindTableManager(const char* application, const char* table);
    long Handle() const { return 1; }
};

// ---------------------------------------------------------------- take action

class QwegnAutomationCapsule {
public:
    QwegnAutomationCapsule(qwegn* request, const char* command);
    ~QwegnAutomationCapsule();
    char* Command() { return command_; }
    void SetResults(long code) { results_ = code; }
    long Results() const { return results_; }
    void SetMessage(char* message);
    const char* Message() const { return message_; }
    qwegn* Request() { return request_; }

    // Framework side: blocks until FinishedAutomationCommand or the time limit
    // (milliseconds); true when finished.
    bool WaitFinished(long milliseconds);
    void MarkFinished();

    QwegnAutomationCapsule(const QwegnAutomationCapsule&) = delete;
    QwegnAutomationCapsule& operator=(const QwegnAutomationCapsule&) = delete;

private:
    qwegn* request_;
    char* command_;
    char* message_ = nullptr;
    long results_ = 0;
    Mutex mutex_;
    bool finished_ GUARDED_BY(mutex_) = false;
    CondVar done_{&mutex_};
};
