// The settings of a watched Siebel installation as the three programs read
// them from the environment, and the checks with which the two collectors
// turn a setting that is missing or wrong into a configuration code
// (1001-1013) that they report to the agent instead of data.
//
// The checks are one table; each collector runs them in the order, with the
// winner and the texts its own description gives (CheckRules).
//
// Tests: tests/siebel/SettingsTest.cpp.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace siebel {

// The environment variables.
extern const char INSTALL_ROOT[];     // XSG_SIEBEL_INSTALL_ROOT: Siebel Server install root
extern const char GATEWAY_NS_ROOT[];  // XSG_SIEBEL_GATEWAY_NS_ROOT: Gateway Name Server install root
extern const char SERVER_NAME[];      // XSG_SIEBEL_SERVERNAME
extern const char ENTERPRISE[];       // XSG_SIEBEL_ENTERPRISE
extern const char GATEWAY[];          // XSG_SIEBEL_GATEWAY: the gateway host srvrmgr is given
extern const char ADMIN_ID[];         // XSG_SIEBEL_ADMINID
extern const char ADMIN_PASSWORD[];   // XSG_SIEBEL_ADMINPASSWORD
extern const char VERSION[];          // XSG_SIEBEL_VERSION: version, release and modification
extern const char INSTANCE_NAME[];    // XSG_INSTANCE_NAME: the agent instance
// The product's install home: QUILLANHOME on UNIX, QUILLAN_HOME on Windows.
extern const char HOME_UNIX[];
extern const char HOME_WINDOWS[];

// What the agent leaves in the environment for a value it could not read:
// NOT_SET_TEXT ("VARIABLE_NOT_SET") for a variable it found nowhere, and a
// text that still begins with ENCIPHERED_MARK for one it could not decipher
// (a wrong or missing key file).
extern const char NOT_SET_TEXT[];
extern const char ENCIPHERED_MARK[];

// The one rule for what counts as unset: a setting's text as the programs
// take it, or null when the variable is unset or holds a value that could
// not be read (above). So such a value never reaches srvrmgr as a password
// or a version; the checks report the setting's code instead. Any other text,
// the empty one included, is returned as it is.
const char* settingText(const char* text);

// Configuration codes.
enum ConfigCode {
    VERSION_MISSING = 1001,  // or no version at all
    GATEWAY_MISSING = 1002,
    ADMINID_MISSING = 1003,
    PASSWORD_MISSING = 1004,
    ENTERPRISE_MISSING = 1005,
    SERVERNAME_MISMATCH = 1006,  // server name set if and only if an install root is
    NO_ROOT = 1007,
    INSTALL_ROOT_NO_DRIVE = 1009,  // Windows: no drive; UNIX: not an absolute path
    GATEWAY_ROOT_NO_DRIVE = 1010,  // the same for the name-server root
    INSTALL_ROOT_MISSING = 1011,
    GATEWAY_ROOT_MISSING = 1012,
    GATEWAY_ONLY = 1013,  // svrmon watching a gateway alone
    LISTING_CUT = 1014,   // svrmon: a srvrmgr listing passed its cap and was not read to its end
    LISTINGS_HELD = 1015,  // svrmon: another live svrmon holds the listings of the instance name
};

// The values the checks look at; an empty text is a setting that is not set.
struct Settings {
    std::string installRoot;
    std::string gatewayNsRoot;
    std::string serverName;
    std::string enterprise;
    std::string gateway;
    std::string adminId;
    std::string password;
    std::string version;
};

// One check and the code it gives.
enum class Check {
    NoRoot,             // 1007: neither root is set
    ServerName,         // 1006: a root is set, and the server name is set without the install root or the reverse
    Version,            // 1001: not set, or no version (siebel::isVersion)
    Gateway,            // 1002
    AdminId,            // 1003
    Password,           // 1004
    Enterprise,         // 1005: the install root is set without the enterprise
    InstallRootDrive,   // 1009: the install root names no drive (rules.hasDrive), or is no absolute path
                        // (rules.absoluteRoots)
    GatewayRootDrive,   // 1010
    InstallRootExists,  // 1011: the install root is set but no such file (rules.exists)
    GatewayRootExists,  // 1012
};

// A failed check: its code and its text ("ERROR: ...", no line feed).
struct Problem {
    int code;
    std::string text;
};

// What the collectors do differently.
struct CheckRules {
    // svrmon runs every check, and the last failing one's code stays;
    // diskwatch stops at the first.
    bool stopAtFirst = false;
    // The existence texts: "The Siebel Server install root directory
    // <NAME=value> does not exist." (svrmon), or "The NAME directory <value>
    // does not exist." (diskwatch).
    bool existenceByVariable = false;
    // Whether a root names its drive; unset: the drive checks pass (UNIX).
    std::function<bool(const std::string&)> hasDrive;
    // UNIX: a root must be an absolute path, or the drive check fails with
    // "... must be an absolute path." (a relative one would be taken from
    // whatever directory the program runs in).
    bool absoluteRoots = false;
    // Whether a root exists.
    std::function<bool(const std::string&)> exists;
    // A value as it may stand in a text (svrmon masks its password there).
    std::function<std::string(const std::string&)> shown;
};

// The problems of settings under the checks, in their order: every one, or
// with stopAtFirst at most the first.
std::vector<Problem> checkSettings(const Settings& settings, const std::vector<Check>& checks,
                                   const CheckRules& rules);

// The directory of a Siebel Server on UNIX, which holds its log, logarchive
// and docking directories: install root + "/enterprises/" + enterprise +
// "/" + server name. (On Windows they lie under the install root itself.)
std::string serverDirectory(const std::string& installRoot, const std::string& enterprise,
                            const std::string& serverName);

// What is not found when settings name a server that the install root does
// not hold (a wrong server name or enterprise): "No Siebel server SERVER in
// ROOT: DIR does not exist.", DIR the first missing directory on the way to
// serverDirectory. Empty when that directory exists, when the install root,
// enterprise or server name is not set, or when the install root itself is
// missing (Check::InstallRootExists says so). No configuration code: the
// collectors serve what there is, and say this once, at their start.
std::string missingServer(const Settings& settings, const std::function<bool(const std::string&)>& exists);

}  // namespace siebel
