// Task Start <component> [<parameters>].
#include "cmdexec/Actions.h"
#include "cmdexec/Messages.h"
#include "cmdexec/ObjectActions.h"
#include "cmdexec/Runtime.h"
#include "cmdexec/Srvrmgr.h"

namespace cmdexec {

namespace {

// Starts a task of one component through srvrmgr, after checking that the server runs and that the
// component is listed. Each srvrmgr run leaves its output in GRPINFO, so the listing must be
// examined before the start command replaces it. A start that returns status 0 is not yet a
// success: its output is searched for known error codes, and each kind ends the run with its own
// exit code.
const int ERROR_STARTING_TASK = 1;
const int ERROR_SERVER_NOT_RUNNING = 2;
const int ERROR_NO_MORE_TASKS_AVAILABLE_FOR_COMPONENT = 3;
const int ERROR_UNDEFINED_PARM_FOR_TASK_OR_COMP = 4;
const int ERROR_COMP_NOT_ACTIVE_ON_SERVER = 5;
const int ERROR_COMP_NOT_EXIST = 13;

// Each error is looked for in two spellings, with and without one leading zero. Neither spelling
// contains the other ("SVR-0028" is not part of "SVR-00028"), so a text search needs both.
const char* const NO_MORE_TASKS_AVAIL_FOR_COMP = "SVR-00028";
const char* const NO_MORE_TASKS_AVAIL_FOR_COMP_2 = "SVR-0028";
const char* const UNDEFINED_PARM_FOR_TASK_OR_COMP = "SVR-00010";
const char* const UNDEFINED_PARM_FOR_TASK_OR_COMP_2 = "SVR-0010";
const char* const COMP_NOT_ACTIVE_ON_THIS_SERVER = "ADM-01050";
const char* const COMP_NOT_ACTIVE_ON_THIS_SERVER_2 = "ADM-1050";

}  // namespace

int StartTask(const std::string& component, const char* parameters, const std::string& arguments) {
    init("SIEBEL_Start_Task.log", arguments);
    dprintf("1: StartTask(<%s>, <%s>, <%s>)", {component, parameters, arguments});
    // Kept in a named string because the pointer from c_str() must stay valid during the call
    // below.
    std::string srvrmgrStep = format("3: Test for presence of %s.", {srvrmgrProgram()});
    objectCommonSteps(ERROR_SERVER_NOT_RUNNING, "2: Verify that the Application Server is running",
                      srvrmgrStep.c_str(), "4: Get user ID under which to run the command.");

    issue("list comp %s", component, "5: Verify that the component to be started exists <%s>.");
    trim_ch("GRPINFO", '-', Trim::DoubleDash);
    // The status of the listing is not looked at; what counts is whether the component appears in
    // its output.
    if (!listingHolds(component)) failWith(ERROR_COMP_NOT_EXIST, msg::invalidComponent, component);

    int rc;
    // parameters may be null or empty; both mean a start without a "with" part. Otherwise
    // component Foo and parameters A=1 give "start task for comp Foo with A=1".
    if (parameters && *parameters) {
        std::string command = "start task for comp " + component + " with " + parameters;
        rc = issueSrvrmgrCmd(command, format("7: Start the Siebel task: <%s>.", {command}), *enterprise, *server,
                             *gateway, *adminId, *adminPassword);
    } else {
        rc = issue("start task for comp %s", component, "7: Start the Siebel task: <%s>.");
    }
    if (rc != 0) failWith(ERROR_STARTING_TASK, msg::task_start_failed, component);

    trim_ch("GRPINFO", '-', Trim::DoubleDash);
    // The tests run in this order, so output holding several of the codes ends with the exit code
    // of the first match.
    if (outputHolds(NO_MORE_TASKS_AVAIL_FOR_COMP) || outputHolds(NO_MORE_TASKS_AVAIL_FOR_COMP_2))
        failWith(ERROR_NO_MORE_TASKS_AVAILABLE_FOR_COMPONENT, msg::task_start_failed, component);
    if (outputHolds(UNDEFINED_PARM_FOR_TASK_OR_COMP) || outputHolds(UNDEFINED_PARM_FOR_TASK_OR_COMP_2))
        failWith(ERROR_UNDEFINED_PARM_FOR_TASK_OR_COMP, msg::task_start_failed, component);
    if (outputHolds(COMP_NOT_ACTIVE_ON_THIS_SERVER) || outputHolds(COMP_NOT_ACTIVE_ON_THIS_SERVER_2))
        failWith(ERROR_COMP_NOT_ACTIVE_ON_SERVER, msg::task_start_failed, component);
    mprintf(msg::task_started, {component});
    dbgMessage("8: SUCCESS");
    clean();
    return 0;
}

}  // namespace cmdexec
