// TaskRequest: one take-action request on its way to a task handler: the
// name reported back, the command to run and the rows that map its result.
//
// Tests: tests/agent/TaskLibraryTest.cpp.
#pragma once

#include "foundation/ListElement.h"

class TaskRequest : public ListElement {
public:
    // Copies the texts; rows (may be null: no rows) is copied by value.
    TaskRequest(const char* name, const char* command, ListCursor* rows);
    ~TaskRequest() override;

    TaskRequest(const TaskRequest&) = delete;
    TaskRequest& operator=(const TaskRequest&) = delete;

    // Owned by the request.
    char* getTaskName();
    char* getTaskCommand();
    // A copy of the cursor over the task's return-code rows.
    ListCursor getReturnCodeList();

private:
    char* name_;
    char* command_;
    ListCursor rows_;
};
