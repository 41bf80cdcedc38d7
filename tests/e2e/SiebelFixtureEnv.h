// The settings with which svrmon watches the Siebel installation fixture
// (tests/fixtures/siebel) copied to root, for suites that run it under the
// real agent.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e/AgentProcess.h"

// accepted: the password srvrmgr takes (empty: password). su starts srvrmgr's
// side with a fixed environment, so srvrmgr's settings go into the fixture's
// fixture.env; and root runs srvrmgr only from an installation nobody else
// can change, whatever the checkout's umask.
inline void setSiebelFixtureEnv(AgentProcess& agent, const std::filesystem::path& root, const std::string& password,
                                const std::string& accepted = "") {
    namespace fs = std::filesystem;
    agent.setEnv("XSG_SIEBEL_INSTALL_ROOT", root.string());
    agent.setEnv("XSG_SIEBEL_SERVERNAME", "SRV1");
    agent.setEnv("XSG_SIEBEL_ENTERPRISE", "SBA_81");
    agent.setEnv("XSG_SIEBEL_GATEWAY", "gw");
    agent.setEnv("XSG_SIEBEL_ADMINID", "SADMIN");
    agent.setEnv("XSG_SIEBEL_ADMINPASSWORD", password);
    agent.setEnv("XSG_SIEBEL_VERSION", "8.1.1");
    agent.setEnv("XSG_INSTANCE_NAME", "inst1");
    agent.setEnv("QUILLANHOME", (agent.dir() / "home").string());
    agent.setEnv("SVRMON_TEST_SCAN_SECONDS", "1");
    agent.setEnv("UMX_DP_CACHE_TTL", "1");
    // The fixture's su runs srvrmgr as the caller (a login through the
    // real su takes seconds here; svrmon's own tests use it once).
    agent.setEnv("XSG_SU_PROGRAM", (root / "hostbin" / "su").string());
    std::string srvrmgrPassword = accepted.empty() ? password : accepted;
    agent.setEnv("FIXTURE_PASSWORD", srvrmgrPassword);
    std::string quoted = "'";
    for (char c : srvrmgrPassword) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    std::ofstream(root / "fixture.env", std::ios::binary | std::ios::app)
        << "export FIXTURE_PASSWORD=" << quoted << "'\n";
    const fs::perms othersWrite = fs::perms::group_write | fs::perms::others_write;
    fs::permissions(root, othersWrite, fs::perm_options::remove);
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (!entry.is_symlink()) fs::permissions(entry.path(), othersWrite, fs::perm_options::remove);
    for (const char* name : {"XSG_SIEBEL_GATEWAY_NS_ROOT", "XSG_SRVRMGR_POLL_MINUTES"}) agent.unsetEnv(name);
}
