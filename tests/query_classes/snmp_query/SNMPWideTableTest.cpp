// Tables whose GETNEXT does not fit one message, or whose answer the agent
// finds too big (tooBig), against a scripted SNMPv1 agent on the loopback:
// each step of the walk goes in as many requests as it needs, and the rows
// are those one request would have given.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "snmp_dp/engine/snmp_api.h"
#include "snmp_dp/engine/snmp_transport.h"
#include "tests/query_classes/snmp_query/SnmpTestTable.h"
#include "tests/results/ResultsTestSupport.h"
#include "tests/snmp/ScriptedAgent.h"

namespace {

const char kEntry[] = "1.3.6.1.4.1.99999.8.1";

std::string column(int c) { return std::string(kEntry) + "." + std::to_string(c); }

// An SNMPv1 agent's MIB served by GETNEXT: past the last object the whole
// request fails with noSuchName (naming its first binding); a request that
// tooBig says is too big is answered tooBig. *largest: the most bindings of
// a request it answered with values.
using TooBig = std::function<bool(const std::vector<std::string>& asked)>;

RowScript agentOf(std::map<std::vector<uint32_t>, long> mib, TooBig tooBig,
                  std::shared_ptr<std::atomic<size_t>> largest = std::make_shared<std::atomic<size_t>>(0)) {
    return [=](const std::vector<std::string>& asked) {
        const bool refused = tooBig(asked);
        std::vector<Answer> answers;
        for (const std::string& oid : asked) {
            auto next = mib.upper_bound(arcsOf(oid));
            if (refused || next == mib.end()) {
                long status = refused ? SNMP_ERR_TOOBIG : SNMP_ERR_NOSUCHNAME;
                std::vector<Answer> refusal;
                for (const std::string& o : asked) refusal.push_back({o, berNull(), refusal.empty() ? status : 0});
                return refusal;
            }
            answers.push_back({dotted(next->first), berInt(next->second)});
        }
        if (asked.size() > *largest) *largest = asked.size();
        return answers;
    };
}

// The same agent answering tooBig to a request of more than maxBindings.
RowScript agentOf(std::map<std::vector<uint32_t>, long> mib, size_t maxBindings,
                  std::shared_ptr<std::atomic<size_t>> largest) {
    return agentOf(std::move(mib), [maxBindings](const std::vector<std::string>& asked) { return asked.size() > maxBindings; },
                   std::move(largest));
}

class Peer {
public:
    Peer(RowScript script) : fd_{open()}, agent_(fd_.fd, std::move(script)), host_("SNMP_HOST", "127.0.0.1"),
                             port_("SNMP_PORT", std::to_string(port()).c_str()), community_("SNMP_COMMUNITY", nullptr) {}
    int requests() const { return agent_.requests(); }

private:
    static int open() {
        snmp_net_addr any = loopback(0);
        return snmp_udp_open(&any);
    }
    uint16_t port() const {
        sockaddr_in in = {};
        socklen_t length = sizeof in;
        getsockname(fd_.fd, reinterpret_cast<sockaddr*>(&in), &length);
        return ntohs(in.sin_port);
    }
    struct Socket {
        int fd;
        ~Socket() { close(fd); }
    } fd_;
    ScriptedAgent agent_;
    ScopedEnv host_, port_, community_;
};

// columns of rows (column c of row r holds c * 10 + r, or nothing where
// holes says so), the MIB ending with the table when last.
std::map<std::vector<uint32_t>, long> tableOf(const std::vector<int>& columns, int rows,
                                              std::map<int, int> lastRow = {}, bool last = false) {
    std::map<std::vector<uint32_t>, long> mib;
    for (int c : columns)
        for (int r = 1; r <= (lastRow.count(c) ? lastRow[c] : rows); r++) mib[arcsOf(column(c) + "." + std::to_string(r))] = c * 10 + r;
    if (!last) mib[arcsOf("1.3.6.1.4.1.99999.9.0")] = 0;
    return mib;
}

std::string rowOf(const std::vector<int>& columns, int r, std::map<int, int> lastRow = {}) {
    std::string text = std::to_string(r);
    for (int c : columns) text += "|" + (lastRow.count(c) && r > lastRow[c] ? "0" : std::to_string(c * 10 + r));
    return text;
}

TEST(SNMPWideTableTest, AStepTooLargeForOneMessageOrForTheAgentsAnswerGoesInParts) {
    struct Case {
        const char* what;
        int columns;
        size_t maxBindings;  // the agent's: more are answered tooBig
        size_t largest;      // the most bindings of an answered request
        int requests;        // for the three steps of two rows
        int again;           // the next sample's, which tries the whole request again
    } cases[] = {
        // 300 do not fit 4,096 octets: nothing is sent but the halves.
        {"300 columns: two requests of 150 a step", 300, 1000, 150, 6, 6},
        // 60 and 30 are refused once each, then 4 requests of 15 a step:
        // every sample pays the two refusals again.
        {"60 columns, answers of at most 20 bindings", 60, 20, 15, 2 + 3 * 4, 2 + 3 * 4},
        {"a few columns in one request", 5, 1000, 5, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int> columns;
        for (int k = 1; k <= c.columns; k++) columns.push_back(k);
        auto largest = std::make_shared<std::atomic<size_t>>(0);
        Peer agent(agentOf(tableOf(columns, 2), c.maxBindings, largest));
        SnmpTestTable t;
        t.component("INTEGER").index("Index", 0);
        for (int k : columns) t.oid(("C" + std::to_string(k)).c_str(), column(k));
        EXPECT_EQ(t.sample(), (std::vector<std::string>{rowOf(columns, 1), rowOf(columns, 2)}));
        EXPECT_EQ(t.getPerfErrorCode(), OBJECT_ACTIVE);
        EXPECT_EQ(*largest, c.largest);
        EXPECT_EQ(agent.requests(), c.requests);
        EXPECT_EQ(t.sample().size(), 2u);
        EXPECT_EQ(agent.requests(), c.requests + c.again);
    }
}

std::vector<int> columnsUpTo(int n) {
    std::vector<int> columns;
    for (int k = 1; k <= n; k++) columns.push_back(k);
    return columns;
}

// Whether an OID is a column's entry for row 1 of kEntry's table.
bool rowOne(const std::string& oid) {
    std::vector<uint32_t> arcs = arcsOf(oid);
    return arcs.size() == arcsOf(kEntry).size() + 2 && arcs.back() == 1;
}

// A tooBig holds for the rest of its sample, whose requests stay as small as
// it made them; the next sample asks the whole row in one request again. A
// tooBig of a busy moment then costs one sample a few requests more, not
// every sample after it.
TEST(SNMPWideTableTest, ATooBigMakesTheRequestsOfItsSampleSmallerOnly) {
    struct Case {
        const char* what;
        int columns;
        TooBig tooBig;
        std::vector<int> requests;  // of three samples of three rows (four steps)
    } cases[] = {
        // 64 refused once, then two requests of 32 a step; after it one a step.
        {"64 columns, one tooBig in the agent's life", 64,
         [refused = std::make_shared<std::atomic<bool>>(false)](const std::vector<std::string>& asked) {
             return asked.size() > 1 && !refused->exchange(true);
         },
         {1 + 4 * 2, 4, 4}},
        // Row 2's values fit one binding an answer: the step to it is refused
        // at 8, 4 and 2 bindings and asked one by one, and so are the two
        // steps after it; the first step of the next sample is one request.
        {"8 columns, a row of large values", 8,
         [](const std::vector<std::string>& asked) { return asked.size() > 1 && rowOne(asked[0]); },
         {1 + (3 + 8) + 8 + 8, 1 + (3 + 8) + 8 + 8, 1 + (3 + 8) + 8 + 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<int> columns = columnsUpTo(c.columns);
        Peer agent(agentOf(tableOf(columns, 3), c.tooBig));
        SnmpTestTable t;
        t.component("INTEGER").index("Index", 0);
        for (int k : columns) t.oid(("C" + std::to_string(k)).c_str(), column(k));
        int before = 0;
        for (size_t sample = 0; sample < c.requests.size(); sample++) {
            SCOPED_TRACE("sample " + std::to_string(sample + 1));
            EXPECT_EQ(t.sample(), (std::vector<std::string>{rowOf(columns, 1), rowOf(columns, 2), rowOf(columns, 3)}));
            EXPECT_EQ(t.getPerfErrorCode(), OBJECT_ACTIVE);
            EXPECT_EQ(agent.requests() - before, c.requests[sample]);
            before = agent.requests();
        }
    }
}

// An SNMPv1 agent's noSuchName names a binding of the request it answers;
// one that names none (0, or past either end of its part, or of the one
// request) is a bad answer: the walk breaks off and keeps no row (1), as
// it does for an error status other than noSuchName. Taken for the end of
// every column, index 0 passed the rows so far off as the whole table.
TEST(SNMPWideTableTest, AnErrorIndexThatNamesNoBindingOfItsRequestBreaksTheWalk) {
    struct Case {
        const char* what;
        size_t maxBindings;  // 2: the four columns go in parts (1, 2), (3, 4)
        long errorIndex;
    } cases[] = {
        {"the second part, index 2^31-1", 2, 2147483647L},
        {"the second part, index 3", 2, 3},
        {"the second part, index -1", 2, -1},
        {"the second part, index -2^31", 2, -2147483647L - 1},
        {"the second part, index 0", 2, 0},
        {"one request, index 0", 1000, 0},
        {"one request, index 5", 1000, 5},
        {"one request, index -2^31", 1000, -2147483647L - 1},
    };
    const std::vector<int> columns = columnsUpTo(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The step from row 1 is refused where it asks column 3 first (the
        // second part) or column 1 with all four (the one request).
        RowScript table = agentOf(tableOf(columns, 3), c.maxBindings, std::make_shared<std::atomic<size_t>>(0));
        const std::string refusedAt = column(c.maxBindings < 4 ? 3 : 1) + ".1";
        Peer agent([=](const std::vector<std::string>& asked) {
            if (asked[0] != refusedAt) return table(asked);
            std::vector<Answer> refusal;
            for (const std::string& o : asked) refusal.push_back({o, berNull()});
            refusal[0].status = SNMP_ERR_NOSUCHNAME;
            refusal[0].errorIndex = c.errorIndex;
            return refusal;
        });
        SnmpTestTable t;
        t.component("INTEGER").index("Index", 0);
        for (int k : columns) t.oid(("C" + std::to_string(k)).c_str(), column(k));
        EXPECT_EQ(t.sample(), std::vector<std::string>{});
        EXPECT_EQ(t.getPerfErrorCode(), GENERIC_ERROR);
    }
}

// An SNMPv1 agent whose MIB ends with the table refuses a part whose column
// reaches the end: that column is done (the index it names counts from the
// whole step's first binding), the others go on.
TEST(SNMPWideTableTest, TheEndOfAVersion1MibInALaterPartEndsOnlyItsColumn) {
    const std::vector<int> columns = {2, 3, 5, 4};  // asked two at a time: (2, 3), (5, 4)
    const std::map<int, int> lastRow = {{5, 2}};
    auto largest = std::make_shared<std::atomic<size_t>>(0);
    Peer agent(agentOf(tableOf(columns, 4, lastRow, true), 2, largest));
    SnmpTestTable t;
    t.component("INTEGER").index("Index", 0);
    for (int k : columns) t.oid(("C" + std::to_string(k)).c_str(), column(k));
    std::vector<std::string> expected;
    for (int r = 1; r <= 4; r++) expected.push_back(rowOf(columns, r, lastRow));
    EXPECT_EQ(t.sample(), expected);
    EXPECT_EQ(t.getPerfErrorCode(), OBJECT_ACTIVE);
    EXPECT_EQ(*largest, 2u);
}

// An error index that is no number the decoder can read (no content
// octets, 2^32, nine octets) makes the answer undecodable: once the wait
// runs out the walk ends and keeps no row (1). Read as 0, it ended the
// walk with the rows so far as the whole table. The wait runs out after
// one second of real time.
TEST(SNMPWideTableTest, AnErrorIndexThatIsNoNumberMakesTheAnswerUndecodable) {
    const struct {
        const char* what;
        Bytes index;
    } cases[] = {
        {"no content octets", {0x02, 0x00}},
        {"2^32", {0x02, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00}},
        {"nine octets", {0x02, 0x09, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    const std::vector<int> columns = columnsUpTo(4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RowScript table = agentOf(tableOf(columns, 3), 1000, std::make_shared<std::atomic<size_t>>(0));
        const std::string refusedAt = column(1) + ".1";
        const Bytes index = c.index;
        Peer agent([=](const std::vector<std::string>& asked) {
            if (asked[0] != refusedAt) return table(asked);
            std::vector<Answer> refusal;
            for (const std::string& o : asked) refusal.push_back({o, berNull()});
            refusal[0].status = SNMP_ERR_NOSUCHNAME;
            refusal[0].errorIndexBer = index;
            return refusal;
        });
        SnmpTestTable t;
        t.component("INTEGER").index("Index", 0);
        for (int k : columns) t.oid(("C" + std::to_string(k)).c_str(), column(k));
        ASSERT_EQ(t.completeInit(), 0);
        OneSecondWaits waits;
        EXPECT_EQ(t.sample(), std::vector<std::string>{});
        EXPECT_EQ(t.getPerfErrorCode(), GENERIC_ERROR);
        EXPECT_EQ(agent.requests(), 2);
    }
}

// Columns of rows 1 to rows (endless when rows is 0), every value 1, served
// one binding a request: more are answered tooBig.
RowScript oneBindingARequest(int rows) {
    const size_t entry = arcsOf(kEntry).size();
    return [=](const std::vector<std::string>& asked) {
        if (asked.size() > 1) {
            std::vector<Answer> refusal;
            for (const std::string& o : asked) refusal.push_back({o, berNull(), refusal.empty() ? SNMP_ERR_TOOBIG : 0});
            return refusal;
        }
        std::vector<uint32_t> arcs = arcsOf(asked[0]);
        if (arcs.size() == entry + 1) arcs.push_back(0);  // a column: its first row is next
        if (rows > 0 && arcs.back() >= (uint32_t)rows) {
            arcs.resize(entry + 1);
            arcs.back()++;  // past the column's last row: the next column's first
            arcs.push_back(1);
        } else {
            arcs.back()++;
        }
        return std::vector<Answer>{{dotted(arcs), berInt(1)}};
    };
}

// The walk's time bound counts requests: 10 ms more for every request
// answered, at most 15 wait limits for each request a step takes. A table
// asked in parts, where a row costs a request a part, gets the time its
// requests take; one whose agent answers ever more slowly, or whose table
// never ends, is still stopped and keeps nothing (13). Every answer moves
// the engine's clock on; a wait limit of one second makes the bound 3 s,
// 10 ms a request, at most 15 s for each request of a step.
TEST(SNMPWideTableTest, ATableAskedInPartsGetsTimeForEveryRequestItsRowsTake) {
    struct Case {
        const char* what;
        int columns;
        int rows;  // 0: a table that never ends
        long (*stepMs)(long answer);
        size_t kept;
        int error;
        int requests;  // at least
    } cases[] = {
        // 38.5 s of requests: 6 refusals, then 64 a step for 301 steps.
        {"64 columns of 300 rows, one binding a request, 2 ms each", 64, 300, [](long) { return 2L; }, 300,
         OBJECT_ACTIVE, 6 + 64 * 301},
        {"ever more slowly", 4, 0, [](long k) { return 2 * k; }, 0, NO_RESPONSE_RECEIVED, 0},
        // Two requests a step: at most 30 s, which 10 ms a request, the
        // allowance, reaches.
        {"a table that never ends, 10 ms a request", 2, 0, [](long) { return 10L; }, 0, NO_RESPONSE_RECEIVED,
         30000 / 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<int> columns = columnsUpTo(c.columns);
        MovedClock clock;
        Peer agent(MovedClock::pacing(oneBindingARequest(c.rows), c.stepMs));
        SnmpTestTable t;
        t.component("INTEGER").index("Index", 0);
        for (int k : columns) t.oid(("C" + std::to_string(k)).c_str(), column(k));
        ASSERT_EQ(t.completeInit(), 0);
        OneSecondWaits waits;
        const std::vector<std::string> rows = t.sample();
        EXPECT_EQ(rows.size(), c.kept);
        std::string ones;
        for (int k = 0; k < c.columns; k++) ones += "|1";
        if (c.kept > 0 && rows.size() == c.kept) {
            EXPECT_EQ(rows.front(), "1" + ones);
            EXPECT_EQ(rows.back(), std::to_string(c.kept) + ones);
        }
        EXPECT_EQ(t.getPerfErrorCode(), c.error);
        EXPECT_GE(agent.requests(), c.requests);
    }
}

}  // namespace
