// The records CPS_Socket keeps of registrations and connections, shared by
// its listener (CPS_Socket.cpp) and its requests (CPS_SocketRequests.cpp).
#pragma once

#include <pthread.h>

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
    Connection(int socket, unsigned number, size_t maxLine) : fd(socket), serial(number) {
        lines.setMaxLine(maxLine);
        pthread_mutex_init(&writeMutex, nullptr);
    }

    int fd;
    unsigned serial;  // tells a connection from a later one on the same number
    CPS_LineBuffer lines;
    bool watched = true;      // still read by the listener
    bool registered = false;  // a registration with at least one group came on it
    bool closed = false;
    int refs = 1;  // the table's reference plus one per sender using it
    pthread_mutex_t writeMutex;
};
