// The cp_* functions against a fake agent on a real loopback socket: the
// exact lines the library writes, the requests it makes of the agent's
// lines, wrong states, outstanding ids, connection set-up and loss.
#include "client/cp.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <string>
#include <thread>
#include <vector>

#include "foundation/Parser.h"
#include "foundation/XMLHandler.h"
#include "platform/baseservices/zvw.h"
#include "tests/client/FakeServer.h"
#include "tests/client/SleepRecorder.h"
#include "tests/support/Loopback.h"

namespace {

// Plays both ends of one connection in a single process: the test calls the cp_* functions and
// FakeServer acts as the agent on the other side. The usual path is open, accept, register the
// groups, complete the registration, then wait for a request and answer it by its id. The library
// keeps one connection, its groups and its outstanding ids for the whole process, so tests close
// it and reset the port before the next one runs. The CpConnectTest cases do without the fixture
// because they need opening to fail.
char handleA;  // the test groups' handles, compared by identity
char handleB;
// Its address is never given to cp_RegisterAttrGroup, so sending an event with it must be refused.
char unregistered;

// Owns one request from cp_WaitForRequest.
struct Waited {
    // Blocks until a request arrives. A wait in the wrong state returns -4 but still hands out a
    // request, so the destructor frees one in that case too.
    Waited() { rc = cp_WaitForRequest(&request); }
    ~Waited() { cp_FreeRequest(request); }
    // A copy would free the same request a second time.
    Waited(const Waited&) = delete;
    Waited& operator=(const Waited&) = delete;
    int rc = 0;
    Request* request = nullptr;
};

class CpTest : public ::testing::Test {
protected:
    void SetUp() override { cp_setPort(server.port()); }
    void TearDown() override {
        cp_CloseConnection();
        // The port setting outlives the connection. -1 clears it, after which cp_OpenConnection
        // takes the port from CP_PORT.
        cp_setPort(-1);
    }

    // Connects, registers group "G" (version 1, handleA) and "H" (version 2,
    // handleB) and takes the registration line.
    void connectAndRegister() {
        // Opening can finish before acceptClient runs because the system completes a TCP
        // connection for a listening socket by itself, so one thread can play both sides.
        ASSERT_EQ(cp_OpenConnection(), 0);
        ASSERT_TRUE(server.acceptClient());
        ASSERT_EQ(cp_RegisterAttrGroup("G", 1, &handleA), 0);
        ASSERT_EQ(cp_RegisterAttrGroup("H", 2, &handleB), 0);
        ASSERT_EQ(cp_RegistrationComplete(), 0);
        std::string registration;
        // Taking this line here makes the next readLine return the first line a test itself
        // provokes.
        ASSERT_TRUE(server.readLine(&registration));
    }

    // Sends a data request and waits for it; the request's id is id.
    void dataRequest(const std::string& id, const std::string& group = "G") {
        // The id and group go into the XML as they are, so callers must pass text that needs no
        // escaping.
        ASSERT_TRUE(server.send("<dataRequest id=\"" + id + "\" requestStartedID=\"r1\"><attrGroup name=\"" + group +
                                "\"/></dataRequest>\n"));
        // The request is freed when this method returns, yet its id stays outstanding: the tests
        // answer it afterwards by passing the id again.
        Waited w;
        ASSERT_EQ(w.rc, 0);
        ASSERT_EQ(w.request->type, CP_REQUEST_DATA);
        ASSERT_STREQ(w.request->id, id.c_str());
    }

    // An event error on handleA that shows every earlier line has been read
    // and nothing else was written in between.
    void expectNothingElseSent() {
        // TCP keeps the order of the lines, so a stray line written earlier would be read in place
        // of this one. The connection must be registered with handleA, or the call itself fails.
        ASSERT_EQ(cp_SendEventError(424242, &handleA), 0);
        EXPECT_EQ(server.readLine(), "<pureEvent><attrGroup name=\"G\"><error rc=\"424242\"/></attrGroup></pureEvent>");
    }

    FakeServer server;
};

TEST_F(CpTest, RegistrationLineNamesEveryGroupWithItsVersion) {
    ASSERT_EQ(cp_OpenConnection(), 0);
    ASSERT_TRUE(server.acceptClient());
    ASSERT_EQ(cp_RegisterAttrGroup("Comp_Detail", 1, &handleA), 0);
    ASSERT_EQ(cp_RegisterAttrGroup("Task_Detail", 2, &handleB), 0);
    ASSERT_EQ(cp_RegistrationComplete(), 0);
    // Map order: Task_Detail hashes to bucket 10 of 64, Comp_Detail to 38.
    EXPECT_EQ(server.readLine(),
              "<cpciRegister ver=\"2\"><attrGroupList><attrGroup name=\"Task_Detail\" ver=\"2\"/>"
              "<attrGroup name=\"Comp_Detail\" ver=\"1\"/></attrGroupList></cpciRegister>");
}

TEST_F(CpTest, CallsInTheWrongStateReturnMinusFourAndSendNothing) {
    char* values[] = {const_cast<char*>("x")};
    // Run in two states, closed and connected without registration, which must refuse these calls
    // alike.
    auto requestAndAnswerCalls = [&] {
        EXPECT_EQ(cp_SetAttributeValues(values, 1, "1"), -4);
        EXPECT_EQ(cp_SendData("1"), -4);
        EXPECT_EQ(cp_SendError(1, "1"), -4);
        EXPECT_EQ(cp_SendEventData(values, 1, &handleA), -4);
        EXPECT_EQ(cp_SendEventError(1, &handleA), -4);
        EXPECT_EQ(cp_SendTaskRC(0, "1"), -4);
        // Even a refused wait yields a shutdown request, so a client loop that looks at the type
        // and not at the return code still ends.
        Waited w;
        EXPECT_EQ(w.rc, -4);
        ASSERT_NE(w.request, nullptr);
        EXPECT_EQ(w.request->type, CP_REQUEST_SHUTDOWN);
    };
    {
        SCOPED_TRACE("closed");
        EXPECT_EQ(cp_RegisterAttrGroup("G", 1, &handleA), -4);
        EXPECT_EQ(cp_RegistrationComplete(), -4);
        requestAndAnswerCalls();
    }
    ASSERT_EQ(cp_OpenConnection(), 0);
    ASSERT_TRUE(server.acceptClient());
    ASSERT_EQ(cp_RegisterAttrGroup("G", 1, &handleA), 0);
    {
        SCOPED_TRACE("connected, not registered");
        requestAndAnswerCalls();
    }
    ASSERT_EQ(cp_RegistrationComplete(), 0);
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test. Anything sent by the refused calls above would have arrived ahead of this line.
    EXPECT_EQ(server.readLine().rfind("<cpciRegister ", 0), 0u);
    {
        SCOPED_TRACE("registered");
        // Completing the registration closes the list of groups; a late group is refused with the
        // same -4 as a call on a closed connection.
        EXPECT_EQ(cp_RegisterAttrGroup("H", 2, &handleB), -4);
        EXPECT_EQ(cp_RegistrationComplete(), -4);
    }
    expectNothingElseSent();
}

TEST_F(CpTest, DataRequestIsAnsweredWithItsRowsExactlyOnce) {
    connectAndRegister();
    dataRequest("7");
    char* x[] = {const_cast<char*>("x")};
    char* y[] = {const_cast<char*>("y")};
    // Rows are gathered under the request's id and leave with cp_SendData, in the order they were
    // added.
    EXPECT_EQ(cp_SetAttributeValues(x, 1, "7"), 0);
    EXPECT_EQ(cp_SetAttributeValues(y, 1, "7"), 0);
    EXPECT_EQ(cp_SendData("7"), 0);
    EXPECT_EQ(server.readLine(),
              "<dataResponse id=\"7\"><attrGroup name=\"G\"><in><al><a v=\"x\"/></al></in>"
              "<in><al><a v=\"y\"/></al></in></attrGroup></dataResponse>");
    // The answer used up id 7, so rows, data and errors for it now get -9, the same code as for an
    // id that was never received.
    EXPECT_EQ(cp_SendData("7"), -9);
    EXPECT_EQ(cp_SetAttributeValues(x, 1, "7"), -9);
    EXPECT_EQ(cp_SendError(-4, "7"), -9);
    EXPECT_EQ(cp_SendData("never-sent"), -9);

    // Without rows: the head and the end only.
    dataRequest("8", "H");
    EXPECT_EQ(cp_SendData("8"), 0);
    EXPECT_EQ(server.readLine(), "<dataResponse id=\"8\"><attrGroup name=\"H\"></attrGroup></dataResponse>");

    // An error drops the rows collected for its id; the next answer starts clean.
    dataRequest("9");
    EXPECT_EQ(cp_SetAttributeValues(x, 1, "9"), 0);
    EXPECT_EQ(cp_SendError(-4, "9"), 0);
    EXPECT_EQ(server.readLine(), "<dataResponse id=\"9\"><attrGroup name=\"G\"><error rc=\"-4\"/></attrGroup></dataResponse>");
    dataRequest("10");
    // Request 10 is for the same group as the failed request 9, so a leftover "x" row would show
    // up in its answer.
    EXPECT_EQ(cp_SetAttributeValues(y, 1, "10"), 0);
    EXPECT_EQ(cp_SendData("10"), 0);
    EXPECT_EQ(server.readLine(),
              "<dataResponse id=\"10\"><attrGroup name=\"G\"><in><al><a v=\"y\"/></al></in></attrGroup></dataResponse>");
}

// Collects the v attributes of every a element of one line.
class ValueCollector : public XMLHandler {
public:
    void startElement(const char* name, HashMap* attributes) override {
        if (std::string(name) == "a") {
            // An element without v is recorded as "<missing>", so it cannot pass for an empty
            // value.
            const char* v = static_cast<const char*>(attributes->get("v"));
            values.push_back(v == nullptr ? "<missing>" : v);
        }
    }
    std::vector<std::string> values;
};

TEST_F(CpTest, RowValuesAreEscapedAndReadBackUnchanged) {
    // A line break ends a message on the wire, so one inside a value has to travel as "&#10;". The
    // value "&amp;" must become "&amp;amp;": text that already looks escaped is escaped again, or
    // it would read back as "&".
    struct Case {
        const char* value;
        const char* sent;
    } cases[] = {
        {"plain text", "plain text"},
        {"<", "&lt;"},
        {">", "&gt;"},
        {"&", "&amp;"},
        {"\"", "&quot;"},
        {"'", "&apos;"},
        {"line1\nline2", "line1&#10;line2"},
        {"a <&\"'>\n b", "a &lt;&amp;&quot;&apos;&gt;&#10; b"},
        {"&amp;", "&amp;amp;"},
        {nullptr, ""},
        {"", ""},
    };
    std::vector<char*> values;
    std::string row = "<in><al>";
    for (const Case& c : cases) {
        values.push_back(const_cast<char*>(c.value));
        row += std::string("<a v=\"") + c.sent + "\"/>";
    }
    row += "</al></in>";

    connectAndRegister();
    dataRequest("3");
    ASSERT_EQ(cp_SetAttributeValues(values.data(), (int)values.size(), "3"), 0);
    ASSERT_EQ(cp_SendData("3"), 0);
    std::string line = server.readLine();
    EXPECT_EQ(line, "<dataResponse id=\"3\"><attrGroup name=\"G\">" + row + "</attrGroup></dataResponse>");

    ValueCollector collector;
    Parser parser(&collector);
    // The exact text was compared before this because parse takes a writable pointer into line,
    // which is not used again.
    ASSERT_TRUE(parser.parse(&line[0]));
    ASSERT_EQ(collector.values.size(), values.size());
    // Null and "" are both sent as an empty v, so the reader cannot tell them apart and null reads
    // back as "".
    for (size_t i = 0; i < values.size(); i++)
        EXPECT_EQ(collector.values[i], cases[i].value == nullptr ? "" : cases[i].value);

    // An event row is escaped the same way.
    ASSERT_EQ(cp_SendEventData(values.data(), (int)values.size(), &handleB), 0);
    EXPECT_EQ(server.readLine(), "<pureEvent><attrGroup name=\"H\">" + row + "</attrGroup></pureEvent>");
}

TEST_F(CpTest, RowsOfEveryShapeAndSizeAreSentAsTheyStand) {
    // Short rows, rows longer than a few kB, and rows of many values, with
    // and without values to escape, null values and a null array.
    std::string longPlain(5000, 'p'), longEscaped = std::string(3000, 'q') + "<" + std::string(3000, 'r');
    std::vector<std::string> many;
    for (int i = 0; i < 600; i++) many.push_back("m" + std::to_string(i));
    // nullArray passes a null pointer in place of the array while keeping the count: the row with
    // three nulls must still give three empty elements.
    struct Row {
        std::vector<const char*> values;
        bool nullArray;
    };
    std::vector<Row> rows = {
        {{"a", "", nullptr, "b c"}, false},
        {{longPlain.c_str(), "x"}, false},
        {{"y", longEscaped.c_str()}, false},
        {{nullptr, nullptr, nullptr}, true},
        {{}, false},
        {{"t&u", "v"}, false},
    };
    Row manyRow{{}, false};
    // The pointers refer to the strings in many, which must not change or go away until the rows
    // have been handed over.
    for (const std::string& m : many) manyRow.values.push_back(m.c_str());
    rows.push_back(manyRow);

    connectAndRegister();
    dataRequest("4");
    std::string expected = "<dataResponse id=\"4\"><attrGroup name=\"G\">";
    for (Row& row : rows) {
        expected += "<in><al>";
        for (const char* v : row.values) {
            std::string text = v == nullptr || row.nullArray ? "" : v;
            // Replaces the first '&' and then the first '<', which is enough because no value here
            // has more than one of either. The '&' comes first, as otherwise the one in a new
            // "&lt;" would be escaped too: "t&u" becomes "t&amp;u".
            size_t at = text.find('&');
            if (at != std::string::npos) text.replace(at, 1, "&amp;");
            at = text.find('<');
            if (at != std::string::npos) text.replace(at, 1, "&lt;");
            expected += "<a v=\"" + text + "\"/>";
        }
        expected += "</al></in>";
        char** values = row.nullArray ? nullptr : const_cast<char**>(row.values.data());
        // The row without values passes a count of 0 and must still give an empty row,
        // "<in><al></al></in>", rather than vanish.
        ASSERT_EQ(cp_SetAttributeValues(values, (int)row.values.size(), "4"), 0);
    }
    ASSERT_EQ(cp_SendData("4"), 0);
    EXPECT_EQ(server.readLine(), expected + "</attrGroup></dataResponse>");
}

TEST_F(CpTest, EventsGoOnlyToRegisteredHandles) {
    connectAndRegister();
    EXPECT_EQ(cp_SendEventError(1006, &unregistered), -8);
    char* values[] = {const_cast<char*>("v")};
    EXPECT_EQ(cp_SendEventData(values, 1, &unregistered), -8);
    EXPECT_EQ(cp_SendEventError(1002, &handleB), 0);
    // This being the first line to arrive shows that the two refused calls for the unregistered
    // handle wrote nothing.
    EXPECT_EQ(server.readLine(), "<pureEvent><attrGroup name=\"H\"><error rc=\"1002\"/></attrGroup></pureEvent>");
    expectNothingElseSent();
}

TEST_F(CpTest, TaskRequestIsAnsweredWithItsReturnCodeOnce) {
    connectAndRegister();
    ASSERT_TRUE(server.send("<taskRequest id=\"9\"><task command=\"Comp_Restart a &amp; b\"/></taskRequest>\n"));
    {
        Waited w;
        ASSERT_EQ(w.rc, 0);
        EXPECT_EQ(w.request->type, CP_REQUEST_TASK);
        EXPECT_STREQ(w.request->id, "9");
        EXPECT_STREQ(w.request->taskCommand, "Comp_Restart a & b");
        // A task request names no attribute group, so there is no handle to give.
        EXPECT_EQ(w.request->handle, nullptr);
    }
    // A task id is no data request, and a data id no task request.
    char* values[] = {const_cast<char*>("v")};
    EXPECT_EQ(cp_SetAttributeValues(values, 1, "9"), -9);
    EXPECT_EQ(cp_SendData("9"), -9);
    EXPECT_EQ(cp_SendError(1, "9"), -9);
    dataRequest("10");
    // Task and data ids are not interchangeable. The successful answers further down show that a
    // call of the wrong kind leaves the id outstanding for the right one.
    EXPECT_EQ(cp_SendTaskRC(0, "10"), -9);

    EXPECT_EQ(cp_SendTaskRC(3, "9"), 0);
    EXPECT_EQ(server.readLine(), "<taskResponse id=\"9\" rc=\"3\"/>");
    EXPECT_EQ(cp_SendTaskRC(3, "9"), -9);
    EXPECT_EQ(cp_SendData("10"), 0);
    EXPECT_EQ(server.readLine(), "<dataResponse id=\"10\"><attrGroup name=\"G\"></attrGroup></dataResponse>");
}

TEST_F(CpTest, RequestStartAndStopCarryTheirInformation) {
    connectAndRegister();
    ASSERT_TRUE(server.send(
        "<startRequestInfo ag=\"H\" requestStartedID=\"4f2a10\"><requestInfo name=\"_REQ_TYPE\" value=\"DEMAND\"/>"
        "<requestInfo name=\"f\" value=\"a&lt;b\"/><requestInfo name=\"g\" value=\"\"/></startRequestInfo>\n"
        "<stopRequestInfo ag=\"H\" requestStartedID=\"4f2a10\" shuttingDown=\"True\"/>\n"
        "<stopRequestInfo ag=\"G\" requestStartedID=\"5\" shuttingDown=\"false\"/>\n"));
    {
        Waited w;
        // The three messages were sent together; each wait hands out one of them, in the order
        // sent.
        ASSERT_EQ(w.request->type, CP_REQUEST_STARTED);
        EXPECT_EQ(w.request->handle, &handleB);
        EXPECT_STREQ(w.request->requestStartedID, "4f2a10");
        std::vector<std::string> pairs;
        // The list keeps the order of the elements. An empty value attribute arrives as an empty
        // string and not as null, which the concatenation here could not take.
        for (RequestInfo* i = w.request->requestInfo; i != nullptr; i = i->next)
            pairs.push_back(std::string(i->name) + "=" + i->value);
        EXPECT_EQ(pairs, (std::vector<std::string>{"_REQ_TYPE=DEMAND", "f=a<b", "g="}));
    }
    {
        Waited w;
        ASSERT_EQ(w.request->type, CP_REQUEST_STOPPED);
        EXPECT_EQ(w.request->handle, &handleB);
        EXPECT_STREQ(w.request->requestStartedID, "4f2a10");
        // The message says "True" with a capital, and it counts as true.
        EXPECT_TRUE(w.request->shuttingDown);
    }
    {
        Waited w;
        ASSERT_EQ(w.request->type, CP_REQUEST_STOPPED);
        EXPECT_EQ(w.request->handle, &handleA);
        EXPECT_FALSE(w.request->shuttingDown);
    }
}

TEST_F(CpTest, LinesThatAskNothingOfARegisteredGroupAreSkipped) {
    connectAndRegister();
    // A stop for a group never registered is skipped like a start or a data
    // request for one; it is not a shutdown.
    ASSERT_TRUE(server.send(
        "<stopRequestInfo ag=\"Other\" requestStartedID=\"1\" shuttingDown=\"false\"/>\n"
        "<startRequestInfo ag=\"Other\" requestStartedID=\"1\"/>\n"
        "<dataRequest id=\"1\" requestStartedID=\"1\"><attrGroup name=\"Other\"/></dataRequest>\n"
        "<dataRequest requestStartedID=\"1\"><attrGroup name=\"G\"/></dataRequest>\n"
        "\n"
        "<unknownMessage/>\n"
        "<<< not xml\n"
        "<stopRequestInfo requestStartedID=\"1\"/>\n"));
    // The wait inside dataRequest must return id 2 first, which shows that none of the lines above
    // became a request.
    dataRequest("2");
    // Id 1 came in a data request for an unregistered group, and skipping that line must not leave
    // the id outstanding.
    EXPECT_EQ(cp_SendData("1"), -9);
    EXPECT_EQ(cp_SendData("2"), 0);
    EXPECT_EQ(server.readLine(), "<dataResponse id=\"2\"><attrGroup name=\"G\"></attrGroup></dataResponse>");
}

TEST_F(CpTest, TwoMessagesInOneReadGiveTwoRequests) {
    connectAndRegister();
    ASSERT_TRUE(server.send(
        "<taskRequest id=\"4\"><task command=\"c\"/></taskRequest>\n"
        "<dataRequest id=\"5\" requestStartedID=\"r\"><attrGroup name=\"H\"/></dataRequest>\n"
        "<dataRequest id=\"6\" requestStartedID=\"r\"><attrGroup name=\"G\"/></dataRequest>\n<shutdown/>\n"));
    // -1 marks a slot that no wait has filled, so an early end of the loop shows up in the
    // comparisons.
    int types[4] = {-1, -1, -1, -1};
    for (int& type : types) {
        Waited w;
        ASSERT_EQ(w.rc, 0);
        // The type is copied out because the request is freed at the end of each pass.
        type = w.request->type;
    }
    EXPECT_EQ(types[0], CP_REQUEST_TASK);
    EXPECT_EQ(types[1], CP_REQUEST_DATA);
    EXPECT_EQ(types[2], CP_REQUEST_DATA);
    EXPECT_EQ(types[3], CP_REQUEST_SHUTDOWN);
    // Every request of the read is outstanding and answerable.
    EXPECT_EQ(cp_SendTaskRC(0, "4"), 0);
    // The shutdown message has been handed out by now, but it does not close the connection: the
    // answers are still accepted until the client closes it.
    EXPECT_EQ(cp_SendData("5"), 0);
    EXPECT_EQ(cp_SendData("6"), 0);
}

TEST_F(CpTest, APeerCloseGivesATypeZeroRequest) {
    connectAndRegister();
    // The message is cut off without its line break, so it must be dropped when the connection
    // ends instead of being handed out as a data request.
    ASSERT_TRUE(server.send("<dataRequest id=\"1\" requestStartedID=\"r\"><attrGroup name=\"G\""));
    server.closeClient();
    Waited w;
    // Losing the agent is not an error code: the wait succeeds and gives a shutdown request,
    // whereas a wait in the wrong state returns -4.
    EXPECT_EQ(w.rc, 0);
    ASSERT_NE(w.request, nullptr);
    EXPECT_EQ(w.request->type, CP_REQUEST_SHUTDOWN);
    EXPECT_EQ(w.request->id, nullptr);
    EXPECT_EQ(w.request->handle, nullptr);
}

TEST_F(CpTest, AConnectionCanBeOpenedAgainAfterClose) {
    connectAndRegister();
    dataRequest("1");
    EXPECT_EQ(cp_CloseConnection(), 0);
    // The state is checked ahead of the id: id 1 was still unanswered, yet the result is -4 and
    // not -9.
    EXPECT_EQ(cp_SendData("1"), -4);
    server.closeClient();

    ASSERT_EQ(cp_OpenConnection(), 0);
    ASSERT_TRUE(server.acceptClient());
    // Only H is registered this time, with another version, so a group or version kept from the
    // first connection would show in the line.
    ASSERT_EQ(cp_RegisterAttrGroup("H", 5, &handleB), 0);
    ASSERT_EQ(cp_RegistrationComplete(), 0);
    EXPECT_EQ(server.readLine(),
              "<cpciRegister ver=\"2\"><attrGroupList><attrGroup name=\"H\" ver=\"5\"/></attrGroupList></cpciRegister>");
    EXPECT_EQ(cp_SendEventError(1, &handleA), -8);  // the old groups are gone
    dataRequest("2", "H");
    EXPECT_EQ(cp_SendData("1"), -9);  // and so are the old ids
    EXPECT_EQ(cp_SendData("2"), 0);
    EXPECT_EQ(server.readLine(), "<dataResponse id=\"2\"><attrGroup name=\"H\"></attrGroup></dataResponse>");
}

TEST_F(CpTest, EventsFromAnotherThreadDoNotDisturbTheAnswers) {
    connectAndRegister();
    const int kEvents = 200;
    const int kRequests = 50;
    std::thread events([] {
        // Runs alongside the requests below, so two threads write to the same connection and their
        // lines must not mix.
        for (int i = 0; i < kEvents; i++) cp_SendEventError(i, &handleB);
    });
    char* values[] = {const_cast<char*>("row")};
    for (int i = 0; i < kRequests; i++) {
        std::string id = std::to_string(i);
        dataRequest(id);
        EXPECT_EQ(cp_SetAttributeValues(values, 1, id.c_str()), 0);
        EXPECT_EQ(cp_SendData(id.c_str()), 0);
    }
    events.join();
    int eventLines = 0;
    int answers = 0;
    std::string line;
    // The order between events and answers is open, so the loop reads as many lines as both
    // together, 250, and sorts them by content. A failed read ends it early and leaves the counts
    // short.
    for (int i = 0; i < kEvents + kRequests && server.readLine(&line); i++) {
        // The ending is 27 characters long and its first occurrence must lie exactly at the end of
        // the line, so two events run together in one line do not count.
        if (line.rfind("<pureEvent><attrGroup name=\"H\"><error rc=\"", 0) == 0 &&
            line.find("\"/></attrGroup></pureEvent>") == line.size() - 27)
            eventLines++;
        // The count of answers is also the next id expected, so an answer that is damaged or out
        // of order stops the count at that point.
        if (line == "<dataResponse id=\"" + std::to_string(answers) +
                        "\"><attrGroup name=\"G\"><in><al><a v=\"row\"/></al></in></attrGroup></dataResponse>")
            answers++;
    }
    EXPECT_EQ(eventLines, kEvents);
    EXPECT_EQ(answers, kRequests);
}

TEST(CpConnectTest, WithoutAPortOpeningFailsAtOnce) {
    SleepRecorder sleeps;
    // The port can come from cp_setPort or from CP_PORT, so both have to be cleared to have none.
    cp_setPort(-1);
    UTL1_UnsetEnv("CP_PORT");
    EXPECT_EQ(cp_OpenConnection(), -1);
    // Empty, followed by letters, zero, above the highest TCP port 65535 and negative: each counts
    // as having no port.
    for (const char* bad : {"", "12ab", "0", "70000", "-5"}) {
        SCOPED_TRACE(bad);
        UTL1_PutEnv((std::string("CP_PORT=") + bad).c_str());
        EXPECT_EQ(cp_OpenConnection(), -1);
    }
    UTL1_UnsetEnv("CP_PORT");
    // A bad port cannot get better by waiting, so opening must fail without a single sleep.
    EXPECT_TRUE(sleeps.asked().empty());
    EXPECT_EQ(cp_RegisterAttrGroup("G", 1, &handleA), -4);
}

TEST(CpConnectTest, NoAgentMeansFourAttemptsWithDoublingSleepsThenMinusTwo) {
    SleepRecorder sleeps;
    // Holding the port keeps other programs from listening on it, and connecting to a socket that
    // does not listen is refused.
    FakeServer::Socket reserved = FakeServer::bindLoopback();  // bound, never listening
    ASSERT_NE(reserved, FakeServer::kNone);
    // Passes the port in the environment, so this test also covers CP_PORT as its source.
    UTL1_PutEnv(("CP_PORT=" + std::to_string(FakeServer::portOf(reserved))).c_str());
    cp_setPort(-1);
    EXPECT_EQ(cp_OpenConnection(), -2);
    // Each sleep is twice the one before: 2000, 4000, 8000 and 16000, together 30000.
    EXPECT_EQ(sleeps.asked(), (std::vector<long>{2000, 4000, 8000, 16000}));
    EXPECT_EQ(cp_RegisterAttrGroup("G", 1, &handleA), -4);  // still closed
    Waited w;
    EXPECT_EQ(w.rc, -4);
    EXPECT_EQ(w.request->type, CP_REQUEST_SHUTDOWN);
    cp_CloseConnection();
    cp_setPort(-1);
    UTL1_UnsetEnv("CP_PORT");
    // The port is released last, so nobody else could start listening on it while the library was
    // trying.
    FakeServer::closeSocket(reserved);
}

#ifndef _WIN32
// A listener another user started first on the agent's port (the agent
// then has none): the library leaves it at once and sends it nothing, no
// registration, no rows, no event.
TEST(CpConnectTest, AListenerOfAnotherUserIsLeftBeforeAnythingIsSent) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
    SleepRecorder sleeps;
    testsupport::ForeignListener squatter;
    ASSERT_NE(squatter.port(), 0);
    cp_setPort(squatter.port());
    EXPECT_EQ(cp_OpenConnection(), -2);
    // The result is -2 as when nobody listens, but without any sleep: a listener of another user
    // is given up at once and not tried again.
    EXPECT_TRUE(sleeps.asked().empty());
    EXPECT_EQ(cp_RegisterAttrGroup("Comp_Detail", 1, &handleA), -4);
    EXPECT_EQ(cp_RegistrationComplete(), -4);
    char row[] = "secret";
    char* values[] = {row};
    // Any refusal will do here; what matters is that the row does not leave the process, which the
    // byte count below confirms.
    EXPECT_NE(cp_SendEventData(values, 1, &handleA), 0);
    cp_CloseConnection();
    cp_setPort(-1);
    testsupport::ForeignListener::Seen seen = squatter.stop();
    // The connection itself is made, once, and dropped before a byte is written.
    EXPECT_EQ(seen.connections, 1);
    EXPECT_EQ(seen.bytes, 0);
}
#endif

}  // namespace
