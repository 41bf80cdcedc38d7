// TaskRequest: see TaskRequest.h.
#include "agent/TaskRequest.h"

#include <stdlib.h>
#include <string.h>

// Keeps its own copies of the two texts, the empty text standing in for null, and a cursor copied
// by value. The destructor frees the texts, so pointers from the getters end with the request.
TaskRequest::TaskRequest(const char* name, const char* command, ListCursor* rows)
    : name_(strdup(name != nullptr ? name : "")),
      command_(strdup(command != nullptr ? command : "")),
      rows_(rows != nullptr ? *rows : ListCursor(nullptr)) {}

TaskRequest::~TaskRequest() {
    free(name_);
    free(command_);
}

char* TaskRequest::getTaskName() { return name_; }

char* TaskRequest::getTaskCommand() { return command_; }

ListCursor TaskRequest::getReturnCodeList() { return rows_; }
