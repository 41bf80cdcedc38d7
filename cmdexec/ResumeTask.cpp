// Task Resume <taskId>.
#include "cmdexec/Actions.h"
#include "cmdexec/Messages.h"
#include "cmdexec/ObjectActions.h"
#include "cmdexec/Runtime.h"
#include "cmdexec/Srvrmgr.h"
#include "cmdexec/TaskState.h"

namespace cmdexec {

namespace {

const int INFO_TASK_ALREADY_RUNNING = 1;
const int ERROR_COULD_NOT_RESUME = 2;
const int ERROR_SERVER_NOT_RUNNING = 3;
const int ERROR_TASK_NOT_RUNNABLE = 4;
const int ERROR_TASK_NOT_EXIST = 13;
const char* const SBL_task_not_paused = "SBL-ADM-01027";
const char* const SBL_task_not_exist = "SBL-ADM-01018";

}  // namespace

int ResumeTask(const std::string& taskId, const std::string& arguments) {
    init("SIEBEL_Resume_Task.log", arguments);
    dprintf("1: ResumeTask(<%s>, <%s>)", {taskId, arguments});
    // The default order applies here, with the server test before srvrmgr, unlike in PauseTask.
    objectCommonSteps(ERROR_SERVER_NOT_RUNNING, "4: Is the Application Server even running?",
                      "3: Test for presence of srvrmgr", "4: Get user ID under which to run the command.");

    issue("list task %s", taskId, "5: Verify that the task is actually paused: <%s>.");
    trim_ch("GRPINFO", '-', Trim::Header);
    int s = TaskState(taskId, false);
    if (s == -1) failWith(ERROR_TASK_NOT_EXIST, msg::task_does_not_exist, taskId);
    // Only a paused task can be resumed: state 1 ends with 1, and states 3 and 0 end with 4.
    if (s != 2)
        failWith(s == 1 ? INFO_TASK_ALREADY_RUNNING : ERROR_TASK_NOT_RUNNABLE, msg::task_resume_failed_isNotPaused,
                 taskId);

    int rc = issue("resume task %s", taskId, "6: Resume the Siebel task: <%s>.");
    if (rc != 0) failWith(ERROR_COULD_NOT_RESUME, msg::task_resume_failed, taskId);
    // The task may have left the paused state between the listing and the command. This answer
    // then gives the same code and message as finding it running beforehand.
    if (outputHolds(SBL_task_not_paused))
        failWith(INFO_TASK_ALREADY_RUNNING, msg::task_resume_failed_isNotPaused, taskId);
    if (outputHolds(SBL_task_not_exist)) failWith(ERROR_TASK_NOT_EXIST, msg::task_does_not_exist, taskId);
    // This line only records that the command was accepted; the listing that follows decides the
    // outcome.
    dprintf("Task %s was resumed.", {taskId});

    issue("list task %s", taskId, "7: Verify that the task was actually resumed: <%s>.");
    trim_ch("GRPINFO", '-', Trim::Header);
    // Only state 1 proves the resumption. A task still shown as paused (2), or no longer listed
    // (-1), ends with 2, even though the command itself succeeded.
    if (TaskState(taskId, false) != 1) failWith(ERROR_COULD_NOT_RESUME, msg::task_resume_failed, taskId);
    mprintf(msg::task_resumed, {taskId});
    dbgMessage("8: Success");
    clean();
    return 0;
}

}  // namespace cmdexec
