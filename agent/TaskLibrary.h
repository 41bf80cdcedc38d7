// The take-action task library: the task definitions of the configuration
// file, the handlers registered for task names, and the running of one
// take-action text (TaskLibrary::executeTaskRequest).
//
// A text's first word names a task; its bracketed groups fill the task's
// parameters; the filled command runs through the handler registered for
// the task name, or here as a shell command with a time limit. A text that
// names no task runs unchanged as a shell command. The exit code is mapped
// through the task's rc rows to a framework return code and message.
#pragma once

#include <pthread.h>

#include <string>

#include "agent/OutstandingCommands.h"
#include "agent/ReturnCodeListElement.h"
#include "process/Mutex.h"

class HashMap;
class TaskElement;
class TaskResult;

// Anything that can run a task (the task library, the custom-provider
// server, the JMX tasks).
class TaskHandler {
public:
    virtual ~TaskHandler() = default;
    // Runs command and returns its application return code; -2 when the time
    // limit passed without an answer.
    virtual int handleTaskRequest(const char* taskName, const char* command) = 0;
};

// Handlers register from the custom-provider listener thread while take-action
// requests look them up on framework threads: the map and the pointer to it
// are taskHandlerLock's.
extern Mutex taskHandlerLock;
// Task name -> TaskHandler*, null until the first registration.
extern HashMap* taskHandlerMap GUARDED_BY(taskHandlerLock) PT_GUARDED_BY(taskHandlerLock);

// Registers handler for taskName (exact name); a later registration of the
// same name replaces it. The handler is borrowed and must live as long as
// the process.
void registerTaskHandler(const char* taskName, TaskHandler* handler);

// Who waits for the answer to a take-action task.
enum class ActionWaiter {
    kCommand,     // the task library, for a command it runs itself
    kClientTask,  // a client program, for a task it declared (custom-provider and JMX tasks)
};

// UMX_DP_ACTION_TIMEOUT, the seconds a take-action task is waited for, by
// who waits: 20 when unset, and 10 for a value with no number at its start
// ("abc"), for both. A command waits at least 10 (a value below 11 gives
// 10); a client's task waits the number as it is (no floor: 5 waits 5 s).
// A value that is not all a number ("30s") counts by its leading digits.
// A value that is not valid is traced in the ERROR class with what is used.
int actionTimeLimitSeconds(ActionWaiter waiter);

class TaskLibrary : public TaskHandler {
public:
    // name is not used. Reads the time limit for commands from
    // UMX_DP_ACTION_TIMEOUT: 20 s when unset, at least 10 s.
    explicit TaskLibrary(const char* name);
    // Deletes the task definitions. Commands still running after their time
    // limit are left alone (their workers still use them).
    ~TaskLibrary() override;

    TaskLibrary(const TaskLibrary&) = delete;
    TaskLibrary& operator=(const TaskLibrary&) = delete;

    // Appends a definition; the library takes ownership.
    void addTaskElement(TaskElement* task);
    // Runs one take-action text; a new TaskResult the caller deletes. Calls
    // are serialised: a request's parameter values, its TASKLOGNAME and the
    // parked commands belong to one request at a time.
    TaskResult* executeTaskRequest(const char* actionText);
    // The library's own handler: runs command with the time limit. Its exit
    // code; -1 when it could not run (the reason, such as descriptors that
    // ran out, goes into the answer's message); -2 when the limit passed or
    // 10 or more earlier commands are still running after theirs. The
    // command's output is traced (detail class) through the agent's secret
    // masker. Reached only from executeTaskRequest, inside its request.
    int handleTaskRequest(const char* taskName, const char* command) override REQUIRES(requestLock_);
    // Shuts the framework down (EGN_Shutdown(1)).
    void sendDownHeartBeat();

    // The time limit for commands, in seconds.
    int getTimeoutSeconds() const { return timeoutSeconds_; }
    // Reads UMX_DP_ACTION_TIMEOUT again when the instance configuration file
    // set it after the library was made (QwPreInit, once the configuration
    // is read; before any request).
    void instanceSettingsLoaded();

private:
    TaskElement* findTask(const char* name);
    TaskHandler* findHandler(const char* name);

    TaskElement* taskHead_;
    TaskElement* taskTail_;
    int timeoutSeconds_;
    std::string timeoutSetting_;  // UMX_DP_ACTION_TIMEOUT as timeoutSeconds_ was read ("\n": unset)
    // Commands past their limit, left to run their course.
    OutstandingCommands outstanding_;
    // One request at a time: it covers the whole of a request (the task
    // looked up, its command run, the two fields below).
    Mutex requestLock_;
    // Why the last command of this library could not be started; empty when it was.
    std::string startFailure_ GUARDED_BY(requestLock_);
    // The line in which the last command said its log was refused; empty when it did not.
    std::string logRefused_ GUARDED_BY(requestLock_);
};

// The process's task library, created by QwPreInit before the configuration
// is read.
extern TaskLibrary* taskLibrary;

// The shutdown thread started by the SHUTDOWN command (detached).
extern pthread_t thrShutdown;
extern pthread_attr_t thrShutdownAttr;
// Body of the shutdown thread: waits 5000 ms, then EGN_Shutdown(1). Returns null.
void* shutdownThread(void* argument);
