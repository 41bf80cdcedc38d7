// SocketOwner on Windows: see SocketOwner.h. The extended TCP table names
// the process that holds each end of a connection and its state; the
// process's token names its user.
#include "platform/baseservices/SocketOwner.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <sddl.h>

#include <string.h>

#include <vector>

namespace {

// The extended TCP table of one address family, or an empty buffer.
std::vector<char> tcpTable(ULONG family) {
    std::vector<char> space;
    DWORD size = 0;
    // Starting from this code lets the loop make its first call; afterwards only a buffer that was
    // too small repeats it.
    DWORD rc = ERROR_INSUFFICIENT_BUFFER;
    // The table can grow between the two calls: ask again with its new size.
    for (int attempt = 0; attempt < 4 && rc == ERROR_INSUFFICIENT_BUFFER; attempt++) {
        // A call that fails for space leaves the size it needs in size. The first try has 4096
        // bytes; if the table wants 10000, the next has 14096, the extra being room for
        // connections that appear in between.
        space.resize(size + 4096);
        size = (DWORD)space.size();
        rc = GetExtendedTcpTable(space.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_CONNECTIONS, 0);
    }
    // Covers any failure, including a table still too large after the fourth try. An empty buffer
    // is the callers' only sign of failure; a table read without rows still comes back as a buffer
    // of at least 4096 bytes.
    if (rc != NO_ERROR) space.clear();
    return space;
}

bool liveState(DWORD state) { return state == MIB_TCP_STATE_ESTAB || state == MIB_TCP_STATE_SYN_RCVD; }

bool findV4(const struct sockaddr_in& local, const struct sockaddr_in& remote, SocketOwner::Entry* entry) {
    std::vector<char> space = tcpTable(AF_INET);
    if (space.empty()) return false;
    const MIB_TCPTABLE_OWNER_PID* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(space.data());
    for (DWORD i = 0; i < table->dwNumEntries; i++) {
        // Addresses and ports stay in network order on both sides, so nothing is swapped; the cast
        // to u_short keeps the upper half of the port's DWORD out of the comparison.
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        // Ports are in network order in the low 16 bits.
        if (row.dwLocalAddr == local.sin_addr.s_addr && (u_short)row.dwLocalPort == local.sin_port &&
            row.dwRemoteAddr == remote.sin_addr.s_addr && (u_short)row.dwRemotePort == remote.sin_port) {
            entry->pid = row.dwOwningPid;
            // A row in another state still counts as found, but with live false, and trusted then
            // refuses it.
            entry->live = liveState(row.dwState);
            return true;
        }
    }
    return false;
}

bool findV6(const struct sockaddr_in6& local, const struct sockaddr_in6& remote, SocketOwner::Entry* entry) {
    std::vector<char> space = tcpTable(AF_INET6);
    if (space.empty()) return false;
    const MIB_TCP6TABLE_OWNER_PID* table = reinterpret_cast<const MIB_TCP6TABLE_OWNER_PID*>(space.data());
    for (DWORD i = 0; i < table->dwNumEntries; i++) {
        const MIB_TCP6ROW_OWNER_PID& row = table->table[i];
        // The addresses are plain 16-byte arrays in the row, hence memcmp where the IPv4 search
        // compares integers.
        if (memcmp(row.ucLocalAddr, &local.sin6_addr, 16) == 0 && (u_short)row.dwLocalPort == local.sin6_port &&
            memcmp(row.ucRemoteAddr, &remote.sin6_addr, 16) == 0 && (u_short)row.dwRemotePort == remote.sin6_port) {
            entry->pid = row.dwOwningPid;
            entry->live = liveState(row.dwState);
            return true;
        }
    }
    return false;
}

// The user of a process's token, copied into *sid; false when it cannot be
// read.
bool processUser(HANDLE process, std::vector<char>* sid) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    // This call is expected to fail: it only reports in size how many bytes the user information
    // takes.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    // At least one byte, so that data() points at real storage even when the size query gave
    // nothing; size > 0 below then skips the second call.
    std::vector<char> user(size > 0 ? size : 1);
    bool read = size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
    // Closed before the result is looked at, so that the failure return does not leak the handle.
    CloseHandle(token);
    if (!read) return false;
    PSID owner = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    if (!IsValidSid(owner)) return false;
    DWORD length = GetLengthSid(owner);
    // The SID lies inside user, which goes away on return, so its bytes are copied out. A SID
    // holds no pointers, so the copy stands on its own.
    sid->assign(static_cast<char*>(owner), static_cast<char*>(owner) + length);
    return true;
}

std::string sidText(std::vector<char>& sid) {
    LPSTR text = nullptr;
    if (!ConvertSidToStringSidA(sid.data(), &text)) return "unknown";
    std::string result = text;
    // The text was allocated by the conversion call and must go back through LocalFree, after
    // result has taken its copy.
    LocalFree(text);
    return result;
}

}  // namespace

bool SocketOwner::find(const struct sockaddr* local, const struct sockaddr* remote, Entry* entry) {
    *entry = Entry();
    // A connection has both ends in one address family, so a mixed pair can match no row. It also
    // lets the family of local alone decide both casts below.
    if (local->sa_family != remote->sa_family) return false;
    if (local->sa_family == AF_INET)
        return findV4(*reinterpret_cast<const struct sockaddr_in*>(local),
                      *reinterpret_cast<const struct sockaddr_in*>(remote), entry);
    if (local->sa_family == AF_INET6)
        return findV6(*reinterpret_cast<const struct sockaddr_in6*>(local),
                      *reinterpret_cast<const struct sockaddr_in6*>(remote), entry);
    return false;
}

bool SocketOwner::peerOf(Socket socket, Entry* entry) {
    *entry = Entry();
    // sockaddr_storage has room for either family; find reads the family from the result to choose
    // the table.
    struct sockaddr_storage local, peer;
    int localLength = sizeof local, peerLength = sizeof peer;
    memset(&local, 0, sizeof local);
    memset(&peer, 0, sizeof peer);
    SOCKET s = (SOCKET)socket;
    if (getsockname(s, reinterpret_cast<struct sockaddr*>(&local), &localLength) != 0 ||
        getpeername(s, reinterpret_cast<struct sockaddr*>(&peer), &peerLength) != 0)
        return false;
    // The peer's entry has the ends the other way round.
    return find(reinterpret_cast<const struct sockaddr*>(&peer), reinterpret_cast<const struct sockaddr*>(&local),
                entry);
}

bool SocketOwner::trusted(const Entry& entry, std::string* user) {
    *user = "unknown";
    // Without a live entry and a known process there is no owner to ask about, so *user stays
    // "unknown", as it does on each failure before the other process's SID has been read.
    if (!entry.live || entry.pid == 0) return false;
    std::vector<char> own, theirs;
    // GetCurrentProcess gives a pseudo handle that needs no closing, unlike the one OpenProcess
    // returns below.
    if (!processUser(GetCurrentProcess(), &own)) return false;
    // Limited query access is enough to open the process's token. If the process has ended or may
    // not be opened, the answer is false.
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD)entry.pid);
    if (process == nullptr) return false;
    bool known = processUser(process, &theirs);
    CloseHandle(process);
    if (!known) return false;
    *user = sidText(theirs);
    // *user is already set here, so a caller can name the owner in a trace even when it is
    // refused. EqualSid compares whole SIDs, so the same account name in another domain does not
    // match.
    return EqualSid(own.data(), theirs.data()) || IsWellKnownSid(theirs.data(), WinLocalSystemSid);
}
