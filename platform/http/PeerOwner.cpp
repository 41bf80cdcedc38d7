/*
 * Asks SocketOwner for the peer's entry and reduces it to a uid or -1.
 */
#include "platform/http/PeerOwner.h"

#include "platform/baseservices/SocketOwner.h"

namespace wbs1 {

long peerOwner(SocketHandle fd) {
    SocketOwner::Entry peer;
    return SocketOwner::peerOf(fd, &peer) && peer.live ? peer.uid : -1;
}

}  // namespace wbs1
