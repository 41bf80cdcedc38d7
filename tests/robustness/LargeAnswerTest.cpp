// A large hostile answer: a CIM server that answers one huge value, or tens
// of thousands of instances, up to the HTTP body cap; an SNMP agent whose
// table never ends, each value 4,000 bytes, up to SNMP_MAX_ROWS. The real
// provagent samples it through ymfctl; once samples pause, the agent's
// resident memory is back near its idle size, whatever the answer made it
// use meanwhile. Only memory is checked: the wait for it is generous.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/AgentProcess.h"
#include "tests/fixtures/cim/CimServerProcess.h"
#include "tests/fixtures/snmp/PysnmpPeer.h"

namespace {

using cimfixture::CimServerProcess;

// What the agent may keep beyond its size after a small sample: the buffers
// kept for the next sample, the rows kept for the cache time and the heap's
// slack, with room to spare. Measured once samples paused: a release build
// kept 0.3 to 6.4 MB more, 43 to 46 MB before the heap was trimmed after
// samples; an AddressSanitizer build (its allocator purged instead, its
// shadow and redzones staying) 0.3 to 25 MB more, 87 to 187 MB before.
#if defined(__SANITIZE_ADDRESS__)
const long kAllowedGrowthKb = 48 * 1024;
#else
const long kAllowedGrowthKb = 24 * 1024;
#endif

// A table of Test_Process's Handle and Name; the instances' Comment is in
// no column.
const char kAgentConfig[] =
    "<agent>\n"
    "<appl name=\"KZYAGENT\" nodeType=\"KZY\" hostType=\"UNIX\" affinity=\"%000800000000000000000000000000000000000\""
    " agentVersion=\"06.20.00\" version=\"06.20.00\" service=\"kzyagent\" internalAgentVersion=\"6\"/>\n"
    "<metadata>\n"
    " <ag name=\"Procs\" table=\"KZYCIMP\">\n"
    "  <attr name=\"Timestamp\" type=\"1\" size=\"16\"/><attr name=\"Handle\" type=\"1\" size=\"8\"/>\n"
    "  <attr name=\"Name\" type=\"1\" size=\"16\"/>\n"
    " </ag>\n"
    "</metadata>\n"
    "<cimom app=\"KZYAGENT\" ag=\"Procs\" ns=\"root/cimv2\" class=\"Test_Process\">\n"
    " <metric name=\"Handle\" metricName=\"Handle\" type=\"STRING_DATA\" key=\"true\" visible=\"true\" size=\"8\"/>\n"
    " <metric name=\"Name\" metricName=\"Name\" type=\"STRING_DATA\" visible=\"true\" size=\"16\"/>\n"
    "</cimom>\n"
    "</agent>\n";

// The instances file of count instances, each with a Name of nameBytes and,
// unless commentBytes is 0, a Comment of commentBytes.
std::string instances(int count, size_t nameBytes, size_t commentBytes) {
    std::string text = "{\"classes\": [{\"namespace\": \"root/cimv2\", \"class\": \"Test_Process\", \"keys\": [\"Handle\"],"
                       " \"properties\": {\"Handle\": \"string\", \"Name\": \"string\"},"
                       " \"instances\": [";
    for (int i = 0; i < count; i++) {
        if (i > 0) text += ",";
        text += "{\"Handle\": \"" + std::to_string(i) + "\", \"Name\": \"" + std::string(nameBytes, 'n') + "\"";
        if (commentBytes > 0) text += ", \"Comment\": \"" + std::string(commentBytes, 'c') + "\"";
        text += "}";
    }
    return text + "]}]}";
}

// A table of the endless agent's names.
const char kSnmpConfig[] =
    "<agent>\n"
    "<appl name=\"KZYAGENT\" nodeType=\"KZY\" hostType=\"UNIX\" affinity=\"%000800000000000000000000000000000000000\""
    " agentVersion=\"06.20.00\" version=\"06.20.00\" service=\"kzyagent\" internalAgentVersion=\"6\"/>\n"
    "<metadata>\n"
    " <ag name=\"Peer\" table=\"KZYSNPEER\">\n"
    "  <attr name=\"Timestamp\" type=\"1\" size=\"16\"/><attr name=\"Index\" type=\"0\" size=\"4\"/>\n"
    "  <attr name=\"Name\" type=\"1\" size=\"16\"/>\n"
    " </ag>\n"
    "</metadata>\n"
    "<snmp app=\"KZYAGENT\" ag=\"Peer\" name=\"peerTable\">\n"
    " <index indexType=\"INTEGER\"/>\n"
    " <metric name=\"Index\" metricName=\"Index\" index=\"0\" key=\"true\" visible=\"true\"/>\n"
    " <metric name=\"Name\" metricName=\"Name\" oid=\"1.3.6.1.4.1.99999.7.1.1.2\" type=\"STRING_DATA\" visible=\"true\" "
    "size=\"16\"/>\n"
    "</snmp>\n"
    "</agent>\n";

// VmRSS of pid in kB; -1 when it cannot be read.
long residentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
    }
    return -1;
}

struct LargeAnswer {
    const char* name;
    int count;
    size_t nameBytes;
    size_t commentBytes;
    size_t rows;  // the rows the sample shows
};

TEST(LargeAnswerTest, TheAgentGivesTheMemoryOfALargeCimAnswerBack) {
    const LargeAnswer cases[] = {
        {"one 15 MB value", 1, 8, 15u << 20, 1},
        {"35,000 instances", 35000, 100, 0, 35000},
    };
    for (const LargeAnswer& c : cases) {
        SCOPED_TRACE(c.name);
        AgentProcess agent;
        std::string file = agent.write("instances.json", instances(1, 8, 8));
        CimServerProcess server(file, {"--auth", "none"});
        ASSERT_NE(server.port(), 0);
        agent.setEnv("CIM_AUTH", "BASIC");
        agent.setEnv("CIM_HOSTNAME", "localhost");
        agent.setEnv("CIM_PORT", std::to_string(server.port()));
        agent.setEnv("WBS1_LISTEN_PORT", "0");
        agent.setEnv("UMX_DP_CACHE_TTL", "1");
        agent.setEnv("AGENT_REF_FILE", agent.write("agent.xml", kAgentConfig));
        agent.setEnv("ZVW_TLG1", "ERROR >" + (agent.dir() / "trace.log").string());
        ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
        ASSERT_TRUE(agent.waitLoaded()) << agent.err();
        auto sample = [&] { return agent.ctl({"--wait", "60", "SAMPLE", "KZYAGENT", "KZYCIMP"}); };

        // Idle: after a small sample of the same table, once its trim had its chance.
        ASSERT_EQ(replyRows(sample()).size(), 1u);
        pauseMs(1000);
        const long idle = residentKb(agent.pid());
        ASSERT_GT(idle, 0);

        // The server reads its file again when it changes.
        std::string large = instances(c.count, c.nameBytes, c.commentBytes);
        ASSERT_LT(large.size(), 16u << 20);
        pauseMs(1100);  // a new modification time, and the cached rows expired
        agent.write("instances.json", large);
        Finished reply = sample();
        ASSERT_EQ(reply.status, 0) << reply.err;
        EXPECT_EQ(replyRows(reply).size(), c.rows) << readFile(agent.dir() / "trace.log");
        long resident = 0;
        bool back = waitFor([&] {
            resident = residentKb(agent.pid());
            return resident >= 0 && resident <= idle + kAllowedGrowthKb;
        });
        EXPECT_TRUE(back) << "idle " << idle << " kB, after the large sample " << resident << " kB";
        printf("[ figures  ] %s: idle %ld kB, after the large sample %ld kB\n", c.name, idle, resident);
        EXPECT_EQ(agent.ctl({"STATUS"}).status, 0);
        std::string err = agent.err();
        EXPECT_FALSE(contains(err, "runtime error") || contains(err, "Sanitizer")) << err;
    }
}

TEST(LargeAnswerTest, TheAgentGivesTheMemoryOfAnEndlessWalkBack) {
    REQUIRE_PYSNMP();
    pysnmp::Server endless({"endless", "--community", "lg-community", "--value-size", "4000"});
    ASSERT_TRUE(endless.start()) << endless.log();
    AgentProcess agent;
    agent.setEnv("SNMP_HOST", "127.0.0.1");
    agent.setEnv("SNMP_PORT", std::to_string(endless.port()));
    agent.setEnv("SNMP_COMMUNITY", "lg-community");
    agent.setEnv("AGENT_REF_FILE", agent.write("agent.xml", kSnmpConfig));
    agent.setEnv("ZVW_TLG1", "ERROR >" + (agent.dir() / "trace.log").string());
    ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
    ASSERT_TRUE(agent.waitLoaded()) << agent.err();
    pauseMs(1000);
    const long idle = residentKb(agent.pid());
    ASSERT_GT(idle, 0);

    // Up to 10,000 rows of 4,000 bytes, then the walk breaks off and keeps
    // none: at SNMP_MAX_ROWS, or at the walk's time bound on a machine so
    // busy that the rows come slower than its allowance.
    Finished reply = agent.ctl({"--wait", "120", "SAMPLE", "KZYAGENT", "KZYSNPEER"});
    ASSERT_EQ(reply.status, 0) << reply.err;
    EXPECT_TRUE(replyRows(reply).empty()) << reply.out;
    EXPECT_TRUE(contains(readFile(agent.dir() / "trace.log"), "broke off after"));
    long resident = 0;
    bool back = waitFor([&] {
        resident = residentKb(agent.pid());
        return resident >= 0 && resident <= idle + kAllowedGrowthKb;
    });
    EXPECT_TRUE(back) << "idle " << idle << " kB, after the walk " << resident << " kB";
    printf("[ figures  ] endless walk: idle %ld kB, after the walk %ld kB\n", idle, resident);
    std::string err = agent.err();
    EXPECT_FALSE(contains(err, "runtime error") || contains(err, "Sanitizer")) << err;
}

}  // namespace
