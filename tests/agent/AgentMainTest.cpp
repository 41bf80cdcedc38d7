// Start-up rules: instance names, affinities, fatal exit statuses, and the
// loader binding query classes to their tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/AgentInfo.h"
#include "agent/AgentMain.h"
#include "agent/DVClientClassList.h"
#include "agent/GenericAgentManager.h"
#include "platform/framework/ymf.h"
#include "tests/agent/CoreTestSupport.h"
#include "tests/foundation/TraceCapture.h"

namespace {

// With three arguments in all, the name is taken as given only if the last is exactly TEST. With
// two, a leading host name and its separator are dropped, else the text after the last underscore
// counts: xmyhost_a_b gives b. With the program path alone, its file name is used in the same way,
// directories ignored and the name ended at the first dot: agent_a.b.c gives a.
TEST(InstanceNameTest, RulesForEachArgumentList) {
    struct Case {
        std::vector<const char*> argv;
        const char* host;  // QWEGN_HOSTNAME, null: unset
        // False just for a lone argument without a separator; an empty name can still be a
        // success, as for myhost_ with host myhost.
        bool ok;
        const char* name;
        const char* traced;  // a line the rule must trace, or null
    } cases[] = {
        {{"provagent", "inst_1", "TEST"}, nullptr, true, "inst_1", "Got instance name = inst_1"},
        {{"provagent", "inst_1", "test"}, nullptr, true, "", nullptr},
        {{"provagent", "a", "b", "c"}, nullptr, true, "", nullptr},
        {{"provagent", "myhost_inst1"}, "myhost", true, "inst1", "Got instance using hostname - name = inst1"},
        {{"provagent", "myhost-inst1"}, "myhost", true, "inst1", nullptr},
        {{"provagent", "myhost_inst1"}, "other", true, "inst1",
         "Instance arg is not host_inst - myhost_inst1, host - other, so use the Instance arg"},
        {{"provagent", "xmyhost_a_b"}, "myhost", true, "b", "Got instance using _ location - name = b"},
        {{"provagent", "myhost_"}, "myhost", true, "", nullptr},
        {{"provagent", "a_b_c"}, nullptr, true, "c", nullptr},
        {{"provagent", "noseparator"}, nullptr, false, "", "Instance value is null-Not able to find the separator"},
        {{"/opt/x/Agent_Inst9.bin"}, nullptr, true, "Inst9", "Going to extract instance name from /opt/x/Agent_Inst9.bin"},
        {{"/opt/agent_dir/kzy_AGENT_Prod"}, nullptr, true, "Prod", nullptr},
        {{"/opt/agent_dir/provagent"}, nullptr, true, "", nullptr},
        {{"agent_a.b.c"}, nullptr, true, "a", nullptr},
    };
    EnvironmentSnapshot environment;
    for (const Case& c : cases) {
        std::string what;
        for (const char* a : c.argv) what += std::string(a) + " ";
        SCOPED_TRACE(what + (c.host != nullptr ? c.host : "(no host)"));
        if (c.host != nullptr) {
            UTL1_PutEnv((std::string("QWEGN_HOSTNAME=") + c.host).c_str());
        } else {
            // Cases without a host must not see the one an earlier case set.
            UTL1_UnsetEnv("QWEGN_HOSTNAME");
        }
        std::vector<char*> argv;
        for (const char* a : c.argv) argv.push_back(const_cast<char*>(a));
        // The list ends in null as main's does, and the count passed below leaves that entry out.
        argv.push_back(nullptr);
        // An old name makes the cases that expect an empty one prove that the function clears it.
        instanceName.copy("stale");
        TraceCapture trace("ERROR");
        EXPECT_EQ(deriveInstanceName((int)c.argv.size(), argv.data()), c.ok);
        EXPECT_STREQ(instanceName.getText(), c.name);
        if (c.traced != nullptr) {
            EXPECT_NE(trace.text().find(c.traced), std::string::npos) << trace.text();
        }
    }
    // The name is global, so the last case's value would otherwise reach later tests.
    instanceName.empty();
}

// An affinity starting with % or & needs a version from 1 to 12, which becomes AFF_V and the
// number. Other affinities pass the version through unchecked, so 05 stays 05 and even 13 is
// accepted.
TEST(AffinityTest, SecondAffinityFromTheInternalVersion) {
    struct Case {
        const char* affinity;
        const char* version;
        bool ok;
        const char* expected;
    } cases[] = {
        {"%0008000", "12", true, "AFF_V12"}, {"&xyz", "1", true, "AFF_V1"},  {"%", "6", true, "AFF_V6"},
        {"%0008000", "0", false, ""},        {"%0008000", "13", false, ""}, {"&", "abc", false, ""},
        {"%", "", false, ""},                {"plain", "05", true, "05"},   {"", "13", true, "13"},
        {"", "", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.affinity) + " / " + c.version);
        // The starting text shows that a refused version leaves the result alone.
        XDP::String result("untouched");
        EXPECT_EQ(versionAffinity(c.affinity, c.version, &result), c.ok);
        EXPECT_STREQ(result.getText(), c.ok ? c.expected : "untouched");
    }
}

// -4191 is 161 above a multiple of 256, so its status is 161. The low byte of 256 is 0, which a
// parent would read as success, so it becomes 1.
TEST(FatalExitTest, StatusIsTheLowByteAndNeverZero) {
    struct Case {
        int code, status;
    } cases[] = {{-1, 255}, {-99, 157}, {2, 2}, {-4191, 161}, {-4192, 160}, {-30, 226}, {256, 1}, {0, 1}};
    for (const Case& c : cases) EXPECT_EQ(fatalExitStatus(c.code), c.status) << c.code;
}

TEST(FatalExitDeathTest, BeforeTheSignalThreadTheProcessEndsAtOnce) {
    // This style runs the test program afresh for the child, so threads left by earlier tests
    // cannot disturb it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit_with_notification(-99), ::testing::ExitedWithCode(157), "Fatal Error \\(-99\\) Detected\\. Exiting");
    EXPECT_EXIT(exit_with_notification(256), ::testing::ExitedWithCode(1), "Fatal Error \\(256\\) Detected\\. Exiting");
}

TEST(StrnLenTest, BoundedLength) {
    // The count has to stop at the bound, as a seventh byte would lie outside the array.
    const char bytes[6] = {'a', 'b', 'c', 'd', 'e', 'f'};  // no terminator
    EXPECT_EQ(strnLen("abc", 10), 3u);
    EXPECT_EQ(strnLen("abc", 2), 2u);
    EXPECT_EQ(strnLen(bytes, sizeof bytes), 6u);
    EXPECT_EQ(strnLen("", 4), 0u);
    EXPECT_EQ(strnLen(nullptr, 4), 0u);
}

TEST(LoadAgentsTest, ClassesWithMetadataGetATableAndStartOthersAreReported) {
    // Created only when absent, since the list is global and QwTerminate leaves it null.
    if (queryClassList == nullptr) queryClassList = new DVClientClassList();
    RecordingQueryClass* served = new RecordingQueryClass("Served");
    RecordingQueryClass* orphan = new RecordingQueryClass("Orphan");
    // Shares its group name with the first class and is added after it, which decides who ends up
    // owning the table.
    RecordingQueryClass* later = new RecordingQueryClass("Served");
    queryClassList->addClientClass(served);
    queryClassList->addClientClass(orphan);
    queryClassList->addClientClass(later);
    ConfigTempDir dir;
    ASSERT_TRUE(initFromFile(
        dir.write("agent.xml", "<metadata><ag name=\"Served\" table=\"TSERVED\" pure=\"true\"/></metadata>").c_str()));

    TraceCapture trace("ERROR");
    // A class without metadata is traced and skipped, but the load as a whole still returns 0.
    EXPECT_EQ(load_agents(), 0u);
    EXPECT_TRUE(served->started);
    EXPECT_TRUE(later->started);
    EXPECT_FALSE(orphan->started);
    EXPECT_NE(trace.text().find("ERROR: no metadata for attribute group: Orphan"), std::string::npos);
    AttributeGroupMeta* meta = findAttributeGroupMeta("Served");
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->getQuery(), later);  // the later class of a group takes it over
    EXPECT_TRUE(later->isPureEventBased());
    ASSERT_NE(meta->getManager(), nullptr);
    EXPECT_EQ(RemoteManager::GetManager()->FindTableManager(meta->getApplication(), "TSERVED"), meta->getManager());

    // The pointers to the classes and to meta are dangling after this call, so the checks below
    // use only globals and a lookup by table name.
    QwTerminate();  // deletes the classes, the metadata and the list
    EXPECT_EQ(queryClassList, nullptr);
    EXPECT_EQ(metaMap.getCount(), 0);
    EXPECT_EQ(RemoteManager::GetManager()->FindTableManager("", "TSERVED"), nullptr);
}

}  // namespace
