// A control session's reply (Session.h).
#include "platform/framework/Session.h"

void ymf::SendReply(Session* session, std::string* reply) {
    if (session->connection == nullptr) return;
    // sendFailed is tested first, so a session whose send failed once costs no further wait of
    // kSendTimeoutMs.
    if (!session->sendFailed && !session->connection->SendAll(*reply, kSendTimeoutMs)) session->sendFailed = true;
    reply->clear();
}
