// SNMP table walk: the SNMP query class collecting a table of N rows (an
// index column and three OID columns: OCTET STRING, Counter32, Gauge32) from
// net-snmp's snmpd, against snmpwalk -v1 of the same three columns from the
// same snmpd. The table is served by snmp_tables.py through pass_persist, so
// both sides pay the same cost per value inside snmpd.
//
//   bench_snmp [--rows=10000] [--runs=3]
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "bench/BenchSupport.h"
#include "bench/SnmpTableDaemon.h"
#include "platform/baseservices/zvw.h"
#include "tests/fixtures/snmp/NetSnmpFixture.h"
#include "tests/query_classes/snmp_query/SnmpTestTable.h"

namespace {

const char kEntry[] = "1.3.6.1.4.1.99999.3.1";

}  // namespace

int main(int argc, char** argv) {
    const long rows = bench::option(argc, argv, "rows", 10000);
    const int runs = (int)bench::option(argc, argv, "runs", 3);
    const std::string figure = bench::format("SNMP table walk, %ld rows x 3 columns", rows);
    std::unique_ptr<netsnmp::Daemon> daemon = bench::startTableDaemon(figure, rows);
    if (daemon == nullptr) return 1;
    netsnmp::Daemon& snmpd = *daemon;
    UTL1_PutEnv("SNMP_HOST=127.0.0.1");
    UTL1_PutEnv(("SNMP_PORT=" + std::to_string(snmpd.port())).c_str());
    UTL1_PutEnv("SNMP_COMMUNITY=bench");
    UTL1_PutEnv("UMX_DP_CACHE_TTL=1");

    SnmpTestTable table(true, "Big");
    table.component("INTEGER").index("Row", 0);
    table.oid("Name", std::string(kEntry) + ".2", STRING_DATA).oid("Counter", std::string(kEntry) + ".3");
    table.oid("Gauge", std::string(kEntry) + ".4");
    int collected = 0;
    size_t walked = 0;
    double ours = 0, theirs = 0;
    bench::medianPair(
        runs, [&] { collected = table.collect(); },
        [&] {
            netsnmp::Result r = snmpd.tool("snmpwalk", {"-v1", "-c", "bench", "-Oq", "-t", "10"}, snmpd.port(), {kEntry});
            walked = 0;
            for (char c : r.out) walked += c == '\n';
        },
        &ours, &theirs);
    if (collected != rows || walked != (size_t)rows * 3) {
        bench::row(figure, bench::format("%d rows collected, snmpwalk %zu values", collected, walked), "-", "-", "-",
                   "FAILED");
        return 1;
    }
    bench::row(figure, bench::format("%s (%.1f us/row)", bench::ms(ours).c_str(), ours * 1e6 / rows),
               "snmpwalk -v1 " + bench::ms(theirs), bench::format("%.2fx", ours / theirs), "<= 1x snmpwalk -v1",
               bench::verdict(ours <= theirs));
    bench::note(bench::format("SNMP walk: the class sends %ld GETNEXT requests of 3 varbinds, snmpwalk %ld of one; "
                              "snmpd answers both from snmp_tables.py through pass_persist",
                              rows + 1, rows * 3 + 1));
    return 0;
}
