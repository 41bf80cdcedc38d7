// snmp_agent_probe (the engine in the agent role) as the tests start it: on
// a free loopback port in a workspace of its own, with the net-snmp tools
// that ask it. The test target defines SNMP_AGENT_PROBE (add_program_test).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/fixtures/snmp/NetSnmpFixture.h"

// The default user's password the probes run with.
inline const char* agentProbePassword() { return "probe-password-1"; }

class AgentProbe : public netsnmp::Workspace {
public:
    // env: more of the probe's environment; options: after the engine's
    // port, host and -nt; leading: before them (the probe's own -trap).
    explicit AgentProbe(std::map<std::string, std::string> env = {}, std::vector<std::string> options = {},
                        std::vector<std::string> leading = {})
        : env_(std::move(env)), options_(std::move(options)), leading_(std::move(leading)) {
        env_.emplace("SNMP_DEFAULT_PASSWORD", agentProbePassword());  // unless the test names one
    }
    ~AgentProbe() { stop(); }

    // Serving on a free port: true, or false with the reason in log().
    bool start() {
        for (int attempt = 0; attempt < 3; attempt++) {
            port_ = netsnmp::freeUdpPort();
            std::vector<std::string> args = {SNMP_AGENT_PROBE};
            args.insert(args.end(), leading_.begin(), leading_.end());
            args.insert(args.end(), {"-p", std::to_string(port_), "-h", "127.0.0.1", "-nt"});
            args.insert(args.end(), options_.begin(), options_.end());
            process_.start(args, netsnmp::launchIn(dir(), env_, dir() / "probe.out"));
            if (netsnmp::awaitReady(process_, [this] { return netsnmp::has(log(), "listening on"); })) return true;
            stop();
        }
        return false;
    }
    void stop() { netsnmp::stop(process_); }

    std::string log() const { return netsnmp::readFile(dir() / "probe.out"); }
    uint16_t port() const { return port_; }
    pid_t pid() const { return process_.pid() > 0 ? process_.pid() : 0; }

    // A net-snmp tool asking this agent.
    netsnmp::Result tool(const std::string& name, const std::vector<std::string>& options,
                         const std::vector<std::string>& args) const {
        return Workspace::tool(name, options, port_, args);
    }

private:
    std::map<std::string, std::string> env_;
    std::vector<std::string> options_;
    std::vector<std::string> leading_;
    uint16_t port_ = 0;
    testsupport::TestProcess process_;
};
