// The performance-object-status table: one row per reported query class.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/AgentMain.h"
#include "agent/DVClientClassList.h"
#include "foundation/UTF8String.h"
#include "results/PerfObjectStatus.h"
#include "tests/e2e/StatusTableMetadata.h"
#include "tests/results/ResultsTestSupport.h"

namespace {

typedef std::vector<std::string> Rows;

const char kStatusTable[] = STATUS_TABLE_METADATA;

// Drops the timestamp column of decoded rows.
Rows withoutTimestamp(const Rows& rows) {
    Rows result;
    // The text after the first tab is kept. A row with no tab comes back whole, since npos + 1
    // wraps to 0.
    for (const std::string& row : rows) result.push_back(row.substr(row.find('\t') + 1));
    return result;
}

// Five classes are listed but two rows are expected: the status table itself, the availability
// class and the NT event log class give none. The remaining rows follow the order of the
// addClientClass calls.
TEST(PerfObjectStatusTest, OneRowPerReportedClassInListOrder) {
    FakeClock clock;
    DVClientClassList classes;
    PerfObjectStatus status("ZPM", &classes);
    TableClass availability("Availability", DV_AVAILABILITY);
    TableClass logs("Log_Files", DV_LOG_MONITOR);
    TableClass events("NT_Events", DV_NT_EVENT_LOG);
    TableClass custom("Siebel_Components", DV_CUSTOM);
    char logName[] = "Log monitor";
    logs.objectName = logName;
    logs.status = PERF_OBJECT_INACTIVE;
    logs.errorCode = MISSING_LIBRARY;
    classes.addClientClass(&status);
    classes.addClientClass(&availability);
    classes.addClientClass(&logs);
    classes.addClientClass(&events);
    classes.addClientClass(&custom);
    BoundTable table(kStatusTable, "Performance_Object_Status", &status);

    // After the two names come the object type, status and error code. For Log_Files,
    // DV_LOG_MONITOR reads 11, PERF_OBJECT_INACTIVE 1 and MISSING_LIBRARY 25. Siebel_Components
    // was given no object name, which shows as NULL.
    EXPECT_EQ(withoutTimestamp(table.sample()),
              (Rows{"Log_Files\tLog monitor\t11\t1\t25", "Siebel_Components\tNULL\t8\t0\t0"}));

    // Values are read when the cache time has run out, not before.
    custom.status = PERF_OBJECT_INACTIVE;
    custom.errorCode = NO_RESPONSE_RECEIVED;
    // Index 1 is the Siebel_Components row. It still shows 0 and 0 although the fields have
    // already changed, because this sample falls within the cache time.
    EXPECT_EQ(withoutTimestamp(table.sample())[1], "Siebel_Components\tNULL\t8\t0\t0");
    clock.advance(30);
    EXPECT_EQ(withoutTimestamp(table.sample())[1], "Siebel_Components\tNULL\t8\t1\t13");

    // The lock covers the cursor walk over the collected rows and is held to the end of the test,
    // so it comes after the last table.sample(). Being declared after status, it is released
    // before status is destroyed.
    MutexLock sample(&status.sampleLock());
    ListCursor rows = status.getResultInstanceListCursor();
    for (rows.setToFirst(); rows.hasMoreElements(); rows.setToNext()) {
        ResultInstance* row = static_cast<ResultInstance*>(rows.getCurrentElement());
        // Five values are the columns left once the timestamp is dropped, so the timestamp is not
        // counted as a metric.
        EXPECT_EQ(row->getActualMetricCount(), 5);
        EXPECT_STREQ(row->getInstanceName(), row->getMetric("Query_Name")->getUTF8StringData()->getUTF8Value());
    }
    EXPECT_STREQ(status.getPerfObjectName(), "Performance Object Status");
    EXPECT_EQ(status.getObjectType(), DV_PERF_OBJECT_STATUS);
}

// The list holds only the status table, which does not report itself, so no row is left.
TEST(PerfObjectStatusTest, AnAgentWithoutQueryClassesHasAnEmptyTable) {
    FakeClock clock;
    DVClientClassList classes;
    PerfObjectStatus status("ZPM", &classes);
    classes.addClientClass(&status);
    BoundTable table(kStatusTable, "Performance_Object_Status", &status);
    EXPECT_TRUE(table.sample().empty());
}

TEST(PerfObjectStatusTest, QwPreInitMakesItTheFirstClass) {
    ConfigTempDir dir;
    EnvironmentSnapshot environment;
    UTL1_PutEnv(("AGENT_REF_FILE=" + dir.write("agent.xml", "<metadata/>")).c_str());
    ASSERT_NE(newPerfObjectStatus, nullptr);
    // The global list must start out null, or the checks below could pass on a list that QwPreInit
    // did not make.
    ASSERT_EQ(queryClassList, nullptr);
    char program[] = "provagent", instance[] = "inst1", test[] = "TEST";
    char* argv[] = {program, instance, test, nullptr};
    ASSERT_NE(QwPreInit(3, argv), nullptr);
    ASSERT_NE(queryClassList, nullptr);
    ListCursor cursor = queryClassList->getClassListCursor();
    cursor.setToFirst();
    ASSERT_TRUE(cursor.hasMoreElements());
    DVClientClass* first = static_cast<DVClientClass*>(cursor.getCurrentElement());
    EXPECT_EQ(first->getObjectType(), DV_PERF_OBJECT_STATUS);
    EXPECT_STREQ(first->getAttributeGroup(), "Performance_Object_Status");
    EXPECT_EQ(queryClassList->getClientClass("Performance_Object_Status"), first);
    cursor.setToNext();
    EXPECT_FALSE(cursor.hasMoreElements());
    delete first;
    delete queryClassList;
    // The null check at the start of this test needs this reset if the test is repeated in the
    // same process.
    queryClassList = nullptr;
}

}  // namespace
