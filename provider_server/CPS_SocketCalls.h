// CPS_SocketCalls: the socket calls of CPS_Socket that differ between UNIX
// and Windows: CPS_SocketCalls.cpp (UNIX) and win/CPS_SocketCalls.cpp
// (Winsock). Everything else of the socket layer is one source.
//
// A socket is an int on both: a descriptor, or on Windows the number of a
// SOCKET, which as a kernel handle fits in 32 bits (the system keeps handle
// values there so that 32- and 64-bit processes can share them); -1 is none.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#endif
#include <stddef.h>

#include <string>

#include "process/ErrorText.h"

namespace CPS_SocketCalls {

// The socket library's start-up for one socket layer, and its end (Winsock;
// nothing on UNIX).
void startUp();
void cleanUp();

// A non-blocking socket of type (SOCK_STREAM, SOCK_DGRAM) that no child
// process gets; -1 on failure.
int openSocket(int type);
// Lets a listener bind its port again at once after a restart, and keeps
// other programs off it (on Windows SO_REUSEADDR would let another program
// bind the same port and take the clients' connections: the exclusive form
// is used there). 0, or -1.
int reusePort(int socket);
// One connection from the listener, non-blocking and kept from children as
// the listener is; -1 with lastError() set when there is none.
int acceptConnection(int listener, struct sockaddr_in* peer);
void closeSocket(int socket);
// Ends sends and receives in progress on socket; the number stays taken.
void shutdownSocket(int socket);

// The error of the last failed socket call (errno, WSAGetLastError), and
// what it says.
int lastError();
inline std::string errorText(int error) { return ErrorText::of(error); }
bool interrupted(int error);
bool wouldBlock(int error);
// accept found nothing after all (the peer gave up): no failure.
bool nothingToAccept(int error);
// The system is out of sockets or memory for now.
bool exhausted(int error);

// One send of at most size bytes, never raising SIGPIPE; one receive. The
// bytes moved, 0 (receive: the peer's end) or -1.
long sendSome(int socket, const char* data, size_t size);
long receiveSome(int socket, char* buffer, size_t size);

// poll over sockets: the number ready, 0 after timeoutMs (-1: none), -1 on
// failure.
int pollSockets(struct pollfd* entries, size_t count, int timeoutMs);
struct pollfd pollEntry(int socket, short events);
int polledSocket(const struct pollfd& entry);
// Waits up to ms without any socket.
void pause(int ms);

}  // namespace CPS_SocketCalls
