// Task Pause <taskId>.
#include "cmdexec/Actions.h"
#include "cmdexec/Messages.h"
#include "cmdexec/ObjectActions.h"
#include "cmdexec/Runtime.h"
#include "cmdexec/Srvrmgr.h"
#include "cmdexec/TaskState.h"

namespace cmdexec {

// ResumeTask reads its states here too. Finished tasks give 0 and -1 means that no state word was
// found for the task, which both actions take as a task that does not exist. The stop variant
// counts SHUTTING_DOWN as 3, like STOPPING.
int TaskState(const std::string& taskId, bool stopVariant) {
    StateTable table = {{RUNNING, 1}, {PAUSED, 2}, {STOPPING, 3}};
    if (stopVariant) table.push_back({SHUTTING_DOWN, 3});
    table.push_back({COMPLETED, 0});
    table.push_back({COMPLETED2, 0});
    table.push_back({COMPLETED3, 0});
    return stateSearch("TaskState", taskId, table, -1, "UNKNOWN");
}

namespace {

const int INFO_TASK_ALREADY_PAUSED = 1;
const int ERROR_COULD_NOT_PAUSE = 2;
const int ERROR_SERVER_NOT_RUNNING = 3;
const int ERROR_TASK_NOT_PAUSABLE = 4;
const int ERROR_TASK_NOT_EXIST = 13;
const char* const SBL_task_already_paused = "SBL-ADM-01028";
const char* const SBL_task_not_exist = "SBL-ADM-01018";

}  // namespace

int PauseTask(const std::string& taskId, const std::string& arguments) {
    init("SIEBEL_Pause_Task.log", arguments);
    dprintf("1: PauseTask(<%s>, <%s>)", {taskId, arguments});
    // The step texts stand in parameter order, not in the order they run: the last argument puts
    // srvrmgr first, hence the numbers 4, 2, 3.
    objectCommonSteps(ERROR_SERVER_NOT_RUNNING, "4: Verify that the Application Server even is running",
                      "2: Test for presence of srvrmgr", "3: Get user ID under which to run the command.", true);

    // The status is not tested; a listing without the task gives -1 below and ends with 13.
    issue("list task %s", taskId, "5: Verify that the task is actually running: <%s>.");
    trim_ch("GRPINFO", '-', Trim::Header);
    dprintf("Enter TaskState(%s)", {taskId});
    int s = TaskState(taskId, false);
    if (s == -1) failWith(ERROR_TASK_NOT_EXIST, msg::task_does_not_exist, taskId);
    // State 2 ends with 1, while states 3 and 0 end with 4, all with the same message.
    if (s != 1)
        failWith(s == 2 ? INFO_TASK_ALREADY_PAUSED : ERROR_TASK_NOT_PAUSABLE, msg::task_pause_failed_isNotRunning,
                 taskId);

    int rc = issue("pause task %s", taskId, "6: Pause the Siebel task: <%s>.");
    if (rc != 0) failWith(ERROR_COULD_NOT_PAUSE, msg::task_pause_failed, taskId);
    // A command with status 0 can still have been refused, which only its answer tells. The answer
    // has to be searched before the next listing overwrites GRPINFO.
    if (outputHolds(SBL_task_already_paused)) failWith(INFO_TASK_ALREADY_PAUSED, msg::task_already_paused, taskId);
    if (outputHolds(SBL_task_not_exist)) failWith(ERROR_TASK_NOT_EXIST, msg::task_does_not_exist, taskId);

    ssleep(10);
    issue("list task %s", taskId, "7: Verify that the task was actually paused: <%s>.");
    trim_ch("GRPINFO", '-', Trim::Header);
    dprintf("Enter TaskState(%s)", {taskId});
    // The state is read once after the wait, so a task still in state 1 by then ends the action
    // with 2.
    if (TaskState(taskId, false) != 2) failWith(ERROR_COULD_NOT_PAUSE, msg::task_pause_failed, taskId);
    mprintf(msg::task_paused, {taskId});
    dbgMessage("8: Success");
    clean();
    return 0;
}

}  // namespace cmdexec
