/*
 * Decides which configured values count as set, turns failed checks into coded error texts and
 * builds the path of a server's directory. settingText filters raw environment text; a value it
 * rejects must reach Settings as an empty string for checkSettings to treat it as unset.
 * checkSettings runs the caller's list of checks and asks about drives and existence only through
 * the callbacks in CheckRules. missingServer takes such a callback as well, but gives a plain text
 * without a code.
 */
#include "siebel/Settings.h"

#include <string.h>

#include "siebel/Version.h"

namespace siebel {

// The header's extern declarations give these constants external linkage; a namespace-scope const
// without one would be private to this file.
const char INSTALL_ROOT[] = "XSG_SIEBEL_INSTALL_ROOT";
const char GATEWAY_NS_ROOT[] = "XSG_SIEBEL_GATEWAY_NS_ROOT";
const char SERVER_NAME[] = "XSG_SIEBEL_SERVERNAME";
const char ENTERPRISE[] = "XSG_SIEBEL_ENTERPRISE";
const char GATEWAY[] = "XSG_SIEBEL_GATEWAY";
const char ADMIN_ID[] = "XSG_SIEBEL_ADMINID";
const char ADMIN_PASSWORD[] = "XSG_SIEBEL_ADMINPASSWORD";
const char VERSION[] = "XSG_SIEBEL_VERSION";
const char INSTANCE_NAME[] = "XSG_INSTANCE_NAME";
const char HOME_UNIX[] = "QUILLANHOME";
const char HOME_WINDOWS[] = "QUILLAN_HOME";
const char NOT_SET_TEXT[] = "VARIABLE_NOT_SET";
const char ENCIPHERED_MARK[] = "{AES256:keyfile:a}";

// The result is the caller's own pointer, not a copy, so it lives only as long as text does.
// NOT_SET_TEXT must match as a whole: "VARIABLE_NOT_SET" gives null, while "VARIABLE_NOT_SET2"
// comes back unchanged.
const char* settingText(const char* text) {
    if (text == nullptr || strcmp(text, NOT_SET_TEXT) == 0) return nullptr;
    // A prefix match, since the enciphered text follows the mark. The - 1 leaves out the
    // terminating zero; with it, only a text that is exactly the mark would match.
    if (strncmp(text, ENCIPHERED_MARK, sizeof ENCIPHERED_MARK - 1) == 0) return nullptr;
    return text;
}

namespace {

std::string mustBeSet(const char* name) { return std::string("ERROR: The configuration property ") + name + " must be set."; }

// A root's existence text: what it is and the setting, or the variable.
std::string missingRoot(const char* kind, const char* name, const std::string& value, const CheckRules& rules) {
    // With INSTALL_ROOT and the value /siebel this gives "The XSG_SIEBEL_INSTALL_ROOT directory
    // </siebel> does not exist."; kind is used only in the other wording.
    if (rules.existenceByVariable) return std::string("ERROR: The ") + name + " directory <" + value + "> does not exist.";
    return std::string("ERROR: The ") + kind + " install root directory <" + name + "=" + value + "> does not exist.";
}

std::string noDrive(const char* kind, const char* name, const std::string& value) {
    return std::string("ERROR: The ") + kind + " install root directory <" + name + "=" + value +
           "> must explicitly specify a disk letter as path prefix.";
}

std::string notAbsolute(const char* kind, const char* name, const std::string& value) {
    return std::string("ERROR: The ") + kind + " install root directory <" + name + "=" + value +
           "> must be an absolute path.";
}

}  // namespace

// Each check yields at most one problem, and the checks do not depend on one another's outcome:
// the caller's list alone decides what runs and in which order. An empty result means that no
// listed check failed.
std::vector<Problem> checkSettings(const Settings& s, const std::vector<Check>& checks, const CheckRules& rules) {
    bool root = !s.installRoot.empty();
    bool nsRoot = !s.gatewayNsRoot.empty();
    // Used for the texts only. hasDrive and exists get the value as it is, because a masked path
    // could name another directory.
    auto shown = [&rules](const std::string& value) { return rules.shown ? rules.shown(value) : value; };
    // These helpers return true for a failure. An unset root never fails here, as it is for NoRoot
    // to report, and the callback is tested before its use because calling an empty std::function
    // throws.
    auto noDriveIn = [&rules](bool set, const std::string& value) {
        return set && rules.hasDrive && !rules.hasDrive(value);
    };
    auto missing = [&rules](bool set, const std::string& value) { return set && rules.exists && !rules.exists(value); };
    // set means that value is not empty, so value[0] is its first character.
    auto relative = [&rules](bool set, const std::string& value) {
        return set && rules.absoluteRoots && value[0] != '/';
    };

    std::vector<Problem> problems;
    for (Check check : checks) {
        // Code 0 stands for a passed check; the real codes start at 1001.
        Problem problem = {0, ""};
        switch (check) {
            case Check::NoRoot:
                if (!root && !nsRoot)
                    problem = {NO_ROOT, std::string("ERROR: At least one of the following configuration properties "
                                                    "must be set: ") +
                                            INSTALL_ROOT + ", " + GATEWAY_NS_ROOT + "."};
                break;
            case Check::ServerName:
                // Compares "install root set" with "server name set". An install root without a
                // server name fails, and so does a name-server root alone with a server name. With
                // neither root the check passes, which leaves that case to NoRoot.
                if ((root || nsRoot) && root != !s.serverName.empty())
                    problem = {SERVERNAME_MISMATCH, std::string("ERROR: The configuration property ") + SERVER_NAME +
                                                        " must be defined if and only if you are monitoring a "
                                                        "Siebel server."};
                break;
            case Check::Version:
                // A missing and a malformed version share code 1001 and differ only in the text.
                if (s.version.empty())
                    problem = {VERSION_MISSING, mustBeSet(VERSION)};
                else if (!isVersion(s.version))
                    problem = {VERSION_MISSING, std::string("ERROR: The configuration property ") + VERSION + " <" +
                                                    shown(s.version) + "> is not a version such as 8.1.1."};
                break;
            case Check::Gateway:
                if (s.gateway.empty()) problem = {GATEWAY_MISSING, mustBeSet(GATEWAY)};
                break;
            case Check::AdminId:
                if (s.adminId.empty())
                    problem = {ADMINID_MISSING, std::string("ERROR: The Siebel Database Server Account administrator "
                                                            "name <") +
                                                    ADMIN_ID + "> is not set."};
                break;
            case Check::Password:
                if (s.password.empty())
                    problem = {PASSWORD_MISSING, std::string("ERROR: The Siebel Database Server Account "
                                                             "administrator password <") +
                                                     ADMIN_PASSWORD + "> is not set."};
                break;
            case Check::Enterprise:
                // An installation with only a name-server root needs no enterprise, so the check
                // looks at the install root first.
                if (root && s.enterprise.empty())
                    problem = {ENTERPRISE_MISSING, std::string("ERROR: The configuration property ") + ENTERPRISE +
                                                       " must be set when monitoring a Siebel server."};
                break;
            case Check::InstallRootDrive:
                // Both failures share one code, and the drive text wins when both rules apply.
                // With no hasDrive callback and absoluteRoots set, "siebel/ses" fails as not
                // absolute and "/siebel/ses" passes.
                if (noDriveIn(root, s.installRoot))
                    problem = {INSTALL_ROOT_NO_DRIVE, noDrive("Siebel Server", INSTALL_ROOT, shown(s.installRoot))};
                else if (relative(root, s.installRoot))
                    problem = {INSTALL_ROOT_NO_DRIVE,
                               notAbsolute("Siebel Server", INSTALL_ROOT, shown(s.installRoot))};
                break;
            case Check::GatewayRootDrive:
                if (noDriveIn(nsRoot, s.gatewayNsRoot))
                    problem = {GATEWAY_ROOT_NO_DRIVE,
                               noDrive("Gateway Name Server", GATEWAY_NS_ROOT, shown(s.gatewayNsRoot))};
                else if (relative(nsRoot, s.gatewayNsRoot))
                    problem = {GATEWAY_ROOT_NO_DRIVE,
                               notAbsolute("Gateway Name Server", GATEWAY_NS_ROOT, shown(s.gatewayNsRoot))};
                break;
            case Check::InstallRootExists:
                // Runs even if the drive check on the same root has failed, so without stopAtFirst
                // one root can add two problems.
                if (missing(root, s.installRoot))
                    problem = {INSTALL_ROOT_MISSING,
                               missingRoot("Siebel Server", INSTALL_ROOT, shown(s.installRoot), rules)};
                break;
            case Check::GatewayRootExists:
                if (missing(nsRoot, s.gatewayNsRoot))
                    problem = {GATEWAY_ROOT_MISSING,
                               missingRoot("Gateway Name Server", GATEWAY_NS_ROOT, shown(s.gatewayNsRoot), rules)};
                break;
        }
        if (problem.code == 0) continue;
        problems.push_back(problem);
        // Leaves the loop over the checks, so the callbacks of later checks are not called.
        if (rules.stopAtFirst) break;
    }
    return problems;
}

// Joins the parts with no check of its own; an empty enterprise or server name would leave an
// empty path component, so missingServer tests for those first.
std::string serverDirectory(const std::string& installRoot, const std::string& enterprise,
                            const std::string& serverName) {
    return installRoot + "/enterprises/" + enterprise + "/" + serverName;
}

std::string missingServer(const Settings& s, const std::function<bool(const std::string&)>& exists) {
    // The empty tests come first, so exists is never asked about an empty root.
    if (s.installRoot.empty() || s.enterprise.empty() || s.serverName.empty() || !exists(s.installRoot)) return "";
    std::string enterprises = s.installRoot + "/enterprises";
    // Goes from the outermost directory inward, so the first one missing is the one to name. For
    // root /siebel, enterprise E1 and server S1 it tries /siebel/enterprises,
    // /siebel/enterprises/E1 and /siebel/enterprises/E1/S1.
    for (const std::string& directory : {enterprises, enterprises + "/" + s.enterprise,
                                         serverDirectory(s.installRoot, s.enterprise, s.serverName)}) {
        if (!exists(directory))
            return "No Siebel server " + s.serverName + " in " + s.installRoot + ": " + directory + " does not exist.";
    }
    return "";
}

}  // namespace siebel
