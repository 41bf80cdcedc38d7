// CPS_Connections: the socket layer's table of client connections (socket
// -> CPS_Connection) with their reference counts, and the one way a message
// is written to a client. The listener adds, closes and removes
// connections; a sender borrows one with a reference, so that a socket is
// closed only when nobody uses it. The connections lock guards the table
// and the counts, each connection's write lock one message at a time on it.
//
// Tests: tests/provider_server/CPS_SocketTest.cpp.
#pragma once

#include <pthread.h>
#include <stddef.h>

#include <map>
#include <vector>

#include "process/Mutex.h"
#include "provider_server/CPS_Connection.h"

class CPS_Connections {
public:
    CPS_Connections();
    ~CPS_Connections();
    CPS_Connections(const CPS_Connections&) = delete;
    CPS_Connections& operator=(const CPS_Connections&) = delete;

    // Listener: a new connection on socket, numbered apart from every
    // earlier one, in the table.
    CPS_Connection* add(int socket, size_t maxLine);
    // Listener: the table, which only the listener changes (it reads it
    // without the lock).
    const std::map<int, CPS_Connection*>& table() const NO_THREAD_SAFETY_ANALYSIS { return table_; }
    // Every connection in the table, taken under the lock.
    std::vector<CPS_Connection*> snapshot() EXCLUDES(lock_);
    // Takes connection out of the table, ends any send in progress and lets
    // go of the table's reference; the socket closes with the last one.
    void close(CPS_Connection* connection) EXCLUDES(lock_);
    // The open connection numbered serial on socket, with a reference the
    // caller lets go with release; null when it has gone.
    CPS_Connection* acquire(int socket, unsigned serial) EXCLUDES(lock_);
    void release(CPS_Connection* connection) EXCLUDES(lock_);
    // Closes connection's socket (if any) and frees it.
    static void destroy(CPS_Connection* connection);

    // Writes the whole message on connection (its socket is non-blocking: a
    // peer that does not read gets a bounded wait); false when it could not.
    static bool send(CPS_Connection* connection, const char* message, size_t length)
        EXCLUDES(connection->writeMutex);
    // The same on the connection numbered serial on socket; false when that
    // has closed or gone.
    bool send(int socket, unsigned serial, bool closed, const char* message, size_t length);

private:
    // The write itself, under the connection's write lock, which send takes.
    static bool sendLocked(CPS_Connection* connection, const char* message, size_t length)
        REQUIRES(connection->writeMutex);

    // Guards the table, and each connection's closed flag and reference
    // count (CPS_Connection's fields, out of the analysis's reach).
    Mutex lock_;
    std::map<int, CPS_Connection*> table_ GUARDED_BY(lock_);
    unsigned nextSerial_ = 1;  // 0 names no connection; listener only
};
