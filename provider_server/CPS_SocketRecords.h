// The records CPS_Socket keeps of registrations and connections, shared by
// its listener (CPS_Socket.cpp) and its requests (CPS_SocketRequests.cpp).
#pragma once

#include <pthread.h>
#include <time.h>

#include "provider_server/CPS_LineBuffer.h"
#include "provider_server/CPS_Socket.h"

struct CPS_Socket::Registration {
    char* name;     // also the map key
    char* version;  // of the first registration
    int socket;     // -1 once a data request could not be sent
    unsigned serial;
    bool closed;  // the connection has closed since it registered the group
};

struct CPS_Socket::Connection {
    Connection(int socket, unsigned number, size_t maxLine);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd;
    unsigned serial;  // tells a connection from a later one on the same number
    CPS_LineBuffer lines;
    bool watched = true;      // still read by the listener
    bool registered = false;  // a registration on it recorded at least one group
    bool closed = false;
    int refs = 1;  // the table's reference plus one per sender using it
    pthread_mutex_t writeMutex;
    // Listener thread only: when it was accepted and last sent bytes, and
    // how many bytes of its unfinished line count in the socket's total.
    struct timespec accepted;
    struct timespec lastRead;
    size_t counted = 0;
    size_t lastLongLine = 0;  // bytes of its last line that took several reads

    // The data request on this connection: one at a time (the gate is held
    // from collectData to unlockDataResponseMutex); dataMutex guards the rest.
    pthread_mutex_t dataGate;
    pthread_mutex_t dataMutex;
    pthread_cond_t dataAnswered;
    bool dataAwaiting = false;
    bool dataSignalled = false;
    int dataId = -1;  // of the last data request sent here
    CPCDataResponseXMLHandler* dataResponse = nullptr;  // the answer slot, owned
};
