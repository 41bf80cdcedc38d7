// ClientSocket: the one TCP connection of a collector to the agent's
// custom-provider server on the loopback address.
//
// Messages are single lines. Writes hand over a whole message under one lock,
// so answers and events sent from different threads never interleave on the
// wire. Reads split the byte stream into lines and keep what follows the last
// newline for the next call, so two messages that arrive in one read are
// returned one after the other and none is lost.
//
// One thread receives while others write; open, closeSocket and destruction
// must not run concurrently with either.
//
// The calls that differ between the platforms are in SocketCalls (on Windows
// in win/: Winsock, started by each ClientSocket and ended with it).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#endif

#include <string>

#include "client/SocketCalls.h"
#include "foundation/XDPString.h"
#include "process/Mutex.h"

class ClientSocket {
public:
    // A socket: a descriptor, on Windows a SOCKET; kNoSocket when none.
    using Descriptor = SocketCalls::Descriptor;
    static constexpr Descriptor kNoSocket = (Descriptor)-1;

    // Closed socket for port on ipaddr. ipaddr is borrowed and must outlive
    // the object (the library passes a constant). On Windows it starts
    // Winsock (version 2.0); a failure is traced and its connects then fail.
    ClientSocket(int port, const char* ipaddr);
    // Closes the socket when open (and ends Winsock on Windows).
    ~ClientSocket();

    ClientSocket(const ClientSocket&) = delete;
    ClientSocket& operator=(const ClientSocket&) = delete;

    // Connects in at most four attempts, sleeping 2, 4, 8 and 16 seconds
    // after the failed ones; true when connected. A listener that belongs to
    // neither root nor this program's user (on Windows: neither LocalSystem
    // nor this user, when the system names its process) is left at once,
    // before anything is sent, and open is false. The socket is close-on-exec
    // (on Windows: not inheritable).
    bool open();
    // Closes the descriptor (when open) and drops any partial line kept.
    void closeSocket();
    // Sends every byte of text as one message; false when the connection
    // fails (never raises SIGPIPE).
    bool write(const XDP::String* text) EXCLUDES(writeLock_);
    // Replaces text by the next line, without its newline; false when the
    // connection is closed or fails before a whole line arrived.
    bool receive(XDP::String* text);

private:
    // Whether the listener just connected to may hear us; closes the socket
    // when not.
    bool listenerTrusted();
    // Sends every byte of data; false with the system's error number when
    // the connection fails. write holds the write lock around it.
    bool sendLocked(const char* data, size_t length, int* error) REQUIRES(writeLock_);
    // Reads one chunk into pending_; false on close or error.
    bool readChunk();

    struct sockaddr_in address_;
    int port_;
    const char* ipaddr_;
    Descriptor socket_;
    // Held around each whole message written: it guards the wire, which no
    // field names (the descriptor changes only in open and closeSocket), so
    // the write itself (sendLocked) REQUIRES it.
    Mutex writeLock_;
    // Bytes received after the last complete line.
    std::string pending_;
};
