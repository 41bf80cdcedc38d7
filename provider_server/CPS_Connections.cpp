/*
 * Tracks open connections by socket number and counts who uses each one. A connection starts with
 * the table's reference; acquire adds one, release and close take one away, and whichever reaches
 * zero destroys it. A send by number runs acquire, write, release, so the socket can't be closed
 * and its number reused in the middle of a message.
 */
#include "provider_server/CPS_Connections.h"

#include "provider_server/CPS_Connection.h"
#include "provider_server/CPS_SocketCalls.h"
#include "provider_server/WaitClock.h"

namespace {

// How long a send may wait for a peer that does not read.
const int SEND_TIMEOUT_MS = 5000;

// Sends the whole message or reports false, possibly after part of it has gone out. The deadline
// is set once for the message, so a peer that reads slowly doesn't get a fresh 5000 ms with each
// chunk.
bool sendAll(int fd, const char* data, size_t length) {
    struct timespec deadline = WaitClock::after(SEND_TIMEOUT_MS);
    size_t sent = 0;
    while (sent < length) {
        long n = CPS_SocketCalls::sendSome(fd, data + sent, length - sent);
        if (n > 0) {
            sent += (size_t)n;
            continue;
        }
        // A result of 0 has no error code to look at and falls through to the failure return.
        int error = n < 0 ? CPS_SocketCalls::lastError() : 0;
        if (n < 0 && CPS_SocketCalls::interrupted(error)) continue;
        if (n < 0 && CPS_SocketCalls::wouldBlock(error)) {
            long left = WaitClock::millisecondsUntil(deadline);
            if (left <= 0) return false;
            struct pollfd writable = CPS_SocketCalls::pollEntry(fd, POLLOUT);
            // The poll result isn't needed: the loop tries the send again, and the deadline check
            // ends it if the socket still blocks.
            CPS_SocketCalls::pollSockets(&writable, 1, (int)left);
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

CPS_Connections::CPS_Connections() = default;

CPS_Connections::~CPS_Connections() = default;

CPS_Connection* CPS_Connections::add(int socket, size_t maxLine) {
    CPS_Connection* connection = new CPS_Connection(socket, nextSerial_++, maxLine);
    // When the unsigned counter wraps, 0 is skipped, since it names no connection.
    if (nextSerial_ == 0) nextSerial_ = 1;
    MutexLock hold(&lock_);
    table_[socket] = connection;
    return connection;
}

std::vector<CPS_Connection*> CPS_Connections::snapshot() {
    std::vector<CPS_Connection*> all;
    MutexLock hold(&lock_);
    for (auto& entry : table_) all.push_back(entry.second);
    return all;
}

void CPS_Connections::close(CPS_Connection* connection) {
    MutexLock hold(&lock_);
    auto found = table_.find(connection->fd);
    // The entry goes only if it is this very connection, not another one stored under the same
    // number.
    if (found != table_.end() && found->second == connection) table_.erase(found);
    bool last = false;
    // The closed flag lets a repeated close drop the table's reference only once. With one sender
    // active, refs goes from 2 to 1 here and the sender's release destroys the connection.
    if (!connection->closed) {
        connection->closed = true;
        // Ends any send in progress; the number itself is released only
        // when the last user lets go of it.
        CPS_SocketCalls::shutdownSocket(connection->fd);
        last = --connection->refs == 0;
    }
    // The count is settled under the lock; closing the socket and freeing the record happen
    // outside it, so other threads needn't wait.
    hold.unlock();
    if (last) destroy(connection);
}

CPS_Connection* CPS_Connections::acquire(int socket, unsigned serial) {
    CPS_Connection* connection = nullptr;
    MutexLock hold(&lock_);
    auto found = table_.find(socket);
    // The serial tells apart two connections that had the same socket number: a sender holding
    // serial 3 gets null once serial 8 sits there.
    if (found != table_.end() && found->second->serial == serial && !found->second->closed) {
        connection = found->second;
        connection->refs++;
    }
    return connection;
}

void CPS_Connections::release(CPS_Connection* connection) {
    MutexLock hold(&lock_);
    bool last = --connection->refs == 0;
    hold.unlock();
    if (last) destroy(connection);
}

void CPS_Connections::destroy(CPS_Connection* connection) {
    if (connection->fd >= 0) CPS_SocketCalls::closeSocket(connection->fd);
    delete connection;
}

bool CPS_Connections::send(CPS_Connection* connection, const char* message, size_t length) {
    // One message at a time per connection: lines must never interleave.
    MutexLock hold(&connection->writeMutex);
    return sendLocked(connection, message, length);
}

bool CPS_Connections::sendLocked(CPS_Connection* connection, const char* message, size_t length) {
    return !connection->closed && sendAll(connection->fd, message, length);
}

bool CPS_Connections::send(int socket, unsigned serial, bool closed, const char* message, size_t length) {
    if (closed || socket < 0) return false;
    CPS_Connection* connection = acquire(socket, serial);
    if (connection == nullptr) return false;
    bool sent = send(connection, message, length);
    release(connection);
    return sent;
}
