// The socket calls of ClientSocket that differ between UNIX and Windows:
// SocketCalls.cpp (UNIX) and win/SocketCalls.cpp (Winsock).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#endif
#include <stddef.h>

#include <string>

#include "process/ErrorText.h"

namespace SocketCalls {

// A socket: a descriptor, on Windows a SOCKET.
#ifdef _WIN32
using Descriptor = SOCKET;
#else
using Descriptor = int;
#endif

// Winsock's start-up for one ClientSocket, and its end; nothing on UNIX.
void startUp();
void cleanUp();
// A TCP stream socket that no child process gets; ClientSocket::kNoSocket
// on failure.
Descriptor openStream();
void closeStream(Descriptor socket);
// The error of the last failed socket call (errno, WSAGetLastError).
int lastError();
// What that error says (the system's text).
inline std::string errorText(int error) { return ErrorText::of(error); }
// Whether that error only says a signal interrupted the call.
bool interrupted(int error);
// One send of at most size bytes, never raising SIGPIPE: the bytes sent,
// or -1.
long sendSome(Descriptor socket, const char* data, size_t size);
// One receive of at most size bytes: the bytes received, 0 at the peer's
// end, or -1.
long receiveSome(Descriptor socket, char* buffer, size_t size);
// Whether a listener whose owner the system does not name may be spoken to.
// UNIX: no, the kernel names the user of every socket. Windows: yes, some
// hosts (wine) name no process for either end of a loopback connection.
bool unnamedOwnerAllowed();

}  // namespace SocketCalls
