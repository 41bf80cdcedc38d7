// Sockets on Windows (Winsock 2.2): see Sockets.h.
#include "platform/http/Sockets.h"

#include <windows.h>
#include <iphlpapi.h>

#include "process/win/WideText.h"
#include "platform/http/wbs1_internal.h"

namespace wbs1 {

SocketLibrary::SocketLibrary() {
    WSADATA data;
    // WSAStartup returns its error directly instead of through WSAGetLastError. started_ keeps the
    // outcome, because WSACleanup may be paired only with a start that succeeded.
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

SocketLibrary::~SocketLibrary() {
    if (started_) WSACleanup();
}

namespace net {

namespace {

// Non-blocking, or closed with its error kept.
SocketHandle nonBlocking(SocketHandle socket) {
    if (socket == INVALID_SOCKET) return socket;
    u_long on = 1;
    if (ioctlsocket(socket, FIONBIO, &on) != 0) {
        // closesocket can overwrite the thread's last error, so the ioctlsocket error is read
        // before it and put back after it. A caller that gets INVALID_SOCKET can then still ask
        // lastError().
        int error = WSAGetLastError();
        closesocket(socket);
        WSASetLastError(error);
        return INVALID_SOCKET;
    }
    return socket;
}

}  // namespace

SocketHandle openSocket(int family, int type, int protocol) {
    return nonBlocking(WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT));
}

void closeSocket(SocketHandle socket) { closesocket(socket); }

SocketHandle acceptOne(SocketHandle listener, struct sockaddr_storage* peer, SocketLength* length) {
    SocketHandle socket = accept(listener, reinterpret_cast<struct sockaddr*>(peer), length);
    if (socket == INVALID_SOCKET) return socket;
    // A program the agent starts at this moment must not hold the
    // connection open.
    SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0);
    return nonBlocking(socket);
}

void bindExclusively(SocketHandle socket) {
    BOOL on = TRUE;
    // This must come before bind. It stops another socket from binding the same address and port,
    // even one that sets SO_REUSEADDR.
    setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
}

long sendSome(SocketHandle socket, const char* data, size_t size) {
    // send takes an int, so one call is capped at 0x40000000 bytes; 3 GiB would not fit. The
    // result can be less than size, and the caller must go on from there.
    int n = send(socket, data, size > 0x40000000 ? 0x40000000 : (int)size, 0);
    return n == SOCKET_ERROR ? -1 : n;
}

long receiveSome(SocketHandle socket, char* buffer, size_t size) {
    int n = recv(socket, buffer, size > 0x40000000 ? 0x40000000 : (int)size, 0);
    // For a size above 0, a result of 0 means the peer has finished sending. -1 can also mean that
    // nothing has come yet, which wouldBlock(lastError()) tells apart.
    return n == SOCKET_ERROR ? -1 : n;
}

void shutdownSending(SocketHandle socket) { shutdown(socket, SD_SEND); }

int lastError() { return WSAGetLastError(); }

std::string errorText(int error) {
    std::string text = WideText::systemMessage((unsigned long)error);
    return text.empty() ? "Winsock error " + std::to_string(error) : text;
}

bool interrupted(int error) { return error == WSAEINTR; }

bool wouldBlock(int error) { return error == WSAEWOULDBLOCK; }

// A non-blocking connect reports WSAEWOULDBLOCK when the attempt has merely begun. Its outcome
// comes later, through waitUntil and then connectResult.
bool connectPending(int error) { return error == WSAEWOULDBLOCK || error == WSAEINPROGRESS || error == WSAEINTR; }

bool timedOut(int error) { return error == WSAETIMEDOUT; }

bool familyMissing(int error) { return error == WSAEAFNOSUPPORT; }

bool addressMissing(int error) { return error == WSAEADDRNOTAVAIL; }

bool connectionAborted(int error) { return error == WSAECONNABORTED || error == WSAECONNRESET; }

int connectResult(SocketHandle socket) {
    int error = 0;
    int length = sizeof error;
    // Reading SO_ERROR also clears it, so the result of one attempt must be kept by the caller and
    // not asked for twice.
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return WSAGetLastError();
    return error;
}

// select() and not WSAPoll for one socket: WSAPoll does not report a
// connection attempt that failed (before Windows 10 2004 it waits for the
// whole time instead), select() puts it in the exception set.
int waitUntil(SocketHandle socket, short events, int64_t deadlineMs) {
    for (;;) {
        // Worked out anew in each round, so interrupted or shortened waits do not move the
        // deadline. A deadline already reached returns 0 without looking at the socket.
        int64_t left = deadlineMs - nowMs();
        if (left <= 0) return 0;
        if (left > 60000) left = 60000;
        fd_set readable, writable, failed;
        FD_ZERO(&readable);
        FD_ZERO(&writable);
        FD_ZERO(&failed);
        if (events & POLLIN) FD_SET(socket, &readable);
        if (events & POLLOUT) FD_SET(socket, &writable);
        FD_SET(socket, &failed);
        // Milliseconds are split into seconds and microseconds: 1500 becomes 1 and 500000.
        struct timeval wait = {(long)(left / 1000), (long)(left % 1000) * 1000};
        // Winsock ignores the first argument. The call rewrites the three sets, which is why each
        // round fills them again.
        int n = select(0, &readable, &writable, &failed, &wait);
        if (n > 0) return 1;
        if (n < 0 && WSAGetLastError() != WSAEINTR) return -1;
    }
}

int pollMany(struct pollfd* entries, size_t count, int timeoutMs) {
    int n = WSAPoll(entries, (ULONG)count, timeoutMs);
    return n < 0 && WSAGetLastError() == WSAEINTR ? 0 : n;
}

std::string resolverErrorText(int code) { return errorText(code); }

std::vector<struct sockaddr_storage> interfaceAddresses() {
    std::vector<struct sockaddr_storage> found;
    std::vector<char> space;
    ULONG size = 16 * 1024;
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    // The list can grow between two calls: ask again with its new size.
    for (int attempt = 0; attempt < 4 && rc == ERROR_BUFFER_OVERFLOW; attempt++) {
        // On ERROR_BUFFER_OVERFLOW the call has written the size it needs into size, and the next
        // round grows the buffer to it. If the fourth try still overflows, the result is an empty
        // list.
        space.resize(size);
        rc = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                  nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(space.data()), &size);
    }
    if (rc != NO_ERROR) return found;
    for (const IP_ADAPTER_ADDRESSES* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(space.data());
         adapter != nullptr; adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
        for (const IP_ADAPTER_UNICAST_ADDRESS* a = adapter->FirstUnicastAddress; a != nullptr; a = a->Next) {
            const struct sockaddr* address = a->Address.lpSockaddr;
            if (address == nullptr || (address->sa_family != AF_INET && address->sa_family != AF_INET6)) continue;
            struct sockaddr_storage copy;
            // Only the part that the address family uses is copied below, so the rest must be
            // zeroed here.
            memset(&copy, 0, sizeof copy);
            memcpy(&copy, address, address->sa_family == AF_INET ? sizeof(struct sockaddr_in) : sizeof(struct sockaddr_in6));
            found.push_back(copy);
        }
    }
    return found;
}

}  // namespace net

// A datagram socket on loopback connected to its own address: a byte sent
// to it makes it readable.
Waker::Waker() : handle_(kNoSocket) {
    SocketHandle s = net::openSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == kNoSocket) return;
    struct sockaddr_in own;
    memset(&own, 0, sizeof own);
    own.sin_family = AF_INET;
    own.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof own;
    // Port 0 lets the system choose one. getsockname reads the choice back into own, and only then
    // can connect aim at it, so the order matters. On failure handle_ stays kNoSocket.
    if (bind(s, reinterpret_cast<struct sockaddr*>(&own), sizeof own) != 0 ||
        getsockname(s, reinterpret_cast<struct sockaddr*>(&own), &length) != 0 ||
        connect(s, reinterpret_cast<struct sockaddr*>(&own), sizeof own) != 0) {
        closesocket(s);
        return;
    }
    handle_ = s;
}

Waker::~Waker() {
    if (handle_ != kNoSocket) closesocket(handle_);
}

void Waker::wake() {
    char one = 1;
    // The socket is non-blocking, so this does not wait. If the byte is dropped because the buffer
    // is full, the socket is readable already.
    send(handle_, &one, 1, 0);
}

void Waker::drain() {
    char chunk[64];
    // With no datagram left, recv fails with WSAEWOULDBLOCK and the loop ends, so several wakes
    // are taken in one go.
    while (recv(handle_, chunk, sizeof chunk, 0) > 0) {
    }
}

}  // namespace wbs1
