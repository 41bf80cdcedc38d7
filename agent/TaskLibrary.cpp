// TaskLibrary, the task handler registry and the shutdown thread: see TaskLibrary.h.
#include "agent/TaskLibrary.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <memory>
#include <string>

#include "agent/AgentSecrets.h"
#include "agent/CommandWithTimeout.h"
#include "agent/OutstandingCommands.h"
#include "agent/TaskElement.h"
#include "agent/TaskRequest.h"
#include "agent/TaskResult.h"
#include "agent/setzvwtlg1env.h"
#include "foundation/ElementChain.h"
#include "foundation/HashMap.h"
#include "platform/baseservices/zvw.h"
#include "platform/framework/ymf.h"
#include "process/Mutex.h"

// Runs take-action texts and keeps the process-wide registry of task handlers. executeTaskRequest
// holds requestLock_ throughout: it looks up the first word among the configured tasks, makes a
// TaskRequest from the filled command or the raw text, calls the registered handler or the
// library's own handleTaskRequest, and maps the result through the return-code rows into a
// TaskResult. handleTaskRequest runs commands through outstanding_ and hands its remarks back in
// startFailure_ and logRefused_. The registry has a lock of its own, held for a lookup or a
// registration but not while a handler runs.
Mutex taskHandlerLock;
HashMap* taskHandlerMap = nullptr;
TaskLibrary* taskLibrary = nullptr;
pthread_t thrShutdown;
pthread_attr_t thrShutdownAttr;

namespace {

const int kDefaultTimeoutSeconds = 20;
const char kTimeoutSetting[] = "UMX_DP_ACTION_TIMEOUT";

// The setting's text, "\n" (which no setting holds) when it is unset.
std::string timeoutSetting() {
    const char* text = UTL1_GetEnv(kTimeoutSetting, nullptr);
    return text != nullptr ? text : "\n";
}

// Reserved among the results a handler can return: executeTaskRequest tests for it before it looks
// at the return-code rows, so a row for -2 has no effect.
const int kTimedOut = -2;
const char kNotDefinedForPlatform[] = "<TASK NOT DEFINED FOR INTERP>";
const char kInternalError[] = "ZQQ9999E There was an internal error with the task request.  The task will not be run.";
const char kNotSupported[] = "ZQQ9998E This task is not supported on this platform.  The task will not be run.";
const char kTimedOutMessage[] = "Take Action did not complete in allowed time.";
const char kNotApplicable[] = "N/A";
const char kNotStarted[] = "Take Action could not be started: ";
// How cmdexec says that it ran an action without its log, and why.
const char kLogRefused[] = "The log file ";
// Has to match the wording of the printed line. handleTaskRequest wants kLogRefused at the start
// of a line and this text somewhere in it; if the wording differs, the answer lacks the remark.
const char kRunsWithoutLog[] = "; the action runs without its log.";

}  // namespace

int actionTimeLimitSeconds(ActionWaiter waiter) {
    if (waiter == ActionWaiter::kClientTask) {
        // A client's task takes the number as given; one with no number at
        // all would be waited for 0 s, every answer too late: it waits as
        // long as a command would.
        TLG1_BLOCK("actionTimeLimitSeconds");
        const char* text = UTL1_GetEnv(kTimeoutSetting, nullptr);
        // An unset variable is a normal case, so it gives the default without a trace line.
        if (text == nullptr) return kDefaultTimeoutSeconds;
        char* end = nullptr;
        long seconds = strtol(text, &end, 10);
        // strtol leaves end at text when it read no digits, so "abc" falls through to the trace
        // below while "30s" gives 30. The clamp comes before the cast: where long has 64 bits,
        // 3000000000 becomes INT_MAX instead of a wrapped number.
        if (end != text) return (int)std::max<long>(INT_MIN, std::min<long>(seconds, INT_MAX));
        TLG1_TRACE(TLG1_ERROR, "%s value <%s> is not a number of seconds, a client's task waits %d\n",
                   kTimeoutSetting, traceableText(text, 64).c_str(), kLeastCommandTimeLimit);
        return kLeastCommandTimeLimit;
    }
    return readCommandTimeLimit(kTimeoutSetting, kDefaultTimeoutSeconds, "TaskLibrary",
                                "TaskLibrary timeout for Actions");
}

void registerTaskHandler(const char* taskName, TaskHandler* handler) {
    if (taskName == nullptr) return;
    // Held from the null test to the put, so two threads registering first cannot each create a
    // map.
    MutexLock hold(&taskHandlerLock);
    if (taskHandlerMap == nullptr) taskHandlerMap = new HashMap();
    // The map keeps the first key pointer of a name: a copy, so the caller's
    // text may go.
    const char* key = taskHandlerMap->contains(taskName) ? taskName : strdup(taskName);
    // For a known name this replaces the handler and keeps the stored key, which is why no second
    // copy is made. A copied key has to live as long as the map.
    taskHandlerMap->put(key, handler);
}

TaskLibrary::TaskLibrary(const char* name)
    : taskHead_(nullptr),
      taskTail_(nullptr),
      timeoutSeconds_(actionTimeLimitSeconds(ActionWaiter::kCommand)),
      timeoutSetting_(timeoutSetting()),
      outstanding_(OutstandingCommands::kMaxOutstanding, false) {
    (void)name;
}

// Compares the setting's text, not the number, so an unchanged setting is not parsed again and an
// invalid one is not traced twice. The two fields change together; otherwise the next comparison
// would be against a text that timeoutSeconds_ was not read from. No lock is taken, hence the need
// to run before any request.
void TaskLibrary::instanceSettingsLoaded() {
    if (timeoutSetting() == timeoutSetting_) return;
    timeoutSeconds_ = actionTimeLimitSeconds(ActionWaiter::kCommand);
    timeoutSetting_ = timeoutSetting();
}

TaskLibrary::~TaskLibrary() {
    deleteChain(taskHead_, taskTail_);
}

// Appends at the tail, so findTask meets the definitions in the order they were added. The links
// are inside the element itself, so a task can be in one chain only. No lock is taken here.
void TaskLibrary::addTaskElement(TaskElement* task) {
    if (task == nullptr) return;
    task->setNextElement(nullptr);
    task->setPrevElement(taskTail_);
    if (taskTail_ != nullptr) {
        taskTail_->setNextElement(task);
    } else {
        taskHead_ = task;
    }
    taskTail_ = task;
}

// Ignores case and returns the first match, so of two definitions with the same name the one added
// earlier wins. The name must not be null.
TaskElement* TaskLibrary::findTask(const char* name) {
    for (TaskElement* task = taskHead_; task != nullptr; task = static_cast<TaskElement*>(task->getNextElement())) {
        if (strcasecmp(task->getTaskName(), name) == 0) return task;
    }
    return nullptr;
}

// The lock is released on return while the pointer stays in use. That works because a registered
// handler has to live as long as the process.
TaskHandler* TaskLibrary::findHandler(const char* name) {
    MutexLock hold(&taskHandlerLock);
    if (taskHandlerMap == nullptr) return nullptr;
    return static_cast<TaskHandler*>(const_cast<void*>(taskHandlerMap->get(name)));
}

TaskResult* TaskLibrary::executeTaskRequest(const char* actionText) {
    TLG1_ENTER("TaskLibrary::executeTaskRequest");
    if (actionText == nullptr) actionText = "";
    // Kept until the answer is built, the run of the command included, so a second request waits
    // for the whole of the first.
    MutexLock hold(&requestLock_);
    const char* blank = strchr(actionText, ' ');
    // Only a blank ends the name: "T [a]" names T, but "T[a]" is looked up as a whole.
    std::string requestedName = blank != nullptr ? std::string(actionText, blank - actionText) : actionText;
    TLG1_TRACE(TLG1_DETAIL1, "requestedTaskName = %s\n", traceableText(requestedName).c_str());

    TaskElement* task = findTask(requestedName.c_str());
    TaskRequest* request;
    if (task != nullptr) {
        std::string why;
        char* command = task->getTaskCommand(actionText, &why);
        if (command == nullptr) {
            TLG1_TRACE(TLG1_ERROR,
                       "Error attempting to run task '%s'.  This task will not be run.  Task buffer is '%s'.\n",
                       task->getTaskFriendlyName(), traceableText(actionText).c_str());
            // The answer is all an operator at ymfctl sees: it says what was wrong.
            return new TaskResult(task->getTaskFriendlyName(), (std::string(kInternalError) + " (" + why + ")").c_str(),
                                  GENERAL_ERROR, -1);
        }
        // This text in place of a command, in any case, marks a task that must not run here. It is
        // tested before a request is made, so it never reaches a shell.
        if (strcasecmp(command, kNotDefinedForPlatform) == 0) {
            TLG1_TRACE(TLG1_ERROR,
                       "Error attempting to run task '%s'.  This task does not run on this platform. taskCommand is "
                       "'%s'.\n",
                       task->getTaskFriendlyName(), traceableText(command).c_str());
            free(command);
            return new TaskResult(task->getTaskFriendlyName(), kNotSupported, GENERAL_ERROR, -1);
        }
        ListCursor rows = task->getReturnCodeList();
        request = new TaskRequest(task->getTaskFriendlyName(), command, &rows);
        free(command);
    } else {
        // Whatever the trace classes: a shell command run with the agent's
        // rights (a misspelt task name among them) leaves a line.
        TLG1_ALWAYS("Did not find Task name '%s'.  Going to run 'system' on the request %s.\n",
                    traceableText(requestedName).c_str(), traceableText(actionText).c_str());
        request = new TaskRequest(actionText, actionText, nullptr);
    }

    // These values stand when no row matches, for example when the result is 3 and the rows cover
    // 0 and 8.
    const char* message = kNotApplicable;
    RETURN_CODE returnCode = NOT_MAPPED;
    bool mapped = false;

    // The log file is named after the configured task, never after what the
    // operator typed; a text that names no task gets no task log.
    if (task != nullptr) {
        // At least eight hexadecimal digits, zero-filled: a time of 255 gives 000000FF. The buffer
        // has room for the 16 digits of a 64-bit value.
        char timeText[32];
        snprintf(timeText, sizeof timeText, "%08lX", (unsigned long)UTL1_Time());
        setEnvVarForBat("TASKLOGNAME", task->getTaskName(), timeText);
    } else {
        // The environment outlives the request, so without this the command would inherit the task
        // name of an earlier one.
        UTL1_UnsetEnv("TASKLOGNAME");
    }

    TLG1_TRACE(TLG1_DETAIL, "Executing task %s", traceableText(request->getTaskCommand()).c_str());
    // The lookup uses the typed name whether or not a task was configured under it, so a
    // registered handler can also receive a raw text.
    TaskHandler* handler = findHandler(requestedName.c_str());
    if (handler == nullptr) handler = this;
    // Another handler does not set these two fields. Left uncleared, a remark about an earlier
    // command would end up in this answer.
    startFailure_.clear();
    logRefused_.clear();
    int result = handler->handleTaskRequest(requestedName.c_str(), request->getTaskCommand());
    TLG1_TRACE(TLG1_DETAIL, "Finished Executing task %s raskRC=%d", traceableText(request->getTaskCommand()).c_str(),
               result);

    if (result == kTimedOut) {
        returnCode = TIMED_OUT;
        message = kTimedOutMessage;
    } else {
        ListCursor rows = request->getReturnCodeList();
        for (rows.setToFirst(); rows.hasMoreElements(); rows.setToNext()) {
            ReturnCodeListElement* row = static_cast<ReturnCodeListElement*>(rows.getCurrentElement());
            TLG1_TRACE(TLG1_DETAIL, "comparing elem->getApplicationReturnCode()=%d to raskRC=%d",
                       row->getApplicationReturnCode(), result);
            // The first matching row wins; later rows with the same code are not reached.
            if (row->getApplicationReturnCode() == result) {
                returnCode = row->getMappedReturnCode();
                message = row->getMessage();
                mapped = true;
                break;
            }
        }
    }
    if (task == nullptr)
        TLG1_ALWAYS("Shell command of a text that names no task: result %d (its exit code; -1 not started, -2 past "
                    "its time limit), answered RC %d",
                    result, (int)returnCode);
    // A command that could not even be started says why, in the answer as
    // in the trace.
    std::string failed;
    // With "Too many open files (errno 24)" as the reason, a row's message "Failed" becomes
    // "Failed (Too many open files (errno 24))"; without a row the reason follows kNotStarted. The
    // string is declared outside the block because message points into it afterwards.
    if (handler == this && result == -1 && !startFailure_.empty()) {
        failed = mapped ? std::string(message) + " (" + startFailure_ + ")" : std::string(kNotStarted) + startFailure_;
        message = failed.c_str();
    }
    std::string noted;
    if (!logRefused_.empty()) {
        // Needs a string of its own, since message may already point into failed. Coming second,
        // it adds to the start failure's text instead of replacing it.
        noted = std::string(message) + " (" + logRefused_ + ")";
        message = noted.c_str();
    }
    // Built before the delete because the name is read from the request.
    TaskResult* taskResult = new TaskResult(request->getTaskName(), message, returnCode, result);
    delete request;
    return taskResult;
}

int TaskLibrary::handleTaskRequest(const char* taskName, const char* command) {
    TLG1_ENTER("TaskLibrary::handleTaskRequest");
    (void)taskName;
    std::unique_ptr<CommandWithTimeout> run;
    switch (outstanding_.run(command, timeoutSeconds_, &run)) {
    // Too many earlier commands are still running. The caller gets the same result as for a
    // timeout, so the answer carries the timeout message.
    case OutstandingCommands::RUN_REFUSED:
        return kTimedOut;
    case OutstandingCommands::RUN_TIMED_OUT:
        TLG1_TRACE(TLG1_ERROR, "Task thread failed with timeout error. Task was %s", traceableText(command).c_str());
        return kTimedOut;
    case OutstandingCommands::RUN_FINISHED: {
        // The output may show a secret (a password the command prints),
        // and hold any byte. An action whose log was refused still ran, and
        // says so in a line of its own that the answer carries on.
        char line[2048];
        int number = 1;
        // Reads to the last line even when the detail class is off, because the line about a
        // refused log can only be found this way. If several lines match, the last one is kept.
        while (run->getNextLineFromStdout(line, (int)sizeof line) != nullptr) {
            if (tlg1Bits_ & TLG1_DETAIL1) TLG1_ALWAYS("%04d: %s", number++, traceableText(line).c_str());
            if (strncmp(line, kLogRefused, strlen(kLogRefused)) == 0 && strstr(line, kRunsWithoutLog) != nullptr)
                logRefused_ = traceableText(line);
        }
        return run->getRC();
    }
    // Leaves the switch instead of returning, so that the code below can record why the start
    // failed.
    case OutstandingCommands::RUN_FAILED:
        break;
    }
    TLG1_TRACE(TLG1_ERROR, "Task thread failed with a general command error. Task was %s",
               traceableText(command).c_str());
    // A null run or a start error of 0 leaves startFailure_ empty, and the answer then gives no
    // reason beside the -1.
    if (run != nullptr && run->getStartError() != 0) {
        startFailure_ =
            std::string(strerror(run->getStartError())) + " (errno " + std::to_string(run->getStartError()) + ")";
        TLG1_TRACE(TLG1_ERROR, "The command could not be started: %s", startFailure_.c_str());
    }
    return -1;
}

void TaskLibrary::sendDownHeartBeat() { EGN_Shutdown(1); }

// Has the signature pthread_create asks for; the argument is ignored, so null will do.
void* shutdownThread(void* argument) {
    (void)argument;
    UTL1_MilliSleep(5000);
    EGN_Shutdown(1);
    return nullptr;
}
