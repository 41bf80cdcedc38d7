// SignalManager on Windows: there are no stop signals to wait for (the
// service shell ends the agent), so no signal thread is ever started and
// exit_with_notification ends the process itself. What AgentMain asks of the
// manager is kept.
#include "agent/SignalManager.h"

#include <atomic>

namespace {

std::atomic<int> exitStatus{0};

}  // namespace

void SignalManager::setExitStatus(int status) { exitStatus.store(status); }

bool SignalManager::isStopping() { return false; }

// No signal thread ends the process here.
void SignalManager::setProcessEnd(void (*)(int)) {}
