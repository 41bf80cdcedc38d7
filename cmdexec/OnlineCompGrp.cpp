// CompGrp Online <group>.
#include "cmdexec/Actions.h"
#include "cmdexec/Messages.h"
#include "cmdexec/ObjectActions.h"
#include "cmdexec/Runtime.h"
#include "cmdexec/Srvrmgr.h"

namespace cmdexec {

namespace {

const int INFO_ALREADY_ONLINE = 1;
const int ERROR_NOT_ONLINE = 2;
const int ERROR_SERVER_NOT_RUNNING = 3;
const int ERROR_GROUP_NOT_EXIST = 13;

}  // namespace

int OnlineCompGrp(const std::string& group, const std::string& arguments) {
    init("SIEBEL_Online_Component_Group.log", arguments);
    dprintf("1: OnlineCompGrp(<%s>, <%s>)", {group, arguments});
    objectCommonSteps(ERROR_SERVER_NOT_RUNNING, "2: Verify that the server is running",
                      "3: Test for presence of srvrmgr", "4: Get user ID under which to run the command.");

    // The step line shows the command, not the bare name: for group X it logs "list compgrp X"
    // between the angle brackets.
    int rc = issue("list compgrp %s", group, "5: Test if component group already online: <%s>.");
    if (rc != 0) {
        mprintf(msg::srvrmgr_command_failed, {rc, "list compgrps"});
        finish(ERROR_NOT_ONLINE);
    }
    // Trimming comes before the name test, so a name that stands only above the dash line does not
    // count as an existing group.
    trim_ch("GRPINFO", '-', Trim::Group);
    if (!listingHolds(group)) failWith(ERROR_GROUP_NOT_EXIST, msg::invalidComponentGrp, group);
    // Only a group that is online or running is online; shut down or partly
    // offline groups are brought online.
    int s = CompGrpState(group);
    // State 6 (starting up) is not settled here, so such a group still gets the online command.
    if (s == 1 || s == 2) {
        mprintf(msg::alreadyOnline, {group});
        clean();
        return INFO_ALREADY_ONLINE;
    }

    rc = issue("online compgrp %s", group, "6: Put the Siebel component group online");
    if (rc != 0) failWith(ERROR_NOT_ONLINE, msg::group_not_brought_online, group);

    rc = issue("list compgrp %s", group, "7: Test if the component group was put online: <%s>.");
    trim_ch("GRPINFO", '-', Trim::Group);
    s = CompGrpState(group);
    // After the command, 6 is proof enough: a group that went from 3 to 6 returns 0, while one
    // still in 5 ends with 2. The status is tested too, so a failed listing proves nothing.
    if (rc != 0 || !(s == 1 || s == 2 || s == 6)) failWith(ERROR_NOT_ONLINE, msg::group_not_brought_online, group);
    mprintf(msg::group_brought_online, {group});
    dbgMessage("8: SUCCESS");
    clean();
    return 0;
}

}  // namespace cmdexec
