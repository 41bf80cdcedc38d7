// CPS_SocketCalls on Windows: see CPS_SocketCalls.h. Each socket layer holds
// one Winsock start-up from its construction to its destruction.
#include "provider_server/CPS_SocketCalls.h"

#include <windows.h>

#include "platform/baseservices/zvw.h"

namespace CPS_SocketCalls {

namespace {

SOCKET handleOf(int socket) { return (SOCKET)(intptr_t)socket; }

int numberOf(SOCKET socket) { return socket == INVALID_SOCKET ? -1 : (int)(intptr_t)socket; }

// The socket's number once it is non-blocking; -1 (the socket closed, the
// error kept) when it cannot be made so.
int nonBlocking(SOCKET socket) {
    if (socket == INVALID_SOCKET) return -1;
    u_long on = 1;
    if (ioctlsocket(socket, FIONBIO, &on) != 0) {
        int error = WSAGetLastError();
        closesocket(socket);
        WSASetLastError(error);
        return -1;
    }
    return numberOf(socket);
}

}  // namespace

void startUp() {
    WSADATA data;
    int rc = WSAStartup(MAKEWORD(2, 2), &data);
    if (rc != 0) {
        TLG1_BLOCK("CPS_Socket::CPS_Socket");
        TLG1_ALWAYS("WSAStartup failed with rc %d", rc);
    }
}

void cleanUp() { WSACleanup(); }

int openSocket(int type) {
    SOCKET s = WSASocketW(AF_INET, type, type == SOCK_STREAM ? IPPROTO_TCP : IPPROTO_UDP, nullptr, 0,
                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    return nonBlocking(s);
}

int reusePort(int socket) {
    BOOL on = TRUE;
    return setsockopt(handleOf(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                      sizeof on) == 0
               ? 0
               : -1;
}

int acceptConnection(int listener, struct sockaddr_in* peer) {
    int length = sizeof *peer;
    SOCKET s = accept(handleOf(listener), reinterpret_cast<struct sockaddr*>(peer), &length);
    if (s == INVALID_SOCKET) return -1;
    // A child started while the flag was still set could hold the connection
    // open; the launcher passes only the handles it names, this makes sure.
    SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return nonBlocking(s);
}

void closeSocket(int socket) { closesocket(handleOf(socket)); }

void shutdownSocket(int socket) { ::shutdown(handleOf(socket), SD_BOTH); }

int lastError() { return WSAGetLastError(); }

bool interrupted(int error) { return error == WSAEINTR; }

bool wouldBlock(int error) { return error == WSAEWOULDBLOCK; }

bool nothingToAccept(int error) {
    return wouldBlock(error) || interrupted(error) || error == WSAECONNRESET || error == WSAECONNABORTED;
}

bool exhausted(int error) { return error == WSAEMFILE || error == WSAENOBUFS; }

long sendSome(int socket, const char* data, size_t size) {
    int chunk = size > 0x40000000 ? 0x40000000 : (int)size;
    int sent = send(handleOf(socket), data, chunk, 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

long receiveSome(int socket, char* buffer, size_t size) {
    int chunk = size > 0x40000000 ? 0x40000000 : (int)size;
    int got = recv(handleOf(socket), buffer, chunk, 0);
    return got == SOCKET_ERROR ? -1 : got;
}

int pollSockets(struct pollfd* entries, size_t count, int timeoutMs) {
    return WSAPoll(entries, (ULONG)count, timeoutMs);
}

struct pollfd pollEntry(int socket, short events) {
    struct pollfd entry = {handleOf(socket), events, 0};
    return entry;
}

int polledSocket(const struct pollfd& entry) { return numberOf(entry.fd); }

void pause(int ms) { Sleep((DWORD)ms); }

}  // namespace CPS_SocketCalls
