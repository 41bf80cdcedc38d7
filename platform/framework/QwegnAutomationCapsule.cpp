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
    // The condition's own clock: a test's time seam must not stretch or
    // shrink this wait.
    struct timespec deadline;
    clock_gettime(CondVar::kClock, &deadline);
    if (milliseconds > 0) {
        deadline.tv_sec += milliseconds / 1000;
        deadline.tv_nsec += (milliseconds % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec++;
            deadline.tv_nsec -= 1000000000L;
        }
    }
    MutexLock hold(&mutex_);
    while (!finished_ && milliseconds > 0) {
        if (!done_.waitUntil(deadline)) break;
    }
    return finished_;
}

void QwegnAutomationCapsule::MarkFinished() {
    MutexLock hold(&mutex_);
    finished_ = true;
    done_.signalAll();
}
