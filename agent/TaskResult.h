// TaskResult: the outcome of one take-action request: the name and message
// reported to the framework, its return code, and the handler's own result.
//
// Tests: tests/agent/TaskElementTest.cpp and TaskLibraryTest.cpp.
#pragma once

#include "agent/ReturnCodeListElement.h"
#include "foundation/ListElement.h"

class TaskResult : public ListElement {
public:
    // Copies the texts.
    TaskResult(const char* name, const char* message, RETURN_CODE rc, int applicationRc);
    ~TaskResult() override;

    TaskResult(const TaskResult&) = delete;
    TaskResult& operator=(const TaskResult&) = delete;

    // Owned by the result.
    char* getTaskName();
    char* getTaskMessage();
    RETURN_CODE getTaskReturnCode();
    // The handler's result: the command's exit code, -1 when it could not
    // run, -2 when its time limit passed.
    int getApplicationReturnCode();

private:
    char* name_;
    char* message_;
    RETURN_CODE returnCode_;
    int applicationReturnCode_;
};
