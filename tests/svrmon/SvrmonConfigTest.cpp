// svrmon's configuration from the environment: the configuration codes, the
// poll interval and the version split.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/baseservices/zvw.h"
#include "svrmon/SvrmonConfig.h"
#include "tests/siebel/UnreadableSettings.h"
#include "tests/svrmon/SvrmonTestSupport.h"

namespace {

// clear() unsets just these names, so a variable that a test sets has to be listed here or it
// would leak into the next test.
const char* const VARIABLES[] = {"XSG_SIEBEL_INSTALL_ROOT", "XSG_SIEBEL_GATEWAY_NS_ROOT", "XSG_SIEBEL_SERVERNAME",
                                 "XSG_SIEBEL_ENTERPRISE",   "XSG_SIEBEL_GATEWAY",         "XSG_SIEBEL_ADMINID",
                                 "XSG_SIEBEL_ADMINPASSWORD", "XSG_SIEBEL_VERSION",        "XSG_INSTANCE_NAME",
                                 "QUILLANHOME",             "XSG_SRVRMGR_POLL_MINUTES",   "XSG_SRVRMGR_MAX_ROWS",
                                 "XSG_SRVRMGR_MAX_BYTES"};

// The configuration is read from the process environment, so that environment is emptied of
// svrmon's settings before and after each test. Neither the caller's own settings nor those of an
// earlier test can then change a result.
class SvrmonConfigTest : public ::testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }

    void clear() {
        for (const char* name : VARIABLES) UTL1_UnsetEnv(name);
    }
    // Clears first, so the map given is the whole configuration and a name missing from it is
    // truly unset.
    void set(const std::map<std::string, std::string>& values) {
        clear();
        for (const auto& [name, value] : values) UTL1_PutEnv((name + "=" + value).c_str());
    }
    // The complete configuration of a monitored server.
    std::map<std::string, std::string> complete() const {
        // The install root and the product home are directories that exist; an install root that
        // does not would give code 1011.
        return {{"XSG_SIEBEL_INSTALL_ROOT", fixture_.root().string()},
                {"XSG_SIEBEL_SERVERNAME", "SRV1"},
                {"XSG_SIEBEL_ENTERPRISE", "SBA_81"},
                {"XSG_SIEBEL_GATEWAY", "gw"},
                {"XSG_SIEBEL_ADMINID", "SADMIN"},
                {"XSG_SIEBEL_ADMINPASSWORD", "secret"},
                {"XSG_SIEBEL_VERSION", "8.1.1"},
                {"XSG_INSTANCE_NAME", "inst1"},
                {"QUILLANHOME", fixture_.home().string()}};
    }

    svrmontest::FixtureCopy fixture_;
};

TEST_F(SvrmonConfigTest, ConfigurationCodes) {
    // A case lists only what differs from the complete configuration. Where two settings are wrong
    // the later check decides: without version and gateway the code is 1002, not 1001.
    struct Case {
        const char* name;
        std::map<std::string, std::string> changes;  // "" removes
        int code;
    } cases[] = {
        {"complete", {}, 0},
        {"no root at all", {{"XSG_SIEBEL_INSTALL_ROOT", ""}, {"XSG_SIEBEL_SERVERNAME", ""}}, 1007},
        {"server name without install root is 1007, not 1006", {{"XSG_SIEBEL_INSTALL_ROOT", ""}}, 1007},
        {"install root without server name", {{"XSG_SIEBEL_SERVERNAME", ""}}, 1006},
        {"version missing", {{"XSG_SIEBEL_VERSION", ""}}, 1001},
        {"a version that is none", {{"XSG_SIEBEL_VERSION", "eight"}}, 1001},
        {"version and gateway missing: the later check wins", {{"XSG_SIEBEL_VERSION", ""}, {"XSG_SIEBEL_GATEWAY", ""}},
         1002},
        {"administrator missing", {{"XSG_SIEBEL_ADMINID", ""}}, 1003},
        {"password missing", {{"XSG_SIEBEL_ADMINPASSWORD", ""}}, 1004},
        {"enterprise missing", {{"XSG_SIEBEL_ENTERPRISE", ""}}, 1005},
        {"install root that does not exist", {{"XSG_SIEBEL_INSTALL_ROOT", "/nonexistent/siebel"}}, 1011},
        {"gateway root that does not exist", {{"XSG_SIEBEL_GATEWAY_NS_ROOT", "/nonexistent/gtwy"}}, 1012},
        {"install root that is a relative path", {{"XSG_SIEBEL_INSTALL_ROOT", "."}}, 1009},
        {"gateway root that is a relative path", {{"XSG_SIEBEL_GATEWAY_NS_ROOT", "."}}, 1010},
        {"gateway only",
         {{"XSG_SIEBEL_INSTALL_ROOT", ""}, {"XSG_SIEBEL_SERVERNAME", ""}, {"XSG_SIEBEL_ENTERPRISE", ""},
          {"XSG_SIEBEL_GATEWAY_NS_ROOT", "/tmp"}},
         1013},
        {"server and gateway", {{"XSG_SIEBEL_GATEWAY_NS_ROOT", "/tmp"}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> values = complete();
        for (const auto& [name, value] : c.changes) {
            // An empty text removes the variable instead of setting it to an empty value.
            if (value.empty())
                values.erase(name);
            else
                values[name] = value;
        }
        set(values);
        SvrmonConfig config;
        // Reading succeeds in these cases even where settings are missing or wrong; it is
        // xsgCheckConfiguration that judges them. ASSERT stops here because the check needs a
        // filled configuration.
        ASSERT_TRUE(xsgReadConfiguration(&config));
        EXPECT_EQ(xsgCheckConfiguration(config), c.code);
    }
}

// A value the agent could not read gives the code of the missing setting;
// the password and version are then empty, not that text.
TEST_F(SvrmonConfigTest, AValueTheAgentCouldNotReadIsUnset) {
    struct {
        const char* name;
        int code;
    } settings[] = {{"XSG_SIEBEL_ADMINPASSWORD", 1004}, {"XSG_SIEBEL_VERSION", 1001}, {"XSG_SIEBEL_GATEWAY", 1002},
                    {"XSG_SIEBEL_ADMINID", 1003},       {"XSG_SIEBEL_ENTERPRISE", 1005}, {"XSG_SIEBEL_SERVERNAME", 1006}};
    // Goes through the texts that can stand in place of a value, and puts each one into one
    // setting at a time with the others valid.
    for (const std::string& unreadable : siebeltest::unreadableSettingValues()) {
        for (const auto& setting : settings) {
            SCOPED_TRACE(std::string(setting.name) + "=" + unreadable);
            std::map<std::string, std::string> values = complete();
            values[setting.name] = unreadable;
            set(values);
            SvrmonConfig config;
            ASSERT_TRUE(xsgReadConfiguration(&config));
            EXPECT_EQ(xsgCheckConfiguration(config), setting.code);
            // Besides the code, none of the six fields may keep the text, or it could be used
            // later as a password or a name.
            for (const std::string* value : {&config.password, &config.version, &config.gateway, &config.adminId,
                                             &config.enterprise, &config.serverName})
                EXPECT_NE(*value, unreadable);
        }
        std::map<std::string, std::string> values = complete();
        values["XSG_SIEBEL_VERSION"] = unreadable;
        values["XSG_SRVRMGR_POLL_MINUTES"] = unreadable;
        set(values);
        SvrmonConfig config;
        ASSERT_TRUE(xsgReadConfiguration(&config));
        // The last configuration read in the loop above had version 8.1.1, which leaves 8 and 1 in
        // these globals. The zeros show that an unreadable version overwrites them.
        EXPECT_EQ(siebelNumVer, 0);
        EXPECT_EQ(siebelNumRel, 0);
        // An unreadable interval falls back to the default of 15 minutes, that is 900 seconds.
        EXPECT_EQ(config.pollSeconds, 900);
    }
}

TEST_F(SvrmonConfigTest, AMissingProductHomeStopsTheStart) {
    std::map<std::string, std::string> values = complete();
    // The only setting in these tests whose absence makes reading itself fail, and not the later
    // check with a code.
    values.erase("QUILLANHOME");
    set(values);
    SvrmonConfig config;
    EXPECT_FALSE(xsgReadConfiguration(&config));
}

TEST_F(SvrmonConfigTest, TheRowsOfAListing) {
    // Whole numbers from 1 to 1000000 are taken. Anything else gives the default 100000 and is not
    // moved to the nearest limit: 1000001 gives 100000, not 1000000. Trailing characters as in 12x
    // spoil the whole value.
    struct {
        const char* text;
        int rows;
    } cases[] = {{nullptr, 100000}, {"", 100000},     {"5", 5},          {"1", 1},         {"0", 100000},
                 {"-3", 100000},    {"ten", 100000},  {"12x", 100000},   {"1000000", 1000000},
                 {"1000001", 100000}, {"99999999999999999999", 100000}};
    for (const auto& c : cases) EXPECT_EQ(xsgMaxRows(c.text), c.rows) << (c.text ? c.text : "null");
    std::map<std::string, std::string> values = complete();
    // Shows that the variable reaches the configuration through the same rule.
    values["XSG_SRVRMGR_MAX_ROWS"] = "250";
    set(values);
    SvrmonConfig config;
    ASSERT_TRUE(xsgReadConfiguration(&config));
    EXPECT_EQ(config.maxRows, 250);
}

TEST_F(SvrmonConfigTest, TheBytesOfAListing) {
    // Values from 65536 to 4294967296 are taken, both ends included; one below or one above gives
    // the default 67108864, which is 64 * 1024 * 1024. A unit as in 64M is not understood. The
    // upper limit does not fit in 32 bits, hence long long.
    struct {
        const char* text;
        long long bytes;
    } cases[] = {{nullptr, 67108864},     {"", 67108864},           {"65536", 65536},
                 {"1000000", 1000000},    {"65535", 67108864},      {"0", 67108864},
                 {"-3", 67108864},        {"64M", 67108864},        {"4294967296", 4294967296LL},
                 {"4294967297", 67108864}, {"99999999999999999999", 67108864}};
    for (const auto& c : cases) EXPECT_EQ(xsgMaxBytes(c.text), c.bytes) << (c.text ? c.text : "null");
    std::map<std::string, std::string> values = complete();
    SvrmonConfig config;
    set(values);
    ASSERT_TRUE(xsgReadConfiguration(&config));
    EXPECT_EQ(config.maxBytes, 64LL * 1024 * 1024);
    values["XSG_SRVRMGR_MAX_BYTES"] = "300000";
    set(values);
    // Reads into the same object again, so the default stored by the first reading has to be
    // overwritten.
    ASSERT_TRUE(xsgReadConfiguration(&config));
    EXPECT_EQ(config.maxBytes, 300000);
}

TEST_F(SvrmonConfigTest, PollIntervalAndVersion) {
    // Fewer than five minutes gives the default 900 and not the five-minute minimum: 4 becomes
    // 900, while 5 becomes 300. A number too large for the seconds is held at 2147483647, unlike
    // the rows and bytes above, which fall back to their default.
    struct {
        const char* minutes;
        int seconds;
    } polls[] = {{nullptr, 900}, {"", 900}, {"4", 900}, {"five", 900}, {"-20", 900}, {"5", 300}, {"20", 1200},
                 {"99999999999", 2147483647}};
    for (const auto& p : polls) EXPECT_EQ(xsgPollSeconds(p.minutes), p.seconds) << (p.minutes ? p.minutes : "null");

    struct {
        const char* text;
        int ver;
        int rel;
    } versions[] = {{"7.7.1", 7, 7}, {"8", 8, 0}, {"", 0, 0}, {"6.3", 6, 3}, {"8.1.1.11", 8, 1}, {"x.y", 0, 0}};
    for (const auto& v : versions) {
        // Starts from -1, which no case expects, so a 0 in the result must have been written by
        // the function.
        int ver = -1, rel = -1;
        xsgSplitVersion(v.text, &ver, &rel);
        EXPECT_EQ(ver, v.ver) << v.text;
        EXPECT_EQ(rel, v.rel) << v.text;
    }
}

}  // namespace
