// One take-action command on its way from the control socket to the agent's
// command callback and back.
#include <stdlib.h>
#include <string.h>

#include "platform/framework/ymf.h"

QwegnAutomationCapsule::QwegnAutomationCapsule(qwegn* request, const char* command)
    : request_(request), command_(strdup(command != nullptr ? command : "")) {}

QwegnAutomationCapsule::~QwegnAutomationCapsule() {
    free(command_);
    free(message_);
}

void QwegnAutomationCapsule::SetMessage(char* message) {
    char* copy = message != nullptr ? strdup(message) : nullptr;
    free(message_);
    message_ = copy;
}

bool QwegnAutomationCapsule::WaitFinished(long milliseconds) {
    MutexLock hold(&mutex_);
    // The condition's own clock: a test's time seam must not stretch or
    // shrink this wait.
    const struct timespec deadline = done_.deadlineIn(milliseconds);
    while (!finished_ && milliseconds > 0 && done_.waitUntil(&mutex_, deadline)) {
    }
    return finished_;
}

void QwegnAutomationCapsule::MarkFinished() {
    MutexLock hold(&mutex_);
    finished_ = true;
    done_.signalAll(&mutex_);
}
