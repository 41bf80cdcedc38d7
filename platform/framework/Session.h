// Session: one connection to the control channel while ControlServer serves
// it. The event subscriptions it opens belong to it: only it reads or closes
// them, and they end with it (ControlSubscriptions.h). What a command needs
// of the framework above the server comes with the session (status), so the
// commands call nothing above them.
#pragma once

#include <string>
#include <vector>

#include "platform/framework/ControlChannel.h"

namespace ymf {

// A reply the client does not read within this long ends its session.
const long kSendTimeoutMs = 10000;

// Appends lines "NAME value" describing the running framework (STATUS).
typedef void (*StatusLines)(std::vector<std::string>* lines);

struct Session {
    ControlConnection* connection = nullptr;  // the connection; null for none
    std::vector<long> subscriptions;  // ids opened here and still open
    bool sendFailed = false;          // part of a reply could not be sent
    StatusLines status = nullptr;     // the server's; null: STATUS has no lines
};

// Sends the reply text produced so far to session's connection and empties
// it, so that a long reply goes out while it is written. After a failed
// send the rest of the reply is dropped and the session ends. Without a
// connection the text stays.
void SendReply(Session* session, std::string* reply);

}  // namespace ymf
