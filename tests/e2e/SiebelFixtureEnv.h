// The settings with which svrmon watches the Siebel installation fixture
// (tests/fixtures/siebel) copied to root, for suites that run it under the
// real agent.
#pragma once

#include <filesystem>
#include <string>

#include "tests/e2e/AgentProcess.h"

inline void setSiebelFixtureEnv(AgentProcess& agent, const std::filesystem::path& root, const std::string& password) {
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
    agent.setEnv("FIXTURE_PASSWORD", password);
    for (const char* name : {"XSG_SIEBEL_GATEWAY_NS_ROOT", "XSG_SRVRMGR_POLL_MINUTES"}) agent.unsetEnv(name);
}
