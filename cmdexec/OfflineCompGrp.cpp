// CompGrp Offline <group>.
#include "cmdexec/Actions.h"
#include "cmdexec/Messages.h"
#include "cmdexec/ObjectActions.h"
#include "cmdexec/Runtime.h"
#include "cmdexec/Srvrmgr.h"

namespace cmdexec {

namespace {

const int INFO_ALREADY_OFFLINE = 1;
const int ERROR_NOT_OFFLINE = 2;
const int ERROR_SERVER_NOT_RUNNING = 3;
const int ERROR_GROUP_NOT_EXIST = 13;

// The offline action logs its state searches.
int loggedCompGrpState(const std::string& group) {
    dprintf("Enter CompGrpState(%s)", {group});
    return CompGrpState(group);
}

}  // namespace

int OfflineCompGrp(const std::string& group, const std::string& arguments) {
    init("SIEBEL_Offline_Component_Group.log", arguments);
    dprintf("1: OfflineCompGrp(<%s>, <%s>)", {group, arguments});
    objectCommonSteps(ERROR_SERVER_NOT_RUNNING, "2: Verify that the server is running",
                      "3: Verify that srvrmgr exists", "4: Get user ID under which to run the command.");

    // Each issue replaces the text in GRPINFO, so what this listing shows must be read before the
    // next command runs.
    int rc = issue("list compgrp %s", group, "5: Verify that the component group is online");
    // A failed listing ends with 2, not 13, because it does not tell whether the group exists.
    if (rc != 0) {
        mprintf(msg::srvrmgr_command_failed, {rc, "list compgrps"});
        finish(ERROR_NOT_OFFLINE);
    }
    // The name test and the state search both read the trimmed text. A listing without a dash line
    // becomes empty, and the group then counts as not existing.
    trim_ch("GRPINFO", '-', Trim::Group);
    if (!listingHolds(group)) failWith(ERROR_GROUP_NOT_EXIST, msg::invalidComponentGrp, group);
    // Only state 0 settles the action here. A group in state 3 (shutdown) or 5 (part offline)
    // still gets the offline command.
    if (loggedCompGrpState(group) == 0) {
        mprintf(msg::alreadyOffline, {group});
        // This outcome returns to the caller instead of ending the process, so it has to clean up
        // itself.
        clean();
        return INFO_ALREADY_OFFLINE;
    }

    rc = issue("offline compgrp %s", group, "6: Put component group offline: <%s>.");
    if (rc != 0) failWith(ERROR_NOT_OFFLINE, msg::group_not_taken_offline, group);

    rc = issue("list compgrp %s", group, "7: Test if component group was taken offline");
    trim_ch("GRPINFO", '-', Trim::Group);
    // A listing that failed shows no state word either: that is no proof.
    if (rc != 0 || !listingHolds(group) || loggedCompGrpState(group) != 0)
        failWith(ERROR_NOT_OFFLINE, msg::group_not_taken_offline, group);
    mprintf(msg::group_taken_offline, {group});
    dbgMessage("8: SUCCESS");
    clean();
    return 0;
}

}  // namespace cmdexec
