// The SNMP query class's collection against a scripted SNMPv1 agent on the
// loopback: exchanges per walk, scalar mode, every value type, sparse
// columns, an agent that does not advance, the walk's bounds, the
// environment's settings and their errors, and two classes collecting at once.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "query_classes/snmp_query/SNMPIndex.h"
#include "query_classes/snmp_query/SNMPQueryClass.h"
#include "query_classes/snmp_query/SNMPQueryMetric.h"
#include "snmp_dp/engine/snmp_api.h"
#include "snmp_dp/engine/snmp_snmp.h"
#include "snmp_dp/engine/snmp_transport.h"
#include "tests/query_classes/snmp_query/SnmpTestTable.h"
#include "tests/results/ResultsTestSupport.h"
#include "tests/snmp/ScriptedAgent.h"
#include "tests/support/Eventually.h"
#include "tests/support/ReadFile.h"

namespace {

// The process's trace into a file of its own for the life of the object (the
// foundation's capture and the SNMP tests' support both name a TempDir).
class Trace {
public:
    explicit Trace(const std::string& classes) {
        char name[] = "/tmp/snmpqtrace.XXXXXX";
        int fd = mkstemp(name);
        if (fd >= 0) close(fd);
        path_ = name;
        UTL1_PutEnv(("ZVW_TLG1=" + classes + " >" + path_).c_str());
        TLG1_Reconfigure();
    }
    ~Trace() {
        UTL1_UnsetEnv("ZVW_TLG1");
        TLG1_Reconfigure();
        unlink(path_.c_str());
    }
    std::string text() const {
        TLG1_Flush();
        return testsupport::readFile(path_);
    }

private:
    std::string path_;
};

const char kEntry[] = "1.3.6.1.4.1.99999.5.1";

// An SNMPv1 agent's MIB: GETNEXT answers each OID with the next object;
// past the last one the whole request fails with noSuchName.
using Mib = std::map<std::vector<uint32_t>, Bytes>;

RowScript walkOf(Mib mib) {
    return [mib](const std::vector<std::string>& asked) {
        std::vector<Answer> answers;
        for (const std::string& oid : asked) {
            auto next = mib.upper_bound(arcsOf(oid));
            if (next == mib.end()) {
                std::vector<Answer> refused;
                for (const std::string& o : asked) refused.push_back({o, berNull(), refused.empty() ? 2 : 0});
                return refused;
            }
            answers.push_back({dotted(next->first), next->second});
        }
        return answers;
    };
}

Bytes typed(uint8_t tag, long long v) {
    Bytes b = berInt((long)v);
    b[0] = tag;
    return b;
}

std::string col(int column, const std::string& index) { return std::string(kEntry) + "." + std::to_string(column) + "." + index; }

// A scripted agent on a loopback port whose answers a row script makes, and
// the environment that names it (SNMP_MAX_ROWS too, when given).
class ScriptedPeer {
public:
    explicit ScriptedPeer(RowScript script, const char* maxRows = nullptr)
        : fd_{open()}, agent_(fd_.fd, std::move(script)), host_("SNMP_HOST", "127.0.0.1"),
          port_("SNMP_PORT", std::to_string(port()).c_str()), community_("SNMP_COMMUNITY", nullptr),
          maxRows_("SNMP_MAX_ROWS", maxRows) {}
    int requests() const { return agent_.requests(); }
    uint16_t port() const {
        sockaddr_in in = {};
        socklen_t length = sizeof in;
        getsockname(fd_.fd, reinterpret_cast<sockaddr*>(&in), &length);
        return ntohs(in.sin_port);
    }

private:
    static int open() {
        snmp_net_addr any = loopback(0);
        return snmp_udp_open(&any);
    }
    // Closed after the agent's thread, which reads it, has ended.
    struct Socket {
        int fd;
        ~Socket() { close(fd); }
    } fd_;
    ScriptedAgent agent_;
    ScopedEnv host_, port_, community_, maxRows_;
};

// A scripted SNMPv1 agent serving a MIB.
class Agent : public ScriptedPeer {
public:
    explicit Agent(Mib mib) : ScriptedPeer(walkOf(std::move(mib))) {}
};

Mib threeRows() {
    return {{arcsOf(col(2, "1")), berOctets("lo")},   {arcsOf(col(2, "2")), berOctets("eth0")},
            {arcsOf(col(2, "3")), berOctets("eth1")}, {arcsOf(col(3, "1")), berInt(24)},
            {arcsOf(col(3, "2")), berInt(6)},         {arcsOf(col(3, "3")), berInt(6)},
            {arcsOf("1.3.6.1.4.1.99999.6.0"), berInt(0)}};
}

// Column 2 of an endless table: every GETNEXT is answered with the next index.
RowScript endlessTable() {
    return [](const std::vector<std::string>& asked) {
        const std::string prefix = std::string(kEntry) + ".2.";
        long n = asked[0].compare(0, prefix.size(), prefix) == 0 ? std::stol(asked[0].substr(prefix.size())) : 0;
        return std::vector<Answer>{{prefix + std::to_string(n + 1), berOctets("more")}};
    };
}

// A table of n rows in column 2, and an object after it.
Mib rowsOf(int n) {
    Mib mib = {{arcsOf("1.3.6.1.4.1.99999.6.0"), berInt(0)}};
    for (int i = 1; i <= n; i++) mib[arcsOf(col(2, std::to_string(i)))] = berOctets("row");
    return mib;
}

// The script's first answers, then none.
RowScript silentAfter(int answers, RowScript script) {
    auto given = std::make_shared<std::atomic<int>>(0);
    return [=](const std::vector<std::string>& asked) {
        return (*given)++ < answers ? script(asked) : std::vector<Answer>();
    };
}

TEST(SNMPCollectionTest, ThreeRowsOfTwoColumnsTakeFourExchanges) {
    Agent agent(threeRows());
    SnmpTestTable t;
    t.component("INTEGER").index("Index", 0).oid("Descr", std::string(kEntry) + ".2", STRING_DATA).oid("Type", std::string(kEntry) + ".3");
    EXPECT_EQ(t.sample(), (std::vector<std::string>{"1|lo|24", "2|eth0|6", "3|eth1|6"}));
    EXPECT_EQ(agent.requests(), 4);
    EXPECT_EQ(t.getPerfErrorCode(), OBJECT_ACTIVE);
    EXPECT_EQ(t.getPerfObjectStatus(), PERF_OBJECT_ACTIVE);
    // The session and request serve the next sample too.
    EXPECT_EQ(t.sample().size(), 3u);
    EXPECT_EQ(agent.requests(), 8);
}

TEST(SNMPCollectionTest, AnEmptyTableIsOneExchangeAndNoRow) {
    Agent agent({{arcsOf("1.3.6.1.4.1.99999.6.0"), berInt(0)}});
    SnmpTestTable t;
    t.oid("Descr", std::string(kEntry) + ".2", STRING_DATA);
    EXPECT_TRUE(t.sample().empty());
    EXPECT_EQ(agent.requests(), 1);
    EXPECT_EQ(t.getPerfErrorCode(), NO_INSTANCES_RETURNED);
}

TEST(SNMPCollectionTest, ScalarModeIsOneExchangeAndOneRow) {
    Agent agent({{arcsOf("1.3.6.1.2.1.1.1.0"), berOctets("box")},
                 {arcsOf("1.3.6.1.2.1.1.3.0"), typed(0x43, 4711)},
                 {arcsOf("1.3.6.1.2.1.1.5.0"), berOctets("name")}});
    SnmpTestTable t(false);
    t.oid("Descr", "1.3.6.1.2.1.1.1", STRING_DATA).oid("Name", "1.3.6.1.2.1.1.5", STRING_DATA);
    EXPECT_EQ(t.sample(), std::vector<std::string>{"box|name"});
    EXPECT_EQ(agent.requests(), 1);
}

TEST(SNMPCollectionTest, EveryValueTypeInItsColumn) {
    const std::string i = "1";
    Agent agent({{arcsOf(col(1, i)), typed(0x41, 3000000000LL)},
                 {arcsOf(col(2, i)), Bytes{0x46, 0x05, 0x01, 0x00, 0x00, 0x00, 0x05}},
                 {arcsOf(col(3, i)), typed(0x42, 7)},
                 {arcsOf(col(4, i)), typed(0x43, 123456)},
                 {arcsOf(col(5, i)), berInt(-5)},
                 {arcsOf(col(6, i)), berOctets(std::string("ab\0cd", 5))},
                 {arcsOf(col(7, i)), tlv(0x40, {10, 1, 2, 3})},
                 {arcsOf(col(8, i)), berOid("1.3.6.1.4.1.8072")},
                 {arcsOf(col(9, i)), berInt(42)},
                 {arcsOf(col(10, i)), berOctets("text")},
                 {arcsOf("1.3.6.1.4.1.99999.6.0"), berInt(0)}});
    SnmpTestTable t;
    t.oid("Counter", std::string(kEntry) + ".1").oid("Big", std::string(kEntry) + ".2");
    t.oid("Gauge", std::string(kEntry) + ".3").oid("Ticks", std::string(kEntry) + ".4");
    t.oid("Int", std::string(kEntry) + ".5").oid("Nul", std::string(kEntry) + ".6", STRING_DATA);
    t.oid("Ip", std::string(kEntry) + ".7", STRING_DATA).oid("Oid", std::string(kEntry) + ".8", STRING_DATA);
    t.oid("IntAsText", std::string(kEntry) + ".9", STRING_DATA).oid("TextAsNumber", std::string(kEntry) + ".10");
    EXPECT_EQ(t.sample(), std::vector<std::string>{
                              "-1294967296|4294967301u|7|123456|-5|61 62 00 63 64|10.1.2.3|1.3.6.1.4.1.8072|42|0"});
}

TEST(SNMPCollectionTest, ColumnsWithoutAnEntryInARowStayEmptyForThatRowOnly) {
    // B has no entry in row 2, C none in row 3.
    Agent agent({{arcsOf(col(2, "1")), berOctets("a1")}, {arcsOf(col(2, "2")), berOctets("a2")},
                 {arcsOf(col(2, "3")), berOctets("a3")}, {arcsOf(col(3, "1")), berInt(11)},
                 {arcsOf(col(3, "3")), berInt(33)},      {arcsOf(col(4, "1")), berOctets("c1")},
                 {arcsOf(col(4, "2")), berOctets("c2")}, {arcsOf("1.3.6.1.4.1.99999.6.0"), berInt(0)}});
    SnmpTestTable t;
    t.component("INTEGER").index("Index", 0);
    t.oid("A", std::string(kEntry) + ".2", STRING_DATA).oid("B", std::string(kEntry) + ".3").oid("C", std::string(kEntry) + ".4", STRING_DATA);
    EXPECT_EQ(t.sample(), (std::vector<std::string>{"1|a1|11|c1", "2|a2|0|c2", "3|a3|33|"}));
}

// The agent broke the walk: nothing of it is kept, and the error is the
// agent's (GENERIC_ERROR), not "no rows".
TEST(SNMPCollectionTest, AnAgentThatBreaksTheWalkGivesNoRowsAndAnError) {
    struct Case {
        const char* name;
        RowScript script;
        int requests;
    } cases[] = {
        {"the same OID again at once",
         [](const std::vector<std::string>& asked) { return std::vector<Answer>{{asked[0], berOctets("again")}}; }, 1},
        {"the same OID again after a row",
         [](const std::vector<std::string>&) { return std::vector<Answer>{{col(2, "1"), berOctets("again")}}; }, 2},
        {"tooBig at once",
         [](const std::vector<std::string>& asked) {
             return std::vector<Answer>{{asked[0], berNull(), SNMP_ERR_TOOBIG}};
         },
         1},
        {"genErr after a row",
         [](const std::vector<std::string>& asked) {
             if (asked[0] == std::string(kEntry) + ".2") return std::vector<Answer>{{col(2, "1"), berOctets("one")}};
             return std::vector<Answer>{{asked[0], berNull(), SNMP_ERR_GENERR}};
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer agent(c.script);
        Trace trace("ERROR");
        SnmpTestTable t;
        t.oid("A", std::string(kEntry) + ".2", STRING_DATA);
        EXPECT_TRUE(t.sample().empty());
        EXPECT_EQ(t.getPerfErrorCode(), GENERIC_ERROR);
        EXPECT_EQ(agent.requests(), c.requests);
        EXPECT_NE(trace.text().find("they are left out"), std::string::npos) << trace.text();
    }
}

// An agent whose table never ends: the walk stops after SNMP_MAX_ROWS rows,
// keeps nothing, says why, and the class asks again at the next sample.
TEST(SNMPCollectionTest, AWalkOfATableThatNeverEndsStopsAtItsRowBoundAndKeepsNothing) {
    ScriptedPeer agent(endlessTable(), "50");
    Trace trace("ERROR");
    SnmpTestTable t;
    t.oid("A", std::string(kEntry) + ".2", STRING_DATA);
    EXPECT_TRUE(t.sample().empty());
    EXPECT_EQ(t.getPerfErrorCode(), NO_RESPONSE_RECEIVED);
    EXPECT_EQ(agent.requests(), 51);
    EXPECT_NE(trace.text().find("passed SNMP_MAX_ROWS (50 rows)"), std::string::npos) << trace.text();
    EXPECT_TRUE(t.sample().empty());
    EXPECT_EQ(agent.requests(), 102);
}

// The walk's time bound against peers whose every answer moves the engine's
// clock on (a wait limit of one second: a bound of 3 s, 10 ms more a row, at
// most 15 s). A peer that keeps answering gets its whole table however long
// the walk; one that answers ever more slowly, one whose table never ends
// and one that falls silent are stopped and keep nothing.
TEST(SNMPCollectionTest, AWalkGetsTimeForEveryRowUpToACeiling) {
    struct Case {
        const char* what;
        RowScript table;
        long (*stepMs)(long answer);  // how far the clock moves before the peer's answer
        size_t rows;                   // the rows kept
        int error;
        const char* trace;             // in the trace, or nothing
    } cases[] = {
        {"600 rows at 6 ms each, 3.6 s in all", walkOf(rowsOf(600)), [](long) { return 6L; }, 600, OBJECT_ACTIVE, nullptr},
        {"ever more slowly", endlessTable(), [](long k) { return 2 * k; }, 0, NO_RESPONSE_RECEIVED,
         "took longer than 3 seconds"},
        {"a table that never ends, at 5 ms a row", endlessTable(), [](long) { return 5L; }, 0, NO_RESPONSE_RECEIVED,
         "took longer than 15 seconds"},
        {"silent after 20 rows", silentAfter(20, endlessTable()), [](long) { return 6L; }, 0, NO_RESPONSE_RECEIVED,
         "an answer did not come in time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MovedClock clock;
        ScriptedPeer agent(MovedClock::pacing(c.table, c.stepMs), "100000000");
        Trace trace("ERROR");
        SnmpTestTable t;
        t.oid("A", std::string(kEntry) + ".2", STRING_DATA);
        ASSERT_EQ(t.completeInit(), 0);
        OneSecondWaits waits;
        EXPECT_EQ(t.sample().size(), c.rows);
        EXPECT_EQ(t.getPerfErrorCode(), c.error);
        if (c.trace != nullptr) {
            EXPECT_NE(trace.text().find(c.trace), std::string::npos) << trace.text().substr(0, 3000);
        }
    }
}

// An index of 70 octets of 200 puts 81 sub-identifiers (151 octets) in the
// row's OID: the row is read like any other. An OID of 129 sub-identifiers
// cannot be decoded: once the wait runs out the walk ends, keeps nothing and
// says the answer was undecodable (1), not that none came.
TEST(SNMPCollectionTest, LongOidsAreReadAndAnUndecodableAnswerIsSaidToBeOne) {
    std::string long81 = "70", long129 = "1";
    for (int i = 0; i < 70; i++) long81 += ".200";
    for (int i = 0; i < 118; i++) long129 += ".1";  // after the column's 11
    struct Case {
        const char* what;
        Mib mib;
        std::vector<std::string> rows;
        int error;
        const char* trace;
    } cases[] = {
        {"81 sub-identifiers",
         {{arcsOf(col(2, "1")), berOctets("short")}, {arcsOf(col(2, long81)), berOctets("long")}},
         {"short", "long"},
         OBJECT_ACTIVE,
         nullptr},
        {"129 sub-identifiers in the second row",
         {{arcsOf(col(2, "1")), berOctets("short")}, {arcsOf(col(2, long129)), berOctets("long")}},
         {},
         GENERIC_ERROR,
         "The walk of T broke off after 1 rows (the agent's answer could not be decoded)"},
        {"129 sub-identifiers in the first row",
         {{arcsOf(col(2, long129)), berOctets("long")}},
         {},
         GENERIC_ERROR,
         "The walk of T got no rows (the agent's answer could not be decoded)"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.mib[arcsOf("1.3.6.1.4.1.99999.6.0")] = berInt(0);
        Agent agent(c.mib);
        Trace trace("ERROR");
        SnmpTestTable t;
        t.oid("A", std::string(kEntry) + ".2", STRING_DATA);
        ASSERT_EQ(t.completeInit(), 0);
        OneSecondWaits waits;
        EXPECT_EQ(t.sample(), c.rows);
        EXPECT_EQ(t.getPerfErrorCode(), c.error);
        if (c.trace != nullptr) {
            EXPECT_NE(trace.text().find(c.trace), std::string::npos) << trace.text();
        }
        EXPECT_EQ(trace.text().find("did not come in time"), std::string::npos) << trace.text();
    }
}

// No SNMP message holds more than 4,096 bindings: an answer of 4,097 is one
// that cannot be decoded (counted in snmpInASNParseErrs), and the walk ends
// with it (1) as soon as it comes, without waiting for another. The engine's
// clock stands still, so a wait for the exchange's time limit would last
// until the test moves the clock on.
TEST(SNMPCollectionTest, AnAnswerOfMoreThan4096BindingsIsUndecodableAtOnce) {
    MovedClock clock;
    ScriptedPeer agent([](const std::vector<std::string>&) { return std::vector<Answer>(4097, Answer{"1.3", berNull()}); });
    Trace trace("ERROR");
    SnmpTestTable t;
    t.oid("A", std::string(kEntry) + ".2", STRING_DATA);
    ASSERT_EQ(t.completeInit(), 0);
    const uint32_t parseErrors = LOCKED(snmpgroup[SNMP_IN_ASN_PARSE_ERRS]);
    std::atomic<bool> collected{false};
    std::thread collect([&] {
        t.collect();
        collected = true;
    });
    const bool atOnce = testsupport::eventually([&] { return collected.load(); });
    if (!atOnce) clock.advance(3600 * 1000);  // ends the wait, and the walk
    collect.join();
    EXPECT_TRUE(atOnce) << "the walk waited for an answer after the undecodable one";
    EXPECT_EQ(t.rowTexts(), std::vector<std::string>{});
    EXPECT_EQ(t.getPerfErrorCode(), GENERIC_ERROR);
    EXPECT_EQ(LOCKED(snmpgroup[SNMP_IN_ASN_PARSE_ERRS]) - parseErrors, 1u);
    EXPECT_NE(trace.text().find("The walk of T got no rows (the agent's answer could not be decoded)"),
              std::string::npos)
        << trace.text();
    EXPECT_EQ(agent.requests(), 1);
}

// Every column's value belongs to the row its own index names: a row that
// the first column lacks still has the later column's value.
TEST(SNMPCollectionTest, ARowTheFirstColumnLacksKeepsTheOtherColumnsValues) {
    Agent agent({{arcsOf(col(2, "1")), berOctets("a1")}, {arcsOf(col(2, "2")), berOctets("a2")},
                 {arcsOf(col(2, "4")), berOctets("a4")}, {arcsOf(col(3, "1")), berInt(101)},
                 {arcsOf(col(3, "2")), berInt(102)},     {arcsOf(col(3, "3")), berInt(103)},
                 {arcsOf(col(3, "4")), berInt(104)},     {arcsOf(col(3, "5")), berInt(105)},
                 {arcsOf("1.3.6.1.4.1.99999.6.0"), berInt(0)}});
    SnmpTestTable t;
    t.component("INTEGER").index("Index", 0);
    t.oid("A", std::string(kEntry) + ".2", STRING_DATA).oid("B", std::string(kEntry) + ".3");
    EXPECT_EQ(t.sample(), (std::vector<std::string>{"1|a1|101", "2|a2|102", "3||103", "4|a4|104", "5||105"}));
    EXPECT_EQ(t.getPerfErrorCode(), OBJECT_ACTIVE);
}

// An SNMPv1 agent whose MIB ends with the table refuses the whole request
// with noSuchName when one column reaches the end: the other columns go on.
TEST(SNMPCollectionTest, AColumnAtTheEndOfAVersion1MibLetsTheOthersGoOn) {
    Agent agent({{arcsOf(col(2, "1")), berOctets("a1")}, {arcsOf(col(2, "2")), berOctets("a2")},
                 {arcsOf(col(2, "3")), berOctets("a3")}, {arcsOf(col(2, "4")), berOctets("a4")},
                 {arcsOf(col(3, "1")), berInt(101)},     {arcsOf(col(3, "2")), berInt(102)}});
    SnmpTestTable t;
    t.component("INTEGER").index("Index", 0);
    t.oid("B", std::string(kEntry) + ".3").oid("A", std::string(kEntry) + ".2", STRING_DATA);
    EXPECT_EQ(t.sample(), (std::vector<std::string>{"1|101|a1", "2|102|a2", "3|0|a3", "4|0|a4"}));
    EXPECT_EQ(t.getPerfErrorCode(), OBJECT_ACTIVE);
}

// Octets that are not text show as hexadecimal octets: a MAC address, also
// one whose octets are all below 127, and octets with a zero or a control
// character among them (never the text before the zero). Text may hold white
// space and end in one zero octet.
TEST(SNMPCollectionTest, BinaryOctetStringsShowAsHexadecimalOctets) {
    const struct {
        std::string octets;
        const char* shown;
    } cases[] = {
        {std::string("\x5e\x59\xb2\x11\x22\x31", 6), "5E 59 B2 11 22 31"},
        {"eth0", "eth0"},
        {std::string("ab\0cd", 5), "61 62 00 63 64"},
        {std::string("\x80", 1), "80"},
        {std::string("\x00\x11\x22\x33\x44\x55", 6), "00 11 22 33 44 55"},
        {std::string("eth1\0", 5), "eth1"},
        {std::string("\x52\x54\x00\x12\x34\x56", 6), "52 54 00 12 34 56"},
        {std::string("a\x01" "b", 3), "61 01 62"},
        {std::string("\x1b[0m", 4), "1B 5B 30 6D"},
        {"tab\there\r\n", "tab\there\r\n"},
        {std::string("\0", 1), ""},
    };
    Mib mib = {{arcsOf("1.3.6.1.4.1.99999.6.0"), berInt(0)}};
    std::vector<std::string> expected;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        mib[arcsOf(col(2, std::to_string(i + 1)))] = berOctets(cases[i].octets);
        expected.push_back(cases[i].shown);
    }
    Agent agent(mib);
    SnmpTestTable t;
    t.oid("Address", std::string(kEntry) + ".2", STRING_DATA);
    EXPECT_EQ(t.sample(), expected);
}

// A MAC-indexed table: rows whose MAC addresses begin with a zero octet keep
// keys of their own, in hexadecimal.
TEST(SNMPCollectionTest, MacAddressIndexesAreHexadecimalKeys) {
    Agent agent({{arcsOf(col(2, "0.26.43.60.77.94")), berOctets("first")},
                 {arcsOf(col(2, "0.26.43.60.77.95")), berOctets("second")},
                 {arcsOf(col(2, "97.98.99.100.101.102")), berOctets("text")},
                 {arcsOf("1.3.6.1.4.1.99999.6.0"), berInt(0)}});
    SnmpTestTable t;
    t.component("FIXED_STRING", "6").index("Mac", 0, STRING_DATA);
    t.oid("Name", std::string(kEntry) + ".2", STRING_DATA);
    EXPECT_EQ(t.sample(), (std::vector<std::string>{"00 1A 2B 3C 4D 5E|first", "00 1A 2B 3C 4D 5F|second",
                                                    "abcdef|text"}));
}

// A numeric column over an index component that is no INTEGER has no number
// to show: 0, with a trace (never the component's characters read as one).
TEST(SNMPCollectionTest, ANumericColumnOverATextIndexIsZero) {
    Agent agent({{arcsOf(col(2, "104.105")), berOctets("greeting")},
                 {arcsOf(col(2, "32.32.32.32")), berOctets("blanks")},
                 {arcsOf("1.3.6.1.4.1.99999.6.0"), berInt(0)}});
    Trace trace("ERROR");
    SnmpTestTable t;
    t.component("VARIABLE_STRING").index("Key", 0).index("KeyText", 0, STRING_DATA);
    t.oid("A", std::string(kEntry) + ".2", STRING_DATA);
    std::vector<std::string> rows = t.sample();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], "0|    |blanks");
    EXPECT_EQ(rows[1], "0|hi|greeting");
    EXPECT_NE(trace.text().find("which is no INTEGER: value set to 0"), std::string::npos) << trace.text();
}

TEST(SNMPCollectionTest, NoHostStopsTheClassForGood) {
    ScopedEnv host("SNMP_HOST", nullptr);
    Trace trace("ERROR 0x01");
    SnmpTestTable t;
    t.oid("A", std::string(kEntry) + ".2");
    EXPECT_TRUE(t.sample().empty());
    EXPECT_EQ(t.getPerfObjectStatus(), PERF_OBJECT_INACTIVE);
    EXPECT_EQ(t.getPerfErrorCode(), NO_HOSTNAME);
    t.sample();
    std::string text = trace.text();
    EXPECT_NE(text.find("Host Name is null, not collecting data"), std::string::npos) << text;
    EXPECT_NE(text.find("SNMP not active, not collecting data."), std::string::npos) << text;
}

TEST(SNMPCollectionTest, AHostThatDoesNotResolveIsTriedAgainEverySample) {
    ScopedEnv host("SNMP_HOST", "no-such-host.invalid");
    SnmpTestTable t;
    t.oid("A", std::string(kEntry) + ".2");
    for (int i = 0; i < 2; i++) {
        EXPECT_TRUE(t.sample().empty());
        EXPECT_EQ(t.getPerfErrorCode(), HOST_NAME_RESOLUTION_FAILED);
        EXPECT_EQ(t.getPerfObjectStatus(), PERF_OBJECT_ACTIVE);
    }
}

TEST(SNMPCollectionTest, PortsOutsideOneTo65535GiveTheDefault) {
    const uint8_t loopbackAddress[4] = {127, 0, 0, 1};
    struct {
        const char* text;
        uint16_t port;
        const char* message;
    } cases[] = {{nullptr, 161, "Port is null, using 161"},  {"abc", 161, "Port is invalid, using 161"},
                 {"0", 161, "Port is invalid, using 161"},   {"-5", 161, "Port is invalid, using 161"},
                 {"65536", 161, "Port is invalid, using 161"}, {"161x", 161, "Port is invalid, using 161"},
                 {"65535", 65535, nullptr},                  {"1", 1, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? c.text : "unset");
        ScopedEnv host("SNMP_HOST", "127.0.0.1"), port("SNMP_PORT", c.text);
        Trace trace("ERROR");
        SnmpTestTable t;
        t.oid("A", std::string(kEntry) + ".2");
        EXPECT_EQ(t.completeInit(), 0);
        EXPECT_NE(find_session(loopbackAddress, c.port), nullptr);
        std::string text = trace.text();
        if (c.message != nullptr) EXPECT_NE(text.find(c.message), std::string::npos) << text;
        else EXPECT_EQ(text.find("Port is"), std::string::npos) << text;
    }
}

TEST(SNMPCollectionTest, AnInvalidOidOrNoOidColumnStopsTheClass) {
    ScopedEnv host("SNMP_HOST", "127.0.0.1");
    for (const char* oid : std::vector<const char*>{"1.3.6.x.1", nullptr}) {
        Trace trace("ERROR");
        SnmpTestTable t;
        if (oid != nullptr) t.oid("A", oid);
        else t.component("INTEGER").index("I", 0);
        EXPECT_TRUE(t.sample().empty());
        EXPECT_EQ(t.getPerfObjectStatus(), PERF_OBJECT_INACTIVE);
        EXPECT_EQ(t.getPerfErrorCode(), GENERIC_ERROR);
        EXPECT_NE(trace.text().find("not collecting data"), std::string::npos) << trace.text();
    }
}

TEST(SNMPCollectionTest, TwoClassesCollectingAtOnceFromTwoThreads) {
    Agent agent(threeRows());
    SnmpTestTable a(true, "A"), b(true, "B");
    a.component("INTEGER").index("Index", 0).oid("Descr", std::string(kEntry) + ".2", STRING_DATA);
    b.oid("Type", std::string(kEntry) + ".3");
    std::vector<std::vector<std::string>> fromA, fromB;
    std::thread one([&] {
        for (int i = 0; i < 20; i++) fromA.push_back(a.sample());
    });
    std::thread two([&] {
        for (int i = 0; i < 20; i++) fromB.push_back(b.sample());
    });
    one.join();
    two.join();
    for (const auto& rows : fromA) EXPECT_EQ(rows, (std::vector<std::string>{"1|lo", "2|eth0", "3|eth1"}));
    for (const auto& rows : fromB) EXPECT_EQ(rows, (std::vector<std::string>{"24", "6", "6"}));
    EXPECT_EQ(agent.requests(), 160);
}

}  // namespace
