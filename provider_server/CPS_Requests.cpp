/*
 * Turns the agent's requests into one-line XML messages and sends them to the client that
 * registered the attribute group. Each request first looks up the group's socket, serial and
 * closed flag. Start, stop and shutdown notices are then sent without waiting for an answer, while
 * data requests and tasks wait for one that the listener thread delivers. Data requests take turns
 * per connection, tasks take turns across all clients, and both draw ids from the same counter.
 * Every collectData() must be followed by unlockDataResponseMutex() on the same thread, even when
 * it returned null, since that call frees the answer and gives the connection back.
 */
#include "provider_server/CPS_Requests.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>

#include "agent/AgentSecrets.h"
#include "agent/GenericAgent.h"
#include "agent/TaskLibrary.h"
#include "foundation/List.h"
#include "foundation/XDPString.h"
#include "foundation/XMLText.h"
#include "platform/framework/ymf.h"
#include "provider_server/CPCDataResponseXMLHandler.h"
#include "provider_server/CPS_Connection.h"
#include "provider_server/CPS_Connections.h"
#include "provider_server/CPS_Registrations.h"
#include "provider_server/WaitClock.h"

namespace {

// An unset variable gives dflt. A set one goes through atoi(), so "90" gives 90 and text that does
// not start with a number gives 0.
int envSeconds(const char* name, int dflt) {
    const char* value = UTL1_GetEnv(name, nullptr);
    return value != nullptr ? atoi(value) : dflt;
}

}  // namespace

// What the calling thread holds between collectData() and unlockDataResponseMutex(): the answer
// and the connection. Being per thread, it lets collections from different clients run side by
// side without mixing up their answers.
thread_local CPS_Requests::HeldRequest CPS_Requests::held_;

CPS_Requests::CPS_Requests(CPS_Registrations* registrations, CPS_Connections* connections,
                           const std::atomic<bool>* listening, const int* port)
    : registrations_(registrations), connections_(connections), listening_(listening), port_(port) {}

void CPS_Requests::substituteEntities(const char* value, char** escaped) {
    TLG1_ENTER("substituteEntities");
    if (!XMLText::escapedCopy(value, escaped)) TLG1_TRACE(TLG1_ERROR, "malloc failed");
}

// ---------------------------------------------------------------- requests

bool CPS_Requests::hasGroupSocket(const char* group) {
    int s = -1;
    unsigned serial = 0;
    bool closed = false;
    // The closed flag is not considered: a group counts as reachable until its socket is set to
    // -1.
    return registrations_->lookup(group, &s, &serial, &closed) && s != -1;
}

void CPS_Requests::sendToGroup(const char* group, const char* message, size_t length) {
    TLG1_ENTER("CPS_Socket::sendToGroup");
    int s = -1;
    unsigned serial = 0;
    bool closed = false;
    if (!registrations_->lookup(group, &s, &serial, &closed) || s == -1) {
        TLG1_TRACE(TLG1_ERROR, "Requested ag %s does not exist", group);
        return;
    }
    if (tlg1Bits_ & TLG1_DETAIL1) {
        // Large enough: 45 characters of fixed text, at most 11 for a 32-bit number and the
        // terminator make 57.
        char heading[96];
        snprintf(heading, sizeof heading, "Sending following request to client socket %d: ", s);
        TLG1_Dump(&tlg1Block_, __LINE__, message, (int)length, heading);
    }
    if (!connections_->send(s, serial, closed, message, length))
        TLG1_TRACE(TLG1_ERROR, "Error writing to client socket when requesting ag: %s socket: %d", group, s);
}

void* CPS_Requests::collectData(char* group, PERF_OBJECT_STATUS* status, PERF_OBJECT_ERROR_CODE* error,
                              char* requestStartedID) {
    TLG1_ENTER("CPS_Socket::collectData");
    HeldRequest& held = held_;
    // Overwrites whatever the thread held without releasing it, so the previous collection must
    // have been unlocked first. The owner is set before the early returns, so that unlocking after
    // a failure finds its own entry and clears it.
    held = HeldRequest();
    held.owner = this;

    if (!*listening_) {
        *status = PERF_OBJECT_INACTIVE;
        *error = NO_LISTENER;
        TLG1_TRACE(TLG1_ERROR, "No listener on port %d: ag %s cannot be collected", *port_, group);
        return nullptr;
    }
    int s = -1;
    unsigned serial = 0;
    bool closed = false;
    if (!registrations_->lookup(group, &s, &serial, &closed) || s == -1) {
        *status = PERF_OBJECT_INACTIVE;
        *error = OBJECT_NOT_FOUND;
        TLG1_TRACE(TLG1_ERROR, "Requested ag %s does not exist", group);
        return nullptr;
    }
    // One request at a time on a connection (its client handles one at a
    // time); a request to another client does not wait for this one.
    CPS_Connection* connection = closed ? nullptr : connections_->acquire(s, serial);
    // enter() waits for this connection's turn, which lasts until unlockDataResponseMutex() and
    // not just until this method returns. A closed or vanished connection leaves the pointer null
    // and ends in the send failure below.
    if (connection != nullptr) {
        connection->data.enter();
        held.connection = connection;
    }

    const char* started = requestStartedID != nullptr ? requestStartedID : "";
    int id = ++requestCounter_;
    std::string message = "<dataRequest id=\"" + std::to_string(id) + "\" requestStartedID=\"" + started +
                          "\"><attrGroup name=\"" + group + "\"/></dataRequest>\n";
    if (tlg1Bits_ & TLG1_DETAIL1) {
        char heading[96];
        snprintf(heading, sizeof heading, "Sending following request to client socket %d: ", s);
        TLG1_Dump(&tlg1Block_, __LINE__, message.data(), (int)message.size(), heading);
    }

    // The slot is emptied before the request leaves, so that nothing but
    // this request's own answer can fill it.
    bool sent = false;
    if (connection != nullptr) {
        connection->data.expect(id);
        sent = CPS_Connections::send(connection, message.data(), message.size());
    }
    if (!sent) {
        *status = PERF_OBJECT_INACTIVE;
        *error = GENERIC_ERROR;
        TLG1_TRACE(TLG1_ERROR, "Error writing to client socket when requesting ag: %s socket: %d", group, s);
        // From here on, requests for the group fail at the lookup with OBJECT_NOT_FOUND, until a
        // client registers it again. The socket and serial are the ones looked up above, so a
        // newer registration is not touched.
        registrations_->giveUp(group, s, serial);
        // Withdraws only the expected answer; the turn and the connection are still held until
        // unlockDataResponseMutex().
        if (connection != nullptr) connection->data.cancel();
        return nullptr;
    }

    int timeout = envSeconds("UMX_COLLECTION_TIMEOUT", 60);
    TLG1_TRACE(TLG1_DETAIL1, "Data collection timeout set to %d", timeout);
    // The time starts after the send, so waiting for the connection's turn is not counted. The
    // default of 60 seconds is passed as 60000.
    struct timespec deadline = WaitClock::after((long)timeout * 1000L);

    // The answer stays owned by the held entry: the caller may read it until
    // unlockDataResponseMutex() and must not delete it.
    held.response = connection->data.await(deadline);
    return held.response;
}

void CPS_Requests::unlockDataResponseMutex() {
    TLG1_ENTER("CPS_Socket::unlockDataResponseMutex");
    HeldRequest& held = held_;
    // Nothing is released when the thread's entry belongs to another object or has already been
    // cleared.
    if (held.owner != this) return;
    delete held.response;
    if (held.connection != nullptr) {
        // leave() still uses the connection, so it has to come before release().
        held.connection->data.leave();
        connections_->release(held.connection);
    }
    held = HeldRequest();
}

// Returns the client's result from await(), or a code of its own: -100 when memory runs out, -99
// when the group has no socket, and cannotSendRC or -2 when the task could not be sent.
int CPS_Requests::executeTask(char* group, const char* command, int cannotSendRC) {
    TLG1_ENTER("CPS_Socket::executeTask");
    char* escaped = nullptr;
    substituteEntities(command, &escaped);
    // The substitute is a heap copy as well, because every path below ends in free(escaped). A
    // null command becomes an empty string.
    if (escaped == nullptr) escaped = strdup(command != nullptr ? command : "");
    if (escaped == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "malloc failed");
        return -100;
    }
    int timeout = actionTimeLimitSeconds(ActionWaiter::kClientTask);
    TLG1_TRACE(TLG1_DETAIL1, "Executing task <%s> on ag <%s> with timeout %d", traceableText(escaped).c_str(), group,
               timeout);

    int s = -1;
    unsigned serial = 0;
    bool closed = false;
    if (!registrations_->lookup(group, &s, &serial, &closed) || s == -1) {
        TLG1_TRACE(TLG1_ERROR, "Requested ag %s does not exist", group);
        free(escaped);
        return -99;
    }

    // One task at a time: a second one waits here instead of taking over
    // the id and the answer of the first.
    if (!tasks_.enter()) {
        free(escaped);
        return cannotSendRC;
    }
    int id = ++requestCounter_;
    // 64 covers everything but the command: 52 characters of fixed text, at most 11 for a 32-bit
    // id and the terminator. The snprintf() below therefore never truncates, and its length can be
    // sent as it is.
    size_t size = strlen(escaped) + 64;
    char* message = static_cast<char*>(malloc(size));
    if (message == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "malloc failed");
        free(escaped);
        tasks_.leave();
        return -100;
    }
    int length = snprintf(message, size, "<taskRequest id=\"%d\"><task command=\"%s\"/></taskRequest>\n", id, escaped);
    free(escaped);
    // Announced before sending, because the listener thread may receive the answer before send()
    // has even returned.
    tasks_.expect(id, serial);

    if (tlg1Bits_ & TLG1_DETAIL1) {
        char heading[96];
        snprintf(heading, sizeof heading, "Sending following request to client socket %d: ", s);
        TLG1_Dump(&tlg1Block_, __LINE__, message, length, heading);
    }
    bool sent = connections_->send(s, serial, closed, message, (size_t)length);
    free(message);

    int result;
    if (!sent) {
        TLG1_TRACE(TLG1_ERROR, "Error writing to client socket when requesting ag: %s socket: %d", group, s);
        // An unsent task can never be answered; without a stated result it
        // is reported as not answered in time, at once.
        result = cannotSendRC != 0 ? cannotSendRC : -2;
        tasks_.cancel();
    } else {
        result = tasks_.await(timeout);
    }
    tasks_.leave();
    return result;
}

// Judges by the record alone and sends nothing to the client. An unknown group and one whose
// socket was given up both give false; only the trace tells them apart.
bool CPS_Requests::isAttrGroupConnected(char* group) {
    TLG1_ENTER("CPS_Socket::isAttrGroupConnected");
    TLG1_TRACE(TLG1_DETAIL1, "Checking attr group %s", group);
    int s = -1;
    unsigned serial = 0;
    bool closed = false;
    if (!registrations_->lookup(group, &s, &serial, &closed)) {
        TLG1_TRACE(TLG1_DETAIL1, "Didn't find attribute group.");
        return false;
    }
    if (s == -1) {
        TLG1_TRACE(TLG1_DETAIL1, "Client was once connected but not now.");
        return false;
    }
    return true;
}

void CPS_Requests::shutdownClient(const char* group) {
    TLG1_ENTER("CPS_Socket::shutdownClient");
    static const char message[] = "<shutdown/>\n";
    // The terminator is not sent: the array has 13 bytes, of which 12 go out, ending with the
    // newline.
    sendToGroup(group, message, sizeof message - 1);
}

void CPS_Requests::sendStartReqInfo(const char* group, const char* requestStartedID, const List* requestInfo) {
    TLG1_ENTER("CPS_Socket::sendStartReqInfo");
    if (requestInfo == nullptr) return;
    // Nothing is built for a group that cannot be reached.
    if (!hasGroupSocket(group)) {
        TLG1_TRACE(TLG1_ERROR, "Requested ag %s does not exist", group);
        return;
    }
    XDP::String message(1024);
    message.append("<startRequestInfo ag=\"");
    message.append(group);
    message.append("\" requestStartedID=\"");
    message.append(requestStartedID);
    message.append("\">");
    for (int i = 0; i < requestInfo->getCount(); i++) {
        const RequestInfoPair* pair = static_cast<const RequestInfoPair*>(requestInfo->get(i));
        char* escaped = nullptr;
        // Each value gets its own escaped copy, freed at the end of the pass; without one the
        // value is appended as it stands.
        substituteEntities(pair->value, &escaped);
        message.append("<requestInfo name=\"");
        message.append(pair->name);
        message.append("\" value=\"");
        message.append(escaped != nullptr ? escaped : pair->value);
        message.append("\"/>");
        free(escaped);
    }
    message.append("</startRequestInfo>\n");
    // One check after all the appends stands for each of them: null text here means that memory
    // ran out on the way.
    if (message.getText() == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "malloc failed");
        return;
    }
    sendToGroup(group, message.getText(), (size_t)message.getLength());
}

void CPS_Requests::sendStopReqInfo(const char* group, const char* requestStartedID) {
    TLG1_ENTER("CPS_Socket::sendStopReqInfo");
    XDP::String message(256);
    message.append("<stopRequestInfo ag=\"");
    message.append(group);
    message.append("\" requestStartedID=\"");
    message.append(requestStartedID);
    message.append("\" shuttingDown=\"");
    // Only a return value of exactly 1 is reported to the client as shutting down.
    message.append(EGN_QueryShutdown() == 1 ? "true" : "false");
    message.append("\"/>\n");
    if (message.getText() == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "malloc failed");
        return;
    }
    sendToGroup(group, message.getText(), (size_t)message.getLength());
}
