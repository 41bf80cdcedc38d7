// The eight object actions as rows of one table: Comp Startup and Shutdown,
// CompGrp Online and Offline, Task Start, Pause, Resume and Stop. The flow
// they share is runObjectAction; a row holds only what its action does
// differently (texts, commands, states, waits, exit codes).
#include "cmdexec/Actions.h"
#include "cmdexec/Messages.h"
#include "cmdexec/ObjectActions.h"
#include "cmdexec/Runtime.h"
#include "cmdexec/TaskState.h"

namespace cmdexec {

namespace {

// Exit codes every object action gives alike.
const int ALREADY = 1;
const int NOT_EXIST = 13;
// The verification state no parser gives: no action is left under way.
const int NONE = -2;
const Outcome NO_OUTCOME = {0, nullptr};

const char* const OWNER_STEP = "4: Get user ID under which to run the command.";

// State numbers: components and groups 1 running, 2 online, 3 shutdown,
// 4 shutting down / part shutdown, 5 unavailable / part offline, 6 starting
// up, 0 none (offline); tasks -1 unknown, 0 ended, 1 running, 2 paused,
// 3 stopping.
bool runningOrOnline(int s) { return s == 1 || s == 2; }

std::optional<Settled> returns(bool settled, const char* message) {
    if (!settled) return std::nullopt;
    return Settled{{ALREADY, message}, true};
}

// A component that is shutting down or unavailable is shut down before it
// is started.
void shutDownFirst(const std::string& component, int state) {
    if (state != 4 && state != 5) return;
    int rc = issue("shutdown comp %s", component,
                   "5b: Shutdown the Siebel component because it is currently in UNAVAILABLE state.");
    ssleep(5);
    dbgMessage("Sleeping 5 seconds between component shutdown and startup.");
    if (rc != 0) failWith(2, msg::comp_not_shutdown, component);
}

int pauseState(const std::string& taskId) { return TaskState(taskId, false); }
int stopState(const std::string& taskId) { return TaskState(taskId, true); }

const ObjectAction STARTUP_COMP = {
    "SIEBEL_Startup_Component.log", "1: StartComp(<%s>, <%s>)", false,
    {3, "2: Verify that the server is running", "3: Test for presence of srvrmgr", OWNER_STEP, false},
    {"list comp %s", "5: Test if component already started: <%s>.", "list comp", Trim::Header},
    {{NOT_EXIST, msg::invalidComponent}, CompState, nullptr, false,
     [](int s) { return returns(runningOrOnline(s), msg::comp_already_started); }, shutDownFirst},
    {"startup comp %s", "6: Start the Siebel component", 5, "Sleeping 5 seconds after component startup.",
     {2, msg::comp_not_started}, false, {}, nullptr},
    {"7: Test if the component was started: <%s>.", 0, 1, nullptr, 0, true, true, false, {1, 2, 6}, NONE, NO_OUTCOME},
    {msg::comp_started, "8: SUCCESS", false},
};

const ObjectAction SHUTDOWN_COMP = {
    "SIEBEL_Shutdown_Component.log", nullptr, false,
    {3, "2: Verify that the server is running", "3: Test for presence of srvrmgr", OWNER_STEP, false},
    {"list comp %s", "5: Test if component is already down: <%s>.", "list comp", Trim::Header},
    {{NOT_EXIST, msg::invalidComponent}, CompState, nullptr, false,
     [](int s) { return returns(s == 3, msg::comp_already_shutdown); }, nullptr},
    {"shutdown comp %s", "6: Shutdown the Siebel component", 0, nullptr, {2, msg::comp_not_shutdown}, false, {},
     nullptr},
    {"7: Test if the component was shutdown: <%s>.", 0, 1, nullptr, 0, true, true, false, {0, 3, 4}, NONE, NO_OUTCOME},
    {msg::comp_shutdown, "8: SUCCESS", false},
};

// Only a group that is online or running is online; shut down or partly
// offline groups are brought online.
const ObjectAction ONLINE_COMP_GRP = {
    "SIEBEL_Online_Component_Group.log", "1: OnlineCompGrp(<%s>, <%s>)", false,
    {3, "2: Verify that the server is running", "3: Test for presence of srvrmgr", OWNER_STEP, false},
    {"list compgrp %s", "5: Test if component group already online: <%s>.", "list compgrps", Trim::Group},
    {{NOT_EXIST, msg::invalidComponentGrp}, CompGrpState, nullptr, false,
     [](int s) { return returns(runningOrOnline(s), msg::alreadyOnline); }, nullptr},
    {"online compgrp %s", "6: Put the Siebel component group online", 0, nullptr, {2, msg::group_not_brought_online},
     false, {}, nullptr},
    {"7: Test if the component group was put online: <%s>.", 0, 1, nullptr, 0, true, false, false, {1, 2, 6}, NONE,
     NO_OUTCOME},
    {msg::group_brought_online, "8: SUCCESS", false},
};

// The offline action logs its state searches; a listing that failed shows
// no state word either, which is no proof.
const ObjectAction OFFLINE_COMP_GRP = {
    "SIEBEL_Offline_Component_Group.log", "1: OfflineCompGrp(<%s>, <%s>)", false,
    {3, "2: Verify that the server is running", "3: Verify that srvrmgr exists", OWNER_STEP, false},
    {"list compgrp %s", "5: Verify that the component group is online", "list compgrps", Trim::Group},
    {{NOT_EXIST, msg::invalidComponentGrp}, CompGrpState, "Enter CompGrpState(%s)", false,
     [](int s) { return returns(s == 0, msg::alreadyOffline); }, nullptr},
    {"offline compgrp %s", "6: Put component group offline: <%s>.", 0, nullptr, {2, msg::group_not_taken_offline},
     false, {}, nullptr},
    {"7: Test if component group was taken offline", 0, 1, nullptr, 0, true, true, true, {0}, NONE, NO_OUTCOME},
    {msg::group_taken_offline, "8: SUCCESS", false},
};

// No more tasks (3), an undefined parameter (4), the component not active on
// this server (5): each in its two spellings.
const ObjectAction START_TASK = {
    "SIEBEL_Start_Task.log", "1: StartTask(<%s>, <%s>, <%s>)", true,
    {2, "2: Verify that the Application Server is running", "3: Test for presence of %s.", OWNER_STEP, false},
    {"list comp %s", "5: Verify that the component to be started exists <%s>.", nullptr, Trim::DoubleDash},
    {{NOT_EXIST, msg::invalidComponent}, nullptr, nullptr, false, nullptr, nullptr},
    {"start task for comp %s",
     "7: Start the Siebel task: <%s>.",
     0,
     nullptr,
     {1, msg::task_start_failed},
     true,
     {{{"SVR-00028", "SVR-0028"}, {3, msg::task_start_failed}},
      {{"SVR-00010", "SVR-0010"}, {4, msg::task_start_failed}},
      {{"ADM-01050", "ADM-1050"}, {5, msg::task_start_failed}}},
     nullptr},
    {nullptr, 0, 0, nullptr, 0, false, false, false, {}, NONE, NO_OUTCOME},
    {msg::task_started, "8: SUCCESS", false},
};

// Only a running task is paused: a paused one is there already (1), any
// other cannot be (4).
const ObjectAction PAUSE_TASK = {
    "SIEBEL_Pause_Task.log", "1: PauseTask(<%s>, <%s>)", false,
    {3, "4: Verify that the Application Server even is running", "2: Test for presence of srvrmgr",
     "3: Get user ID under which to run the command.", true},
    {"list task %s", "5: Verify that the task is actually running: <%s>.", nullptr, Trim::Header},
    {{NOT_EXIST, msg::task_does_not_exist}, pauseState, "Enter TaskState(%s)", true,
     [](int s) -> std::optional<Settled> {
         if (s == 1) return std::nullopt;
         return Settled{{s == 2 ? ALREADY : 4, msg::task_pause_failed_isNotRunning}, false};
     },
     nullptr},
    {"pause task %s",
     "6: Pause the Siebel task: <%s>.",
     0,
     nullptr,
     {2, msg::task_pause_failed},
     false,
     {{{"SBL-ADM-01028"}, {ALREADY, msg::task_already_paused}}, {{"SBL-ADM-01018"}, {NOT_EXIST, msg::task_does_not_exist}}},
     nullptr},
    {"7: Verify that the task was actually paused: <%s>.", 10, 1, nullptr, 0, false, false, false, {2}, NONE,
     NO_OUTCOME},
    {msg::task_paused, "8: Success", false},
};

// Only a paused task is resumed: a running one is there already (1), any
// other cannot be (4).
const ObjectAction RESUME_TASK = {
    "SIEBEL_Resume_Task.log", "1: ResumeTask(<%s>, <%s>)", false,
    {3, "4: Is the Application Server even running?", "3: Test for presence of srvrmgr", OWNER_STEP, false},
    {"list task %s", "5: Verify that the task is actually paused: <%s>.", nullptr, Trim::Header},
    {{NOT_EXIST, msg::task_does_not_exist}, pauseState, nullptr, true,
     [](int s) -> std::optional<Settled> {
         if (s == 2) return std::nullopt;
         return Settled{{s == 1 ? ALREADY : 4, msg::task_resume_failed_isNotPaused}, false};
     },
     nullptr},
    {"resume task %s",
     "6: Resume the Siebel task: <%s>.",
     0,
     nullptr,
     {2, msg::task_resume_failed},
     false,
     {{{"SBL-ADM-01027"}, {ALREADY, msg::task_resume_failed_isNotPaused}},
      {{"SBL-ADM-01018"}, {NOT_EXIST, msg::task_does_not_exist}}},
     "Task %s was resumed."},
    {"7: Verify that the task was actually resumed: <%s>.", 0, 1, nullptr, 0, false, false, false, {1}, NONE,
     NO_OUTCOME},
    {msg::task_resumed, "8: Success", false},
};

// A running or paused task is stopped; the stop is watched five times, two
// seconds apart, and a task still stopping then is reported so (4).
const ObjectAction STOP_TASK = {
    "SIEBEL_Stop_Task.log", "1: StopTask(<%s>, <%s>)", false,
    {2, "2: Verify that the Application Server is running", "3: Test for presence of <%s>", OWNER_STEP, false},
    {"list task %s", "5: Verify that the task is actually running: <%s>.", nullptr, Trim::Header},
    {{NOT_EXIST, msg::task_stop_failed}, stopState, nullptr, true,
     [](int s) -> std::optional<Settled> {
         if (s == 1 || s == 2) return std::nullopt;
         return Settled{{ALREADY, msg::task_stop_failed}, false};
     },
     nullptr},
    {"stop task %s",
     "6: Stop the Siebel task: <%s>.",
     0,
     nullptr,
     {3, msg::task_stop_failed},
     false,
     {{{"ADM-01026"}, {ALREADY, msg::task_does_not_exist}}, {{"ADM-01018"}, {NOT_EXIST, msg::task_does_not_exist}}},
     "Task %s was stopped."},
    {"7: Verify that the task was actually stopped: <%s>.", 0, 5, "Iteration <%d>; waiting 2 seconds.", 2, false,
     false, false, {0}, 3, {4, msg::task_stopping}},
    {msg::task_stopped, "8: Success", true},
};

}  // namespace

int StartupComp(const std::string& component, const std::string& arguments) {
    return runObjectAction(STARTUP_COMP, component, arguments);
}

int ShutdownComp(const std::string& component, const std::string& arguments) {
    return runObjectAction(SHUTDOWN_COMP, component, arguments);
}

int OnlineCompGrp(const std::string& group, const std::string& arguments) {
    return runObjectAction(ONLINE_COMP_GRP, group, arguments);
}

int OfflineCompGrp(const std::string& group, const std::string& arguments) {
    return runObjectAction(OFFLINE_COMP_GRP, group, arguments);
}

int StartTask(const std::string& component, const char* parameters, const std::string& arguments) {
    return runObjectAction(START_TASK, component, arguments, parameters);
}

int PauseTask(const std::string& taskId, const std::string& arguments) {
    return runObjectAction(PAUSE_TASK, taskId, arguments);
}

int ResumeTask(const std::string& taskId, const std::string& arguments) {
    return runObjectAction(RESUME_TASK, taskId, arguments);
}

int StopTask(const std::string& taskId, const std::string& arguments) {
    return runObjectAction(STOP_TASK, taskId, arguments);
}

}  // namespace cmdexec
