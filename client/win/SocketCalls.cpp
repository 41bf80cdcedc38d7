// SocketCalls on Windows: see SocketCalls.h. Every ClientSocket holds one
// Winsock start-up from its construction to its destruction.
#include "client/SocketCalls.h"

#include <winsock2.h>

#include "platform/baseservices/zvw.h"

namespace SocketCalls {

void startUp() {
    TLG1_BLOCK("ClientSocket::ClientSocket");
    WSADATA data;
    int rc = WSAStartup(MAKEWORD(2, 0), &data);
    if (rc != 0) TLG1_ALWAYS("WSAStartup failed with rc %d", rc);
}

void cleanUp() {
    TLG1_BLOCK("ClientSocket::~ClientSocket");
    if (WSACleanup() != 0) TLG1_ALWAYS("WSACleanup failed with error %d", WSAGetLastError());
}

Descriptor openStream() {
    // Not inheritable: the collectors run srvrmgr and cmd.exe, which must
    // not hold the agent's connection open.
    return WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

void closeStream(Descriptor socket) { closesocket(socket); }

int lastError() { return WSAGetLastError(); }

bool interrupted(int error) { return error == WSAEINTR; }

long sendSome(Descriptor socket, const char* data, size_t size) {
    int chunk = size > 0x40000000 ? 0x40000000 : (int)size;
    int sent = send(socket, data, chunk, 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

long receiveSome(Descriptor socket, char* buffer, size_t size) {
    int got = recv(socket, buffer, (int)size, 0);
    return got == SOCKET_ERROR ? -1 : got;
}

bool unnamedOwnerAllowed() { return true; }

}  // namespace SocketCalls
