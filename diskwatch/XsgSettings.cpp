/*
 * Turns environment variables into the collector's configuration: fetches each text, traces it,
 * checks the Siebel values and converts the numeric ones. read() drives it all, in an order that
 * matters: texts first, then the local-debug switch, a first round of checks, readNumericSettings,
 * trimming of the two root paths and finally the checks that those paths exist. A failed check
 * stores its code in errorCode_ and ends the reading, whereas a bad number is traced and replaced
 * by a default. Most texts are kept as the pointers the lookup returned; the two roots are copies
 * the object owns.
 */
#include "diskwatch/XsgSettings.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <utility>
#include <vector>

#include "diskwatch/XsgDir.h"
#include "diskwatch/XsgFile.h"
#include "platform/baseservices/zvw.h"
#include "process/ShellText.h"
#include "siebel/Settings.h"

namespace {

// Lookup and trace share these constants, so a message names the variable that was really read.
const char kPollMinutesVar[] = "XSG_FILESYS_POLL_MINUTES";
const char kTermCountVar[] = "XSG_FILESYS_AVERAGE_TERM_COUNT";
const char kWeightedVar[] = "XSG_FILESYS_AVERAGE_IS_WEIGHTED";
const char kLocalDebugVar[] = "XSG_LOCAL_DEBUG";
const char kSecondsPerMinuteVar[] = "XSG_SECONDS_PER_MINUTE";
// The product home, under its Windows name on every platform.
const char kHomeVar[] = "QUILLAN_HOME";

// atoi-like, but saturating instead of overflowing.
long long numberOf(const char* text) { return strtoll(text, nullptr, 10); }

// A setting's text, or null when it is unset or could not be read
// (siebel::settingText).
const char* readSetting(const char* name) { return siebel::settingText(UTL1_GetEnv(name, nullptr)); }

}  // namespace

// Both roots come from strdup, hence free; the other kept texts are borrowed and must not be
// released here.
XsgSettings::~XsgSettings() {
    free(installRoot_);
    free(gatewayNsRoot_);
}

// Returns 0 on success, 1 when a check fails (errorCode_ then holds its code) and 2 when a root
// cannot be copied. A failure in the first round of checks returns before the numeric members are
// set by this call; a failure in the second leaves them already set.
int XsgSettings::read() {
    TLG1_BLOCK("XsgFS::initialize");
    const char* instanceName = readSetting(siebel::INSTANCE_NAME);
    const char* installRoot = readSetting(siebel::INSTALL_ROOT);
    serverName_ = readSetting(siebel::SERVER_NAME);
    enterprise_ = readSetting(siebel::ENTERPRISE);
    const char* adminId = readSetting(siebel::ADMIN_ID);
    const char* adminPassword = readSetting(siebel::ADMIN_PASSWORD);
    gateway_ = readSetting(siebel::GATEWAY);
    const char* nsRoot = readSetting(siebel::GATEWAY_NS_ROOT);
    version_ = readSetting(siebel::VERSION);
    pollMinutesText_ = readSetting(kPollMinutesVar);
    averageTermCountText_ = readSetting(kTermCountVar);
    averageIsWeightedText_ = readSetting(kWeightedVar);
    localDebugText_ = readSetting(kLocalDebugVar);
    secondsPerMinuteText_ = readSetting(kSecondsPerMinuteVar);
    const char* home = UTL1_GetEnv(kHomeVar, nullptr);
    // The environment's texts are shared and must not change: the roots are
    // trimmed and converted in copies of their own.
    free(installRoot_);
    free(gatewayNsRoot_);
    // Both members are assigned right after the frees, null for an unset root, so neither keeps a
    // freed pointer for the destructor or another read().
    installRoot_ = installRoot == nullptr ? nullptr : strdup(installRoot);
    gatewayNsRoot_ = nsRoot == nullptr ? nullptr : strdup(nsRoot);
    // A null copy is an error only if there was a text to copy; an unset root is left for the
    // checks to judge.
    if ((installRoot != nullptr && installRoot_ == nullptr) || (nsRoot != nullptr && gatewayNsRoot_ == nullptr)) {
        TLG1_TRACE(TLG1_ERROR, "ERROR: Out of memory! errno=%s", strerror(errno));
        return 2;
    }

    // The password shows as one '#' a character, at most 49 of them.
    std::string shownPassword = "NOT_SET";
    if (adminPassword != nullptr) {
        ShellText::SecretMasker hashes(ShellText::SecretMasker::KnownSecrets, '#');
        shownPassword = hashes.hide(adminPassword).substr(0, 49);
    }
    // The table only borrows its pointers, so shownPassword must stay unchanged until the loop
    // below is done. The roots appear as the environment gave them, before trimming.
    const char* const traced[][2] = {
        {siebel::INSTANCE_NAME, instanceName},
        {siebel::INSTALL_ROOT, installRoot},
        {siebel::SERVER_NAME, serverName_},
        {siebel::ENTERPRISE, enterprise_},
        {siebel::GATEWAY, gateway_},
        {siebel::ADMIN_ID, adminId},
        {siebel::ADMIN_PASSWORD, shownPassword.c_str()},
        {siebel::GATEWAY_NS_ROOT, nsRoot},
        {kPollMinutesVar, pollMinutesText_},
        {siebel::VERSION, version_},
        {kTermCountVar, averageTermCountText_},
        {kWeightedVar, averageIsWeightedText_},
    };
    for (const auto& variable : traced)
        TLG1_ALWAYS("Siebel environment variable: %s is <%s>.", variable[0],
                    variable[1] == nullptr ? "NOT_SET" : variable[1]);
    if (localDebugText_ != nullptr)
        TLG1_ALWAYS("Siebel environment variable: %s is <%s>.", kLocalDebugVar, localDebugText_);
    if (secondsPerMinuteText_ != nullptr)
        TLG1_ALWAYS("Siebel environment variable: %s is <%s>.", kSecondsPerMinuteVar, secondsPerMinuteText_);
    TLG1_ALWAYS("VRN environment variable: %s is <%s>.", kHomeVar, home == nullptr ? "NOT_SET" : home);

    // Before the checks: local-debug mode also runs with a configuration error.
    if (XsgConst::isDefined(localDebugText_)) {
        // A defined text without a leading number counts as 0: "1" switches the mode on, "0" and
        // "yes" switch it off.
        XsgConst::GetInstance().SetLocalDebug(atoi(localDebugText_) != 0);
        if (XsgConst::GetInstance().GetLocalDebug())
            TLG1_TRACE(TLG1_DETAIL1, "The LOCAL DEBUG option is enabled. NO CONNECTION TO THE AGENT EXISTS.");
    }

    bool hasInstall = XsgConst::isDefined(installRoot_);
    siebel::Settings settings;
    settings.installRoot = hasInstall ? installRoot_ : "";
    settings.gatewayNsRoot = XsgConst::isDefined(gatewayNsRoot_) ? gatewayNsRoot_ : "";
    // The first element spells out the pair type, from which the list's type is deduced for the
    // other braces. Null becomes "" because a std::string cannot be assigned from a null pointer.
    for (auto [value, text] : {std::pair<std::string*, const char*>{&settings.serverName, serverName_},
                               {&settings.enterprise, enterprise_}, {&settings.gateway, gateway_},
                               {&settings.adminId, adminId}, {&settings.password, adminPassword},
                               {&settings.version, version_}})
        *value = text == nullptr ? "" : text;
    // The first failing check decides; the roots' existence is checked once
    // their trailing separators are gone.
    siebel::CheckRules rules;
    rules.stopAtFirst = true;
    rules.existenceByVariable = true;
    // missingServer gets this same function further down, so both judge a path's existence alike.
    rules.exists = [](const std::string& path) { return XsgFile::Exists(path.c_str()); };
    // Windows roots name their drive or share explicitly; UNIX ones are absolute.
    if (XsgConst::kSeparator == '\\')
        rules.hasDrive = [](const std::string& root) { return XsgDir::HasDiskPrefix(std::string(root).data()); };
    else
        rules.absoluteRoots = true;
    // Returns true when a check failed. Settings and rules are captured by reference, so the
    // second call sees the trimmed roots; errorCode_ is left alone when nothing failed.
    auto failed = [&](const std::vector<siebel::Check>& checks) {
        std::vector<siebel::Problem> problems = siebel::checkSettings(settings, checks, rules);
        if (problems.empty()) return false;
        TLG1_TRACE(TLG1_ERROR, "%s", problems[0].text.c_str());
        errorCode_ = problems[0].code;
        return true;
    };
    using siebel::Check;
    if (failed({Check::NoRoot, Check::Version, Check::Gateway, Check::AdminId, Check::Password, Check::Enterprise,
                Check::ServerName, Check::InstallRootDrive, Check::GatewayRootDrive}))
        return 1;

    readNumericSettings();

    XsgConst::eliminateTrailingSlash(installRoot_);
    XsgConst::eliminateTrailingSlash(gatewayNsRoot_);
    // Trimming changed the members in place, so settings is filled again before the existence
    // checks use it.
    settings.installRoot = hasInstall ? installRoot_ : "";
    settings.gatewayNsRoot = XsgConst::isDefined(gatewayNsRoot_) ? gatewayNsRoot_ : "";
    if (failed({Check::InstallRootExists, Check::GatewayRootExists})) return 1;
    if (hasInstall) {
        // For enterprise "ent" and server "srv" this gives "ent.srv.log". Neither pointer may be
        // null here; the code relies on the Enterprise and ServerName checks having returned
        // earlier.
        serverLogFileName_ = std::string(enterprise_) + "." + serverName_ + "." + "log";
        TLG1_ALWAYS("Siebel server %s main log file name: <%s>", serverName_, serverLogFileName_.c_str());
    }
    // A server the install root does not hold leaves every directory of the
    // server missing: said once, here, not at each measurement. (Windows
    // keeps them under the install root itself.)
    if (hasInstall && XsgConst::kSeparator == '/') {
        std::string missing = siebel::missingServer(settings, rules.exists);
        // A missing server is reported to the trace and to stderr, but does not fail the reading:
        // the result is still 0.
        if (!missing.empty()) {
            TLG1_ALWAYS("ERROR: %s", missing.c_str());
            fprintf(stderr, "diskwatch: %s\n", missing.c_str());
        }
    }
    return 0;
}

// Each number starts at its default and is replaced only by a text within range, so the method
// needs no result code.
void XsgSettings::readNumericSettings() {
    TLG1_ENTER("XsgFS::readNumericSettings");
    // Settled first because the poll interval below is multiplied by it. A value of 1 makes each
    // configured minute last one second.
    secondsPerMinute_ = 60;
    if (XsgConst::isDefined(secondsPerMinuteText_)) {
        long long value = numberOf(secondsPerMinuteText_);
        // The range is tested in 64 bits before narrowing. "90abc" reads as 90, while "abc" reads
        // as 0 and keeps the default.
        if (value >= 1 && value <= kMaxSecondsPerMinute) {
            secondsPerMinute_ = (int32_t)value;
            TLG1_ALWAYS("The seconds per minute is set to %d.", secondsPerMinute_);
        } else {
            TLG1_TRACE(TLG1_ERROR, "ERROR: %s is <%s>, outside 1 to %d; the default of <%d> is used instead.",
                       kSecondsPerMinuteVar, secondsPerMinuteText_, kMaxSecondsPerMinute, secondsPerMinute_);
        }
    }

    // Minutes times seconds per minute in 64 bits: a large setting must not
    // wrap into a small or negative interval.
    long long defaultInterval = 60LL * secondsPerMinute_;
    pollIntervalSeconds_ = (int32_t)defaultInterval;
    if (XsgConst::isDefined(pollMinutesText_)) {
        long long minutes = numberOf(pollMinutesText_);
        // Bounding the minutes first keeps the product within 64 bits; 0 marks a refused value. At
        // 60 seconds a minute, 30 gives 1800, while 40000000 gives 2400000000, above INT32_MAX, so
        // the default of 3600 stays.
        long long seconds = minutes >= 1 && minutes <= INT32_MAX ? minutes * secondsPerMinute_ : 0;
        if (seconds >= 1 && seconds <= INT32_MAX) {
            pollIntervalSeconds_ = (int32_t)seconds;
            TLG1_ALWAYS("Numeric file system monitoring interval is <%lld> minutes.", minutes);
        } else {
            TLG1_TRACE(TLG1_ERROR,
                       "ERROR: Siebel environment variable: File system monitoring interval is set to <%s>, which "
                       "is out of range; default of <%d> %s is used instead.",
                       pollMinutesText_, 60, "minutes");
        }
    } else {
        TLG1_ALWAYS(
            "Siebel environment variable: File system monitoring interval is set to <%s>, default of <%d> %s is used "
            "instead.",
            "NOT_SET", 60, "minutes");
    }

    averageTermCount_ = 7;
    if (XsgConst::isDefined(averageTermCountText_)) {
        long long terms = numberOf(averageTermCountText_);
        // "0", a negative number or a text without digits falls below 1 and leaves the 7 terms in
        // place.
        if (terms >= 1 && terms <= kMaxTermCount) {
            averageTermCount_ = (int32_t)terms;
            TLG1_ALWAYS("Numeric term count in file system object average is <%d>.", averageTermCount_);
        } else {
            TLG1_TRACE(TLG1_ERROR,
                       "ERROR: Siebel environment variable: File system average size is set to consist of <%s> "
                       "terms, outside 1 to %d; default of <%d> terms is used instead.",
                       averageTermCountText_, kMaxTermCount, averageTermCount_);
        }
    } else {
        TLG1_ALWAYS(
            "Siebel environment variable: File system average size is set to consist of <%s> terms, default of <%d> "
            "terms is used instead.",
            "NOT_SET", averageTermCount_);
    }

    averageIsWeighted_ = true;
    if (XsgConst::isDefined(averageIsWeightedText_)) {
        // Any nonzero number means weighted; "0" and a text such as "no" both mean unweighted.
        // Only an undefined setting keeps the weighted default.
        averageIsWeighted_ = atoi(averageIsWeightedText_) != 0;
        TLG1_ALWAYS("The average size metrics are configured to be %s.",
                    averageIsWeighted_ ? "weighted" : "unweighted");
    } else {
        TLG1_ALWAYS("The average size is not set to be weighted <%d> or unweighted <%d>.  The default value is <%s>.",
                    1, 0, "weighted");
    }

    // Without a defined text the switch keeps its present state, unlike the values above, which go
    // back to a default.
    if (XsgConst::isDefined(localDebugText_)) XsgConst::GetInstance().SetLocalDebug(atoi(localDebugText_) != 0);
}
