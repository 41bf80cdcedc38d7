// TaskResult: see TaskResult.h.
#include "agent/TaskResult.h"

#include <stdlib.h>
#include <string.h>

// Carries a task's outcome as copied texts and two independent codes: neither is derived from or
// checked against the other. A null text becomes the empty text, and the destructor frees both, so
// returned pointers end with the result.
TaskResult::TaskResult(const char* name, const char* message, RETURN_CODE rc, int applicationRc)
    : name_(strdup(name != nullptr ? name : "")),
      message_(strdup(message != nullptr ? message : "")),
      returnCode_(rc),
      applicationReturnCode_(applicationRc) {}

TaskResult::~TaskResult() {
    free(name_);
    free(message_);
}

char* TaskResult::getTaskName() { return name_; }

char* TaskResult::getTaskMessage() { return message_; }

RETURN_CODE TaskResult::getTaskReturnCode() { return returnCode_; }

int TaskResult::getApplicationReturnCode() { return applicationReturnCode_; }
