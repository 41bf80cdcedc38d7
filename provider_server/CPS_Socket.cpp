// CPS_Socket's listener (CPS_Socket.h); what a line does is CPS_Messages,
// the requests to clients are CPS_Requests.
#include "provider_server/CPS_Socket.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <climits>
#include <string>

#include "process/ShellText.h"
#include "provider_server/CPS_AnswerInParts.h"
#include "provider_server/CPS_Callbacks.h"
#include "provider_server/CPS_Connection.h"
#include "provider_server/CPS_Listener.h"
#include "provider_server/PeerCredentials.h"
#include "provider_server/WaitClock.h"

namespace {

// One receive takes this much: a large answer arrives in a few reads
// rather than in one read (and one append to its line) per 4 kB.
const int READ_CHUNK = 64 * 1024 - 1;
// A dataResponse or pureEvent line is parsed as it arrives once this many
// unparsed bytes of it wait: its complete tags are read into the answer and
// their bytes leave the line buffer, so a large answer is never held as one
// growing text. Reads fill the room of a part exactly, which the answer then
// keeps with the values in it. 1 MB is 16 reads: the tail copied to the
// next part (an unfinished tag) and the room taken from SpareMemory cost
// nothing beside a megabyte of parsing, and an answer of many parts holds
// no more than its own bytes.
const size_t ANSWER_PART = 1024 * 1024;
// Reads per connection and pass: a busy peer cannot starve the others.
const int READS_PER_PASS = 16;
// Client text in the trace: at most this many bytes of it.
const size_t TRACE_EXCERPT = ClientText::kTraceExcerpt;

const size_t DEFAULT_MAX_BUFFERED = 256u * 1024u * 1024u;
const int DEFAULT_MAX_UNREGISTERED = 64;
const long DEFAULT_REGISTRATION_LIMIT_MS = 10000;
const long DEFAULT_STALL_LIMIT_MS = 30000;
// Accepted connections that wait for the peer check at most.
const size_t MAX_WAITING_PEERS = 64;

struct timespec monotonicNow() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

long millisecondsBetween(const struct timespec& from, const struct timespec& to) {
    return (to.tv_sec - from.tv_sec) * 1000L + (to.tv_nsec - from.tv_nsec) / 1000000L;
}

namespace Calls = CPS_SocketCalls;


}  // namespace

void* startListenerThread(void* socketLayer) {
    static_cast<CPS_Socket*>(socketLayer)->run();
    return nullptr;
}

CPS_Socket::CPS_Socket(CPS_Callbacks* callbacks)
    : callbacks_(callbacks),
      port_(0),
      listenerSocket_(-1),
      listening_(false),
      maxLine_(CPS_LineBuffer::DEFAULT_MAX_LINE),
      answerPart_(ANSWER_PART),
      maxBuffered_(DEFAULT_MAX_BUFFERED),
      maxUnregistered_(DEFAULT_MAX_UNREGISTERED),
      registrationLimitMs_(DEFAULT_REGISTRATION_LIMIT_MS),
      stallLimitMs_(DEFAULT_STALL_LIMIT_MS),
      acceptFailures_(0),
      acceptFailureLimit_(512),
      refusals_(0),
      peerRefusals_(0),
      buffered_(0),
      listenerRunning_(false),
      listenerThread_(),
      stopFlag_(false),
      detached_(nullptr),
      requests_(&registrations_, &connections_, &listening_, &port_),
      messages_(callbacks, &registrations_, &requests_.tasks()) {
    Calls::startUp();
    wakeSocket_ = CPS_Listener::openWakeSocket();
}

CPS_Socket::~CPS_Socket() {
    shutdown();
    if (detached_ != nullptr) CPS_Connections::destroy(detached_);

    if (wakeSocket_ >= 0) Calls::closeSocket(wakeSocket_);

    Calls::cleanUp();
}

bool CPS_Socket::open(int port) {
    TLG1_ENTER("CPS_Socket::open");
    // A port the address cannot hold would be cut to another one, which the
    // clients, told the configured number, could not all agree on.
    if (port < 0 || port > 65535) {
        TLG1_TRACE(TLG1_ERROR, "Port %d is outside 0 to 65535; the system chooses a free port instead", port);
        port = 0;
    }
    port_ = port;
    TLG1_TRACE(TLG1_DETAIL1, "Called with port %d", port);
    listenerSocket_ = CPS_Listener::open(port, &port_);
    // A small queue, not none: clients started together connect together.
    if (listenerSocket_ != -1) {
        if (listen(listenerSocket_, 16) == 0) {
            listening_ = true;
        } else {
            int error = Calls::lastError();
            TLG1_TRACE(TLG1_ERROR, "Listen failed, errno=%d (%s)", error, Calls::errorText(error).c_str());
        }
    }
    return true;
}

void CPS_Socket::shutdown() {
    TLG1_ENTER("CPS_Socket::shutdown");
    {
        MutexLock hold(&stateMutex_);
        stopFlag_ = true;
        wake();
        // The listener owns the connections while it runs; let it leave first.
        bool self = listenerRunning_ && pthread_equal(pthread_self(), listenerThread_);
        while (listenerRunning_ && !self) stateCondition_.wait(&stateMutex_);
    }

    if (listenerSocket_ != -1) {
        Calls::closeSocket(listenerSocket_);
        listenerSocket_ = -1;
    }
    for (Connection* connection : connections_.snapshot()) {
        endRequestsWaitingOn(connection);
        closeSocket(connection);
    }
    // The task request still waiting (the data requests end with their
    // connections).
    requests_.tasks().end();
}

void CPS_Socket::wake() {
    if (wakeSocket_ < 0) return;
    char byte = 1;
    long sent = Calls::sendSome(wakeSocket_, &byte, 1);
    (void)sent;  // a full queue wakes the loop just as well
}

void CPS_Socket::printRegisteredAttrs() {
    TLG1_ENTER("CPS_Socket::printRegisteredAttrs");
    if (!(tlg1Bits_ & TLG1_DETAIL1)) return;
    registrations_.forEach([&](const CPS_Registration& record) {
        TLG1_ALWAYS("attrGroupName=|%s| ver=|%s| socket=|%d|", clientTextForTrace(record.name).c_str(),
                    clientTextForTrace(record.version).c_str(), record.socket);
    });
}

// ---------------------------------------------------------------- listener

void CPS_Socket::run() {
    TLG1_ENTER("CPS_Socket::run");
    {
        MutexLock hold(&stateMutex_);
        if (stopFlag_) return;
        listenerRunning_ = true;
        listenerThread_ = pthread_self();
    }

    std::vector<struct pollfd> fds;
    std::vector<unsigned> serials;
    while (!stopFlag_) {
        int timeout = buildSelectList(&fds, &serials);
        if (stopFlag_) break;
        int ready = Calls::pollSockets(fds.data(), fds.size(), timeout);
        if (ready < 0) {
            int error = Calls::lastError();
            if (stopFlag_) break;
            if (Calls::interrupted(error)) continue;
            TLG1_TRACE(TLG1_ERROR, "select failed, errno=%d (%s)", error, Calls::errorText(error).c_str());
            break;
        }
        if (stopFlag_) break;
        if (ready > 0) readSockets(fds, serials);
        closeExpired();
        std::vector<PeerCredentials::Decision> decided;
        peerGate_.decide(&decided);
        for (const PeerCredentials::Decision& decision : decided) admitPeer(decision);
    }
    peerGate_.closeWaiting();

    MutexLock hold(&stateMutex_);
    listenerRunning_ = false;
    stateCondition_.signalAll(&stateMutex_);
}

// Fills the poll list; the wait in milliseconds until the first connection
// runs out of time to register or to finish its line (-1: none does).
int CPS_Socket::buildSelectList(std::vector<struct pollfd>* fds, std::vector<unsigned>* serials) {
    TLG1_ENTER("CPS_Socket::buildSelectList");
    if (listenerSocket_ < 1) {
        stopFlag_ = true;
        return -1;
    }
    fds->clear();
    serials->clear();
    fds->push_back(Calls::pollEntry(wakeSocket_, POLLIN));
    serials->push_back(0);
    // With enough connections waiting for the peer check, the rest wait in
    // the listener's queue.
    bool accepting = peerGate_.waiting() < MAX_WAITING_PEERS;
    fds->push_back(Calls::pollEntry(listenerSocket_, accepting ? POLLIN : 0));
    serials->push_back(0);
    TLG1_TRACE(TLG1_DETAIL1, "fd_set on listener: %d", listenerSocket_);
    struct timespec now = monotonicNow();
    long wait = peerGate_.msUntilDecided();
    auto until = [&](const struct timespec& from, long limit) {
        long left = std::max(0L, limit - millisecondsBetween(from, now));
        if (wait < 0 || left < wait) wait = left;
    };
    // Only the listener changes the table, so it reads it without the lock.
    for (const auto& entry : connections_.table()) {
        const Connection* connection = entry.second;
        if (!connection->watched) continue;
        fds->push_back(Calls::pollEntry(connection->fd, POLLIN));
        serials->push_back(connection->serial);
        TLG1_TRACE(TLG1_DETAIL1, "fd_set: %d", connection->fd);
        if (!connection->registered) until(connection->accepted, registrationLimitMs_);
        if (connection->lines.midLine()) until(connection->lastRead, stallLimitMs_);
    }
    return wait > INT_MAX ? INT_MAX : (int)wait;
}

// Closes the connections that did not register in time, and those whose
// unfinished line has waited too long for more bytes.
void CPS_Socket::closeExpired() {
    TLG1_ENTER("CPS_Socket::closeExpired");
    struct timespec now = monotonicNow();
    std::vector<Connection*> expired;
    for (const auto& entry : connections_.table()) {
        Connection* connection = entry.second;
        if (!connection->watched) continue;
        if (!connection->registered && millisecondsBetween(connection->accepted, now) >= registrationLimitMs_) {
            TLG1_TRACE(TLG1_ERROR, "Client socket %d did not register within %ld ms; closing the connection",
                       connection->fd, registrationLimitMs_);
            expired.push_back(connection);
        } else if (connection->lines.midLine() && millisecondsBetween(connection->lastRead, now) >= stallLimitMs_) {
            TLG1_TRACE(TLG1_ERROR,
                       "Client socket %d sent part of a line and nothing more for %ld ms; closing the connection",
                       connection->fd, stallLimitMs_);
            expired.push_back(connection);
        }
    }
    for (Connection* connection : expired) clientGone(connection);
}

void CPS_Socket::readSockets(const std::vector<struct pollfd>& fds, const std::vector<unsigned>& serials) {
    TLG1_ENTER("CPS_Socket::readSockets");
    if (fds[0].revents != 0) {
        char drain[64];
        while (Calls::receiveSome(wakeSocket_, drain, sizeof drain) > 0) {
        }
    }
    if (fds[1].revents != 0) acceptClient();
    for (size_t i = 2; i < fds.size() && !stopFlag_; i++) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        // The connection may have gone earlier in this pass.
        auto found = connections_.table().find(Calls::polledSocket(fds[i]));
        if (found == connections_.table().end() || found->second->serial != serials[i]) continue;
        clientSocketWorker(found->second);
    }
}

void CPS_Socket::acceptClient() {
    TLG1_ENTER("CPS_Socket::acceptClient");
    struct sockaddr_in peer;
    int s = Calls::acceptConnection(listenerSocket_, &peer);
    if (s < 0) {
        int error = Calls::lastError();
        // Nothing to accept after all (the peer gave up): not a failure.
        if (Calls::nothingToAccept(error)) return;
        if (acceptFailures_ == 0) TLG1_TRACE(TLG1_ERROR, "Accept failed with errno=%d (%s)", error,
                                              Calls::errorText(error).c_str());
        if (++acceptFailures_ > acceptFailureLimit_) acceptFailures_ = 0;
        // Out of descriptors: the listener stays readable, so pause instead
        // of spinning.
        if (Calls::exhausted(error)) Calls::pause(100);
        return;
    }
    acceptFailures_ = 0;
    std::vector<PeerCredentials::Decision> decided;
    peerGate_.add(s, &decided);
    for (const PeerCredentials::Decision& decision : decided) admitPeer(decision);
}

void CPS_Socket::admitPeer(const PeerCredentials::Decision& decision) {
    TLG1_ENTER("CPS_Socket::admitPeer");
    int s = decision.socket;
    unsigned long peerId = decision.peer;
    const char* user = decision.user.c_str();
    if (!decision.admitted) {
        if (TLG1_RepeatTraced(++peerRefusals_))
            TLG1_TRACE(TLG1_ERROR, "Refused client connection %d: its user %s is not the agent's user (%lu refused)", s,
                       user, peerRefusals_);
        Calls::closeSocket(s);
        return;
    }
    TLG1_TRACE(TLG1_DETAIL1, "Client connection %d from peer %lu of user %s", s, peerId, user);
    // A flood of connections that never register takes no more than its
    // share; the clients the agent started still get in.
    int waiting = unregisteredCount();
    if (waiting >= maxUnregistered_ && (callbacks_ == nullptr || peerId == 0 || !callbacks_->isOwnClient(peerId))) {
        if (TLG1_RepeatTraced(++refusals_))
            TLG1_TRACE(TLG1_ERROR, "Refused client connection %d: %d connections have not registered yet (%lu refused)",
                       s, waiting, refusals_);
        Calls::closeSocket(s);
        return;
    }

    Connection* connection = connections_.add(s, maxLine_);
    TLG1_TRACE(TLG1_DETAIL1, "Accepted client socket %d", s);
    clientSocketWorker(connection);
}

int CPS_Socket::unregisteredCount() const {
    int count = 0;
    for (const auto& entry : connections_.table())
        if (entry.second->watched && !entry.second->registered) count++;
    return count;
}

void CPS_Socket::clientSocketWorker(Connection* connection) {
    TLG1_ENTER("CPS_Socket::clientSocketWorker");
    char buffer[READ_CHUNK + 1];
    for (int pass = 0; pass < READS_PER_PASS && connection->watched; pass++) {
        // A read fills the room of a part of a long line and stops there.
        size_t left = connection->lines.partRoomLeft();
        int want = left > 0 && left < (size_t)READ_CHUNK ? (int)left : READ_CHUNK;
        long n = Calls::receiveSome(connection->fd, buffer, want);
        if (n == 0) {
            TLG1_TRACE(TLG1_ERROR, "Receive from client socket %d failed with return of 0.", connection->fd);
            clientGone(connection);
            return;
        }
        if (n < 0) {
            int error = Calls::lastError();
            if (Calls::interrupted(error)) continue;
            if (Calls::wouldBlock(error)) return;
            TLG1_TRACE(TLG1_ERROR, "Receive from client socket %d failed with errno=%d (%s).", connection->fd, error,
                       Calls::errorText(error).c_str());
            clientGone(connection);
            return;
        }
        buffer[n] = '\0';
        connection->lastRead = monotonicNow();
        if (!processChunk(connection, buffer, (size_t)n)) {
            clientGone(connection);
            return;
        }
        if (n < want) return;
    }
}

bool CPS_Socket::processChunk(Connection* connection, const char* data, size_t length) {
    TLG1_ENTER("CPS_Socket::processChunk");
    // Detail: the start of what came, once per line however long it is.
    bool lineStart = !connection->lines.midLine();
    if (lineStart && (tlg1Bits_ & TLG1_DETAIL1))
        TLG1_Dump(&tlg1Block_, __LINE__, data, (int)std::min(length, TRACE_EXCERPT), "Buffer after receive:");
    if (!makeRoom(connection, length)) {
        TLG1_TRACE(TLG1_ERROR,
                   "Client socket %d would take the unfinished lines of all clients beyond %zu bytes; closing the "
                   "connection",
                   connection->fd, maxBuffered_);
        return false;
    }
    // A registered client answers a group with lines of much the same size:
    // a line that will take several reads gets the room of the last such
    // line at once instead of growing from nothing; one that will be parsed
    // in parts, the room of a part.
    size_t partRoom = answerPart_;
    connection->lines.setPartRoom(connection->registered ? partRoom : 0);
    if (lineStart && connection->registered && connection->lastLongLine > length &&
        memchr(data, '\n', length) == nullptr)
        connection->lines.reserve(std::min(connection->lastLongLine + 1, partRoom));
    bool fits = connection->lines.append(data, length);
    countHeld(connection);
    if (!fits) {
        TLG1_TRACE(TLG1_ERROR, "Client socket %d sent a line longer than %zu bytes; closing the connection",
                   connection->fd, maxLine_);
        return false;
    }
    std::string line;
    bool handled = false;
    while (connection->lines.nextLine(&line)) {
        handled = true;
        if (connection->lines.lineLength() >= length) connection->lastLongLine = connection->lines.lineLength();
        messages_.dispatchLine(connection, &line);
    }
    if (lineStart && connection->lines.pending() > 0 && (tlg1Bits_ & TLG1_DETAIL1))
        TLG1_ALWAYS("Received partial data for socket %d, save it away for the next read: |%s|", connection->fd,
                    ShellText::printable(connection->lines.pendingText(), TRACE_EXCERPT).c_str());
    if (connection->registered) parseAnswerPart(connection);
    countHeld(connection);
    if (handled && !connection->registered) {
        // Only a client that registers is read beyond its first lines. The
        // others are closed: left open and unread, each would hold a
        // descriptor for the life of the agent, and a peer that reconnects
        // again and again would use them all up.
        TLG1_TRACE(TLG1_ERROR, "Client socket %d sent data without registering; closing the connection",
                   connection->fd);
        if (connection != detached_) return false;
        connection->watched = false;
    }
    return true;
}

// Whether length more bytes of grower's may be held: when all unfinished
// lines together would pass the bound, the connections that have not
// registered and hold the most are closed first; false when room cannot be
// made without closing grower (it then goes, not a registered client).
bool CPS_Socket::makeRoom(Connection* grower, size_t length) {
    TLG1_ENTER("CPS_Socket::makeRoom");
    while (buffered_ + length > maxBuffered_) {
        Connection* largest = nullptr;
        for (const auto& entry : connections_.table()) {
            Connection* candidate = entry.second;
            if (candidate->registered || candidate->counted == 0) continue;
            if (largest == nullptr || candidate->counted > largest->counted) largest = candidate;
        }
        if (largest == nullptr || largest == grower) return false;
        TLG1_TRACE(TLG1_ERROR,
                   "Client socket %d holds %zu bytes of an unfinished line and has not registered; closing it to "
                   "keep the unfinished lines of all clients within %zu bytes",
                   largest->fd, largest->counted, maxBuffered_);
        clientGone(largest);
    }
    return true;
}

// The held bytes of connection's unfinished line: those waiting and the
// parts already read into its answer.
void CPS_Socket::countHeld(Connection* connection) {
    size_t held = connection->lines.pending();
    if (connection->answer != nullptr) held += connection->answer->heldBytes();
    buffered_ = buffered_ - connection->counted + held;
    connection->counted = held;
}

// Reads what came of a long answer or event line, in parts.
void CPS_Socket::parseAnswerPart(Connection* connection) {
    if (connection->answer == nullptr) connection->answer.reset(CPS_AnswerInParts::start(connection->lines, answerPart_));
    if (connection->answer != nullptr) connection->answer->readPart(&connection->lines);
}

CPS_Socket::Registration CPS_Socket::registrationOf(const char* group) {
    int s = -1;
    unsigned serial = 0;
    bool closed = false;
    if (!registrations_.lookup(group, &s, &serial, &closed)) return Registration::None;
    return closed || s == -1 ? Registration::Closed : Registration::Open;
}

void CPS_Socket::clientGone(Connection* connection) {
    TLG1_ENTER("CPS_Socket::clientGone");
    int s = connection->fd;
    unsigned serial = connection->serial;
    TLG1_TRACE(TLG1_ERROR, "Failed receiving client data, closed client connection %d", s);

    // Mark the records first: from now on a send to them fails instead of
    // reaching whoever gets this socket number next.
    std::vector<std::string> groups = registrations_.closeAll(s, serial);

    TLG1_TRACE(TLG1_DETAIL1, "closing socket %d", s);
    endRequestsWaitingOn(connection);
    if (connection == detached_) {
        connection->watched = false;
    } else {
        closeSocket(connection);
    }

    for (std::string& group : groups) {
        if (messages_.ownerStopping())
            TLG1_TRACE(TLG1_ERROR, "clientSocketWorker called while shutting down");
        else if (callbacks_ != nullptr)
            callbacks_->clientDisconnected(&group[0]);
    }
}

// Ends at once, without an answer, the requests waiting on connection.
void CPS_Socket::endRequestsWaitingOn(Connection* connection) {
    connection->data.endWaiting();
    requests_.tasks().endFor(connection->serial);
}

void CPS_Socket::receiveDetached(const char* data, size_t length) {
    if (detached_ == nullptr) detached_ = new Connection(-1, 0, maxLine_);
    if (!detached_->watched) return;
    if (!processChunk(detached_, data, length)) clientGone(detached_);
}

size_t CPS_Socket::detachedWaitingBytes() const { return detached_ != nullptr ? detached_->lines.pending() : 0; }

// ---------------------------------------------------------------- connections

void CPS_Socket::closeSocket(Connection* connection) {
    TLG1_ENTER("CPS_Socket::closeSocket");
    // Its unfinished line no longer counts (the listener's count; shutdown
    // runs once the listener has left). Done before the listener's reference
    // goes: a sender may free the connection as soon as it does.
    buffered_ -= connection->counted;
    connection->counted = 0;
    connection->answer.reset();
    connections_.close(connection);
}
