// TaskElement: one take-action task from the configuration file: the task
// name the operator types, a friendly name, a command template, parameters
// filled from the bracketed groups of the take-action text, and the
// return-code rows that map the command's exit code.
#pragma once

#include <string>

#include "foundation/ListElement.h"
#include "process/Mutex.h"

class ReturnCodeListElement;
class TaskParameter;

class TaskElement : public ListElement {
public:
    // Copies the texts ("name", "key" and "command" of the element, in that order).
    TaskElement(const char* friendlyName, const char* taskName, const char* command);
    // Frees the texts and deletes every parameter and return-code row.
    ~TaskElement() override;

    TaskElement(const TaskElement&) = delete;
    TaskElement& operator=(const TaskElement&) = delete;

    // Owned by the task.
    char* getTaskName();
    char* getTaskFriendlyName();
    // A cursor on the first return-code row (empty when there are none).
    ListCursor getReturnCodeList();
    // Append at the tail; the task takes ownership.
    void addTaskParameter(TaskParameter* parameter);
    void addReturnCode(ReturnCodeListElement* row);

    // The command for one take-action text, as a new malloc'd text the caller
    // frees; null (with a logged message) when the text lacks a bracketed
    // group for some parameter, and then *why, when given, says what was
    // wrong in words for the operator (no part of the text). Safe to call
    // from several threads at once.
    char* getTaskCommand(const char* actionText, std::string* why = nullptr);

private:
    // Sets or resets every parameter from the groups of actionText; false,
    // with *why, when the text runs out of groups or leaves one open.
    bool fillParameters(const char* actionText, std::string* why) REQUIRES(fillLock_);
    void resetParameters() REQUIRES(fillLock_);

    char* taskName_;
    char* command_;
    char* friendlyName_;
    ListElement* returnCodeHead_;
    ListElement* returnCodeTail_;
    ListElement* parameterHead_;
    ListElement* parameterTail_;
    // The parameters hold one request's values from the fill to the end of
    // the substitution: one fill at a time. The values live in the
    // parameter elements, which no field here can name.
    Mutex fillLock_;
};
