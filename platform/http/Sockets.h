// Sockets: the few socket calls the client and the listener make, with one
// body for POSIX (Sockets.cpp) and one for Winsock (win/Sockets.cpp), so
// that the HTTP code above them is the same on both.
//
// Every socket made here is non-blocking and is not handed to child
// programs (close-on-exec; not inheritable on Windows). A send never raises
// SIGPIPE. Errors are the system's numbers (errno, or WSAGetLastError) and
// are told apart only through the predicates below.
//
// Winsock must be started before any call and may be ended only after the
// last: every user holds a SocketLibrary for as long as it makes calls
// (Winsock counts start-ups; on POSIX the object does nothing).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace wbs1 {

#ifdef _WIN32
typedef SOCKET SocketHandle;
const SocketHandle kNoSocket = INVALID_SOCKET;
typedef int SocketLength;
#else
typedef int SocketHandle;
const SocketHandle kNoSocket = -1;
typedef socklen_t SocketLength;
#endif

// One start-up of the socket library (Winsock 2.2), ended with the object.
class SocketLibrary {
public:
    SocketLibrary();
    ~SocketLibrary();
    SocketLibrary(const SocketLibrary&) = delete;
    SocketLibrary& operator=(const SocketLibrary&) = delete;
    // False when the library could not be started (then no call works).
    bool started() const { return started_; }

private:
    bool started_;
};

namespace net {

// A non-blocking socket, or kNoSocket (lastError() says why).
SocketHandle openSocket(int family, int type, int protocol);
void closeSocket(SocketHandle socket);
// Accepts one connection as a non-blocking socket; kNoSocket when none is
// waiting or on failure (lastError()).
SocketHandle acceptOne(SocketHandle listener, struct sockaddr_storage* peer, SocketLength* length);
// The listening socket's address may be taken by nobody else while it is
// open (SO_REUSEADDR on POSIX, where that only skips TIME_WAIT;
// SO_EXCLUSIVEADDRUSE on Windows, where SO_REUSEADDR would let another
// program take the port over).
void bindExclusively(SocketHandle socket);

// What was sent or received, or -1 (lastError()).
long sendSome(SocketHandle socket, const char* data, size_t size);
long receiveSome(SocketHandle socket, char* buffer, size_t size);
void shutdownSending(SocketHandle socket);

int lastError();
std::string errorText(int error);
bool interrupted(int error);
bool wouldBlock(int error);
// A non-blocking connect that goes on in the background.
bool connectPending(int error);
bool timedOut(int error);
// The host has no such address family, or no such address, to bind.
bool familyMissing(int error);
bool addressMissing(int error);
// A connection that was reset before it could be accepted.
bool connectionAborted(int error);
// The error a connect in the background ended with (0: connected).
int connectResult(SocketHandle socket);

// Waits for events (POLLIN, POLLOUT) on one socket until the absolute
// deadline (a nowMs() value): 1 ready (or failed: the next call tells), 0
// the time passed, -1 the wait itself failed.
int waitUntil(SocketHandle socket, short events, int64_t deadlineMs);
// poll() over many sockets: the count of entries with events, 0 when the
// time passed, -1 on failure.
int pollMany(struct pollfd* entries, size_t count, int timeoutMs);

// The text of a resolver failure.
std::string resolverErrorText(int code);

// The addresses of this host's network interfaces that are up and not
// loopback, in the system's order.
std::vector<struct sockaddr_storage> interfaceAddresses();

}  // namespace net

// Wakes a thread that waits in net::pollMany from another thread: an eventfd
// on Linux, a loopback datagram socket that sends to itself on Windows.
class Waker {
public:
    Waker();
    ~Waker();
    Waker(const Waker&) = delete;
    Waker& operator=(const Waker&) = delete;
    // False when it could not be made.
    bool ready() const { return handle_ != kNoSocket; }
    // What to poll for POLLIN.
    SocketHandle handle() const { return handle_; }
    void wake();
    // Takes the wake-ups that arrived.
    void drain();

private:
    SocketHandle handle_;
};

}  // namespace wbs1
