/*
 * Turns svrmon's environment variables into one SvrmonConfig and judges whether it can be used.
 * Reading comes first: it registers the password for masking, fills the config and sets the
 * version globals. Checking then takes the filled config, traces each problem and hands back one
 * code without storing it in return_code. Unusable numeric limits fall back to defaults rather
 * than produce a code, and a missing product home is the one thing that makes reading fail.
 * xsgCommandProblem serves later, to word the reason once a srvrmgr command could not be built.
 */
#include "svrmon/SvrmonConfig.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <vector>

#include "platform/baseservices/zvw.h"
#include "siebel/SrvrmgrCommand.h"
#include "siebel/Version.h"
#include "svrmon/PasswordMask.h"
#include "svrmon/ProductHome.h"
#include "svrmon/XsgUtil.h"

int return_code = 0;
int siebelNumVer = 0;
int siebelNumRel = 0;
int siebelNumMod = 0;

namespace {

const char POLL_MINUTES[] = "XSG_SRVRMGR_POLL_MINUTES";
const char MAX_ROWS[] = "XSG_SRVRMGR_MAX_ROWS";
const char MAX_BYTES[] = "XSG_SRVRMGR_MAX_BYTES";
// The product home's setting on this platform.
#ifdef _WIN32
const char* const HOME_SETTING = siebel::HOME_WINDOWS;
#else
const char* const HOME_SETTING = siebel::HOME_UNIX;
#endif
// Test installations name a stand-in for su here (read once at start-up).
const char SU_PROGRAM[] = "XSG_SU_PROGRAM";

// A setting's value; empty when it is unset or could not be read
// (siebel::settingText).
std::string setting(const char* text) {
    const char* value = siebel::settingText(text);
    return value != nullptr ? value : "";
}

// Reads a variable and traces it as read with format, whose one %s is the
// value; the value as a setting (above).
std::string readTraced(const char* name, const char* format) {
    TLG1_BLOCK("readTraced");
    const char* value = UTL1_GetEnv(name, "");
    // Traces the value as UTL1_GetEnv gave it, before settingText, so what is traced can differ
    // from the empty text the config gets for an unreadable value.
    TLG1_Printf(&tlg1Block_, __LINE__, format, xsgMaskPassword(value).c_str());
    return setting(value);
}

// Any stat failure counts as absent, including a parent directory that may not be searched; files
// and directories both count as present.
bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Decimal value of the start of text, clamped to the int range.
long long leadingNumber(const char* text) {
    if (text == nullptr) return 0;
    // strtoll stops at the first character that is no digit, so "10x" gives 10 and "abc" gives 0.
    // The clamp keeps the caller's multiplication by 60 far inside long long.
    long long value = strtoll(text, nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return value;
}

// svrmon's checks: every one runs, in this order, and the last failing
// one's code stays.
const std::vector<siebel::Check> CHECKS = {
    siebel::Check::NoRoot,           siebel::Check::ServerName,       siebel::Check::Version,
    siebel::Check::Gateway,          siebel::Check::AdminId,          siebel::Check::Password,
    siebel::Check::Enterprise,       siebel::Check::InstallRootDrive, siebel::Check::GatewayRootDrive,
    siebel::Check::InstallRootExists, siebel::Check::GatewayRootExists,
};

}  // namespace

bool xsgReadConfiguration(SvrmonConfig* config) {
    TLG1_ENTER("xsgReadConfiguration");
    // Read with getenv and not readTraced, so the password gets no trace line of its own, and
    // handed to xsgSetPassword before the reads below, whose traces are masked against it.
    config->password = setting(getenv(siebel::ADMIN_PASSWORD));
    xsgSetPassword(config->password.c_str());

    config->installRoot = readTraced(siebel::INSTALL_ROOT, "XSG_SIEBEL_INSTALL_ROOT value is <%s>\n");
    config->gatewayNsRoot = readTraced(siebel::GATEWAY_NS_ROOT, "XSG_SIEBEL_GATEWAY_NS_ROOT value is <%s>\n");
    config->serverName = readTraced(siebel::SERVER_NAME, "XSG_SIEBEL_SERVERNAME value is <%s>\n");
    config->enterprise = readTraced(siebel::ENTERPRISE, "XSG_SIEBEL_ENTERPRISE name value is <%s>\n");
    config->gateway = readTraced(siebel::GATEWAY, "XSG_SIEBEL_GATEWAY name server value is <%s>\n");
    config->adminId = readTraced(siebel::ADMIN_ID, "XSG_SIEBEL_ADMINID value is <%s>\n");
    config->version = readTraced(siebel::VERSION, "XSG_SIEBEL_VERSION value is <%s>\n");
    config->instanceName = readTraced(siebel::INSTANCE_NAME, "XSG_INSTANCE_NAME value is <%s>\n");
    config->productHome = xsgProductHome();
#ifndef _WIN32  // Windows runs srvrmgr directly
    config->suProgram = readTraced(SU_PROGRAM, "XSG_SU_PROGRAM value is <%s>\n");
#endif
    if (config->suProgram.empty()) config->suProgram = "su";
    // Tested only after the settings above are read and traced, so those traces exist even on
    // failure. The limits then keep their SvrmonConfig defaults and the version globals stay
    // untouched.
    if (config->productHome.empty()) {
        TLG1_ALWAYS("Required %s environment variable is NOT defined, exiting.\n", HOME_SETTING);
        return false;
    }
    config->pollSeconds = xsgPollSeconds(siebel::settingText(UTL1_GetEnv(POLL_MINUTES, "")));
    config->maxRows = xsgMaxRows(siebel::settingText(UTL1_GetEnv(MAX_ROWS, "")));
    config->maxBytes = xsgMaxBytes(siebel::settingText(UTL1_GetEnv(MAX_BYTES, "")));
    xsgSplitVersion(config->version.c_str(), &siebelNumVer, &siebelNumRel, &siebelNumMod);
    return true;
}

int xsgCheckConfiguration(const SvrmonConfig& c) {
    TLG1_ENTER("xsgCheckConfiguration");
    siebel::CheckRules rules;
    rules.exists = exists;
    rules.shown = [](const std::string& value) { return xsgMaskPassword(value.c_str()); };
#ifdef _WIN32
    // Windows roots name their drive (or share) explicitly; UNIX ones are absolute.
    rules.hasDrive = [](const std::string& root) { return root.find(':') != std::string::npos; };
#else
    rules.absoluteRoots = true;
#endif
    int code = 0;
    // Each problem overwrites the code, so the last one in the order of CHECKS is returned: if
    // both the version and the password fail, the password's code remains.
    for (const siebel::Problem& problem : siebel::checkSettings(c, CHECKS, rules)) {
        TLG1_TRACE(TLG1_ERROR, "\n%s\n", problem.text.c_str());
        code = problem.code;
    }

    bool root = !c.installRoot.empty();
    bool nsRoot = !c.gatewayNsRoot.empty();
    bool server = !c.serverName.empty();
    // What every mode needs. The install root, server name and enterprise are left out because a
    // Gateway alone does without them.
    bool common = !c.gateway.empty() && !c.adminId.empty() && !c.password.empty() && !c.version.empty() &&
                  !c.instanceName.empty();
    // The Gateway root decides the mode: with a server name or install root beside it both are
    // monitored, alone it means Gateway only, and without it the mode is Server only, even if
    // nothing is set. The undefined-value messages below are traces and do not change code.
    if (nsRoot && (server || root)) {
        if (!common || !root || !server || c.enterprise.empty())
            TLG1_ALWAYS("ERROR: One or more configuration values are undefined for Server/Gateway instance.\n");
        else
            TLG1_ALWAYS("INFO: Monitoring Siebel Server and Gateway.\n");
    } else if (nsRoot) {
        if (!common) TLG1_ALWAYS("ERROR: One or more configuration values are undefined for Gateway only instance.\n");
        TLG1_ALWAYS("INFO: Monitoring Siebel Gateway only.\n");
        // Replaces whatever the checks found, so a Gateway-only setup returns this code even when
        // the loop above left another.
        code = siebel::GATEWAY_ONLY;
    } else {
        if (!common || !root || !server || c.enterprise.empty())
            TLG1_ALWAYS("ERROR: One or more configuration values are undefined for Server only instance.\n");
        TLG1_ALWAYS("INFO: Monitoring Siebel Server only.\n");
    }
    return code;
}

void xsgReportMissingServer(const SvrmonConfig& config) {
#ifndef _WIN32
    TLG1_ENTER("xsgReportMissingServer");
    std::string missing = xsgMaskPassword(siebel::missingServer(config, exists).c_str());
    if (missing.empty()) return;
    TLG1_ALWAYS("ERROR: %s\n", missing.c_str());
    fprintf(stderr, "svrmon: %s\n", missing.c_str());
#else
    (void)config;
#endif
}

int xsgPollSeconds(const char* minutes) {
    TLG1_ENTER("xsgPollSeconds");
    int seconds = 900;
    if (minutes != nullptr && *minutes != '\0') {
        TLG1_ALWAYS("XSG_SRVRMGR_POLL_MINUTES found, value is <%s> minutes\n", minutes);
        long long wanted = leadingNumber(minutes) * 60;
        // "5" gives 300 and is accepted; "4" gives 240 and "abc" gives 0, so both fall back to
        // 900.
        if (wanted < 300) {
            TLG1_ALWAYS(
                "XSG_SRVRMGR_POLL_MINUTES value is not valid, must be at least 5 minutes, using default of 15 "
                "minutes\n");
        } else {
            // From 35791395 minutes on, the product passes INT_MAX and is held there.
            seconds = wanted > INT_MAX ? INT_MAX : (int)wanted;
        }
    } else {
        TLG1_ALWAYS("XSG_SRVRMGR_POLL_MINUTES not in environment, using default 15 minutes\n");
    }
    TLG1_ALWAYS("XSG_SRVRMGR_POLL_MINUTES is <%d> seconds\n", seconds);
    return seconds;
}

int xsgMaxRows(const char* rows) {
    TLG1_ENTER("xsgMaxRows");
    int most = XSG_DEFAULT_MAX_ROWS;
    if (rows != nullptr && *rows != '\0') {
        char* end = nullptr;
        long long wanted = strtoll(rows, &end, 10);
        // Unlike the poll interval, the whole text must be a number: "500x" leaves end on the x
        // and is refused. A number too big for long long comes back as LLONG_MAX, or LLONG_MIN if
        // negative, and fails the range test.
        if (*end != '\0' || wanted < 1 || wanted > XSG_LARGEST_MAX_ROWS) {
            TLG1_ALWAYS("XSG_SRVRMGR_MAX_ROWS value <%s> is not valid, must be 1 to %d, using default of %d\n",
                        xsgMaskPassword(rows).c_str(), (int)XSG_LARGEST_MAX_ROWS, (int)XSG_DEFAULT_MAX_ROWS);
        } else {
            most = (int)wanted;
        }
    }
    TLG1_ALWAYS("XSG_SRVRMGR_MAX_ROWS is <%d> rows\n", most);
    return most;
}

long long xsgMaxBytes(const char* bytes) {
    TLG1_ENTER("xsgMaxBytes");
    long long most = XSG_DEFAULT_MAX_BYTES;
    if (bytes != nullptr && *bytes != '\0') {
        char* end = nullptr;
        // strtoll sets errno on overflow but does not clear it on success, so an older error would
        // otherwise get a good value refused.
        errno = 0;
        long long wanted = strtoll(bytes, &end, 10);
        if (*end != '\0' || errno != 0 || wanted < XSG_SMALLEST_MAX_BYTES || wanted > XSG_LARGEST_MAX_BYTES) {
            TLG1_ALWAYS("XSG_SRVRMGR_MAX_BYTES value <%s> is not valid, must be %lld to %lld, using default of %lld\n",
                        xsgMaskPassword(bytes).c_str(), XSG_SMALLEST_MAX_BYTES, XSG_LARGEST_MAX_BYTES,
                        XSG_DEFAULT_MAX_BYTES);
        } else {
            most = wanted;
        }
    }
    TLG1_ALWAYS("XSG_SRVRMGR_MAX_BYTES is <%lld> bytes\n", most);
    return most;
}

void xsgSplitVersion(const char* version, int* numVer, int* numRel, int* numMod) {
    TLG1_ENTER("xsgSplitVersion");
    siebel::Version split = siebel::splitVersion(version == nullptr ? "" : version);
    std::vector<std::string>& parts = split.parts;
    if (numVer != nullptr) *numVer = split.ver;
    if (numRel != nullptr) *numRel = split.rel;
    if (numMod != nullptr) *numMod = split.mod;
#ifdef _WIN32
    // The parts there are, each traced.
    static const char* const traces[] = {"Siebel Ver is: <%s>\n", "Siebel Rel is: <%s>\n", "Siebel Mod is: <%s>\n"};
    for (size_t i = 0; i < parts.size(); i++) TLG1_Printf(&tlg1Block_, __LINE__, traces[i], parts[i].c_str());
#else
    // A version such as "7" may yield fewer than three parts; padding with empty text keeps the
    // indexing below valid. The numbers were already taken from split, so only the trace is
    // affected.
    parts.resize(3);
    TLG1_ALWAYS("Siebel Ver is: <%s>\n", parts[0].c_str());
    TLG1_ALWAYS("Siebel Rel is: <%s>\n", parts[1].c_str());
#endif
}

std::string xsgCommandProblem(const SvrmonConfig& c, const char* query, siebel::Quoting quoting) {
    struct {
        const char* name;
        const std::string& value;
    } settings[] = {{"XSG_SU_PROGRAM", c.suProgram},    {siebel::INSTALL_ROOT, c.installRoot},
                    {siebel::ENTERPRISE, c.enterprise}, {siebel::GATEWAY, c.gateway},
                    {siebel::ADMIN_ID, c.adminId},      {siebel::SERVER_NAME, c.serverName}};
    const char* held = nullptr;
    // Once one is found the later values are not tried, so the first culprit in table order is the
    // one named.
    for (const auto& setting : settings)
        if (held == nullptr && !siebel::quoteWord(quoting, setting.value)) held = setting.name;
    // The password goes on the command line before 6.3, else on srvrmgr's input.
    bool passwordCarried = siebel::passwordOnCommandLine(c.version) ? siebel::quoteWord(quoting, c.password).has_value()
                                                                    : siebel::srvrmgrInput(c.password).has_value();
    if (held == nullptr && !passwordCarried) held = siebel::ADMIN_PASSWORD;
    // The listing text is built around the server name, so that setting is blamed when the text
    // cannot be quoted.
    if (held == nullptr && !siebel::quoteWord(quoting, query)) held = siebel::SERVER_NAME;
    // Length is not measured here but concluded, because every value could be carried. The answer
    // is therefore right only when a build has already failed.
    if (held == nullptr)
        return "it would be longer than " + std::to_string(XSG_BUFFER_TEXT) + " characters";
    if (quoting == siebel::Quoting::Cmd)
        return std::string(held) + " holds a control character, a double quote or a percent sign";
    return std::string(held) + " holds a control character (a value enciphered from echo's output ends in a line feed)";
}
