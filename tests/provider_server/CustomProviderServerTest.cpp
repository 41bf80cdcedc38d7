// The server's configuration reader and its data path, in process: the
// custom_provider_client_list, custom and jmx elements, rows built from
// positional values, a long answer's values read as a class's kept rows,
// and client error codes.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "agent/AgentMain.h"
#include "agent/DVClientClassList.h"
#include "agent/ReturnCodeListElement.h"
#include "agent/XMLConfigParser.h"
#include "foundation/UTF8String.h"
#include "platform/baseservices/zvw.h"
#include "provider_server/AnswerRows.h"
#include "provider_server/CPCDataResponseXMLHandler.h"
#include "provider_server/CPS_Socket.h"
#include "provider_server/CustomProviderServer.h"
#include "provider_server/CustomQueryClass.h"
#include "results/Metric.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"
#include "tests/provider_server/ClientProcess.h"
#include "tests/provider_server/RecordingCallbacks.h"

namespace {

// Copies the names out in list order, so that one comparison checks both which groups the client
// has and the order they were added in.
std::vector<std::string> groupsOf(const clientDefinition* client) {
    std::vector<std::string> groups;
    for (int i = 0; i < client->attrGroups->getCount(); i++)
        groups.push_back(static_cast<const char*>(client->attrGroups->get(i)));
    return groups;
}

// Parses one configuration that mixes complete, incomplete and stray elements, then checks the two
// places where the result lands: the client definitions the server finds by name, and the classes
// in queryClassList. c1 carries every kind of child element, while c2 has only a name.
TEST(CustomProviderConfigTest, ReadsClientsTasksAndQueryClasses) {
    TempDir dir("cpstest");
    // The list is shared by the tests in this process, so it is made only if none exists yet.
    // Nothing here takes classes out again, which is why each test uses group names of its own.
    if (queryClassList == nullptr) queryClassList = new DVClientClassList();
    UTL1_UnsetEnv("CP_PORT");
    // Must be set before the parse. It is cleared right after it, because the environment belongs
    // to the whole process and would otherwise reach later tests.
    UTL1_PutEnv("UMX_CPS_MAXRESTARTS=1");
    std::string config = dir.write("agent.xml",
        "<agent>\n"
        "<custom_provider_client_list product_code=\"kzy\" port=\"7000\" listen_time=\"30\">\n"
        " <custom_provider_client name=\"c1\"><executable value=\"prog\" restart_count=\"5\"/>\n"
        "  <rc rc=\"1002\" msg=\"server down\" type=\"GENERAL_ERROR\"/>\n"
        "  <associated_task name=\"T1\" cannotSendRC=\"7\"/><associated_task name=\"T2\"/></custom_provider_client>\n"
        " <custom_provider_client name=\"c2\"/>\n"
        " <executable value=\"stray\"/>\n"
        " <custom_provider_client><executable value=\"nameless\"/></custom_provider_client>\n"
        "</custom_provider_client_list>\n"
        "<custom app=\"A\" ag=\"G1\" client_name=\"c1\" data_format=\"UTF-8\">\n"
        " <metric name=\"Name\" metricName=\"Name\" type=\"STRING_DATA\" visible=\"true\"/></custom>\n"
        "<jmx app=\"A\" ag=\"G2\" client_name=\"c1\" data_format=\"local\"/>\n"
        "<custom app=\"A\" ag=\"G3\" client_name=\"nobody\" data_format=\"UTF-8\"/>\n"
        "<custom app=\"A\" ag=\"G4\" client_name=\"c1\"/>\n"
        "</agent>\n");
    // The parse succeeds as a whole even though the file holds a stray executable, a client
    // without a name and two unusable classes. Such elements do not make the reader reject the
    // rest.
    ASSERT_TRUE(initFromFile(config.c_str()));
    UTL1_UnsetEnv("UMX_CPS_MAXRESTARTS");

    CustomProviderServer* server = CustomProviderServer::getCPS();
    // An ASSERT guards each pointer that later lines dereference: a null one ends this test
    // instead of crashing the whole test program.
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->getPort(), 7000);
    clientDefinition* c1 = server->findClient("c1");
    ASSERT_NE(c1, nullptr);
    EXPECT_STREQ(c1->command, "prog");
    EXPECT_EQ(c1->maxRestarts, 1);  // the environment wins over restart_count
    {
        // pid is read under clientRestartLock, and the braces release the lock before the
        // remaining checks. Reading the configuration alone leaves pid at -1.
        MutexLock hold(&clientRestartLock);
        EXPECT_EQ(c1->pid, -1);
    }
    const ReturnCodeListElement* rc = static_cast<const ReturnCodeListElement*>(c1->returnCodes->get("1002"));
    ASSERT_NE(rc, nullptr);
    EXPECT_STREQ(const_cast<ReturnCodeListElement*>(rc)->getMessage(), "server down");
    EXPECT_STREQ(static_cast<const char*>(c1->tasks->get("T1")), "7");
    // T2 has no cannotSendRC, so its key is present with a null value. contains has to be asked as
    // well, since the null alone would not show that the task was read.
    EXPECT_TRUE(c1->tasks->contains("T2"));
    EXPECT_EQ(c1->tasks->get("T2"), nullptr);
    // Only the classes whose element was complete and named a known client.
    EXPECT_EQ(groupsOf(c1), std::vector<std::string>({"G1", "G2"}));
    clientDefinition* c2 = server->findClient("c2");
    ASSERT_NE(c2, nullptr);
    // The stray executable comes right after c2 is closed. A null command shows that it was not
    // attached to the client read last, and the limit of 3 is what a client without an executable
    // element ends with.
    EXPECT_EQ(c2->command, nullptr);
    EXPECT_EQ(c2->maxRestarts, 3);
    EXPECT_NE(queryClassList->getClientClass("G1"), nullptr);
    EXPECT_NE(queryClassList->getClientClass("G2"), nullptr);
    // G3 names a client that is not in the list and G4 has no data_format. Either gap keeps the
    // class out of this list as well as out of c1's groups.
    EXPECT_EQ(queryClassList->getClientClass("G3"), nullptr);
    EXPECT_EQ(queryClassList->getClientClass("G4"), nullptr);
    // The downcast relies on a jmx element producing a CustomQueryClass just as a custom element
    // does. The class starts out active, error code included, before any client has sent data.
    CustomQueryClass* g2 = static_cast<CustomQueryClass*>(queryClassList->getClientClass("G2"));
    EXPECT_STREQ(g2->getDataType(), "local");
    EXPECT_EQ(g2->getObjectType(), DV_CUSTOM);
    EXPECT_EQ(g2->getPerfObjectStatus(), PERF_OBJECT_ACTIVE);
    EXPECT_EQ(g2->getPerfErrorCode(), OBJECT_ACTIVE);
}

// A custom element opened inside another finishes the outer one; the
// unfinished class must not be deleted, as that would end the server.
TEST(CustomProviderConfigTest, ANestedCustomElementClosesTheOuterOne) {
    TempDir dir("cpstest");
    if (queryClassList == nullptr) queryClassList = new DVClientClassList();
    // Inner opens while Outer is still open and already has a metric. Both are finished by the
    // time the outer closing tag comes, and After shows that this tag leaves the reader able to
    // take further classes.
    std::string config = dir.write("agent.xml",
        "<agent><custom_provider_client_list><custom_provider_client name=\"n1\"/></custom_provider_client_list>\n"
        "<custom app=\"A\" ag=\"Outer\" client_name=\"n1\" data_format=\"UTF-8\"><metric name=\"a\"/>\n"
        " <custom app=\"A\" ag=\"Inner\" client_name=\"n1\" data_format=\"UTF-8\"/></custom>\n"
        "<custom app=\"A\" ag=\"After\" client_name=\"n1\" data_format=\"UTF-8\"/></agent>\n");
    ASSERT_TRUE(initFromFile(config.c_str()));
    ASSERT_NE(CustomProviderServer::getCPS(), nullptr);
    clientDefinition* n1 = CustomProviderServer::getCPS()->findClient("n1");
    ASSERT_NE(n1, nullptr);
    // The order is the point: Outer comes before Inner only if it was finished when Inner opened.
    // Had it waited for its own closing tag, Inner would come first.
    EXPECT_EQ(groupsOf(n1), std::vector<std::string>({"Outer", "Inner", "After"}));
    EXPECT_NE(queryClassList->getClientClass("Outer"), nullptr);
    EXPECT_NE(queryClassList->getClientClass("Inner"), nullptr);
    EXPECT_NE(queryClassList->getClientClass("After"), nullptr);
}

// Returns a new visible metric with the same text for both names. The tests either hand it to a
// query class that is never deleted or hold it in a unique_ptr.
Metric* metric(const char* name, RAW_METRIC_TYPE type) {
    Metric* m = new Metric();
    m->setVWRKName(name);
    m->setMetricName(name);
    m->setRawMetricType(type);
    m->setIsHidden(false);
    return m;
}

// A row of the class from values, described as "Name=..|Count=..|Big=..",
// or "<null>".
std::string build(CustomQueryClass* queryClass, const std::vector<std::string>& values) {
    instance row;
    for (const std::string& v : values) row.values.add(strdup(v.c_str()));
    ResultInstance* result = CustomProviderServer::getCPS()->buildResultInstance(&row, queryClass);
    // The input values are freed before the result is read below, so the result must hold copies
    // of its own; a metric still pointing into the row would read freed memory. Freeing here also
    // covers the early return for a null result.
    for (int i = 0; i < row.values.getCount(); i++) free(const_cast<void*>(row.values.get(i)));
    if (result == nullptr) return "<null>";
    std::string text;
    ResultMetric* name = result->getMetric("Name");
    ResultMetric* count = result->getMetric("Count");
    ResultMetric* big = result->getMetric("Big");
    text = std::string(name->getUTF8StringData()->getUTF8Value()) + "|" + std::to_string(count->getMetricValue()) +
           "|" + std::to_string(big->getMetricValue64());
    // Ties the raw type to the stored form: STRING_DATA becomes a UTF-8 string, NUMERIC_DATA a
    // plain number and DELTA_DATA a 64-bit number, which is why Big is read through a different
    // getter.
    EXPECT_TRUE(name->isUTF8String());
    EXPECT_TRUE(count->isNumber());
    EXPECT_TRUE(big->isNumber64());
    delete result;
    return text;
}

// Never deleted: deleting a custom class shuts the process's server down.
CustomQueryClass* newQueryClass(const char* group) {
    // The casts only fit literals to char* parameters, so the constructor must not write through
    // them.
    return new CustomQueryClass(const_cast<char*>("A"), const_cast<char*>(group), const_cast<char*>("c1"),
                                const_cast<char*>("UTF-8"), const_cast<char*>(group), CustomProviderServer::provider());
}

TEST(CustomProviderDataTest, RowsAreBuiltFromPositionalValues) {
    CustomQueryClass& queryClass = *newQueryClass("GData");
    queryClass.addMetricObject(metric("Name", STRING_DATA));
    queryClass.addMetricObject(metric("Count", NUMERIC_DATA));
    // A derived column between raw ones takes no value.
    Metric* derived = metric("Sum", NUMERIC_DATA);
    // Sum is computed as Count + 1, so raw values are matched to Name, Count and Big alone. In the
    // first case below the third value, "-5", therefore goes to Big and not to Sum.
    derived->setArg1("Count");
    derived->setArg2("1");
    derived->setOp('+');
    queryClass.addMetricObject(derived);
    queryClass.addMetricObject(metric("Big", DELTA_DATA));

    // Three values are needed for a row. A fourth is ignored, and with two or none there is no row
    // at all. Reading "12abc" stops at the letter and gives 12, an empty number gives 0, and
    // 9000000000 fits only because Big has 64 bits.
    struct Case {
        std::vector<std::string> values;
        const char* row;
    } cases[] = {
        {{"alpha", "12abc", "-5"}, "alpha|12|-5"},
        {{"a & b", "", "9000000000"}, "a & b|0|9000000000"},
        {{"\xC3\xA9t\xC3\xA9", "1", "2", "left over"}, "\xC3\xA9t\xC3\xA9|1|2"},
        {{"short", "1"}, "<null>"},
        {{}, "<null>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(build(&queryClass, c.values), c.row);
    }
}

// Numbers are read as atoi and atoll read them, whatever the form.
TEST(CustomProviderDataTest, NumbersReadAsTheLibraryReadsThem) {
    CustomQueryClass& queryClass = *newQueryClass("GNumbers");
    queryClass.addMetricObject(metric("Name", STRING_DATA));
    queryClass.addMetricObject(metric("Count", NUMERIC_DATA));
    queryClass.addMetricObject(metric("Big", DELTA_DATA));
    const char* const texts[] = {"0", "-0", "7", "-7", "007", "123456789", "-123456789", "1234567890", "2147483647",
                                 "2147483648", "-2147483649", "99999999999", "999999999999999999",
                                 "-999999999999999999", "9223372036854775807", "9223372036854775808",
                                 "-9223372036854775809", "18446744073709551616", " 42", "\t5", "+42", "42 ", "4x",
                                 "", "-", "--1", "0x10", "1e3", "\xEF\xBC\x91"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        // The expected numbers come from calling the library on the same text, not from literals,
        // since the result for an out-of-range text such as 2147483648 is up to the platform's
        // library. The text fills both columns, so one pass checks both widths.
        EXPECT_EQ(build(&queryClass, {"n", text, text}),
                  "n|" + std::to_string(atoi(text)) + "|" + std::to_string(atoll(text)));
    }
}

// A long answer, read in parts, keeps each row's values one after the
// other. Kept as a class's rows (AnswerRows), every number reads as atoi and
// atoll read it and the values after it stay whole, whether a row is read
// whole or only some of its values.
TEST(CustomProviderDataTest, ALongAnswersValuesReadAsTheRowsBuiltFromThem) {
    const std::vector<std::string> numbers = {"0", "-0", "7", "-7", "007", "-123456789", "1234567890", "2147483648",
                                              "-2147483649", "999999999999999999", "-999999999999999999",
                                              "9223372036854775808", " 42", "+42", "42 ", "4x", "", "-", "--1"};
    struct Taker : RecordingCallbacks {
        // Takes ownership of the rows out of the handler, so they can still be read after the
        // callback has returned.
        void setEventData(CPCDataResponseXMLHandler* event) override { rows = event->takeRows(); }
        std::unique_ptr<DataResponseRows> rows;
    } taker;
    CPS_Socket socket(&taker);
    // A row takes more than 60 bytes of markup, so 4000 rows pass 240,000 bytes and cannot fit in
    // one part of 16,384.
    socket.setAnswerPartBytes(16 * 1024);
    // The registration names group G before the event for G is sent. The newline at the end is
    // what completes the line.
    const char registration[] = "<cpciRegister ver=\"2\"><attrGroup name=\"G\" ver=\"1\"/></cpciRegister>\n";
    socket.receiveDetached(registration, strlen(registration));
    const int rows = 4000;
    std::string line = "<pureEvent><attrGroup name=\"G\">";
    for (int r = 0; r < rows; r++) {
        const std::string& number = numbers[(size_t)r % numbers.size()];
        // The second index moves on only once every 19 rows, the length of numbers, so the first
        // 361 rows cover every pairing of the two columns. Row 25, for example, pairs "1234567890"
        // with "-0".
        const std::string& wide = numbers[(size_t)(r / numbers.size()) % numbers.size()];
        line += "<in><al><a v=\"n" + std::to_string(r) + "\"/><a v=\"" + number + "\"/><a v=\"" + wide +
                "\"/><a v=\"after " + number + "&amp;\"/></al></in>";
    }
    line += "</attrGroup></pureEvent>\n";
    // Chunks of 5000 bytes ignore row ends, so they can break inside a tag or a value. The newline
    // arrives only with the last chunk.
    for (size_t at = 0; at < line.size(); at += 5000)
        socket.receiveDetached(line.data() + at, std::min<size_t>(5000, line.size() - at));
    ASSERT_NE(taker.rows, nullptr);

    std::unique_ptr<Metric> name(metric("Name", STRING_DATA)), count(metric("Count", NUMERIC_DATA)),
        big(metric("Big", DELTA_DATA)), note(metric("Note", STRING_DATA));
    // Columns are matched to values by position, so this order must follow the a elements written
    // above. They hold bare pointers, and the metrics, declared earlier, outlive both columns and
    // answer.
    const std::vector<RowColumn> columns = {{name.get(), RowColumn::TEXT},
                                            {count.get(), RowColumn::INT},
                                            {big.get(), RowColumn::INT64},
                                            {note.get(), RowColumn::TEXT}};
    AnswerRows answer(std::move(taker.rows), nullptr, columns);
    ASSERT_EQ(answer.getRowCount(), rows);
    // A value is a pointer with a length, so the copy goes by the length and does not count on a
    // terminator.
    auto text = [](const RowSource::Value& v) { return std::string(v.text, (size_t)v.length); };
    for (int r = 0; r < rows; r++) {
        const std::string& number = numbers[(size_t)r % numbers.size()];
        const std::string& wide = numbers[(size_t)(r / numbers.size()) % numbers.size()];
        SCOPED_TRACE("row " + std::to_string(r) + ": " + number + ", " + wide);
        int n = 0;
        // One flag per column: only Count and Note are wanted. The count stays 4 and positions do
        // not shift, so Note is still values[3]. The full read of the same row follows, which
        // shows that a partial read leaves the row intact.
        const RowSource::Value* values = answer.getWantedValues(r, &n, {0, 1, 0, 1});
        ASSERT_EQ(n, 4);
        EXPECT_EQ(values[1].intValue, atoi(number.c_str()));
        EXPECT_EQ(text(values[3]), "after " + number + "&");
        values = answer.getValues(r, &n);
        ASSERT_EQ(n, 4);
        EXPECT_EQ(text(values[0]), "n" + std::to_string(r));
        EXPECT_EQ(values[1].intValue, atoi(number.c_str()));
        EXPECT_EQ(values[2].value64, atoll(wide.c_str()));
        EXPECT_EQ(text(values[3]), "after " + number + "&");
        // Stops at the first bad row, as one fault could otherwise be reported thousands of times.
        if (HasFailure()) break;
    }
}

TEST(CustomProviderDataTest, ClientErrorCodesMapToListedCodesOrUnavailable) {
    CustomQueryClass& queryClass = *newQueryClass("GErr");
    // The call is static, so the code is not listed for this class alone. It has to come before
    // the lookups: an unlisted code such as 77 gives OBJECT_CURRENTLY_UNAVAILABLE.
    DVClientClass::addPerfObjEnum("1002", "1002");
    CustomProviderServer* server = CustomProviderServer::getCPS();
    EXPECT_EQ((int)server->processRC(&queryClass, "1002"), 1002);
    EXPECT_EQ(server->processRC(&queryClass, "77"), OBJECT_CURRENTLY_UNAVAILABLE);
    EXPECT_EQ(server->processRC(&queryClass, ""), OBJECT_CURRENTLY_UNAVAILABLE);

    // An event with an error sets the class's status from the same codes.
    CPCDataResponseXMLHandler event;
    HashMap attributes;
    attributes.put("name", "GErr");
    // The handler is driven by hand with the attribute maps a parser would pass, the group first
    // and then its error.
    event.startElement("attrGroup", &attributes);
    HashMap rc;
    rc.put("rc", "1002");
    event.startElement("error", &rc);
    // No class is passed here, so the server has to find it by the group name in the event, GErr.
    server->setEventData(&event);
    EXPECT_EQ(queryClass.getPerfObjectStatus(), PERF_OBJECT_INACTIVE);
    EXPECT_EQ((int)queryClass.getPerfErrorCode(), 1002);
}

}  // namespace
