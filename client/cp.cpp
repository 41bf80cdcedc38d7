// The cp_* functions of the client interface library: see cp.h.
//
// State is process-wide: one connection per process. Only the table of
// outstanding request ids is shared between the thread that waits for
// requests (it adds ids) and the threads that answer (they look up and
// remove ids), so it alone is locked. Its lock is statically initialised and
// never destroyed: a sender may still take it while the connection closes,
// and a later cp_OpenConnection uses it again.
#include "client/cp.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <new>

#include "client/ClientRequestXMLHandler.h"
#include "client/ClientSocket.h"
#include "client/RowText.h"
#include "foundation/HashMap.h"
#include "foundation/Parser.h"
#include "foundation/XDPString.h"
#include "platform/baseservices/zvw.h"

namespace {

const int CLOSED_STATE = 3;

// One registered attribute group.
struct AGPTR {
    char* name;
    int version;
    void* handle;
    // Collects the data response of the request being answered.
    XDP::String* rowBuffer;
};

// Value stored for a task id in outstandingRequests; a data id maps to its
// group's AGPTR. Keeping the kinds apart stops a task id from being taken
// for a group (and the reverse).
char taskMarker;

std::atomic<int> state{CLOSED_STATE};
int port = -1;
ClientSocket* clientSocket = nullptr;
HashMap* agHash = nullptr;
UTL1_Lock outstandingReqHashLock;
HashMap* outstandingRequests GUARDED_BY(outstandingReqHashLock) PT_GUARDED_BY(outstandingReqHashLock) =
    nullptr;  // id copy -> AGPTR* or &taskMarker
int initial_string_size = 4096;
const int percent_extra_increment = 100;
const char LOOPBACK[] = "127.0.0.1";

const char* orNull(const char* text) { return text == nullptr ? "(null)" : text; }

char* copyText(const char* text) { return text == nullptr ? nullptr : strdup(text); }

// Parses a whole decimal text into [low, high]; false otherwise.
bool parseDecimal(const char* text, long low, long high, long* value) {
    if (text == nullptr || *text == '\0') return false;
    char* end = nullptr;
    long parsed = strtol(text, &end, 10);
    if (*end != '\0' || parsed < low || parsed > high) return false;
    *value = parsed;
    return true;
}

AGPTR* findGroup(const char* name) {
    if (agHash == nullptr || name == nullptr) return nullptr;
    return static_cast<AGPTR*>(const_cast<void*>(agHash->get(name)));
}

// Name of the group registered with handle, or null.
const char* getAttrGroup(void* handle) {
    if (agHash == nullptr) return nullptr;
    HashMapIterator it = agHash->iterator();
    while (it.hasNext()) {
        it.next();
        const AGPTR* group = static_cast<const AGPTR*>(it.getData());
        if (group->handle == handle) return group->name;
    }
    return nullptr;
}

XDP::String* newRowBuffer() {
    XDP::String* buffer = new (std::nothrow) XDP::String(initial_string_size);
    if (buffer != nullptr) buffer->setPercentExtra(percent_extra_increment);
    return buffer;
}

// Empties group's answer buffer once an answer is sent. A buffer grown past
// 64 kB is kept while the answers fill a quarter of it: a table that answers
// as much every time does not fault its memory in again each time. Once an
// answer uses less, it is replaced by one of the first size, so that a large
// answer's memory is not held after the answers shrink.
void emptyRowBuffer(AGPTR* group) {
    XDP::String* buffer = group->rowBuffer;
    long long used = buffer->getLength();
    buffer->empty();
    const int kKeptCapacity = 64 * 1024;
    if (buffer->getCapacity() <= kKeptCapacity || buffer->getCapacity() <= 4LL * initial_string_size) return;
    if (used * 4 >= buffer->getCapacity()) return;
    XDP::String* fresh = newRowBuffer();
    if (fresh == nullptr || fresh->getText() == nullptr) {
        delete fresh;  // the old one, emptied, serves on
        return;
    }
    delete buffer;
    group->rowBuffer = fresh;
}

void freeGroup(AGPTR* group) {
    free(group->name);
    delete group->rowBuffer;
    free(group);
}

void freeGroupEntry(const char*, const void* value, void*) { freeGroup(static_cast<AGPTR*>(const_cast<void*>(value))); }

void freeKey(const char* key, const void*, void*) { free(const_cast<char*>(key)); }

// Records an id the collector must answer; value is its AGPTR or &taskMarker.
// False when out of memory.
bool addOutstanding(const char* id, const void* value) {
    char* key = strdup(id);
    if (key == nullptr) return false;
    UTL1_GetLock(&outstandingReqHashLock);
    if (outstandingRequests == nullptr || outstandingRequests->contains(key)) {
        // A repeated id keeps its first key copy and takes the new value.
        if (outstandingRequests != nullptr) outstandingRequests->put(key, value);
        free(key);
    } else {
        outstandingRequests->put(key, value);
    }
    UTL1_ReleaseLock(&outstandingReqHashLock);
    return true;
}

// The group of outstanding data request id, or null (also for a task id).
AGPTR* findDataRequest(const char* id) {
    if (id == nullptr) return nullptr;
    UTL1_GetLock(&outstandingReqHashLock);
    const void* value = outstandingRequests == nullptr ? nullptr : outstandingRequests->get(id);
    UTL1_ReleaseLock(&outstandingReqHashLock);
    if (value == &taskMarker) return nullptr;
    return static_cast<AGPTR*>(const_cast<void*>(value));
}

// Whether the map of outstanding ids exists (a failed earlier open may have
// left it).
bool anyOutstandingMap() {
    UTL1_GetLock(&outstandingReqHashLock);
    bool any = outstandingRequests != nullptr;
    UTL1_ReleaseLock(&outstandingReqHashLock);
    return any;
}

// Removes an answered id and frees its key copy.
void forgetOutstanding(const char* id) {
    UTL1_GetLock(&outstandingReqHashLock);
    const char* storedKey = nullptr;
    if (outstandingRequests != nullptr) outstandingRequests->remove(id, &storedKey);
    UTL1_ReleaseLock(&outstandingReqHashLock);
    free(const_cast<char*>(storedKey));
}

bool writeMessage(const XDP::String* text) { return clientSocket != nullptr && clientSocket->write(text); }

// The cp_* calls report a wrong state and an unknown id the same way, in the
// trace of the calling function (block and bits are the caller's).
bool inState(TLG1_Block* block, int bits, int expected, const char* expectedName) {
    if (state == expected) return true;
    if (bits & TLG1_ERROR)
        TLG1_Printf(block, __LINE__, "Called with illegal state.  Expected %d (%s), got %d.", expected, expectedName,
                    state.load());
    return false;
}

void traceUnknownId(TLG1_Block* block, int bits, const char* id) {
    if (bits & TLG1_ERROR) TLG1_Printf(block, __LINE__, "Did not find id %s", orNull(id));
}

// The group of the outstanding data request id; null with the cp_* code in
// *rc when the state or the id allows no answer.
AGPTR* answerableGroup(TLG1_Block* block, int bits, const char* id, int* rc) {
    if (!inState(block, bits, REG_COMPLETE_STATE, "REG_COMPLETE_STATE")) {
        *rc = -4;
        return nullptr;
    }
    AGPTR* group = findDataRequest(id);
    if (group == nullptr) {
        traceUnknownId(block, bits, id);
        *rc = -9;
    }
    return group;
}

// The group's row buffer with the response begun; null when the buffer lost
// its storage.
XDP::String* openRowBuffer(AGPTR* group, const char* id, const char* function) {
    XDP::String* buffer = group->rowBuffer;
    if (buffer->getText() == nullptr) {
        printf("%s: the string buffer has no memory\n", function);
        return nullptr;
    }
    // The head is the first thing an answer's buffer receives: a look at its
    // start, not a search of the whole answer on every row.
    if (strncmp(buffer->getText(), "<dataResponse", 13) != 0) RowText::appendResponseHead(buffer, id, group->name);
    return buffer;
}

}  // namespace

extern "C" {

int cp_setPort(int newPort) {
    port = newPort;
    return port;
}

int cp_OpenConnection(void) {
    TLG1_ENTER("cp_OpenConnection");
    if (port == -1) {
        const char* text = getenv("CP_PORT");
        if (text == nullptr) {
            TLG1_ALWAYS("CP_PORT not found in the environment");
            return -1;
        }
        long value = 0;
        if (!parseDecimal(text, 1, 65535, &value)) {
            TLG1_ALWAYS("CP_PORT value <%s> is not a port number", text);
            return -1;
        }
        port = (int)value;
    }
    // Also clears what a failed earlier attempt left behind.
    if (state != CLOSED_STATE || clientSocket != nullptr || agHash != nullptr || anyOutstandingMap())
        cp_CloseConnection();

    agHash = new HashMap();
    UTL1_GetLock(&outstandingReqHashLock);
    outstandingRequests = new HashMap();
    UTL1_ReleaseLock(&outstandingReqHashLock);
    clientSocket = new ClientSocket(port, LOOPBACK);

    int rc = -2;
    if (clientSocket->open()) {
        state = OPEN_SOCKET_STATE;
        rc = 0;
    }

    const char* size = UTL1_GetEnv("UMX_CPCI_INITIAL_SIZE", nullptr);
    if (size != nullptr) {
        long value = strtol(size, nullptr, 10);
        initial_string_size = value < 0 ? 0 : value > INT_MAX - 1 ? INT_MAX - 1 : (int)value;
    }
    if (initial_string_size < 256) initial_string_size = 256;
    return rc;
}

int cp_RegisterAttrGroup(const char* name, int version, void* handle) {
    TLG1_ENTER("cp_RegisterAttrGroup");
    if (!inState(&tlg1Block_, tlg1Bits_, OPEN_SOCKET_STATE, "OPEN_SOCKET_STATE")) return -4;
    if (name == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "Attribute group without a name not registered.");
        return -4;
    }
    AGPTR* group = static_cast<AGPTR*>(calloc(1, sizeof(AGPTR)));
    if (group == nullptr) {
        TLG1_ALWAYS("malloc failed for creating AGPTR.");
        return -4;
    }
    group->name = strdup(name);
    if (group->name == nullptr) {
        TLG1_ALWAYS("strdup failed for agPtr->name.");
        free(group);
        return -4;
    }
    group->version = version;
    group->handle = handle;
    group->rowBuffer = newRowBuffer();
    if (group->rowBuffer == nullptr) {
        TLG1_ALWAYS("malloc failed for creating AGPTR.");
        freeGroup(group);
        return -4;
    }
    // A second registration of a name replaces the first; the map keeps the
    // first key pointer, so the old entry goes before its name is freed.
    AGPTR* old = static_cast<AGPTR*>(const_cast<void*>(agHash->remove(name, nullptr)));
    agHash->put(group->name, group);
    if (old != nullptr) freeGroup(old);
    return 0;
}

int cp_RegistrationComplete(void) {
    TLG1_ENTER("cp_RegistrationComplete");
    if (!inState(&tlg1Block_, tlg1Bits_, OPEN_SOCKET_STATE, "OPEN_SOCKET_STATE")) return -4;
    XDP::String text(256);
    text.append("<cpciRegister ver=\"");
    RowText::appendNumber(&text, 2);
    text.append("\"><attrGroupList>");
    HashMapIterator it = agHash->iterator();
    while (it.hasNext()) {
        it.next();
        const AGPTR* group = static_cast<const AGPTR*>(it.getData());
        text.append("<attrGroup name=\"");
        text.append(group->name);
        text.append("\" ver=\"");
        RowText::appendNumber(&text, group->version);
        text.append("\"/>");
    }
    text.append("</attrGroupList></cpciRegister>\n");
    bool written = writeMessage(&text);
    state = REG_COMPLETE_STATE;
    return written ? 0 : -5;
}

int cp_WaitForRequest(Request** request) {
    TLG1_ENTER("cp_WaitForRequest");
    if (request == nullptr) return -4;
    Request* r = static_cast<Request*>(calloc(1, sizeof(Request)));
    *request = r;
    if (r == nullptr) {
        TLG1_ALWAYS("malloc failed");
        return -10;
    }
    if (state != REG_COMPLETE_STATE) return -4;

    for (;;) {
        XDP::String text(256);
        // A lost connection reads as a shutdown request.
        if (clientSocket == nullptr || !clientSocket->receive(&text)) return 0;
        if (text.getText() == nullptr) {
            TLG1_ALWAYS("malloc failed");
            continue;
        }
        ClientRequestXMLHandler handler;
        Parser parser(&handler);
        parser.parse(text.getText());

        if (handler.isDataRequest()) {
            TLG1_TRACE(TLG1_DETAIL1, "Got data request for attribute group %s", orNull(handler.getAttrGroup()));
            AGPTR* group = findGroup(handler.getAttrGroup());
            if (group == nullptr) {
                TLG1_TRACE(TLG1_ERROR, "Requested attribute group was not registered for!!!");
                continue;
            }
            if (handler.id == nullptr) {
                TLG1_TRACE(TLG1_ERROR, "Data request without id ignored");
                continue;
            }
            r->id = strdup(handler.id);
            r->requestStartedID = copyText(handler.requestStartedID);
            if (r->id == nullptr || !addOutstanding(handler.id, group)) {
                TLG1_ALWAYS("malloc failed");
                free(r->id);
                free(r->requestStartedID);
                r->id = r->requestStartedID = nullptr;
                continue;
            }
            r->handle = group->handle;
            r->type = CP_REQUEST_DATA;
            return 0;
        }
        if (handler.isTaskRequest()) {
            if (handler.id == nullptr) {
                TLG1_TRACE(TLG1_ERROR, "Task request without id ignored");
                continue;
            }
            r->id = strdup(handler.id);
            r->taskCommand = copyText(handler.getTaskRequest());
            if (r->id == nullptr || !addOutstanding(handler.id, &taskMarker)) {
                TLG1_ALWAYS("malloc failed");
                free(r->id);
                free(r->taskCommand);
                r->id = r->taskCommand = nullptr;
                continue;
            }
            r->type = CP_REQUEST_TASK;
            return 0;
        }
        if (handler.isRequestStartedRequest()) {
            TLG1_TRACE(TLG1_DETAIL1, "Got request start for attribute group %s", orNull(handler.getAttrGroup()));
            AGPTR* group = findGroup(handler.getAttrGroup());
            if (group == nullptr) {
                TLG1_TRACE(TLG1_ERROR, "Requested attribute group was not registered for!!!");
                continue;
            }
            r->handle = group->handle;
            r->type = CP_REQUEST_STARTED;
            r->requestStartedID = copyText(handler.requestStartedID);
            r->requestInfo = copyRequestInfoChain(handler.getRequestInfoHead());
            return 0;
        }
        if (handler.isRequestStoppedRequest()) {
            TLG1_TRACE(TLG1_DETAIL1, "Got request stop for attribute group %s", orNull(handler.getAttrGroup()));
            // Like a start or a data request for a group we never registered:
            // skipped, never taken for a shutdown.
            AGPTR* group = findGroup(handler.getAttrGroup());
            if (group == nullptr) {
                TLG1_TRACE(TLG1_ERROR, "Requested attribute group was not registered for!!!");
                continue;
            }
            r->handle = group->handle;
            r->type = CP_REQUEST_STOPPED;
            r->requestStartedID = copyText(handler.requestStartedID);
            r->shuttingDown = handler.isShuttingDown();
            if (r->shuttingDown)
                TLG1_TRACE(TLG1_DETAIL1, "Agent is in the process of shutting down.");
            else
                TLG1_TRACE(TLG1_DETAIL1, "Agent is not in the process of shutting down.");
            return 0;
        }
        if (handler.isShutdownRequest()) {
            r->type = CP_REQUEST_SHUTDOWN;
            return 0;
        }
        TLG1_TRACE(TLG1_ERROR, "Unrecognized request type");
    }
}

int cp_SetAttributeValues(char** values, int count, const char* id) {
    TLG1_ENTER("cp_SetAttributeValues");
    int rc = 0;
    AGPTR* group = answerableGroup(&tlg1Block_, tlg1Bits_, id, &rc);
    if (group == nullptr) return rc;
    XDP::String* buffer = openRowBuffer(group, id, "cp_SetAttributeValues");
    if (buffer == nullptr) return -10;

    if (count < 0) count = 0;
    // Most rows hold nothing to escape and fit a small block: laid out there
    // and appended in one piece, with the room reserved as for any row.
    char block[4096];
    long long plainSize = 0;
    long plain = RowText::plainRow(values, count, block, sizeof block, &plainSize);
    long long wanted = plain >= 0 ? buffer->getLength() + plainSize : RowText::size(buffer->getLength(), values, count);
    if (wanted < INT_MAX) buffer->reserve((int)wanted);
    if (wanted >= INT_MAX || buffer->getText() == nullptr) {
        printf("cp_SetAttributeValues: could not get %lld bytes for the string buffer\n", wanted);
        return -10;
    }
    if (plain >= 0)
        buffer->append(block, (int)plain);
    else
        RowText::appendRow(buffer, values, count);
    return 0;
}

int cp_SendData(const char* id) {
    TLG1_ENTER("cp_SendData");
    int rc = 0;
    AGPTR* group = answerableGroup(&tlg1Block_, tlg1Bits_, id, &rc);
    if (group == nullptr) return rc;
    XDP::String* buffer = openRowBuffer(group, id, "cp_SendData");
    if (buffer == nullptr) return -10;
    buffer->append("</attrGroup></dataResponse>\n");
    if (buffer->getText() == nullptr) {
        printf("cp_SendData: the string buffer has no memory\n");
        return -10;
    }
    bool written = writeMessage(buffer);
    emptyRowBuffer(group);
    forgetOutstanding(id);
    return written ? 0 : -5;
}

int cp_SendError(int rc, const char* id) {
    TLG1_ENTER("cp_SendError");
    int result = 0;
    AGPTR* group = answerableGroup(&tlg1Block_, tlg1Bits_, id, &result);
    if (group == nullptr) return result;
    // The error drops the rows anyway: a buffer that lost its storage is
    // replaced here, so the group can answer again after memory ran out.
    if (group->rowBuffer->getText() == nullptr) {
        XDP::String* fresh = newRowBuffer();
        if (fresh == nullptr || fresh->getText() == nullptr) {
            delete fresh;
            printf("cp_SendError: the string buffer has no memory\n");
            return -10;
        }
        delete group->rowBuffer;
        group->rowBuffer = fresh;
    }
    XDP::String text(256);
    RowText::appendResponseHead(&text, id, group->name);
    text.append("<error rc=\"");
    RowText::appendNumber(&text, rc);
    text.append("\"/></attrGroup></dataResponse>\n");
    if (text.getText() == nullptr) {
        printf("cp_SendError: no memory for the message\n");
        return -10;
    }
    bool written = writeMessage(&text);
    emptyRowBuffer(group);
    forgetOutstanding(id);
    return written ? 0 : -5;
}

int cp_SendEventData(char** values, int count, void* handle) {
    TLG1_ENTER("cp_SendEventData");
    if (!inState(&tlg1Block_, tlg1Bits_, REG_COMPLETE_STATE, "REG_COMPLETE_STATE")) return -4;
    const char* name = getAttrGroup(handle);
    if (name == nullptr) return -8;
    if (count < 0) count = 0;
    long long size = RowText::size(0, values, count);
    XDP::String text(size < INT_MAX ? (int)size : 0);
    if (size >= INT_MAX || text.getText() == nullptr) {
        printf("cp_SendEventData: could not get %lld bytes for the event\n", size);
        return -10;
    }
    text.append("<pureEvent><attrGroup name=\"");
    text.append(name);
    text.append("\">");
    RowText::appendRow(&text, values, count);
    text.append("</attrGroup></pureEvent>\n");
    if (text.getText() == nullptr) {
        printf("cp_SendEventData: no memory for the event\n");
        return -10;
    }
    return writeMessage(&text) ? 0 : -5;
}

int cp_SendEventError(int rc, void* handle) {
    TLG1_ENTER("cp_SendEventError");
    if (!inState(&tlg1Block_, tlg1Bits_, REG_COMPLETE_STATE, "REG_COMPLETE_STATE")) return -4;
    const char* name = getAttrGroup(handle);
    if (name == nullptr) return -8;
    XDP::String text(256);
    text.append("<pureEvent><attrGroup name=\"");
    text.append(name);
    text.append("\"><error rc=\"");
    RowText::appendNumber(&text, rc);
    text.append("\"/></attrGroup></pureEvent>\n");
    if (text.getText() == nullptr) {
        printf("cp_SendEventError: no memory for the event\n");
        return -10;
    }
    return writeMessage(&text) ? 0 : -5;
}

int cp_SendTaskRC(int rc, const char* id) {
    TLG1_ENTER("cp_SendTaskRC");
    if (state != REG_COMPLETE_STATE) return -4;
    bool found = false;
    const char* storedKey = nullptr;
    if (id != nullptr) {
        UTL1_GetLock(&outstandingReqHashLock);
        if (outstandingRequests != nullptr && outstandingRequests->get(id) == &taskMarker) {
            outstandingRequests->remove(id, &storedKey);
            found = true;
        }
        UTL1_ReleaseLock(&outstandingReqHashLock);
    }
    if (!found) {
        traceUnknownId(&tlg1Block_, tlg1Bits_, id);
        return -9;
    }
    free(const_cast<char*>(storedKey));

    XDP::String text(64);
    text.append("<taskResponse id=\"");
    text.append(id);
    text.append("\" rc=\"");
    RowText::appendNumber(&text, rc);
    text.append("\"/>\n");
    if (text.getText() == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "malloc failed");
        return -10;
    }
    return writeMessage(&text) ? 0 : -5;
}

int cp_CloseConnection(void) {
    TLG1_ENTER("cp_CloseConnection");
    if (clientSocket != nullptr) clientSocket->closeSocket();
    state = CLOSED_STATE;
    delete clientSocket;
    clientSocket = nullptr;

    UTL1_GetLock(&outstandingReqHashLock);
    if (outstandingRequests != nullptr) {
        outstandingRequests->foreach(freeKey, nullptr);
        delete outstandingRequests;
        outstandingRequests = nullptr;
    }
    UTL1_ReleaseLock(&outstandingReqHashLock);

    if (agHash != nullptr) {
        agHash->foreach(freeGroupEntry, nullptr);
        delete agHash;
        agHash = nullptr;
    }
    return 0;
}

}  // extern "C"
