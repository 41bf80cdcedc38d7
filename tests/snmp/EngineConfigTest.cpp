// The engine's configuration: the boot counter file, snmp_configure for each
// role (in a child process, as its defaults are added once per process), the
// command-line options and hex text, the version-1 community store, and the
// local engine identity with its snmpEngine group.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "snmp_dp/engine/snmp_config.h"
#include "snmp_dp/engine/snmp_dump.h"
#include "snmp_dp/engine/snmp_engine_init.h"
#include "snmp_dp/engine/snmp_local_engine.h"
#include "snmp_dp/engine/snmp_moh.h"
#include "snmp_dp/security/snmp_community.h"
#include "snmp_dp/security/snmp_community_store.h"
#include "snmp_dp/security/snmp_keys.h"
#include "tests/snmp/SnmpMessageTestSupport.h"
#include "tests/snmp/SnmpMibTestSupport.h"

namespace {

// The names in a directory.
std::set<std::string> filesIn(const std::filesystem::path& dir) {
    // A set makes the comparison independent of the order the directory is read in, and one
    // leftover name is enough to fail it.
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// A file's permission bits (-1 when it cannot be looked at).
int modeOf(const std::string& path) {
    // lstat looks at the name itself: a link left in place would show its own mode and not that of
    // the file it points to. The mask keeps the permission, set-id and sticky bits and drops the
    // file type, so a plain 0600 file compares equal to 0600.
    struct stat file;
    return lstat(path.c_str(), &file) == 0 ? static_cast<int>(file.st_mode & 07777) : -1;
}

TEST(EngineBoots, EachStartCountsOneMoreBootThroughARenamedFile) {
    // A readable count goes up by one (41 gives 42), but 2147483647, the highest value
    // snmpEngineBoots can have, stays where it is and does not wrap. No file, an empty one, text
    // that is no number and a negative number all start again at 1.
    struct Case {
        const char* before;  // NULL: no file
        long boots;
    } cases[] = {{nullptr, 1}, {"41\n", 42}, {"2147483647\n", 2147483647}, {"", 1}, {"garbage", 1}, {"-7\n", 1}};
    for (const Case& c : cases) {
        TempDir dir("snmpengine");
        std::string file = dir.file("engine.boots");
        // This file gets its mode from the umask, often wider than 0600, so the mode check below
        // is about the file the call leaves behind and not about this one.
        if (c.before != nullptr) std::ofstream(file) << c.before;
        testing::internal::CaptureStdout();
        EXPECT_EQ(snmp_config_next_boots(file.c_str()), c.boots) << (c.before ? c.before : "(none)");
        testing::internal::GetCapturedStdout();
        // The returned count and the stored one must agree, newline included, as the next start
        // reads this text back.
        EXPECT_EQ(dir.read("engine.boots"), std::to_string(c.boots) + "\n");
        EXPECT_EQ(filesIn(dir.path()), std::set<std::string>{"engine.boots"}) << "no temporary file stays";
        EXPECT_EQ(modeOf(file), 0600);
    }
}

// The working directory may be a shared one (/tmp): what another user puts
// there at the boots file's names is neither followed nor waited on, and
// the count is saved all the same.
TEST(EngineBoots, WhatAnotherUserPlantsInASharedDirectoryIsNeitherFollowedNorWaitedOn) {
    // Giving a link or FIFO to another uid with lchown takes root, and the owner check below
    // expects uid 0 on the saved file.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to plant files as another user";
    const uid_t other = 65534;
    enum Kind { kLink, kFifo };
    struct Case {
        const char* what;
        const char* planted;  // its name in the shared directory
        Kind kind;
        // Set only where the planted name is a different one. In the other two cases the plant
        // itself sits at the boots file's name, and writing a count there would go through it.
        const char* boots;  // the boots file beside it, NULL: none
        long expected;
    } cases[] = {
        {"a link at the old temporary name", "engine.boots.tmp", kLink, "7\n", 8},
        {"a link in place of the boots file", "engine.boots", kLink, nullptr, 1},
        {"a FIFO in place of the boots file", "engine.boots", kFifo, nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir("snmpengine");
        // The victim holds a valid count on purpose. Were the link at engine.boots followed for
        // reading, the result would be 42 and not 1; were a link followed for writing, the text
        // compared at the end would have changed.
        std::string victim = dir.write("root-only", "41\n");
        ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
        std::filesystem::path shared = dir / "shared";
        ASSERT_TRUE(std::filesystem::create_directory(shared));
        // create_directory is subject to the umask, so the mode is set separately. 01777 is what
        // /tmp has: anybody may create names in it, and the sticky bit limits who may remove them.
        ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
        std::string planted = (shared / c.planted).string();
        int pending = -1;  // keeps what was written to the FIFO there
        if (c.kind == kLink) {
            ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
        } else {
            ASSERT_EQ(mkfifo(planted.c_str(), 0666), 0);
            // Opened for both directions, the FIFO needs no partner at the other end, so this open
            // does not wait. Holding it open keeps the three octets in the pipe and leaves a
            // writer present: a reader would get 41, and would then block for more instead of
            // seeing the end of the file.
            pending = open(planted.c_str(), O_RDWR | O_NONBLOCK);
            ASSERT_GE(pending, 0);
            ASSERT_EQ(write(pending, "41\n", 3), 3);
        }
        // lchown changes the link itself. chown would follow it and give the victim away, which
        // would spoil the case.
        ASSERT_EQ(lchown(planted.c_str(), other, other), 0);
        std::string boots = (shared / "engine.boots").string();
        // Runs after the plant is in place; with the first case's 7 the expected result is 8.
        if (c.boots != nullptr) std::ofstream(boots) << c.boots;

        testing::internal::CaptureStdout();
        EXPECT_EQ(snmp_config_next_boots(boots.c_str()), c.expected);
        testing::internal::GetCapturedStdout();
        // Closed only after the call, since the pending octets and the writer are what the FIFO
        // case is about.
        if (pending >= 0) close(pending);

        EXPECT_EQ(dir.read("root-only"), "41\n");
        EXPECT_EQ(modeOf(victim), 0600);
        // The name must now be a regular file owned by root. lstat is needed here, as stat would
        // look through a surviving link and report the root-owned victim instead.
        struct stat file;
        ASSERT_EQ(lstat(boots.c_str(), &file), 0);
        EXPECT_TRUE(S_ISREG(file.st_mode));
        EXPECT_EQ(file.st_uid, 0u);
        EXPECT_EQ(modeOf(boots), 0600);
        EXPECT_EQ(dir.read("shared/engine.boots"), std::to_string(c.expected) + "\n");
        // In the first case this holds two names, as the planted link at the old temporary name is
        // left alone. In the other two both entries are engine.boots and the set shrinks to one.
        std::set<std::string> left = {"engine.boots", c.planted};
        EXPECT_EQ(filesIn(shared), left) << "no temporary file stays";
    }
}

const snmp_usm_user_row* user(const char* name, bool anyEngine) {
    // A user row is keyed by engine ID and name. An engine ID of length 0 asks for the row that
    // stands for any engine, otherwise the local engine's ID is used.
    snmp_adminString engine = {anyEngine ? 0u : LOCKED(engine_ID_len), anyEngine ? nullptr : engine_ID};
    snmp_adminString n = as(name);
    const snmp_usm_user_row* row = snmp_usm_find_userEntry(&engine, &n);
    // The found row's own engine ID length is checked as well, so a lookup that answers with the
    // other kind of row counts as not found. The loop over both kinds in the agent test depends on
    // this to see two separate rows.
    return row != nullptr && (anyEngine ? row->engineID.length == 0 : row->engineID.length > 0) ? row : nullptr;
}

TEST(SnmpConfigure, TheManagerRoleHasALongerEngineIdAndACommunityForResponses) {
    std::string out;
    // The child returns a different number for each check, so the status shown in a failure tells
    // which step went wrong; 0 means all passed.
    EXPECT_EQ(inChild([] {
                  host_p = "127.0.0.1";
                  community_p = "mgr";
                  if (snmp_configure(SNMP_ROLE_MANAGER, SNMP_CONFIG_V1 | SNMP_CONFIG_V2C, nullptr) != 0) return 1;
                  // 20 octets are the 12 compared on the next line followed by the 8 of the text,
                  // whose trailing space counts.
                  if (LOCKED(engine_ID_len) != 20 || memcmp(engine_ID + 12, "MGRSIDE ", 8) != 0) return 2;
                  // The length is given explicitly because the value contains zero octets. Its
                  // last four, 7f 00 00 01, are the address in host_p, 127.0.0.1.
                  if (memcmp(engine_ID, "\x00\x00\x7e\xd9\x00\x00\x00\x00\x7f\x00\x00\x01", 12) != 0) return 3;
                  snmp_net_addr origin = loopback(1234);
                  // Authentication has to come first: it makes the community the current one, and
                  // the access check that follows is made against that community.
                  if (snmp_auth_msg_v1(&origin, reinterpret_cast<const uint8_t*>("mgr"), 3) != 0) return 4;
                  // Both masks are tried, so neither a check that refuses everything nor one that
                  // lets everything through would pass.
                  if (snmp_acl_check_v1(0x01) == 0 || snmp_acl_check_v1(0x40) != 0) return 5;
                  if (LOCKED(community_count) != 1) return 6;  // added once for both versions
                  return LOCKED(engine_boots) == 1 ? 0 : 7;
              }, &out),
              0) << out;
}

TEST(SnmpConfigure, TheAgentsDefaultUsersHaveNoPrivacyAndTheConfiguredPassword) {
    std::string out;
    EXPECT_EQ(inChild(
                  [] {
                      // The password is put in the environment before snmp_configure, which makes
                      // the default user's key from it.
                      setenv("SNMP_DEFAULT_PASSWORD", "site-secret-42", 1);
                      host_p = "127.0.0.1";
                      // Tracing is on during configuration because the captured text is searched
                      // afterwards for the masked password line. It is switched off again before
                      // the remaining checks.
                      tracing = 0xE0;
                      if (snmp_configure(SNMP_ROLE_AGENT, SNMP_CONFIG_V1 | SNMP_CONFIG_V2C | SNMP_CONFIG_V3, nullptr) !=
                          0)
                          return 1;
                      tracing = 0;
                      // The agent's ID is 12 octets long, without the 8 octets of text that bring
                      // the manager's to 20.
                      if (LOCKED(engine_ID_len) != 12) return 2;
                      // The default user is expected twice, once under the local engine ID and
                      // once under the empty one, with the same protocols and key.
                      for (bool any : {false, true}) {
                          const snmp_usm_user_row* u = user("initial", any);
                          if (u == nullptr) return 3;
                          if (u->privProtocol != SNMP_PRIV_NONE || u->authProtocol != SNMP_AUTH_HMAC_SHA) return 4;
                          uint8_t key[20];
                          // The expected key is computed here from the same 14 octets of password.
                          // It is compared as snmp_keys_password_to_key gives it, with no
                          // localisation step in between, for both rows.
                          snmp_keys_password_to_key(SNMP_AUTH_HMAC_SHA, reinterpret_cast<const uint8_t*>("site-secret-42"),
                                                    14, key, 20);
                          if (memcmp(key, u->authKey, 20) != 0) return 5;
                      }
                      return 0;
                  },
                  &out),
              0)
        << out;
    // The masked line has to be there: without it, the absence of the password checked next could
    // simply mean that nothing was printed.
    EXPECT_NE(out.find("Initializing SNMPv3 with userid=initial, password=****"), std::string::npos) << out;
    EXPECT_EQ(out.find("site-secret-42"), std::string::npos) << out;
}

// The agent's defaults as a peer meets them: its community rows, groups and
// views, asked through the community check and the MIB object handler.
namespace agentDefaults {

// The community check of a v2c message from origin.
int communityCheck(const char* community, const uint8_t origin[4]) {
    MessageRecord r;
    r.origin = snmp_udp_address(origin, 40000);
    // Version 1 in the message header stands for SNMPv2c. The message is encoded and decoded again
    // so that the check sees a record filled in the way a received one is.
    Bytes wire = v1Message(1, community, pdu(SNMP_PDU_GET, 1, 0, 0, varbind("1.3.6.1.2.1.1.1.0", berNull())));
    // 99 keeps a message that did not decode apart from an answer of the community check.
    if (r.decode(wire) != 0) return 99;
    return snmp_community_auth_msg(&r.origin, &r.m);
}

// A child's engine as a fresh process has it: what earlier tests of this
// process left in the tables and settings is gone.
void freshEngine() {
    // Call this before a test sets host_p, tracing, the community or the user: all of them are
    // cleared here, and a value set earlier would be lost.
    emptyEngineTables();
    snmp_init_authorization();
    host_p = community_p = user_p = pass_p = nullptr;
    community_configured = 0;
    sec_proto_p = "noauth";
    snmp_secLevel = 0;
    tracing = 0;
}

// The error status of a SET of sysContact.0 by securityName in model at level.
int32_t setContact(uint32_t version, const char* securityName, uint32_t level) {
    Request r = makeSet({{"1.3.6.1.2.1.1.4.0", text("ops@example.com")}}, version, securityName, level);
    // The handler's return value is left aside. A refused SET is reported in the PDU's error
    // status, which is what the callers compare.
    handle_snmp_request(r.get());
    return r->error_status;
}

// Whether securityName in model at level reads vacmViewSpinLock.0, an object
// of the security tables every writer reads.
bool readsSecurityTables(uint32_t version, const char* securityName, uint32_t level) {
    Request r = makeRequest(SNMP_PDU_GET, {"1.3.6.1.6.3.16.1.5.1.0"}, version, securityName, level);
    // Both conditions are needed. For v2c and v3 a GET of an object outside the view still
    // succeeds as a request and carries an exception in place of the value, so only the type tells
    // that something was read.
    return handle_snmp_request(r.get()) == 0 && typeAt(r.get(), 0) == ASN_INTEGER;
}

}  // namespace agentDefaults

// The demo community is taken from the loopback network only, through
// either of its rows.
TEST(SnmpConfigure, TheAgentsDemoCommunityIsTakenFromTheLoopbackOnly) {
    std::string out;
    EXPECT_EQ(inChild([] {
                  agentDefaults::freshEngine();
                  host_p = "127.0.0.1";
                  if (snmp_configure(SNMP_ROLE_AGENT, SNMP_CONFIG_V1 | SNMP_CONFIG_V2C, nullptr) != 0) return 1;
                  const uint8_t loopbackAddress[4] = {127, 0, 0, 1}, stranger[4] = {10, 1, 2, 3};
                  if (agentDefaults::communityCheck("veltrapDemo", loopbackAddress) != 0) return 2;
                  // The exact code is compared, so that a message which failed to decode (99)
                  // cannot pass for a refusal.
                  if (agentDefaults::communityCheck("veltrapDemo", stranger) != SNMP_RC_NOT_AUTHENTICATED) return 3;
                  return 0;
              }, &out),
              0)
        << out;
}

// Only what the operator configured writes, and reads the security tables
// (they name who writes): the default community, the demo community and the
// default user read the rest; a community given with -c and a user given
// with -u, once authenticated, also write.
TEST(SnmpConfigure, OnlyConfiguredCommunitiesAndUsersWriteAndReadTheSecurityTables) {
    struct Case {
        const char* what;
        // Appended to the command line after -h. An empty list leaves the engine with its defaults
        // alone.
        std::vector<std::string> options;
        uint32_t version;
        // This is the name access control works with and need not be the community string: the
        // demo community appears under demoSecName.
        const char* securityName;
        uint32_t level;
        // Error status expected for the SET of sysContact.0. The same user "ops" appears at two
        // levels: with authentication the SET succeeds, without it the answer is noAccess, so the
        // right to write hangs on the level as well as the name.
        int32_t status;
        bool readsSecurity;
    } cases[] = {
        {"default community", {}, SNMP_VERSION_2C, "public", SNMP_SEC_LEVEL_NOAUTH, SNMP_ERR_NOACCESS, false},
        {"demo community", {}, SNMP_VERSION_2C, "demoSecName", SNMP_SEC_LEVEL_NOAUTH, SNMP_ERR_NOACCESS, false},
        {"default user", {}, SNMP_VERSION_3, "initial", SNMP_SEC_LEVEL_AUTH, SNMP_ERR_NOACCESS, false},
        {"configured community", {"-c", "ops-community"}, SNMP_VERSION_2C, "ops-community", SNMP_SEC_LEVEL_NOAUTH,
         SNMP_ERR_NOERROR, true},
        {"configured user", {"-u", "ops", "ops-password"}, SNMP_VERSION_3, "ops", SNMP_SEC_LEVEL_AUTH,
         SNMP_ERR_NOERROR, true},
        {"configured user without authentication", {"-u", "ops", "ops-password"}, SNMP_VERSION_3, "ops",
         SNMP_SEC_LEVEL_NOAUTH, SNMP_ERR_NOACCESS, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        EXPECT_EQ(inChild([&c] {
                      agentDefaults::freshEngine();
                      setenv("SNMP_DEFAULT_PASSWORD", "site-secret-42", 1);
                      // The first entry takes the place of the program name.
                      std::vector<std::string> args = {"probe", "-h", "127.0.0.1"};
                      args.insert(args.end(), c.options.begin(), c.options.end());
                      std::vector<char*> argv;
                      // Pointers are taken only once args is complete; a later insertion could
                      // move the strings and leave argv pointing at freed memory.
                      for (std::string& a : args) argv.push_back(&a[0]);
                      // Options come before snmp_configure, which builds the community and user
                      // rows from the settings the parser leaves.
                      if (snmp_config_parse_options(SNMP_ROLE_AGENT, static_cast<int>(argv.size()), argv.data()) != 0)
                          return 1;
                      if (snmp_configure(SNMP_ROLE_AGENT, SNMP_CONFIG_V1 | SNMP_CONFIG_V2C | SNMP_CONFIG_V3, nullptr) != 0)
                          return 2;
                      bool reads = agentDefaults::readsSecurityTables(c.version, c.securityName, c.level);
                      int32_t status = agentDefaults::setContact(c.version, c.securityName, c.level);
                      // Printed to the captured output, so a failure shows both answers even
                      // though the child's status names just one mismatch.
                      printf("status %d, reads the security tables: %d\n", static_cast<int>(status), reads);
                      return status != c.status ? 3 : reads != c.readsSecurity ? 4 : 0;
                  }, &out),
                  0)
            << out;
    }
}

// Without SNMP_DEFAULT_PASSWORD the built-in password works and says so at
// start; a password under 8 characters is refused with that reason.
TEST(SnmpConfigure, TheDefaultUsersPasswordIsWarnedAboutOrRefused) {
    // An empty variable counts as unset: the built-in password is used with the same warning.
    // "short" has 5 characters, under the limit of 8, and makes configuration fail.
    struct Case {
        const char* password;  // NULL: unset
        int rc;
        const char* said;
    } cases[] = {{nullptr, 0, "WARNING: SNMP_DEFAULT_PASSWORD is not set"},
                 {"", 0, "WARNING: SNMP_DEFAULT_PASSWORD is not set"},
                 {"short", SNMP_RC_INCORRECT_LENGTH, "at least 8 characters long"},
                 {"site-secret-42", 0, nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password != nullptr ? c.password : "unset");
        std::string out;
        int status = inChild([&c] {
            agentDefaults::freshEngine();
            // The variable is removed explicitly in the unset case, since the child inherits the
            // environment the tests were started with.
            if (c.password != nullptr) setenv("SNMP_DEFAULT_PASSWORD", c.password, 1);
            else unsetenv("SNMP_DEFAULT_PASSWORD");
            host_p = "127.0.0.1";
            // An exit status can carry 0 to 255, so the return code is negated to get a negative
            // one through; the comparison below negates the expected code to match.
            return -snmp_configure(SNMP_ROLE_AGENT, SNMP_CONFIG_V1 | SNMP_CONFIG_V3, nullptr);
        }, &out);
        EXPECT_EQ(status, -c.rc) << out;
        // Where no message is expected, even the variable's name must be missing from the output,
        // so neither the warning nor a similar one may appear.
        if (c.said != nullptr) EXPECT_NE(out.find(c.said), std::string::npos) << out;
        else EXPECT_EQ(out.find("SNMP_DEFAULT_PASSWORD"), std::string::npos) << out;
    }
}

// With every trace bit the configuration prints its tables; the community
// appears in them as a VACM group and security name, masked there too.
TEST(SnmpConfigure, TracesNeverShowTheCommunity) {
    std::string out;
    EXPECT_EQ(inChild([] {
                  agentDefaults::freshEngine();
                  setenv("SNMP_DEFAULT_PASSWORD", "site-secret-42", 1);
                  host_p = "127.0.0.1";
                  community_p = "community-secret";
                  community_configured = 1;
                  // 255 sets all eight low trace bits.
                  tracing = 255;
                  return snmp_configure(SNMP_ROLE_AGENT, SNMP_CONFIG_V1 | SNMP_CONFIG_V2C | SNMP_CONFIG_V3, nullptr);
              }, &out),
              0)
        << out;
    // Shows first that the tables really were printed; the three searches for secrets after it
    // would pass on empty output too.
    EXPECT_NE(out.find("Current vacmSecurityToGroupTable"), std::string::npos) << out;
    EXPECT_EQ(out.find("community-secret"), std::string::npos) << out;
    EXPECT_EQ(out.find("veltrapDemo"), std::string::npos) << out;
    EXPECT_EQ(out.find("site-secret-42"), std::string::npos) << out;
}

TEST(SnmpConfigure, AnUnknownRoleAddsNothing) {
    std::string out;
    auto unknownRole = [] {
        // The child inherits the process's community table, so the count of 0 needs that table to
        // be empty when the child starts.
        return snmp_configure(4, SNMP_CONFIG_V1, nullptr) == SNMP_RC_NOK && LOCKED(community_count) == 0 ? 0 : 1;
    };
    EXPECT_EQ(inChild(unknownRole, &out), 0);
    EXPECT_NE(out.find("Unknown snmp role for initialization"), std::string::npos) << out;
}

// ---------------------------------------------------------------- options

struct Options {
    // -1 for an error or a usage request, 0 when the options were all taken, otherwise the index
    // in argv of the first argument that is no option.
    int rc;
    std::string out;
};
Options parse(int role, std::vector<std::string> args) {
    // The settings are globals that outlast a call, so they go back to known values first and a
    // test sees just what its own arguments changed.
    host_p = community_p = contextName_p = user_p = pass_p = nullptr;
    resp_timeout = 6;
    max_retries = 2;
    snmp_port = 161;
    dolog = 0;
    do_traps = 1;
    // The parser keeps pointers into the arguments: they outlive the call.
    static std::vector<std::string> kept;
    // Replacing the kept strings ends the life of those from the previous call. Whatever host_p
    // and its neighbours point to must therefore be read before the next parse.
    kept = args;
    // The program name shifts the arguments by one: args[1] is argv[2]. The indexes expected as rc
    // count that way.
    kept.insert(kept.begin(), "probe");
    std::vector<char*> argv;
    for (std::string& a : kept) argv.push_back(&a[0]);
    testing::internal::CaptureStdout();
    int rc = snmp_config_parse_options(role, static_cast<int>(argv.size()), argv.data());
    return {rc, testing::internal::GetCapturedStdout()};
}

TEST(SnmpOptions, ValuesOutsideTheirRangeFallBackToTheDefaultsWithAMessage) {
    // A bad value is no error: rc stays 0, the default is used, and the messages come in the order
    // of the arguments.
    Options o = parse(SNMP_ROLE_MANAGER, {"-t", "0", "-p", "70000", "-r", "x"});
    EXPECT_EQ(o.rc, 0);
    EXPECT_EQ(o.out,
              "0 is an invalid timeout value, using 6\n70000 is an invalid port number, using 161\n"
              "x is an invalid max retry value, using 2\n");
    EXPECT_EQ(resp_timeout, 6);
    EXPECT_EQ(snmp_port, 161);
    // None of these three was given and all were null before the call, so the parser itself filled
    // in the manager's defaults.
    EXPECT_STREQ(host_p, "localhost");
    EXPECT_STREQ(community_p, "public");
    EXPECT_STREQ(contextName_p, "");
    // No retry is no choice: at least two waits (docs/snmp.md).
    for (const char* retries : {"0", "-1", "1001"}) {
        max_retries = 7;
        // The values sit on both sides of the accepted range: 0 and -1 lie below it, 1001 above.
        // The call after the loop shows that 1 is still taken, without a message.
        o = parse(SNMP_ROLE_MANAGER, {"-r", retries});
        EXPECT_EQ(o.out, std::string(retries) + " is an invalid max retry value, using 2\n");
        EXPECT_EQ(max_retries, 2) << retries;
    }
    o = parse(SNMP_ROLE_MANAGER, {"-r", "1"});
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(max_retries, 1);
    // 65535 is the highest port accepted, against 70000 refused above. -nt takes no value and
    // clears do_traps.
    o = parse(SNMP_ROLE_AGENT, {"-p", "65535", "-h", "127.0.0.1", "-nt"});
    EXPECT_EQ(snmp_port, 65535);  // ports are 16-bit unsigned
    EXPECT_EQ(do_traps, 0);
    EXPECT_STREQ(host_p, "127.0.0.1");
}

TEST(SnmpOptions, ErrorsAndTheFirstArgumentThatIsNoOption) {
    // -l has an optional number. In "-l walk 1.3" the word after it is not one, so it is left as
    // the first plain argument, at index 2; in "-l 5 walk" the 5 is consumed and walk is at index
    // 3.
    struct Case {
        std::vector<std::string> args;
        int rc;
        const char* out;
    } cases[] = {{{"-u", "ops", "short"}, -1, "\nPassword must be at least 8 characters long\n"},
                 {{"-u", "ops"}, -1, "Need userName and password\n\n"},
                 {{"-c"}, -1, "Need communityName\n\n"},
                 {{"-x"}, -1, ""},
                 {{"-help"}, -1, ""},
                 {{"-l", "walk", "1.3"}, 2, ""},
                 {{"-l", "5", "walk"}, 3, ""}};
    for (const Case& c : cases) {
        Options o = parse(SNMP_ROLE_MANAGER, c.args);
        EXPECT_EQ(o.rc, c.rc) << c.args[0];
        EXPECT_EQ(o.out, c.out) << c.args[0];
    }
    parse(SNMP_ROLE_MANAGER, {"-l", "walk"});
    // Without a number -l gives 63, with one it gives that number.
    EXPECT_EQ(dolog, 63);
    parse(SNMP_ROLE_MANAGER, {"-l", "5"});
    EXPECT_EQ(dolog, 5);
    // The pointers refer to strings kept by parse, and the settings are shared with later tests in
    // this process, so they are put back here.
    host_p = community_p = contextName_p = user_p = pass_p = nullptr;
    short_usage = 1;
    dolog = 0;
}

TEST(SnmpOptions, HexTextReadsPairsWithSeparators) {
    // count is the number of octets wanted. 0 means the text ended exactly there, 1 that text was
    // left over ("0a-1B:2c" for 2 stops before ":2c"), -1 that a pair was malformed, and -2 that
    // there was no text.
    struct Case {
        const char* text;
        int count;
        int rc;
        const char* bytes;
    } cases[] = {{"0a-1B:2c", 3, 0, "0a1b2c"}, {"0a-1B:2c", 2, 1, "0a1b"}, {"0a 1", 2, -1, "0a"},
                 {"", 1, -2, ""},          {"0a--1b", 2, -1, "0a"}};
    for (const Case& c : cases) {
        uint8_t buffer[8] = {};
        EXPECT_EQ(convert_string_to_hex(buffer, c.text, c.count), c.rc) << c.text;
        // Only the octets expected are compared. With -1 the pairs read before the fault are
        // already in the buffer: "0a--1b" stores 0a, then stops at the second separator.
        EXPECT_EQ(hex(buffer, strlen(c.bytes) / 2), c.bytes) << c.text;
    }
    EXPECT_EQ(convert_string_to_hex(nullptr, nullptr, 1), -2);
}

TEST(SnmpOptions, ThePacketDumpShowsSixteenOctetsALine) {
    testing::internal::CaptureStdout();
    uint8_t data[18];
    // The values are their own positions, so a misplaced octet would show; the last two, 16 and
    // 17, print as 10 and 11.
    for (int i = 0; i < 18; i++) data[i] = static_cast<uint8_t>(i);
    log_bfr(data, 18, "incoming");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("byte incoming packet, count "), std::string::npos) << out;
    // A full line ends right after its last octet, while the short one keeps a space before the
    // line break.
    EXPECT_NE(out.find("00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n10 11 \n"), std::string::npos) << out;
}

// ---------------------------------------------------------------- community store

snmp_community_data community(const char* name, uint32_t domain, std::vector<snmp_manager_pair>* managers,
                              uint32_t attributes = 0) {
    // The record points at the caller's name and manager list, so both must live, and the vector
    // must not be resized, while the record is in use. The cast is there because the field is not
    // const.
    return {domain, reinterpret_cast<uint8_t*>(const_cast<char*>(name)), static_cast<uint32_t>(strlen(name)),
            attributes, static_cast<uint32_t>(managers->size()), managers->data()};
}

int authenticate(const char* name, const snmp_net_addr& origin) {
    // A successful call also makes the matched community the current one, on which
    // snmp_acl_check_v1 then depends.
    return snmp_auth_msg_v1(&origin, reinterpret_cast<const uint8_t*>(name), static_cast<uint32_t>(strlen(name)));
}

snmp_net_addr ipx() {
    snmp_net_addr a;
    // Only the domain matters to the checks that use this address; the rest is zeroed so that no
    // stray value is read.
    memset(&a, 0, sizeof a);
    a.domain = SNMP_DOMAIN_IPX;
    return a;
}

class CommunityStore : public testing::Test {
protected:
    // The tables are process-wide. They are emptied on both sides, so that a test neither finds
    // communities of an earlier one nor leaves its own behind.
    void SetUp() override { snmp_init_authorization(); }
    void TearDown() override { snmp_init_authorization(); }
};

TEST_F(CommunityStore, DomainsAndTheAnyCommunity) {
    // An empty manager list puts no limit on the sender's address.
    std::vector<snmp_manager_pair> none;
    snmp_community_data anyDomain = community("ops", SNMP_DOMAIN_ANY, &none);
    snmp_community_data udpOnly = community("udp", SNMP_DOMAIN_UDP, &none);
    ASSERT_EQ(snmp_add_community(&anyDomain), 0);
    ASSERT_EQ(snmp_add_community(&udpOnly), 0);
    EXPECT_EQ(authenticate("ops", loopback(1)), 0);
    EXPECT_EQ(authenticate("udp", loopback(1)), 0);
    EXPECT_EQ(authenticate("udp", ipx()), SNMP_RC_NOT_AUTHENTICATED);
    // A row with the name any_community lets any name through in its own domain: "udp" was refused
    // over IPX just above and is accepted once this row exists.
    snmp_community_data any = community("any_community", SNMP_DOMAIN_IPX, &none);
    ASSERT_EQ(snmp_add_community(&any), 0);
    EXPECT_EQ(authenticate("udp", ipx()), 0);
    // SNMP_DOMAIN_ANY does not stretch to TCP: "ops" is accepted over UDP but refused here.
    snmp_net_addr tcp = loopback(1);
    tcp.domain = SNMP_DOMAIN_TCP;
    EXPECT_EQ(authenticate("ops", tcp), SNMP_RC_NOT_AUTHENTICATED);
}

TEST_F(CommunityStore, ManagersAreMatchedUnderTheirMasks) {
    std::vector<snmp_manager_pair> subnet = {{0xFFFFFF00, 0x0A010200}};
    snmp_community_data c = community("ops", SNMP_DOMAIN_UDP, &subnet);
    ASSERT_EQ(snmp_add_community(&c), 0);
    const uint8_t inside[4] = {10, 1, 2, 77}, outside[4] = {10, 1, 3, 1};
    EXPECT_EQ(authenticate("ops", snmp_udp_address(inside, 161)), 0);
    EXPECT_EQ(authenticate("ops", snmp_udp_address(outside, 161)), SNMP_RC_NOT_AUTHENTICATED);
    // Under a zero mask any address becomes 0, which equals the pair's address, so this admits
    // everyone.
    std::vector<snmp_manager_pair> anyone = {{0, 0}};
    snmp_community_data all = community("all", SNMP_DOMAIN_UDP, &anyone);
    ASSERT_EQ(snmp_add_community(&all), 0);
    EXPECT_EQ(authenticate("all", snmp_udp_address(outside, 161)), 0);

    std::vector<snmp_manager_pair> more = {{0xFFFFFF00, 0x0A010300}, {0xFFFFFF00, 0x0A010200}};
    snmp_community_data add = community("ops", SNMP_DOMAIN_UDP, &more);
    ASSERT_EQ(snmp_add_managers(&add), 0);
    EXPECT_EQ(authenticate("ops", snmp_udp_address(outside, 161)), 0);
    std::vector<snmp_manager_pair> first = {{0xFFFFFF00, 0x0A010200}};
    snmp_community_data remove = community("ops", SNMP_DOMAIN_UDP, &first);
    ASSERT_EQ(snmp_delete_managers(&remove), 0);
    EXPECT_EQ(authenticate("ops", snmp_udp_address(inside, 161)), SNMP_RC_NOT_AUTHENTICATED);
    // Adding managers does not create the community they are meant for.
    snmp_community_data unknown = community("nobody", SNMP_DOMAIN_UDP, &first);
    EXPECT_EQ(snmp_add_managers(&unknown), SNMP_RC_NOT_FOUND);
}

TEST_F(CommunityStore, DuplicatesAndTheAccessControlEntries) {
    std::vector<snmp_manager_pair> none;
    snmp_community_data c = community("mgr", SNMP_DOMAIN_UDP, &none, 7);
    ASSERT_EQ(snmp_add_community(&c), 0);
    EXPECT_EQ(snmp_add_community(&c), SNMP_RC_DUPLICATE_SAME);
    // Same name and domain but different attributes: this is told apart from an exact repetition
    // by its own code, and the row is not replaced.
    snmp_community_data other = community("mgr", SNMP_DOMAIN_UDP, &none, 8);
    EXPECT_EQ(snmp_add_community(&other), SNMP_RC_DUPLICATE);

    // A failed authentication leaves no current community, so the access check has nothing to work
    // with and refuses.
    EXPECT_EQ(authenticate("nobody", loopback(1)), SNMP_RC_NOT_AUTHENTICATED);
    EXPECT_EQ(snmp_acl_check_v1(0x01), SNMP_RC_NOK);  // no current community
    EXPECT_EQ(authenticate("mgr", loopback(1)), 0);
    EXPECT_EQ(snmp_acl_check_v1(0x40), SNMP_RC_NOK);  // no access-control entry yet
    // 0xD4 is 1101 0100 in binary: it contains the bit 0x40 but not 0x01, which is why the two
    // checks below differ.
    snmp_acl_data acl = {0xD4, SNMP_ACL_COMMUNITY, c.name, c.name_len, SNMP_DOMAIN_UDP};
    ASSERT_EQ(snmp_add_acl_entry(&acl), 0);
    EXPECT_EQ(snmp_add_acl_entry(&acl), SNMP_RC_DUPLICATE_SAME);
    snmp_acl_data wrongKind = acl;
    wrongKind.kind = 2;
    EXPECT_EQ(snmp_add_acl_entry(&wrongKind), SNMP_RC_NOK);
    EXPECT_EQ(snmp_acl_check_v1(0x01), SNMP_RC_NOK);
    EXPECT_EQ(snmp_acl_check_v1(0x40), 0);
    // Deleting the community that is current must also clear the pointer to it, or the next access
    // check would use a removed row.
    EXPECT_EQ(snmp_delete_community(SNMP_DOMAIN_UDP, c.name, c.name_len), 0);
    EXPECT_EQ(LOCKED(current_community_p), nullptr);
    EXPECT_EQ(snmp_acl_check_v1(0x40), SNMP_RC_NOK);
}

// ---------------------------------------------------------------- local engine

TEST(LocalEngine, EngineDataIsCheckedBeforeItIsTaken) {
    snmp_local_data d = {};
    d.roles = SNMP_ROLE_AUTHORITATIVE;
    d.mms = 1472;
    d.boots = 9;
    d.engineID_len = 32;  // all zero octets
    EXPECT_EQ(snmp_local_set_engine_data(&d), SNMP_RC_NOK);
    // Lengths 0 and 33 lie just outside the 1 to 32 octets an engine ID may have.
    d.engineID_len = 0;
    EXPECT_EQ(snmp_local_set_engine_data(&d), SNMP_RC_NOK);
    d.engineID_len = 33;
    EXPECT_EQ(snmp_local_set_engine_data(&d), SNMP_RC_NOK);
    // With a valid ID in place the message size is the one thing left to refuse: 483 is one below
    // the 484 octets that every SNMP engine has to accept.
    memcpy(d.engineID, testEngineID().data(), 12);
    d.engineID_len = 12;
    d.mms = 483;
    EXPECT_EQ(snmp_local_set_engine_data(&d), SNMP_RC_NOK);
    EXPECT_EQ(LOCKED(engine_boots), 9);  // taken before the size was refused
    EXPECT_EQ(snmp_reset_veltrap(0), SNMP_RC_INVALID_RESET_TYPE);
    EXPECT_EQ(snmp_reset_veltrap(4), SNMP_RC_INVALID_RESET_TYPE);
}

TEST(LocalEngine, TheSnmpEngineGroupShowsTheIdentityReadOnly) {
    startMibEngine();
    // The group is registered with the engine just started; without it the objects read below
    // would not be found.
    ASSERT_EQ(snmp_init_fwrkmib(), 0);
    LOCKED(engine_boots = 3);
    EXPECT_EQ(get("1.3.6.1.6.3.10.2.1.2.0"), "3");
    // The two failures differ: object 2 exists but has no instance 1, while there is no object 5
    // in the group.
    EXPECT_EQ(get("1.3.6.1.6.3.10.2.1.2.1"), "noSuchInstance");
    EXPECT_EQ(get("1.3.6.1.6.3.10.2.1.5.0"), "noSuchObject");
    // Only the first 25 characters are compared, the name and " = ", since the value after them is
    // the engine ID.
    EXPECT_EQ(next("1.3.6.1.6.3.10.2.1").substr(0, 25), "1.3.6.1.6.3.10.2.1.1.0 = ");
    EXPECT_EQ(next("1.3.6.1.6.3.10.2.1.4.0").substr(0, 15), "1.3.6.1.6.3.11.");  // past the group
    // A SET of anything in the group is notWritable: the objects, their wrong
    // instances and objects the group does not have.
    for (const char* oid : {"1.3.6.1.6.3.10.2.1.2.0", "1.3.6.1.6.3.10.2.1.2.1", "1.3.6.1.6.3.10.2.1.5.0",
                            "1.3.6.1.6.3.10.2.1.1"}) {
        SetAnswer a = set({{oid, integer(4)}});
        EXPECT_EQ(a.status, SNMP_ERR_NOTWRITABLE) << oid;
        EXPECT_EQ(a.index, 1) << oid;
    }
    // No object is registered under this name, so the local set reports that it found nothing to
    // change.
    snmp_varBind foreign = {0, snmp_create_oid_container("1.3.6.1.4.1.1.0"), text("x")};
    EXPECT_EQ(snmp_local_config_set(&foreign), SNMP_RC_NOT_FOUND);
    // Name and value still belong to the caller after the call, whether it failed, as here, or
    // succeeded, as below.
    snmp_free_container(foreign.name);
    snmp_free_container(foreign.value);
    snmp_varBind contact = {0, snmp_create_oid_container("1.3.6.1.2.1.1.4.0"), text("local contact")};
    // This path takes no security name or level; the GET after it shows that the value reached the
    // same object a request reads.
    EXPECT_EQ(snmp_local_config_set(&contact), 0);
    EXPECT_EQ(get("1.3.6.1.2.1.1.4.0"), "local contact");
    snmp_free_container(contact.name);
    snmp_free_container(contact.value);
}

}  // namespace
