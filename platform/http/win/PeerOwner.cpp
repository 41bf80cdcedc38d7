// PeerOwner on Windows: see PeerOwner.h. The extended TCP table names the
// process that owns each end of a connection; the peer's end is the entry
// whose local end is our peer's address and whose remote end is ours. Only
// an established entry, or one still in the peer's accept queue, is taken:
// a closed socket's entry may already name another process.
#include "platform/http/PeerOwner.h"

#include <windows.h>
#include <iphlpapi.h>

#include <string.h>

#include <vector>

#include "platform/http/wbs1.h"

namespace wbs1 {

namespace {

// The extended TCP table of one address family, or an empty buffer.
std::vector<char> tcpTable(ULONG family) {
    std::vector<char> space;
    DWORD size = 0;
    DWORD rc = ERROR_INSUFFICIENT_BUFFER;
    // The table can grow between the two calls: ask again with its new size.
    for (int attempt = 0; attempt < 4 && rc == ERROR_INSUFFICIENT_BUFFER; attempt++) {
        space.resize(size + 4096);
        size = (DWORD)space.size();
        rc = GetExtendedTcpTable(space.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    }
    if (rc != NO_ERROR) space.clear();
    return space;
}

bool liveState(DWORD state) { return state == MIB_TCP_STATE_ESTAB || state == MIB_TCP_STATE_SYN_RCVD; }

// The process at the end local of the connection whose other end is remote;
// 0 when the table has none that is live.
DWORD ownerV4(const struct sockaddr_in& local, const struct sockaddr_in& remote) {
    std::vector<char> space = tcpTable(AF_INET);
    if (space.empty()) return 0;
    const MIB_TCPTABLE_OWNER_PID* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(space.data());
    for (DWORD i = 0; i < table->dwNumEntries; i++) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        // Ports are in network order in the low 16 bits.
        if (row.dwLocalAddr == local.sin_addr.s_addr && (u_short)row.dwLocalPort == local.sin_port &&
            row.dwRemoteAddr == remote.sin_addr.s_addr && (u_short)row.dwRemotePort == remote.sin_port)
            return liveState(row.dwState) ? row.dwOwningPid : 0;
    }
    return 0;
}

DWORD ownerV6(const struct sockaddr_in6& local, const struct sockaddr_in6& remote) {
    std::vector<char> space = tcpTable(AF_INET6);
    if (space.empty()) return 0;
    const MIB_TCP6TABLE_OWNER_PID* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(space.data());
    for (DWORD i = 0; i < table->dwNumEntries; i++) {
        const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
        if (memcmp(row.ucLocalAddr, &local.sin6_addr, 16) == 0 && (u_short)row.dwLocalPort == local.sin6_port &&
            memcmp(row.ucRemoteAddr, &remote.sin6_addr, 16) == 0 && (u_short)row.dwRemotePort == remote.sin6_port)
            return liveState(row.dwState) ? row.dwOwningPid : 0;
    }
    return 0;
}

}  // namespace

unsigned long peerProcess(SocketHandle socket) {
    struct sockaddr_storage local, peer;
    int localLength = sizeof local, peerLength = sizeof peer;
    memset(&local, 0, sizeof local);
    memset(&peer, 0, sizeof peer);
    if (getsockname(socket, reinterpret_cast<struct sockaddr*>(&local), &localLength) != 0 ||
        getpeername(socket, reinterpret_cast<struct sockaddr*>(&peer), &peerLength) != 0 ||
        local.ss_family != peer.ss_family)
        return 0;
    // The peer's entry has the ends the other way round.
    DWORD pid = 0;
    if (peer.ss_family == AF_INET) {
        pid = ownerV4(reinterpret_cast<const struct sockaddr_in&>(peer), reinterpret_cast<const struct sockaddr_in&>(local));
    } else if (peer.ss_family == AF_INET6) {
        pid = ownerV6(reinterpret_cast<const struct sockaddr_in6&>(peer),
                      reinterpret_cast<const struct sockaddr_in6&>(local));
    }
    return pid;
}

long peerOwner(SocketHandle socket) {
    DWORD pid = (DWORD)peerProcess(socket);
    if (pid == 0) return -1;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return -1;
    long user = WBS1_UserOfProcess(process);
    CloseHandle(process);
    return user;
}

}  // namespace wbs1
