// How much larger than a GetBulk request the engine's answer is, for each
// principal that may ask the agent probe, measured as docs/snmp.md says it
// was: GetBulk requests as small as a forger writes them (request-id 0,
// non-repeaters 0, SNMPv3 msgID 0 and boots and time 0, every name `1.3`,
// the user of `-u` of one letter, the shortest name)
// naming one to six OIDs with 10 to 1000 repetitions, sent once a writer has
// set sysContact, sysName and sysLocation to their 255-octet maximum (larger
// values fill an answer with fewer names asked). The worst case of each is
// the one the documentation gives, so that the advice beside it rests on
// what the engine sends today.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/snmp/AgentProbe.h"
#include "tests/snmp/SnmpMessageTestSupport.h"

namespace {

// The size of the probe's answer to the datagram: 0 when none came.
size_t answerSize(const AgentProbe& probe, const Bytes& datagram) {
    int sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return 0;
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(probe.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ssize_t n = 0;
    if (sendto(sock, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
        (ssize_t)datagram.size()) {
        struct pollfd p = {sock, POLLIN, 0};
        const long patience = testsupport::kPatience.count() * testsupport::timeScale() * testsupport::sanitizerScale();
        static uint8_t buffer[65536];
        if (poll(&p, 1, static_cast<int>(patience)) == 1) n = recv(sock, buffer, sizeof buffer, 0);
    }
    close(sock);
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// A GetBulk PDU naming `1.3` names times.
Bytes getBulk(int names, long repetitions) {
    Bytes list;
    for (int i = 0; i < names; i++) list = cat({list, varbind("1.3", berNull())});
    return pdu(SNMP_PDU_GETBULK, 0, 0, repetitions, list);
}

// The request of names and repetitions as who sends it.
using Ask = std::function<Bytes(int names, long repetitions)>;

// The worst answer-to-request ratio of the request shapes.
double worstRatio(const AgentProbe& probe, const Ask& ask, std::string* shape) {
    double worst = 0;
    for (int names = 1; names <= 6; names++) {
        for (long repetitions : {10, 30, 50, 100, 127, 1000}) {
            Bytes request = ask(names, repetitions);
            size_t answer = answerSize(probe, request);
            if (answer == 0) {
                ADD_FAILURE() << "no answer to " << names << " names, " << repetitions << " repetitions";
                continue;
            }
            if ((double)answer / request.size() > worst) {
                worst = (double)answer / request.size();
                *shape = std::to_string(repetitions) + " repetitions, 1.3 x" + std::to_string(names) + ": " +
                         std::to_string(request.size()) + " -> " + std::to_string(answer);
            }
        }
    }
    return worst;
}

// An SNMPv3 GetBulk of user at noAuthNoPriv to the engine, as small as a
// forger writes it (an empty context engine ID is refused with a Report).
Bytes noAuthNoPriv(const std::string& user, const std::string& engine, int names, long repetitions) {
    V3Parts v3;
    v3.msgID = berInt(0);
    v3.maxSize = berInt(32767);  // the answer's size is the engine's to limit
    v3.engineID = berOctets(engine);
    v3.user = berOctets(user);
    v3.scoped = tlv(0x30, cat({berOctets(engine), berOctets(""), getBulk(names, repetitions)}));
    return v3Message(v3);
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

// sysContact, sysName and sysLocation at their largest, set by a writer.
void setLargestSystemTexts(const AgentProbe& probe, const std::vector<std::string>& writer) {
    std::vector<std::string> args;
    for (const char* object : {"1.3.6.1.2.1.1.4.0", "1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.1.6.0"})
        args.insert(args.end(), {object, "s", std::string(255, 'x')});
    netsnmp::Result set = probe.tool("snmpset", writer, args);
    ASSERT_EQ(set.status, 0) << set.out;
}

TEST(Amplification, TheWorstCaseOfEachPrincipalIsTheDocumentedOne) {
    if (!netsnmp::present("/usr/bin/snmpset") || !netsnmp::present("/usr/bin/snmpget"))
        GTEST_SKIP() << "net-snmp's tools are missing (scripts/setup.sh installs package snmp)";
    AgentProbe withCommunity({}, {"-c", "wr1te-c0mm"});  // 10 characters, as documented
    // A user who writes sets the texts where the community only reads; a
    // name of one letter is the shortest a request can carry.
    AgentProbe withoutCommunity({}, {"-u", "t", "texts-password"});
    ASSERT_TRUE(withCommunity.start()) << withCommunity.log();
    ASSERT_TRUE(withoutCommunity.start()) << withoutCommunity.log();
    setLargestSystemTexts(withCommunity, {"-v2c", "-c", "wr1te-c0mm"});
    setLargestSystemTexts(withoutCommunity, {"-v3", "-l", "authNoPriv", "-u", "t", "-a", "SHA", "-A", "texts-password"});
    // The probe tells its engine ID to anyone who asks: "00 00 7E D9 ...".
    netsnmp::Result id = withoutCommunity.tool("snmpget", {"-v3", "-l", "noAuthNoPriv", "-u", "initial", "-Oqv", "-Ox"},
                                               {"1.3.6.1.6.3.10.2.1.1.0"});
    std::smatch quoted;
    ASSERT_TRUE(std::regex_search(id.out, quoted, std::regex("\"([0-9A-F ]+)\""))) << id.out;
    std::string engineHex = quoted[1];
    engineHex.erase(std::remove(engineHex.begin(), engineHex.end(), ' '), engineHex.end());
    const Bytes engineBytes = unhex(engineHex);
    ASSERT_FALSE(engineBytes.empty()) << id.out;
    const std::string engine(engineBytes.begin(), engineBytes.end());

    struct Case {
        const char* row;  // the table row's start in docs/snmp.md
        const AgentProbe* probe;
        Ask ask;
    } cases[] = {
        {"| the community of `-c`", &withCommunity,
         [](int names, long repetitions) { return v1Message(1, "wr1te-c0mm", getBulk(names, repetitions)); }},
        {"| `public`", &withoutCommunity,
         [](int names, long repetitions) { return v1Message(1, "public", getBulk(names, repetitions)); }},
        {"| `initial`", &withoutCommunity, [&engine](int names, long repetitions) {
             return noAuthNoPriv("initial", engine, names, repetitions);
         }},
        {"| the user of `-u`", &withoutCommunity, [&engine](int names, long repetitions) {
             return noAuthNoPriv("t", engine, names, repetitions);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        std::string shape;
        double measured = worstRatio(*c.probe, c.ask, &shape);
        double doc = documented(c.row);
        ASSERT_GT(doc, 0) << "docs/snmp.md gives no figure; measured x" << measured << " (" << shape << ")";
        // Counters in the answer take an octet more or less from run to run.
        EXPECT_NEAR(measured, doc, doc * 0.03) << shape;
    }
}

}  // namespace
