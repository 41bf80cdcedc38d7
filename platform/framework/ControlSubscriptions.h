// The event requests a control connection opens (OPEN, EVENTS, CLOSE). Each
// belongs to the session that opened it: only it reads or closes it, and it
// ends with the session (EndSession), with its table (ForgetManager) or at
// the end of the run (CloseAllSubscriptions).
// They are bounded per connection and for the whole agent, and each keeps at
// most the agent's event cache size of undelivered rows.
#pragma once

#include <string>

#include "platform/framework/ControlParser.h"
#include "platform/framework/Session.h"
#include "platform/framework/ymf.h"

namespace ymf {

// OPEN <application> <table> [filter=...]...: "ID <id>".
bool commandOpen(Session* session, const Words& words, std::string* reply);
// EVENTS <id> [wait-ms]: the rows that arrived, waiting up to wait-ms for one.
bool commandEvents(Session* session, const Words& words, std::string* reply);
// CLOSE <id>.
bool commandClose(Session* session, const Words& words, std::string* reply);

// Closes every subscription session still holds (its connection has ended).
void EndSession(Session* session);
// Forgets every open subscription of a manager that is going away.
void ForgetManager(TableManager* manager);
// Closes every open subscription (at the end of a run).
void CloseAllSubscriptions();

}  // namespace ymf
