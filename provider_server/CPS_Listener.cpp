/*
 * Makes the two loopback sockets that the listener thread works with and hands each back as a
 * plain descriptor, or -1 on failure. The TCP socket is opened, configured and bound; the datagram
 * socket is bound and then connected to its own address. Nothing is remembered between calls, so
 * closing a returned descriptor falls to the caller.
 */
#include "provider_server/CPS_Listener.h"

#include <string.h>

#include "platform/baseservices/zvw.h"
#include "provider_server/CPS_SocketCalls.h"

int CPS_Listener::open(int port, int* boundPort) {
    TLG1_BLOCK("CPS_Socket::open");
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    int listenerSocket = -1;
    *boundPort = port;
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = inet_addr("127.0.0.1");

    // A second pass happens only after descriptor 0; success and failure both leave by break.
    for (;;) {
        int s = CPS_SocketCalls::openSocket(SOCK_STREAM);
        if (s < 0) {
            int error = CPS_SocketCalls::lastError();
            TLG1_TRACE(TLG1_ERROR, "unable to open TCP socket, errno=%d (%s)", error,
                       CPS_SocketCalls::errorText(error).c_str());
            listenerSocket = -1;
            break;
        }
        TLG1_TRACE(TLG1_DETAIL1, "TCP socket %d opened", s);
        if (s == 0) {
            // Descriptor 0 stands for "no socket" in the loop; leave it open.
            TLG1_TRACE(TLG1_DETAIL1, "CPS_Socket 0 skipped for use but remains open.");
            // POSIX hands out the lowest free descriptor, so while 0 stays open the next pass gets
            // another number. Closing it here could bring 0 back again and again.
            continue;
        }
        listenerSocket = s;
        address.sin_port = htons((unsigned short)port);
        int on = 1;
        if (setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on) != 0)
            TLG1_TRACE(TLG1_ERROR, "Error setting NODELAY option");
        // The option must be set before bind() to have an effect on it. A failure is only traced,
        // and the socket is used all the same.
        if (CPS_SocketCalls::reusePort(s) != 0) TLG1_TRACE(TLG1_ERROR, "Error setting SO_REUSEADDR option");
        if (bind(s, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
            // Read before closeSocket(), which may overwrite the error.
            int error = CPS_SocketCalls::lastError();
            TLG1_TRACE(TLG1_ERROR, "bind failed for local address TCP socket %d, port=%d, errno=%d (%s)", s, port,
                       error, CPS_SocketCalls::errorText(error).c_str());
            CPS_SocketCalls::closeSocket(s);
            listenerSocket = -1;
            break;
        }
        // With port 0 the system picks the port during bind(), so it has to be asked for
        // afterwards: *boundPort goes from 0 to, say, 49731.
        if (port == 0) {
            struct sockaddr_in bound;
            socklen_t length = sizeof bound;
            if (getsockname(s, reinterpret_cast<struct sockaddr*>(&bound), &length) == 0) {
                *boundPort = ntohs(bound.sin_port);
                address.sin_port = bound.sin_port;
                TLG1_TRACE(TLG1_DETAIL1, "Successfully retrieved client ephemeral port: %d", *boundPort);
            } else {
                int error = CPS_SocketCalls::lastError();
                TLG1_TRACE(TLG1_ERROR, "Unable to read the ephemeral port of TCP socket %d, errno=%d (%s)", s,
                           error, CPS_SocketCalls::errorText(error).c_str());
            }
        }
        TLG1_TRACE(TLG1_DETAIL1, "TCP socket %d bound to port %d", s, *boundPort);
        break;
    }
    return listenerSocket;
}

// A datagram socket on the loopback address connected to itself, for the
// listener's wake-ups: a byte sent to it makes it readable. Only the socket
// itself can send to it. -1 when it cannot be made.
int CPS_Listener::openWakeSocket() {
    int s = CPS_SocketCalls::openSocket(SOCK_DGRAM);
    if (s < 0) return -1;
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The order matters: bind() with port 0 obtains a free port, getsockname() writes it into
    // address, and connect() then aims the socket at that same address. The first failure skips
    // the rest.
    if (bind(s, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(s, reinterpret_cast<struct sockaddr*>(&address), &length) != 0 ||
        connect(s, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0) {
        CPS_SocketCalls::closeSocket(s);
        return -1;
    }
    return s;
}

