// net-snmp (snmpd and its tools) and pysnmp on the host, for the Windows
// SNMP tests: snmpd on a free loopback UDP port with the test's own
// configuration, and the tools run to their end, each with net-snmp's state
// and configuration kept in the test's temporary directory.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "tests/support/Loopback.h"
#include "tests/windows/HostProgram.h"

namespace host_snmp {

using std::string;
using std::vector;

const char kSnmpd[] = "/usr/sbin/snmpd";
const char kPython[] = "/usr/bin/python3";

// A UDP port on 127.0.0.1 that nothing holds right now (wine's sockets are
// the host's).
inline int freeUdpPort() { return testsupport::freeLoopbackPort(SOCK_DGRAM); }

// A net-snmp tool (snmpget, snmpwalk ...) run in dir with numeric OIDs, a
// 2-second time-out and one retry, then the options, the agent on
// 127.0.0.1:port and the arguments.
inline host_program::Result tool(const TempDir& dir, const string& name, const vector<string>& options, int port,
                                 const vector<string>& args) {
    vector<string> argv = {"/usr/bin/" + name, "-On", "-t", "2", "-r", "1"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("127.0.0.1:" + std::to_string(port));
    argv.insert(argv.end(), args.begin(), args.end());
    const string state = host_program::hostPath(dir.path()) + "/net-snmp";
    // net-snmp reads its configuration and keeps its state there only.
    return host_program::run(dir.path(), argv,
                             {"MIBS=", "SNMPCONFPATH=" + state, "SNMP_PERSISTENT_DIR=" + state,
                              "HOME=" + host_program::hostPath(dir.path())});
}

// snmpd in the foreground with a configuration ("$PORT" in it stands for
// the port it gets) and its log in its own directory.
class Snmpd {
public:
    explicit Snmpd(string config) : config_(std::move(config)) {}

    // Serving on a free port: true, or false with the reason in log().
    bool start() {
        for (int attempt = 0; attempt < 3; attempt++) {
            port_ = freeUdpPort();
            string text = config_;
            for (size_t at; (at = text.find("$PORT")) != string::npos;) text.replace(at, 5, std::to_string(port_));
            std::ofstream(dir_ / "snmpd.conf", std::ios::binary) << text;
            std::filesystem::remove(dir_ / "snmpd.log");
            const string host = host_program::hostPath(dir_.path());
            if (!daemon_.start(dir_.path(), "snmpd",
                               {kSnmpd, "-f", "-C", "-c", host + "/snmpd.conf", "-Lf", host + "/snmpd.log"},
                               {"MIBS=", "SNMP_PERSISTENT_DIR=" + host + "/net-snmp", "HOME=" + host}))
                return false;
            // It says so once its port is open.
            auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (std::chrono::steady_clock::now() < until) {
                if (log().find("NET-SNMP version") != string::npos) return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            daemon_.stop();
        }
        return false;
    }
    void stop() { daemon_.stop(); }

    int port() const { return port_; }
    const TempDir& dir() const { return dir_; }
    string log() const {
        return host_program::readFile(dir_ / "snmpd.log") + host_program::readFile(dir_ / "snmpd.out");
    }

    host_program::Result tool(const string& name, const vector<string>& options, const vector<string>& args) const {
        return host_snmp::tool(dir_, name, options, port_, args);
    }

private:
    TempDir dir_{"snmpd"};  // first: the daemon is stopped before it goes
    string config_;
    host_program::Daemon daemon_;
    int port_ = 0;
};

}  // namespace host_snmp

#define REQUIRE_HOST(program) \
    if (!host_program::present(program)) GTEST_SKIP() << program << " is missing (scripts/setup.sh installs it)"
