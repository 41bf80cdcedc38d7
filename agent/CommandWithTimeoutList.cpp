// CommandWithTimeoutList: see CommandWithTimeoutList.h.
#include "agent/CommandWithTimeoutList.h"

#include "agent/AgentSecrets.h"
#include "agent/CommandWithTimeout.h"
#include "platform/baseservices/zvw.h"

// Reaps timed-out commands in one pass over the list, without waiting for those still created or
// running.
void CommandWithTimeoutList::cleanupFinishedCommands() {
    TLG1_BLOCK("CommandWithTimeoutList::cleanupFinishedCommands");
    TLG1_TRACE(TLG1_DETAIL1, "%d outstanding objects", getCount());
    int index = 0;
    while (index < getCount()) {
        CommandWithTimeout* command = static_cast<CommandWithTimeout*>(const_cast<void*>(get(index)));
        _CWTStatus status = command->getStatus();
        if (status != CWT_FAILED && status != CWT_FINISHED) {
            index++;
            continue;
        }
        TLG1_TRACE(TLG1_DETAIL1,
                   "Cleaning up CommandWithTimeout object that completed after timeout, cmd = %s, index = %d",
                   traceableText(command->getCmd()).c_str(), index);
        // The worker sets its final status shortly before its thread returns, so this wait is
        // brief.
        command->join();
        // The index stays as it is, because the next object moves into the freed position.
        remove(index);
        delete command;
    }
}
