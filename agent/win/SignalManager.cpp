// SignalManager on Windows: there are no stop signals to wait for (the
// service shell ends the agent: on a stop control, and in console mode on
// Ctrl+C, Ctrl+Break or the console's close, through its console control
// handler), so no signal thread is ever started and exit_with_notification
// ends the process itself. What AgentMain asks of the manager is kept.
#include "agent/SignalManager.h"

#include <atomic>

namespace {

std::atomic<int> exitStatus{0};

}  // namespace

void SignalManager::setExitStatus(int status) { exitStatus.store(status); }

bool SignalManager::isStopping() { return false; }

// No signal thread ends the process here.
void SignalManager::setProcessEnd(void (*)(int)) {}
