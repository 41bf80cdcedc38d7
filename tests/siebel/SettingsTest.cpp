// The collectors' configuration checks: which setting gives which code, in
// the order and with the winner a collector asks for, and the texts.
#include "siebel/Settings.h"

#include <gtest/gtest.h>

#include "tests/siebel/UnreadableSettings.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using siebel::Check;

// The order matters: problems come back in the order in which the checks are asked for, and the
// expected code lists below follow this one. Moving an entry changes the results with several
// codes.
const std::vector<Check> kEveryCheck = {
    Check::NoRoot,         Check::ServerName,       Check::Version,           Check::Gateway,
    Check::AdminId,        Check::Password,         Check::Enterprise,        Check::InstallRootDrive,
    Check::GatewayRootDrive, Check::InstallRootExists, Check::GatewayRootExists,
};

// Settings that pass each check in kEveryCheck, so a case that spoils one field gets only the
// codes of that field. The gateway root stays empty, which its drive and existence checks accept.
siebel::Settings complete() {
    siebel::Settings s;
    s.installRoot = "C:/sea/siebsrvr";
    s.serverName = "SRV1";
    s.enterprise = "SBA_81";
    s.gateway = "gw";
    s.adminId = "SADMIN";
    s.password = "secret";
    s.version = "8.1.1";
    return s;
}

// Stands in for the file system with rules on the text of a path alone, so the results don't
// depend on the machine. The flags of CheckRules keep their defaults; a test that needs one sets
// it on its own copy.
siebel::CheckRules everyCheckRuns() {
    siebel::CheckRules rules;
    // A path exists unless "missing" occurs somewhere in it: "C:/sea/siebsrvr" does, "C:/missing"
    // and "missing-gw" don't.
    rules.exists = [](const std::string& path) { return path.find("missing") == std::string::npos; };
    // The size is tested first so that an empty or one-character path is never indexed past its
    // text. "C:/gtwy" has a drive, "/sea" and "gtwy" have none.
    rules.hasDrive = [](const std::string& path) { return path.size() > 1 && path[1] == ':'; };
    return rules;
}

// Keeps order and duplicates, so comparing the result also checks the sequence of the problems and
// that none is reported twice.
std::vector<int> codes(const std::vector<siebel::Problem>& problems) {
    std::vector<int> found;
    for (const siebel::Problem& problem : problems) found.push_back(problem.code);
    return found;
}

// 1006 appears from both sides: a server name without an install root, and an install root without
// a server name.
TEST(SettingsTest, EachCheckGivesItsCode) {
    struct Case {
        const char* name;
        void (*change)(siebel::Settings&);
        std::vector<int> codes;
    } cases[] = {
        {"complete", [](siebel::Settings&) {}, {}},
        {"no root", [](siebel::Settings& s) { s.installRoot.clear(); }, {1007}},
        {"server name without install root, gateway root set",
         [](siebel::Settings& s) {
             // The gateway root set next keeps the check for a missing root quiet, which leaves
             // the server name without its install root as the one problem.
             s.installRoot.clear();
             s.gatewayNsRoot = "C:/gtwy";
         },
         {1006}},
        {"install root without server name", [](siebel::Settings& s) { s.serverName.clear(); }, {1006}},
        {"version", [](siebel::Settings& s) { s.version.clear(); }, {1001}},
        {"version that is none", [](siebel::Settings& s) { s.version = "eight"; }, {1001}},
        {"gateway", [](siebel::Settings& s) { s.gateway.clear(); }, {1002}},
        {"administrator", [](siebel::Settings& s) { s.adminId.clear(); }, {1003}},
        {"password", [](siebel::Settings& s) { s.password.clear(); }, {1004}},
        {"enterprise", [](siebel::Settings& s) { s.enterprise.clear(); }, {1005}},
        {"install root without a drive", [](siebel::Settings& s) { s.installRoot = "/sea"; }, {1009}},
        {"gateway root without a drive", [](siebel::Settings& s) { s.gatewayNsRoot = "gtwy"; }, {1010}},
        {"install root missing", [](siebel::Settings& s) { s.installRoot = "C:/missing"; }, {1011}},
        {"gateway root missing", [](siebel::Settings& s) { s.gatewayNsRoot = "C:/missing"; }, {1012}},
        {"several, in the order given",
         [](siebel::Settings& s) {
             s.version.clear();
             s.gateway.clear();
             s.installRoot = "missing";
         },
         {1001, 1002, 1009, 1011}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made afresh for each case, so no change carries over into the next.
        siebel::Settings settings = complete();
        c.change(settings);
        EXPECT_EQ(codes(siebel::checkSettings(settings, kEveryCheck, everyCheckRuns())), c.codes);
    }
}

TEST(SettingsTest, TheCollectorsOrderAndWinner) {
    // A server name without any root: only the missing root counts.
    siebel::Settings settings = complete();
    settings.installRoot.clear();
    // A second problem, to show the order: 1007 comes before 1001 as in kEveryCheck. The server
    // name is still set, yet 1006 is absent.
    settings.version.clear();
    siebel::CheckRules rules = everyCheckRuns();
    EXPECT_EQ(codes(siebel::checkSettings(settings, kEveryCheck, rules)), (std::vector<int>{1007, 1001}));
    // The first failing check ends the checks.
    rules.stopAtFirst = true;
    EXPECT_EQ(codes(siebel::checkSettings(settings, kEveryCheck, rules)), std::vector<int>{1007});
    // Without drive and existence tests those checks pass (UNIX).
    settings = complete();
    // This root would give 1009 and 1011 under everyCheckRuns(); with default rules there is no
    // function to ask, and no problem comes back.
    settings.installRoot = "missing";
    EXPECT_TRUE(siebel::checkSettings(settings, kEveryCheck, siebel::CheckRules()).empty());
    // Only the checks asked for run, in their order.
    settings.version.clear();
    // The rules still stop at the first problem. Enterprise is asked for before Version, so 1005
    // wins, although kEveryCheck would reach the version's 1001 first. The root "missing" gives
    // nothing, as its checks are not asked for.
    settings.enterprise.clear();
    EXPECT_EQ(codes(siebel::checkSettings(settings, {Check::Enterprise, Check::Version}, rules)),
              std::vector<int>{1005});
}

TEST(SettingsTest, RootsMustBeAbsoluteWhereTheRulesSaySo) {
    // UNIX: a relative root fails the drive check with its code.
    struct Case {
        const char* installRoot;
        const char* gatewayNsRoot;
        std::vector<int> codes;
    } cases[] = {
        {"/sea/siebsrvr", "/sea/gtwy", {}},
        {"sea/siebsrvr", "", {1009}},
        {".", "/sea/gtwy", {1009}},
        {"/sea/siebsrvr", "../gtwy", {1010}},
        {"siebsrvr", "gtwy", {1009, 1010}},
    };
    siebel::CheckRules rules;
    // No drive or existence function is set, so 1009 and 1010 can only come from this flag here.
    // An empty gateway root counts as not set and gives no code, as the second case shows.
    rules.absoluteRoots = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.installRoot) + " " + c.gatewayNsRoot);
        siebel::Settings settings = complete();
        settings.installRoot = c.installRoot;
        settings.gatewayNsRoot = c.gatewayNsRoot;
        EXPECT_EQ(codes(siebel::checkSettings(settings, kEveryCheck, rules)), c.codes);
    }
}

// One settings object is filled step by step, and later expectations rely on what earlier ones
// left in it. Moving a block can change which text comes out.
TEST(SettingsTest, TheTexts) {
    siebel::Settings settings;
    siebel::CheckRules rules = everyCheckRuns();
    // Captures settings and rules by reference, so each call sees the changes made since the last
    // one. Asking for a single check makes the first problem that check's own; no problem gives an
    // empty text, which fails the comparison instead of reading past an empty vector.
    auto textOf = [&](Check check) {
        std::vector<siebel::Problem> problems = siebel::checkSettings(settings, {check}, rules);
        return problems.empty() ? std::string() : problems[0].text;
    };
    EXPECT_EQ(textOf(Check::NoRoot),
              "ERROR: At least one of the following configuration properties must be set: XSG_SIEBEL_INSTALL_ROOT, "
              "XSG_SIEBEL_GATEWAY_NS_ROOT.");
    EXPECT_EQ(textOf(Check::Version), "ERROR: The configuration property XSG_SIEBEL_VERSION must be set.");
    // A version that is set but unusable has a text of its own, which quotes the value; the code
    // is 1001 either way, as EachCheckGivesItsCode shows.
    settings.version = "eight";
    EXPECT_EQ(textOf(Check::Version),
              "ERROR: The configuration property XSG_SIEBEL_VERSION <eight> is not a version such as 8.1.1.");
    EXPECT_EQ(textOf(Check::Gateway), "ERROR: The configuration property XSG_SIEBEL_GATEWAY must be set.");
    EXPECT_EQ(textOf(Check::AdminId),
              "ERROR: The Siebel Database Server Account administrator name <XSG_SIEBEL_ADMINID> is not set.");
    EXPECT_EQ(textOf(Check::Password),
              "ERROR: The Siebel Database Server Account administrator password <XSG_SIEBEL_ADMINPASSWORD> is not set.");
    // An install root without a server name or an enterprise fails both of those checks, and the
    // value itself fails the drive and existence checks, so this one assignment serves the next
    // four texts.
    settings.installRoot = "missing";
    EXPECT_EQ(textOf(Check::ServerName),
              "ERROR: The configuration property XSG_SIEBEL_SERVERNAME must be defined if and only if you are "
              "monitoring a Siebel server.");
    EXPECT_EQ(textOf(Check::Enterprise),
              "ERROR: The configuration property XSG_SIEBEL_ENTERPRISE must be set when monitoring a Siebel server.");
    EXPECT_EQ(textOf(Check::InstallRootDrive),
              "ERROR: The Siebel Server install root directory <XSG_SIEBEL_INSTALL_ROOT=missing> must explicitly "
              "specify a disk letter as path prefix.");
    EXPECT_EQ(textOf(Check::InstallRootExists),
              "ERROR: The Siebel Server install root directory <XSG_SIEBEL_INSTALL_ROOT=missing> does not exist.");
    // Like "missing", this fails both root checks: no colon in second place, and "missing" within
    // the name.
    settings.gatewayNsRoot = "missing-gw";
    EXPECT_EQ(textOf(Check::GatewayRootDrive),
              "ERROR: The Gateway Name Server install root directory <XSG_SIEBEL_GATEWAY_NS_ROOT=missing-gw> must "
              "explicitly specify a disk letter as path prefix.");
    EXPECT_EQ(textOf(Check::GatewayRootExists),
              "ERROR: The Gateway Name Server install root directory <XSG_SIEBEL_GATEWAY_NS_ROOT=missing-gw> does not "
              "exist.");
    // Rules of their own, so that the drive function in rules takes no part: the same two checks
    // now ask for an absolute path instead of a disk letter.
    siebel::CheckRules unix;
    unix.absoluteRoots = true;
    settings.installRoot = "siebsrvr";
    settings.gatewayNsRoot = "gtwy";
    // Taking the first problem directly requires that there is one, so the root has to stay
    // relative here.
    EXPECT_EQ(siebel::checkSettings(settings, {Check::InstallRootDrive}, unix)[0].text,
              "ERROR: The Siebel Server install root directory <XSG_SIEBEL_INSTALL_ROOT=siebsrvr> must be an absolute "
              "path.");
    EXPECT_EQ(siebel::checkSettings(settings, {Check::GatewayRootDrive}, unix)[0].text,
              "ERROR: The Gateway Name Server install root directory <XSG_SIEBEL_GATEWAY_NS_ROOT=gtwy> must be an "
              "absolute path.");
    // Set back because "siebsrvr" and "gtwy" exist for everyCheckRuns(), and the existence checks
    // below would find nothing to say.
    settings.installRoot = "missing";
    settings.gatewayNsRoot = "missing-gw";
    // diskwatch's existence texts name the variable; a value passes through
    // the shower first.
    rules.existenceByVariable = true;
    // The brackets make the call visible in the text: <[missing]> here, against the plain
    // <missing> above, where no such function was set.
    rules.shown = [](const std::string& value) { return "[" + value + "]"; };
    EXPECT_EQ(textOf(Check::InstallRootExists),
              "ERROR: The XSG_SIEBEL_INSTALL_ROOT directory <[missing]> does not exist.");
    EXPECT_EQ(textOf(Check::GatewayRootExists),
              "ERROR: The XSG_SIEBEL_GATEWAY_NS_ROOT directory <[missing-gw]> does not exist.");
}

// The one rule for unset: what the agent leaves for a value it could not
// read is no value; any other text is one, as it is.
// A server the install root does not hold is said with the first directory
// on its way that is missing; nothing is said when there is nothing to look
// for, or when the install root itself is missing (that has its code).
TEST(SettingsTest, AMissingServerNamesTheFirstDirectoryNotFound) {
    const std::string root = "/sea/siebsrvr";
    // The layout the cases rely on: the install root, "enterprises", the enterprise, then the
    // server. The last line of the test holds serverDirectory to the same path.
    const std::string server = root + "/enterprises/SBA_81/SRV1";
    struct {
        const char* name;
        std::vector<std::string> there;  // the directories that exist
        // May be null for a case that changes nothing, which is why the loop tests it before the
        // call.
        std::function<void(siebel::Settings&)> change;
        std::string said;
    } cases[] = {
        {"the server is there", {root, root + "/enterprises", root + "/enterprises/SBA_81", server}, nullptr, ""},
        {"a wrong server name", {root, root + "/enterprises", root + "/enterprises/SBA_81", server},
         [](siebel::Settings& s) { s.serverName = "SRV9"; },
         "No Siebel server SRV9 in /sea/siebsrvr: /sea/siebsrvr/enterprises/SBA_81/SRV9 does not exist."},
        {"a wrong enterprise", {root, root + "/enterprises", root + "/enterprises/SBA_81", server},
         [](siebel::Settings& s) { s.enterprise = "SBA_80"; },
         "No Siebel server SRV1 in /sea/siebsrvr: /sea/siebsrvr/enterprises/SBA_80 does not exist."},
        {"no enterprises at all", {root}, nullptr,
         "No Siebel server SRV1 in /sea/siebsrvr: /sea/siebsrvr/enterprises does not exist."},
        {"no install root", {}, nullptr, ""},
        {"no server name", {root}, [](siebel::Settings& s) { s.serverName.clear(); }, ""},
        {"no enterprise", {root}, [](siebel::Settings& s) { s.enterprise.clear(); }, ""},
        {"a gateway alone", {root}, [](siebel::Settings& s) { s.installRoot.clear(); }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        siebel::Settings settings = complete();
        // Replaces the root from complete(), so that the paths asked about match those listed in
        // the cases.
        settings.installRoot = root;
        if (c.change) c.change(settings);
        // Compares whole paths and infers no parents, so a case must list each directory on the
        // way. With SBA_80 as the enterprise, "enterprises" is found and SBA_80 is not; the text
        // names that directory and not the server below it.
        auto exists = [&c](const std::string& path) {
            return std::find(c.there.begin(), c.there.end(), path) != c.there.end();
        };
        EXPECT_EQ(siebel::missingServer(settings, exists), c.said);
    }
    EXPECT_EQ(siebel::serverDirectory(root, "SBA_81", "SRV1"), server);
}

// Unset is a null pointer here, which is not the same as empty: "" is among the values that come
// back.
TEST(SettingTextTest, AValueTheAgentCouldNotReadIsUnset) {
    EXPECT_EQ(siebel::settingText(nullptr), nullptr);
    for (const std::string& text : siebeltest::unreadableSettingValues())
        EXPECT_EQ(siebel::settingText(text.c_str()), nullptr) << text;
    // Near misses that must stay values: a space before or after the marker, the marker in lower
    // case, and braces with other text around or behind them. A looser match would drop a real
    // setting.
    const char* const values[] = {"", "8.1.1", "s3cret", " VARIABLE_NOT_SET", "VARIABLE_NOT_SET ", "variable_not_set",
                                  "see {AES256:keyfile:a}later", "{AES256:keyfile:b}x"};
    // Both sides are char pointers, so this compares addresses and not characters: the caller's
    // own pointer must come back, not a copy, and it lives only as long as the caller's text.
    for (const char* text : values) EXPECT_EQ(siebel::settingText(text), text) << text;
}

}  // namespace
