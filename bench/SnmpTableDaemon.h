// net-snmp's snmpd serving snmp_tables.py's table of rows through
// pass_persist (community "bench", loopback), for the SNMP benchmarks. A
// target that includes this defines BENCH_PYTHON and SNMP_TABLES_PY.
#pragma once

#include <stdio.h>

#include <memory>
#include <string>

#include "bench/BenchSupport.h"
#include "tests/fixtures/snmp/NetSnmpFixture.h"

namespace bench {

// The started daemon, or null after a FAILED row for figure that says why.
inline std::unique_ptr<netsnmp::Daemon> startTableDaemon(const std::string& figure, long rows) {
    if (!netsnmp::present("/usr/sbin/snmpd") || !netsnmp::present("/usr/bin/snmpwalk")) {
        row(figure, "snmpd or snmpwalk missing (scripts/setup.sh)", "-", "-", "-", "FAILED");
        return nullptr;
    }
    auto snmpd = std::make_unique<netsnmp::Daemon>(
        "/usr/sbin/snmpd", "agentAddress udp:127.0.0.1:$PORT\n"
                           "rocommunity bench 127.0.0.1\n"
                           "dontLogTCPWrappersConnects yes\n"
                           "pass_persist .1.3.6.1.4.1.99999 " BENCH_PYTHON " " SNMP_TABLES_PY " --rows " +
                               std::to_string(rows) + "\n");
    if (!snmpd->start()) {
        fprintf(stderr, "%s", snmpd->log().c_str());
        row(figure, "snmpd did not start", "-", "-", "-", "FAILED");
        return nullptr;
    }
    return snmpd;
}

}  // namespace bench
