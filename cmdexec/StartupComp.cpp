// Comp Startup <component>.
#include "cmdexec/Actions.h"
#include "cmdexec/Messages.h"
#include "cmdexec/ObjectActions.h"
#include "cmdexec/Runtime.h"
#include "cmdexec/Srvrmgr.h"

namespace cmdexec {

namespace {

// Starts a component and confirms the start from a second listing. The first listing decides the
// path: states 1 and 2 end with the already-started code, states 4 and 5 lead to a shutdown before
// the startup, and other states go straight to the startup. Every srvrmgr run replaces GRPINFO, so
// each listing has to be trimmed and examined before the next command.
const int INFO_ALREADY_STARTED = 1;
const int ERROR_COMP_NOT_STARTED = 2;
const int ERROR_SERVER_NOT_RUNNING = 3;
const int ERROR_COMP_NOT_EXIST = 13;

}  // namespace

int StartupComp(const std::string& component, const std::string& arguments) {
    init("SIEBEL_Startup_Component.log", arguments);
    dprintf("1: StartComp(<%s>, <%s>)", {component, arguments});
    objectCommonSteps(ERROR_SERVER_NOT_RUNNING, "2: Verify that the server is running",
                      "3: Test for presence of srvrmgr", "4: Get user ID under which to run the command.");

    int rc = issue("list comp %s", component, "5: Test if component already started: <%s>.");
    if (rc != 0) {
        mprintf(msg::srvrmgr_command_failed, {rc, "list comp"});
        finish(ERROR_COMP_NOT_STARTED);
    }
    trim_ch("GRPINFO", '-', Trim::Header);
    // An unlisted component stops here with 13, before its state is asked for and before any
    // command is sent to change it.
    if (!listingHolds(component)) failWith(ERROR_COMP_NOT_EXIST, msg::invalidComponent, component);

    int s = CompState(component);
    if (s == 1 || s == 2) {
        mprintf(msg::comp_already_started, {component});
        clean();
        // Nothing was changed, but the caller still gets 1 rather than 0, so it can tell this case
        // from a fresh start.
        return INFO_ALREADY_STARTED;
    }
    if (s == 4 || s == 5) {
        rc = issue("shutdown comp %s", component,
                   "5b: Shutdown the Siebel component because it is currently in UNAVAILABLE state.");
        // The pause comes before the status test, so a failed shutdown is reported only after it;
        // after a good one it separates the shutdown from the startup.
        ssleep(5);
        dbgMessage("Sleeping 5 seconds between component shutdown and startup.");
        if (rc != 0) failWith(ERROR_COMP_NOT_STARTED, msg::comp_not_shutdown, component);
    }

    rc = issue("startup comp %s", component, "6: Start the Siebel component");
    // Gives the component time to change state before the listing below judges it.
    ssleep(5);
    dbgMessage("Sleeping 5 seconds after component startup.");
    if (rc != 0) failWith(ERROR_COMP_NOT_STARTED, msg::comp_not_started, component);

    rc = issue("list comp %s", component, "7: Test if the component was started: <%s>.");
    trim_ch("GRPINFO", '-', Trim::Header);
    // State 6 counts as started here but not in the first check: a component found in 6 at the
    // beginning still gets the startup command.
    s = CompState(component);
    // A listing that did not run, or that shows the component shut down, is
    // no proof of a start.
    if (rc != 0 || !listingHolds(component) || !(s == 1 || s == 2 || s == 6))
        failWith(ERROR_COMP_NOT_STARTED, msg::comp_not_started, component);
    mprintf(msg::comp_started, {component});
    dbgMessage("8: SUCCESS");
    clean();
    return 0;
}

}  // namespace cmdexec
