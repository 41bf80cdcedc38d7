// Comp Shutdown <component>.
#include "cmdexec/Actions.h"
#include "cmdexec/Messages.h"
#include "cmdexec/ObjectActions.h"
#include "cmdexec/Runtime.h"
#include "cmdexec/Srvrmgr.h"

namespace cmdexec {

namespace {

const int INFO_ALREADY_SHUTDOWN = 1;
const int ERROR_COMP_NOT_SHUTDOWN = 2;
const int ERROR_SERVER_NOT_RUNNING = 3;
const int ERROR_COMP_NOT_EXIST = 13;

}  // namespace

// Lists the component, sends the shutdown, then lists it again: the run counts as a success only
// when the second listing confirms it, not merely because the shutdown command returned 0.
int ShutdownComp(const std::string& component, const std::string& arguments) {
    init("SIEBEL_Shutdown_Component.log", arguments);
    objectCommonSteps(ERROR_SERVER_NOT_RUNNING, "2: Verify that the server is running",
                      "3: Test for presence of srvrmgr", "4: Get user ID under which to run the command.");

    int rc = issue("list comp %s", component, "5: Test if component is already down: <%s>.");
    if (rc != 0) {
        mprintf(msg::srvrmgr_command_failed, {rc, "list comp"});
        finish(ERROR_COMP_NOT_SHUTDOWN);
    }
    trim_ch("GRPINFO", '-', Trim::Header);
    if (!listingHolds(component)) failWith(ERROR_COMP_NOT_EXIST, msg::invalidComponent, component);
    // Only state 3 skips the shutdown; a component in state 0 or 4 is still sent the command,
    // although both count as down in the final test.
    if (CompState(component) == 3) {
        mprintf(msg::comp_already_shutdown, {component});
        // This path returns instead of calling finish(), so it has to run clean() itself.
        clean();
        return INFO_ALREADY_SHUTDOWN;
    }

    rc = issue("shutdown comp %s", component, "6: Shutdown the Siebel component");
    if (rc != 0) failWith(ERROR_COMP_NOT_SHUTDOWN, msg::comp_not_shutdown, component);

    rc = issue("list comp %s", component, "7: Test if the component was shutdown: <%s>.");
    trim_ch("GRPINFO", '-', Trim::Header);
    int s = CompState(component);
    // A component missing from the second listing is a failure too, whatever CompState gives for
    // it.
    if (rc != 0 || !listingHolds(component) || !(s == 0 || s == 3 || s == 4))
        failWith(ERROR_COMP_NOT_SHUTDOWN, msg::comp_not_shutdown, component);
    mprintf(msg::comp_shutdown, {component});
    dbgMessage("8: SUCCESS");
    clean();
    return 0;
}

}  // namespace cmdexec
