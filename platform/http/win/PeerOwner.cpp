// PeerOwner on Windows: see PeerOwner.h. SocketOwner names the process that
// holds the connection's other end; its token names the user.
#include "platform/http/PeerOwner.h"

#include <windows.h>

#include "platform/baseservices/SocketOwner.h"
#include "platform/http/wbs1.h"

namespace wbs1 {

long peerOwner(SocketHandle socket) {
    SocketOwner::Entry peer;
    if (!SocketOwner::peerOf((SocketOwner::Socket)socket, &peer) || !peer.live || peer.pid == 0) return -1;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, (DWORD)peer.pid);
    if (process == nullptr) return -1;
    long user = WBS1_UserOfProcess(process);
    CloseHandle(process);
    return user;
}

}  // namespace wbs1
