#include "svrmon/SvrmonConfig.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <vector>

#include "platform/baseservices/zvw.h"
#include "svrmon/PasswordMask.h"
#include "svrmon/SystemCalls.h"

int return_code = 0;
int siebelNumVer = 0;
int siebelNumRel = 0;
int siebelNumMod = 0;

namespace {

const char INSTALL_ROOT[] = "XSG_SIEBEL_INSTALL_ROOT";
const char GATEWAY_NS_ROOT[] = "XSG_SIEBEL_GATEWAY_NS_ROOT";
const char SERVERNAME[] = "XSG_SIEBEL_SERVERNAME";
const char ENTERPRISE[] = "XSG_SIEBEL_ENTERPRISE";
const char GATEWAY[] = "XSG_SIEBEL_GATEWAY";
const char ADMINID[] = "XSG_SIEBEL_ADMINID";
const char ADMINPASSWORD[] = "XSG_SIEBEL_ADMINPASSWORD";
const char VERSION[] = "XSG_SIEBEL_VERSION";
const char INSTANCE_NAME[] = "XSG_INSTANCE_NAME";
const char POLL_MINUTES[] = "XSG_SRVRMGR_POLL_MINUTES";
// Test installations name a stand-in for su here (read once at start-up).
const char SU_PROGRAM[] = "XSG_SU_PROGRAM";

// Reads a variable (unset: empty text) and traces it with format, whose one
// %s is the value.
std::string readTraced(const char* name, const char* format) {
    TLG1_BLOCK("readTraced");
    const char* value = UTL1_GetEnv(name, "");
    TLG1_Printf(&tlg1Block_, __LINE__, format, xsgMaskPassword(value).c_str());
    return value;
}

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Decimal value of the start of text, clamped to the int range.
long long leadingNumber(const char* text) {
    if (text == nullptr) return 0;
    long long value = strtoll(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return value;
}

}  // namespace

bool xsgReadConfiguration(SvrmonConfig* config) {
    TLG1_ENTER("xsgReadConfiguration");
    const char* password = getenv(ADMINPASSWORD);
    config->password = password == nullptr ? "" : password;
    xsgSetPassword(config->password.c_str());

    config->installRoot = readTraced(INSTALL_ROOT, "XSG_SIEBEL_INSTALL_ROOT value is <%s>\n");
    config->gatewayNsRoot = readTraced(GATEWAY_NS_ROOT, "XSG_SIEBEL_GATEWAY_NS_ROOT value is <%s>\n");
    config->serverName = readTraced(SERVERNAME, "XSG_SIEBEL_SERVERNAME value is <%s>\n");
    config->enterprise = readTraced(ENTERPRISE, "XSG_SIEBEL_ENTERPRISE name value is <%s>\n");
    config->gateway = readTraced(GATEWAY, "XSG_SIEBEL_GATEWAY name server value is <%s>\n");
    config->adminId = readTraced(ADMINID, "XSG_SIEBEL_ADMINID value is <%s>\n");
    config->version = readTraced(VERSION, "XSG_SIEBEL_VERSION value is <%s>\n");
    config->instanceName = readTraced(INSTANCE_NAME, "XSG_INSTANCE_NAME value is <%s>\n");
    config->productHome = xsgProductHome();
#ifndef _WIN32  // Windows runs srvrmgr directly
    config->suProgram = readTraced(SU_PROGRAM, "XSG_SU_PROGRAM value is <%s>\n");
#endif
    if (config->suProgram.empty()) config->suProgram = "su";
    if (config->productHome.empty()) {
        TLG1_ALWAYS("Required QUILLAN_HOME environment variable is NOT defined, exiting.\n");
        return false;
    }
    config->pollSeconds = xsgPollSeconds(UTL1_GetEnv(POLL_MINUTES, ""));
    xsgSplitVersion(config->version.c_str(), &siebelNumVer, &siebelNumRel, &siebelNumMod);
    return true;
}

int xsgCheckConfiguration(const SvrmonConfig& c) {
    TLG1_ENTER("xsgCheckConfiguration");
    int code = 0;
    bool root = !c.installRoot.empty();
    bool nsRoot = !c.gatewayNsRoot.empty();
    bool server = !c.serverName.empty();
    if (!root && !nsRoot) {
        TLG1_TRACE(TLG1_ERROR,
                   "\nERROR: At least one of the following configuration properties must be set: %s, %s.\n",
                   INSTALL_ROOT, GATEWAY_NS_ROOT);
        code = XSG_RC_NO_ROOT;
    } else if (root != server) {
        TLG1_TRACE(TLG1_ERROR,
                   "\nERROR: The configuration property %s must be defined if and only if you are monitoring a "
                   "Siebel server.\n",
                   SERVERNAME);
        code = XSG_RC_SERVERNAME_MISMATCH;
    }
    if (c.version.empty()) {
        TLG1_TRACE(TLG1_ERROR, "\nERROR: The configuration property %s must be set.\n", VERSION);
        code = XSG_RC_VERSION_MISSING;
    }
    if (c.gateway.empty()) {
        TLG1_TRACE(TLG1_ERROR, "\nERROR: The configuration property %s must be set.\n", GATEWAY);
        code = XSG_RC_GATEWAY_MISSING;
    }
    if (c.adminId.empty()) {
        TLG1_TRACE(TLG1_ERROR, "\nERROR: The Siebel Database Server Account administrator name <%s> is not set.\n",
                   ADMINID);
        code = XSG_RC_ADMINID_MISSING;
    }
    if (c.password.empty()) {
        TLG1_TRACE(TLG1_ERROR,
                   "\nERROR: The Siebel Database Server Account administrator password <%s> is not set.\n",
                   ADMINPASSWORD);
        code = XSG_RC_PASSWORD_MISSING;
    }
    if (root && c.enterprise.empty()) {
        TLG1_TRACE(TLG1_ERROR, "\nERROR: The configuration property %s must be set when monitoring a Siebel server.\n",
                   ENTERPRISE);
        code = XSG_RC_ENTERPRISE_MISSING;
    }
#ifdef _WIN32
    // Windows roots name their drive (or share) explicitly.
    if (root && c.installRoot.find(':') == std::string::npos) {
        TLG1_TRACE(TLG1_ERROR,
                   "\nERROR: The Siebel Server install root directory <%s=%s> must explicitly specify a disk letter as "
                   "path prefix.\n",
                   INSTALL_ROOT, xsgMaskPassword(c.installRoot.c_str()).c_str());
        code = XSG_RC_INSTALL_ROOT_NO_DRIVE;
    }
    if (nsRoot && c.gatewayNsRoot.find(':') == std::string::npos) {
        TLG1_TRACE(TLG1_ERROR,
                   "\nERROR: The Gateway Name Server install root directory <%s=%s> must explicitly specify a disk "
                   "letter as path prefix.\n",
                   GATEWAY_NS_ROOT, xsgMaskPassword(c.gatewayNsRoot.c_str()).c_str());
        code = XSG_RC_GATEWAY_ROOT_NO_DRIVE;
    }
#endif
    if (root && !exists(c.installRoot)) {
        TLG1_TRACE(TLG1_ERROR, "\nERROR: The Siebel Server install root directory <%s=%s> does not exist.\n",
                   INSTALL_ROOT, xsgMaskPassword(c.installRoot.c_str()).c_str());
        code = XSG_RC_INSTALL_ROOT_MISSING;
    }
    if (nsRoot && !exists(c.gatewayNsRoot)) {
        TLG1_TRACE(TLG1_ERROR, "\nERROR: The Gateway Name Server install root directory <%s=%s> does not exist.\n",
                   GATEWAY_NS_ROOT, xsgMaskPassword(c.gatewayNsRoot.c_str()).c_str());
        code = XSG_RC_GATEWAY_ROOT_MISSING;
    }

    bool common = !c.gateway.empty() && !c.adminId.empty() && !c.password.empty() && !c.version.empty() &&
                  !c.instanceName.empty();
    if (nsRoot && (server || root)) {
        if (!common || !root || !server || c.enterprise.empty())
            TLG1_ALWAYS("ERROR: One or more configuration values are undefined for Server/Gateway instance.\n");
        else
            TLG1_ALWAYS("INFO: Monitoring Siebel Server and Gateway.\n");
    } else if (nsRoot) {
        if (!common) TLG1_ALWAYS("ERROR: One or more configuration values are undefined for Gateway only instance.\n");
        TLG1_ALWAYS("INFO: Monitoring Siebel Gateway only.\n");
        code = XSG_RC_GATEWAY_ONLY;
    } else {
        if (!common || !root || !server || c.enterprise.empty())
            TLG1_ALWAYS("ERROR: One or more configuration values are undefined for Server only instance.\n");
        TLG1_ALWAYS("INFO: Monitoring Siebel Server only.\n");
    }
    return code;
}

int xsgPollSeconds(const char* minutes) {
    TLG1_ENTER("xsgPollSeconds");
    int seconds = 900;
    if (minutes != nullptr && *minutes != '\0') {
        TLG1_ALWAYS("XSG_SRVRMGR_POLL_MINUTES found, value is <%s> minutes\n", minutes);
        long long wanted = leadingNumber(minutes) * 60;
        if (wanted < 300) {
            TLG1_ALWAYS(
                "XSG_SRVRMGR_POLL_MINUTES value is not valid, must be at least 5 minutes, using default of 15 "
                "minutes\n");
        } else {
            seconds = wanted > INT_MAX ? INT_MAX : (int)wanted;
        }
    } else {
        TLG1_ALWAYS("XSG_SRVRMGR_POLL_MINUTES not in environment, using default 15 minutes\n");
    }
    TLG1_ALWAYS("XSG_SRVRMGR_POLL_MINUTES is <%d> seconds\n", seconds);
    return seconds;
}

void xsgSplitVersion(const char* version, int* numVer, int* numRel, int* numMod) {
    TLG1_ENTER("xsgSplitVersion");
    std::string text = version == nullptr ? "" : version;
    // Version, release and modification: the first three parts between points.
    std::vector<std::string> parts;
    for (size_t start = 0; parts.size() < 3 && start <= text.size() && !text.empty();) {
        size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    int* numbers[] = {numVer, numRel, numMod};
    for (size_t i = 0; i < 3; i++)
        if (numbers[i] != nullptr) *numbers[i] = i < parts.size() ? (int)leadingNumber(parts[i].c_str()) : 0;
#ifdef _WIN32
    // The parts there are, each traced.
    static const char* const traces[] = {"Siebel Ver is: <%s>\n", "Siebel Rel is: <%s>\n", "Siebel Mod is: <%s>\n"};
    for (size_t i = 0; i < parts.size(); i++) TLG1_Printf(&tlg1Block_, __LINE__, traces[i], parts[i].c_str());
#else
    parts.resize(3);
    TLG1_ALWAYS("Siebel Ver is: <%s>\n", parts[0].c_str());
    TLG1_ALWAYS("Siebel Rel is: <%s>\n", parts[1].c_str());
#endif
}

bool xsgPasswordOnInput(const std::string& version) {
    return version.empty() || version[0] != '6' || version.compare(0, 3, "6.3") >= 0;
}
