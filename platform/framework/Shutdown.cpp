// The framework's shutdown (Shutdown.h).
#include "platform/framework/Shutdown.h"

#include <atomic>

#include "platform/framework/ControlChannel.h"
#include "platform/framework/ymf.h"

namespace {

std::atomic<bool> shutdownRequested{false};
std::atomic<bool> runEnded{false};

}  // namespace

bool ymf::ShutdownRequested() { return shutdownRequested.load(); }

void ymf::RunBegins() {
    // exchange tests and clears the flag in one step. Before the first run ends it yields false,
    // so a request made early is kept.
    if (runEnded.exchange(false)) shutdownRequested.store(false);
}

void ymf::RunEnded() { runEnded.store(true); }

int EGN_QueryShutdown() { return shutdownRequested.load() ? 1 : 0; }

void EGN_Shutdown(int how) {
    TLG1_ENTER("EGN_Shutdown");
    TLG1_TRACE(TLG1_STATE, "shutdown requested (%d)", how);
    // Set before the wake, so that whoever Wake rouses already finds the shutdown requested.
    shutdownRequested.store(true);
    ControlListener::Wake();
}
