// Functionality tests (app_ping) with real scripts, their rows in the
// Availability table, and the process_list and app_ping_list elements.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/XMLConfigParser.h"
#include "query_classes/availability/ApplicationPingListElement.h"
#include "query_classes/availability/AvailabilityList.h"
#include "query_classes/availability/ProcessListElement.h"
#include "query_classes/availability/UnixAvailabilityList.h"
#include "tests/agent/ConfigTestSupport.h"
#include "tests/foundation/TraceCapture.h"
#include "tests/query_classes/QueryClassTestSupport.h"
#include "tests/results/ResultsTestSupport.h"

namespace {

// One return code entry as text, in the argument order of ReturnCodeListElement: exit code,
// message, type name.
struct Mapping {
    const char* rc;
    const char* msg;
    const char* type;
};

struct PingCase {
    const char* what;
    const char* script;
    // Added to the test in this order, which matters for duplicates: with "0" listed first as OK
    // and then as WARNING, exit 0 must give WARNING and "second".
    std::vector<Mapping> map;
    // Tells apart what the code alone cannot. A killed script ends in GENERAL_ERROR both with and
    // without an entry for its exit code, but the result is APP_PING_NOT_AVAILABLE when an entry
    // matched and APP_PING_UNDETERMINED when none did.
    APP_PING_RESULT result;
    RETURN_CODE code;
    const char* message;  // null: the fixed message
};

TEST(FunctionalityTest, ExitCodesMapThroughTheTestsOwnMap) {
    const PingCase cases[] = {
        {"no map", "exit 0", {}, APP_PING_UNDETERMINED, GENERAL_ERROR, nullptr},
        {"mapped to OK", "exit 0", {{"0", "up", "OK"}, {"1", "down", "NOT_RUNNING"}}, APP_PING_AVAILABLE, OK, "up"},
        {"mapped to another code", "exit 1", {{"0", "up", "OK"}, {"1", "down", "not_running"}},
         APP_PING_NOT_AVAILABLE, NOT_RUNNING, "down"},
        {"the last matching entry decides", "exit 0", {{"0", "first", "OK"}, {"0", "second", "WARNING"}},
         APP_PING_NOT_AVAILABLE, WARNING, "second"},
        {"an unknown type name", "exit 0", {{"0", "odd", "FINE"}}, APP_PING_NOT_AVAILABLE, UNKNOWN_TYPE, "odd"},
        {"an exit code without entry", "exit 1", {{"0", "up", "OK"}}, APP_PING_UNDETERMINED, GENERAL_ERROR, nullptr},
        // Ended by a signal: 128 + the signal, never the success of 0.
        {"killed", "kill -KILL $$", {{"0", "up", "OK"}}, APP_PING_UNDETERMINED, GENERAL_ERROR, nullptr},
        {"killed, and that mapped", "kill -TERM $$", {{"143", "terminated", "GENERAL_ERROR"}}, APP_PING_NOT_AVAILABLE,
         GENERAL_ERROR, "terminated"},
    };
    for (const PingCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new element for each case, so that no entry or last result carries over from the case
        // before.
        ApplicationPingListElement test("comp", c.script);
        for (const Mapping& m : c.map) test.addReturnCode(new ReturnCodeListElement(m.rc, m.msg, m.type));
        // Has to come before the two getters below, which report on the latest run.
        EXPECT_EQ(test.isApplicationAvailable(), c.result);
        EXPECT_EQ(test.getLastReturnCode(), c.code);
        EXPECT_STREQ(test.getLastMessage(),
                     c.message != nullptr ? c.message : ApplicationPingListElement::kUnexpectedReturnCode);
    }
}

TEST(FunctionalityTest, AnUnmappedExitCodeIsTraced) {
    // Set up before the script runs, so that the line written during the run is captured.
    TraceCapture trace("ERROR");
    ApplicationPingListElement test("comp", "exit 7");
    test.addReturnCode(new ReturnCodeListElement("0", "up", "OK"));
    EXPECT_EQ(test.isApplicationAvailable(), APP_PING_UNDETERMINED);
    EXPECT_NE(trace.text().find("Application Ping Command \"exit 7\" returned undefined return code 7"),
              std::string::npos)
        << trace.text();
}

// Unset gives the default of 30 seconds. A value that is set is held to at least 10: "3" becomes
// 10 and "11" stays 11. Text that is no number also ends at 10, not at the default.
TEST(FunctionalityTest, TimeLimitFromTheEnvironment) {
    struct {
        const char* value;
        int seconds;
    } cases[] = {{nullptr, 30}, {"3", 10}, {"10", 10}, {"11", 11}, {"90", 90}, {"soon", 10}};
    for (const auto& c : cases) {
        // Stays in force until the end of the loop body, so it covers both the building of the
        // element and the reading of its limit.
        ScopedEnv limit("UMX_DP_PING_TIMEOUT", c.value);
        EXPECT_EQ(ApplicationPingListElement("comp", "true").getTimeLimit(), c.seconds)
            << (c.value ? c.value : "unset");
    }
}

// Takes about ten seconds of real time, because the script has to outlast the smallest limit that
// can be set.
TEST(FunctionalityTest, AScriptPastItsLimitIsUndeterminedAndTimedOut) {
    ScopedEnv limit("UMX_DP_PING_TIMEOUT", "10");  // the least there is
    ApplicationPingListElement test("comp", "sleep 20");
    // 143 is 128 + 15, the exit code of a script ended by SIGTERM. Mapping it to OK proves that a
    // timeout bypasses the map: if the entry were used, the result would be APP_PING_AVAILABLE
    // with the message "ended".
    test.addReturnCode(new ReturnCodeListElement("143", "ended", "OK"));
    EXPECT_EQ(test.isApplicationAvailable(), APP_PING_UNDETERMINED);
    EXPECT_EQ(test.getLastReturnCode(), TIMED_OUT);
    EXPECT_STREQ(test.getLastMessage(), ApplicationPingListElement::kUnexpectedReturnCode);
}

TEST(FunctionalityTest, TestRowsComeFirstWithTheirStatus) {
    UnixAvailabilityList list("KZY");
    // Builds a test with a single return code entry and hands it to the list; no pointer to it is
    // kept here.
    auto add = [&](const char* name, const char* script, const char* rc, const char* type) {
        auto* test = new ApplicationPingListElement(name, script);
        test->addReturnCode(new ReturnCodeListElement(rc, "mapped", type));
        list.addFunctionalityTest(test);
    };
    add("passes", "exit 0", "0", "OK");
    add("fails", "exit 2", "2", "DOESNT_EXIST");
    // Exit 4 has no entry, as only "0" is mapped, so this row shows the undetermined outcome.
    add("unknown", "exit 4", "0", "OK");
    // Without process filters the process table is not read: test rows only.
    {
        // Held for the collection only; the braces release it before the rows are read.
        MutexLock sample(&list.sampleLock());
        list.collectData(nullptr);
    }
    // Rows keep the order in which the tests were added. The third column is the status: 4
    // available, 5 not available, 3 undetermined. The last two are the return code and its
    // message, so DOESNT_EXIST shows as 9 and the unmapped exit as 2, GENERAL_ERROR.
    EXPECT_EQ(rowsOf(&list), std::vector<std::string>({
                                 "passes|exit 0|4|N/A|2|0|0|0|0|0|0|0|0|N/A|0|mapped",
                                 "fails|exit 2|5|N/A|2|0|0|0|0|0|0|0|0|N/A|9|mapped",
                                 std::string("unknown|exit 4|3|N/A|2|0|0|0|0|0|0|0|0|N/A|2|") +
                                     ApplicationPingListElement::kUnexpectedReturnCode,
                             }));
}

// ---------------------------------------------------------------- configuration

class AvailabilityConfigTest : public ::testing::Test {
protected:
    // availList is shared by the whole program, so it is cleared on both sides of a test: no test
    // may start with the list of another or leave a pointer behind.
    AvailabilityConfigTest() { availList = nullptr; }
    ~AvailabilityConfigTest() override { availList = nullptr; }
    // A failed ASSERT_TRUE in here returns from parse alone and the calling test goes on, so
    // callers still have to check availList before they use it.
    void parse(const std::string& body) {
        std::string path = dir_.write("agent.xml", "<agent><appl name=\"KZYAGENT\"/>" + body + "</agent>");
        ASSERT_TRUE(initFromFile(path.c_str()));
    }
    // Gives the filters in list order, or nothing when no list was made. The pointers still belong
    // to the list.
    std::vector<ProcessListElement*> filters() const {
        std::vector<ProcessListElement*> all;
        if (availList == nullptr) return all;
        for (ListElement* e = availList->getFirstProcessFilter(); e != nullptr; e = e->getNextElement())
            all.push_back(static_cast<ProcessListElement*>(e));
        return all;
    }
    // Declared first, so it is built before the other members and destroyed after them.
    EnvironmentSnapshot environment_;
    ConfigTempDir dir_;
    FreshClassList classes_;
};

TEST_F(AvailabilityConfigTest, OneListForEveryElementThatAddsToIt) {
    parse("<process_list><process name=\"web\" procname=\"httpd\" matchfullname=\"TRUE\" fullname=\"/x\"/>"
          "<process name=\"db\" procname=\"db\" arg=\"-p\" matchfullarg=\"true\" includeChildProcesses=\"true\"/>"
          "</process_list>"
          "<app_ping_list><app_ping name=\"check\" script=\"exit 0\"><rc rc=\"0\" msg=\"ok\" type=\"OK\"/>"
          "<rc rc=\"1\" msg=\"no\" type=\"WARNING\"/></app_ping></app_ping_list>"
          "<process_list><process name=\"late\" procname=\"late\"/></process_list>");
    ASSERT_NE(availList, nullptr);
    // Two process_list elements and one app_ping_list still register a single class.
    ASSERT_EQ(classes_.classes(), std::vector<DVClientClass*>({availList}));
    EXPECT_STREQ(availList->getAttributeGroup(), "Availability");
    std::vector<ProcessListElement*> all = filters();
    ASSERT_EQ(all.size(), 3u);
    // "TRUE" is not "true": the full-name test stays off.
    EXPECT_TRUE(all[0]->isEqual("httpd", "/usr/sbin/httpd", "httpd"));
    EXPECT_TRUE(all[1]->shouldIncludeChildProcesses());
    EXPECT_TRUE(all[1]->isEqual("db", "db", "db -p"));
    // The argument has to match as a whole: "-p" is found in "db -p" but not as the beginning of
    // "-px".
    EXPECT_FALSE(all[1]->isEqual("db", "db", "db -px"));
    // The second process_list adds to the end of the same list.
    EXPECT_STREQ(all[2]->getApplicationComponent(), "late");
    ApplicationPingListElement* test = availList->getFirstFunctionalityTest();
    ASSERT_NE(test, nullptr);
    EXPECT_STREQ(test->getScriptName(), "exit 0");
    int codes = 0;
    for (ListCursor c = test->getReturnCodeListCursor(); c.hasMoreElements(); c.setToNext()) codes++;
    EXPECT_EQ(codes, 2);
}

// Each element but "kept" and the app_ping "t" lacks something it needs or stands in the wrong
// place. One bad element must not stop the parse or take its neighbours with it.
TEST_F(AvailabilityConfigTest, IncompleteElementsAreLeftOutAndSaidSo) {
    TraceCapture trace("ERROR");
    parse("<process_list><process procname=\"x\"/><process name=\"a\"/>"
          "<process name=\"b\" procname=\"b\" matcharg=\"true\"/>"
          "<process name=\"c\" procname=\"c\" matchargwithvalue=\"true\" arg=\"-x\"/>"
          "<process name=\"d\" procname=\"d\" matchfullname=\"true\"/>"
          "<process name=\"kept\" procname=\"k\" arg=\"-x\"/></process_list>"
          "<app_ping_list><app_ping name=\"noscript\"><rc rc=\"0\" msg=\"m\" type=\"OK\"/></app_ping>"
          "<rc rc=\"0\" msg=\"m\" type=\"OK\"/>"
          "<app_ping name=\"t\" script=\"true\"><rc msg=\"m\" type=\"OK\"/><rc rc=\"0\" msg=\"m\"/></app_ping>"
          "</app_ping_list>");
    std::vector<ProcessListElement*> all = filters();
    // "kept" has an arg but no match attribute, which is accepted; "c" has an arg too and is still
    // dropped for its matchargwithvalue.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_STREQ(all[0]->getApplicationComponent(), "kept");
    ApplicationPingListElement* test = availList->getFirstFunctionalityTest();
    ASSERT_NE(test, nullptr);
    EXPECT_EQ(test->getNextElement(), nullptr);
    // Both rc elements of "t" are incomplete and are dropped alone: the test itself has a name and
    // a script, so it stays with an empty return code list.
    EXPECT_FALSE(test->getReturnCodeListCursor().hasMoreElements());
    std::string text = trace.text();
    // Only fragments are looked for, each naming the component or test concerned, so the rest of a
    // trace line is free to change.
    for (const char* said : {"process element of component (none) has no name", "component a has no procname",
                             "component b has no arg", "component d has no fullname",
                             "app_ping element noscript has no script", "outside an app_ping",
                             "app_ping t has no rc", "app_ping t has no type"})
        EXPECT_NE(text.find(said), std::string::npos) << said << "\n" << text;
}

// The list is made for the first usable entry, not for the enclosing element, so empty elements
// register no class.
TEST_F(AvailabilityConfigTest, AListWithoutProcessesMakesNoAvailabilityList) {
    parse("<process_list></process_list><app_ping_list/>");
    EXPECT_EQ(availList, nullptr);
    EXPECT_TRUE(classes_.classes().empty());
}

}  // namespace
