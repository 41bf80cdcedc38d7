// CPS_Connection: the socket layer's record of one client connection
// (CPS_Socket keeps them in its connection table): its socket, its
// unfinished line, what the listener knows of its timing, its write lock
// and its data request (CPS_DataRendezvous).
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <time.h>

#include <memory>

#include "process/Mutex.h"
#include "provider_server/CPS_AnswerInParts.h"
#include "provider_server/CPS_DataRendezvous.h"
#include "provider_server/CPS_LineBuffer.h"

class CPS_Connection {
public:
    CPS_Connection(int socket, unsigned number, size_t maxLine);
    ~CPS_Connection();
    CPS_Connection(const CPS_Connection&) = delete;
    CPS_Connection& operator=(const CPS_Connection&) = delete;

    int fd;
    unsigned serial;  // tells a connection from a later one on the same number
    CPS_LineBuffer lines;
    bool watched = true;      // still read by the listener
    bool registered = false;  // a registration on it recorded at least one group
    // Under the connections lock (CPS_Connections), which the analysis
    // cannot name from here: the table's own functions change them.
    bool closed = false;
    int refs = 1;  // the table's reference plus one per sender using it
    // Held around each whole message written: it guards the wire, which no
    // field names; the write itself (CPS_Connections::sendLocked) REQUIRES it.
    Mutex writeMutex;
    // Listener thread only: when it was accepted and last sent bytes, and
    // how many bytes of its unfinished line count in the socket's total.
    struct timespec accepted;
    struct timespec lastRead;
    size_t counted = 0;
    size_t lastLongLine = 0;  // bytes of its last line that took several reads
    // The line being parsed as it arrives, or null.
    std::unique_ptr<CPS_AnswerInParts> answer;

    // The data request on this connection: one at a time.
    CPS_DataRendezvous data;
};
