// ListenPort: the listening sockets of the listener's one port, and what it
// tells of a peer's address.
#pragma once

#include <string>
#include <vector>

#include "platform/http/Sockets.h"
#include "platform/http/wbs1_internal.h"

namespace wbs1 {
namespace ListenPort {

// Binds every address of host (null: all) on wantedPort (0: one the system
// chooses, the same on every address), each listening, into fds; the port
// in *port. An address family the host lacks is passed over; any other
// failure fails the whole port, so that no address of it is left to another
// program (*why says which, and fds is left empty).
WBS1_stc_t bindAll(const char* host, int wantedPort, std::vector<SocketHandle>* fds, int* port, std::string* why);

// Whether a peer's address is this host's loopback (IPv4-mapped too).
bool isLoopback(const struct sockaddr_storage& address);
// The address as numbers, or "?".
std::string numericHost(const struct sockaddr_storage& address, SocketLength length);

}  // namespace ListenPort
}  // namespace wbs1
