// How much larger than a GetBulk request the engine's answer is, for each
// principal that may ask the agent probe, measured as docs/snmp.md says it
// was: net-snmp's snmpbulkget naming `1.3` one to six times, with 100 and
// 1000 repetitions, the UDP payloads read from its -d dump. The worst case
// of each is the one the documentation gives, so that the advice beside it
// rests on what the engine sends today.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/snmp/AgentProbe.h"

namespace {

// The octets of the last request sent and of the last answer received that
// snmpbulkget's -d dump reports: {0, 0} when it reports none.
std::pair<double, double> sizesOf(const std::string& dump) {
    std::pair<double, double> sizes = {0, 0};
    std::smatch m;
    static const std::regex line("(Sending|Received) ([0-9]+) byte");
    for (auto at = dump.cbegin(); std::regex_search(at, dump.cend(), m, line); at = m.suffix().first)
        (m[1] == "Sending" ? sizes.first : sizes.second) = std::stod(m[2]);
    return sizes;
}

// The worst answer-to-request ratio of the request shapes for who.
double worstRatio(const AgentProbe& probe, const std::vector<std::string>& who, std::string* shape) {
    double worst = 0;
    for (int names = 1; names <= 6; names++) {
        for (const char* repetitions : {"-Cr100", "-Cr1000"}) {
            std::vector<std::string> options = who;
            options.insert(options.end(), {"-d", "-Cn0", repetitions});
            netsnmp::Result r = probe.tool("snmpbulkget", options, std::vector<std::string>(names, "1.3"));
            std::pair<double, double> sizes = sizesOf(r.out);
            if (sizes.first == 0 || sizes.second == 0) {
                ADD_FAILURE() << "no answer: " << r.out.substr(0, 2000);
                continue;
            }
            if (sizes.second / sizes.first > worst) {
                worst = sizes.second / sizes.first;
                *shape = std::string(repetitions) + ", 1.3 x" + std::to_string(names) + ": " +
                         std::to_string((int)sizes.first) + " -> " + std::to_string((int)sizes.second);
            }
        }
    }
    return worst;
}

// The amplification docs/snmp.md's table gives in the row that begins with
// row ("x99": 99); 0 when there is none.
double documented(const std::string& row) {
    std::ifstream in(SNMP_DOC);
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, row.size(), row) != 0) continue;
        std::smatch m;
        if (std::regex_search(line, m, std::regex("\\| x([0-9.]+) \\|\\s*$"))) return std::stod(m[1]);
    }
    return 0;
}

TEST(Amplification, TheWorstCaseOfEachPrincipalIsTheDocumentedOne) {
    if (!netsnmp::present("/usr/bin/snmpbulkget") || !netsnmp::present("/usr/bin/snmpget"))
        GTEST_SKIP() << "net-snmp's tools are missing (scripts/setup.sh installs package snmp)";
    AgentProbe withCommunity({}, {"-c", "wr1te-c0mm"});  // 10 characters, as documented
    AgentProbe withoutCommunity;
    ASSERT_TRUE(withCommunity.start()) << withCommunity.log();
    ASSERT_TRUE(withoutCommunity.start()) << withoutCommunity.log();
    // The probe tells its engine ID to anyone who asks: "00 00 7E D9 ...".
    netsnmp::Result id = withoutCommunity.tool("snmpget", {"-v3", "-l", "noAuthNoPriv", "-u", "initial", "-Oqv", "-Ox"},
                                               {"1.3.6.1.6.3.10.2.1.1.0"});
    std::smatch quoted;
    ASSERT_TRUE(std::regex_search(id.out, quoted, std::regex("\"([0-9A-F ]+)\""))) << id.out;
    std::string engine = quoted[1];
    engine.erase(std::remove(engine.begin(), engine.end(), ' '), engine.end());
    ASSERT_FALSE(engine.empty()) << id.out;

    struct Case {
        const char* row;  // the table row's start in docs/snmp.md
        const AgentProbe* probe;
        std::vector<std::string> who;
    } cases[] = {
        {"| the community of `-c`", &withCommunity, {"-v2c", "-c", "wr1te-c0mm"}},
        {"| `public`", &withoutCommunity, {"-v2c", "-c", "public"}},
        {"| `initial`", &withoutCommunity, {"-v3", "-l", "noAuthNoPriv", "-u", "initial", "-e", "0x" + engine}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        std::string shape;
        double measured = worstRatio(*c.probe, c.who, &shape);
        double doc = documented(c.row);
        ASSERT_GT(doc, 0) << "docs/snmp.md gives no figure; measured x" << measured << " (" << shape << ")";
        // Request-ids and clocks take an octet more or less from run to run.
        EXPECT_NEAR(measured, doc, doc * 0.05) << shape;
    }
}

}  // namespace
