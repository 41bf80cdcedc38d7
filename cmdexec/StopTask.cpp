// Task Stop <taskId>.
#include "cmdexec/Actions.h"
#include "cmdexec/Messages.h"
#include "cmdexec/ObjectActions.h"
#include "cmdexec/Runtime.h"
#include "cmdexec/Srvrmgr.h"
#include "cmdexec/TaskState.h"

namespace cmdexec {

namespace {

const int INFO_TASK_NOT_RUNNING = 1;
const int ERROR_SERVER_NOT_RUNNING = 2;
const int ERROR_COULD_NOT_STOP = 3;
const int INFO_TASK_STOPPING = 4;
const int ERROR_TASK_NOT_EXIST = 13;
const char* const SBL_task_not_running = "ADM-01026";
const char* const SBL_task_not_exist = "ADM-01018";

}  // namespace

int StopTask(const std::string& taskId, const std::string& arguments) {
    init("SIEBEL_Stop_Task.log", arguments);
    dprintf("1: StopTask(<%s>, <%s>)", {taskId, arguments});
    std::string srvrmgrStep = format("3: Test for presence of <%s>", {srvrmgrProgram()});
    objectCommonSteps(ERROR_SERVER_NOT_RUNNING, "2: Verify that the Application Server is running",
                      srvrmgrStep.c_str(), "4: Get user ID under which to run the command.");

    issue("list task %s", taskId, "5: Verify that the task is actually running: <%s>.");
    // TaskState reads its answer out of GRPINFO, so the listing is trimmed before each call.
    trim_ch("GRPINFO", '-', Trim::Header);
    // With true, a task that is shutting down reads as 3 instead of being passed over. Such a
    // task, like an ended one (0), then fails the test for 1 or 2 below, and no stop command is
    // sent for it.
    int s = TaskState(taskId, true);
    if (s == -1) failWith(ERROR_TASK_NOT_EXIST, msg::task_stop_failed, taskId);
    if (s != 1 && s != 2) failWith(INFO_TASK_NOT_RUNNING, msg::task_stop_failed, taskId);

    int rc = issue("stop task %s", taskId, "6: Stop the Siebel task: <%s>.");
    if (rc != 0) failWith(ERROR_COULD_NOT_STOP, msg::task_stop_failed, taskId);
    // A zero return code does not settle it: the server's refusal may stand only in the output, so
    // that is searched for both message codes.
    if (outputHolds(SBL_task_not_running)) failWith(INFO_TASK_NOT_RUNNING, msg::task_does_not_exist, taskId);
    if (outputHolds(SBL_task_not_exist)) failWith(ERROR_TASK_NOT_EXIST, msg::task_does_not_exist, taskId);
    dprintf("Task %s was stopped.", {taskId});

    // Polls up to five times, with 2 seconds after each miss, so about 10 seconds in all. After
    // the loop, s holds the last state read.
    for (int i = 0; i < 5; ++i) {
        issue("list task %s", taskId, "7: Verify that the task was actually stopped: <%s>.");
        trim_ch("GRPINFO", '-', Trim::Header);
        s = TaskState(taskId, true);
        if (s == 0) break;
        dprintf("Iteration <%d>; waiting 2 seconds.", {i});
        ssleep(2);
    }
    // Must come before the general test, which would report a task still shutting down as a failed
    // stop.
    if (s == 3) failWith(INFO_TASK_STOPPING, msg::task_stopping, taskId);
    if (s != 0) failWith(ERROR_COULD_NOT_STOP, msg::task_stop_failed, taskId);
    mprintf(msg::task_stopped, {taskId});
    dbgMessage("8: Success");
    logRc(0);
    clean();
    return 0;
}

}  // namespace cmdexec
