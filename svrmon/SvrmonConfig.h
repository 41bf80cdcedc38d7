// svrmon's configuration: read once from the environment by main. A problem
// is recorded as a numeric code (return_code) that the request thread reports
// to the agent; only a missing product home stops the program.
#pragma once

#include <string>

// Configuration codes.
enum {
    XSG_RC_VERSION_MISSING = 1001,
    XSG_RC_GATEWAY_MISSING = 1002,
    XSG_RC_ADMINID_MISSING = 1003,
    XSG_RC_PASSWORD_MISSING = 1004,
    XSG_RC_ENTERPRISE_MISSING = 1005,
    XSG_RC_SERVERNAME_MISMATCH = 1006,
    XSG_RC_NO_ROOT = 1007,
    XSG_RC_INSTALL_ROOT_NO_DRIVE = 1009,  // Windows
    XSG_RC_GATEWAY_ROOT_NO_DRIVE = 1010,  // Windows
    XSG_RC_INSTALL_ROOT_MISSING = 1011,
    XSG_RC_GATEWAY_ROOT_MISSING = 1012,
    XSG_RC_GATEWAY_ONLY = 1013,
};

// The configuration error code, 0 when usable. Written by main (and by the
// command building for 1011) before the threads start.
extern int return_code;
// First three parts of XSG_SIEBEL_VERSION (0 when absent).
extern int siebelNumVer;
extern int siebelNumRel;
extern int siebelNumMod;

struct SvrmonConfig {
    std::string installRoot;    // XSG_SIEBEL_INSTALL_ROOT
    std::string gatewayNsRoot;  // XSG_SIEBEL_GATEWAY_NS_ROOT
    std::string serverName;     // XSG_SIEBEL_SERVERNAME
    std::string enterprise;     // XSG_SIEBEL_ENTERPRISE
    std::string gateway;        // XSG_SIEBEL_GATEWAY
    std::string adminId;        // XSG_SIEBEL_ADMINID
    std::string password;       // XSG_SIEBEL_ADMINPASSWORD
    std::string version;        // XSG_SIEBEL_VERSION
    std::string instanceName;   // XSG_INSTANCE_NAME
    std::string productHome;    // QUILLANHOME (Windows: QUILLAN_HOME or the registry)
    // XSG_SU_PROGRAM: the program that runs srvrmgr as its owner, default
    // "su" (found through PATH); test installations name a stand-in.
    std::string suProgram;
    int pollSeconds = 900;
};

// Reads the variables (unset ones as empty text) and traces them, the
// password masked. False when the product home is unset or empty.
bool xsgReadConfiguration(SvrmonConfig* config);

// The configuration code of config (checks in table order, the last failing
// one wins; 1013 for a gateway-only configuration), with the traces of the
// monitoring mode. 0 when usable.
int xsgCheckConfiguration(const SvrmonConfig& config);

// Poll interval in seconds from the XSG_SRVRMGR_POLL_MINUTES text (null or
// empty: 900; below 5 minutes or not a number: 900).
int xsgPollSeconds(const char* minutes);

// Splits a version text such as "7.7.1" into version, release and (when
// numMod is given) modification numbers; a part that is absent gives 0.
void xsgSplitVersion(const char* version, int* numVer, int* numRel, int* numMod = nullptr);

// Whether srvrmgr of this version reads the password from its standard
// input: 6.3 and later (every version but 6.0 to 6.2, which need /p).
bool xsgPasswordOnInput(const std::string& version);
