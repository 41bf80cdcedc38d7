// PeerCredentials on Windows: see PeerCredentials.h. The peer is the
// process the extended TCP table names as the owner of the connection's
// other end (the HTTP library's lookup, PeerOwner.h); it is admitted when its
// token's user is the agent's, or LocalSystem.
#include "provider_server/PeerCredentials.h"

#include <windows.h>
#include <sddl.h>

#include <string.h>

#include <vector>

#include "platform/http/PeerOwner.h"

namespace PeerCredentials {

namespace {

// The user of a process's token, copied into *sid; false when it cannot be
// read.
bool processUser(HANDLE process, std::vector<char>* sid) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return false;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> user(size > 0 ? size : 1);
    bool read = size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    if (!read) return false;
    PSID owner = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
    if (!IsValidSid(owner)) return false;
    DWORD length = GetLengthSid(owner);
    sid->assign(static_cast<char*>(owner), static_cast<char*>(owner) + length);
    return true;
}

std::string sidText(std::vector<char>& sid) {
    LPSTR text = nullptr;
    if (!ConvertSidToStringSidA(sid.data(), &text)) return "unknown";
    std::string result = text;
    LocalFree(text);
    return result;
}

}  // namespace

bool admitted(int socket, std::string* user, unsigned long* peer) {
    *user = "unknown";
    *peer = 0;
    struct sockaddr_in local, remote;
    int localLength = sizeof local;
    int remoteLength = sizeof remote;
    memset(&local, 0, sizeof local);
    memset(&remote, 0, sizeof remote);
    SOCKET s = (SOCKET)(intptr_t)socket;
    if (getsockname(s, reinterpret_cast<struct sockaddr*>(&local), &localLength) != 0 ||
        getpeername(s, reinterpret_cast<struct sockaddr*>(&remote), &remoteLength) != 0)
        return false;
    if (local.sin_family != AF_INET || remote.sin_family != AF_INET) return false;
    DWORD pid = (DWORD)wbs1::peerProcess(s);
    if (pid == 0) return false;
    *peer = pid;

    std::vector<char> own, theirs;
    if (!processUser(GetCurrentProcess(), &own)) return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return false;
    bool known = processUser(process, &theirs);
    CloseHandle(process);
    if (!known) return false;
    *user = sidText(theirs);
    return EqualSid(own.data(), theirs.data()) || IsWellKnownSid(theirs.data(), WinLocalSystemSid);
}

bool peerIsProcess(unsigned long peer, int pid) { return pid > 0 && peer == (unsigned long)pid; }

}  // namespace PeerCredentials
