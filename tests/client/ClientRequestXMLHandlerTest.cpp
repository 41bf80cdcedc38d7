// ClientRequestXMLHandler on single agent lines, and cp_FreeRequest.
#include "client/ClientRequestXMLHandler.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "foundation/Parser.h"

namespace {

// Parses line with a fresh handler the caller inspects.
struct Parsed {
    // The parser lives only for this constructor, while handler is a member, so a test can query
    // what was recorded after parsing has ended.
    explicit Parsed(const std::string& line) : text(line) {
        Parser parser(&handler);
        // Parses the member copy because line is const and &text[0] gives a writable buffer, one
        // that lasts as long as handler does.
        ok = parser.parse(&text[0]);
    }
    std::string text;
    ClientRequestXMLHandler handler;
    // Kept apart from the handler's state because a parse that fails can still have recorded a
    // request.
    bool ok = false;
};

TEST(ClientRequestXMLHandlerTest, ShuttingDownIsTrueOnlyForTrueInAnyCase) {
    // Each attribute starts with a space because it is pasted straight after
    // requestStartedID="r1". The last case leaves the attribute out altogether, unlike the one
    // before it, which has an empty value.
    struct Case {
        const char* attribute;
        bool expected;
    } cases[] = {
        {" shuttingDown=\"TRUE\"", true}, {" shuttingDown=\"true\"", true}, {" shuttingDown=\"tRuE\"", true},
        {" shuttingDown=\"false\"", false}, {" shuttingDown=\"yes\"", false}, {" shuttingDown=\"\"", false},
        {"", false},
    };
    for (const Case& c : cases) {
        Parsed p(std::string("<stopRequestInfo ag=\"G\" requestStartedID=\"r1\"") + c.attribute + "/>");
        SCOPED_TRACE(c.attribute);
        EXPECT_TRUE(p.handler.isRequestStoppedRequest());
        EXPECT_EQ(p.handler.isShuttingDown(), c.expected);
        EXPECT_STREQ(p.handler.getAttrGroup(), "G");
        EXPECT_STREQ(p.handler.requestStartedID, "r1");
    }
}

TEST(ClientRequestXMLHandlerTest, RecordsEachKindOfRequest) {
    Parsed data("<dataRequest id=\"7\" requestStartedID=\"4f2a10\"><attrGroup name=\"Comp_Detail\"/></dataRequest>");
    EXPECT_TRUE(data.handler.isDataRequest());
    EXPECT_STREQ(data.handler.id, "7");
    EXPECT_STREQ(data.handler.requestStartedID, "4f2a10");
    EXPECT_STREQ(data.handler.getAttrGroup(), "Comp_Detail");

    // The entities must arrive decoded: &amp; as an ampersand and &quot; as a double quote inside
    // the command.
    Parsed task("<taskRequest id=\"8\"><task command=\"Comp_Restart a &amp; &quot;b&quot;\"/></taskRequest>");
    EXPECT_TRUE(task.handler.isTaskRequest());
    EXPECT_FALSE(task.handler.isDataRequest());
    EXPECT_STREQ(task.handler.getTaskRequest(), "Comp_Restart a & \"b\"");

    // The three entries must come back in document order. The character reference &#10; in n2
    // becomes a newline, and n3 has no value attribute, which gives a null value and not an empty
    // string.
    Parsed start(
        "<startRequestInfo ag=\"G\" requestStartedID=\"r\"><requestInfo name=\"n1\" value=\"v1\"/>"
        "<requestInfo name=\"n2\" value=\"a&#10;b\"/><requestInfo name=\"n3\"/></startRequestInfo>");
    EXPECT_TRUE(start.handler.isRequestStartedRequest());
    const RequestInfo* info = start.handler.getRequestInfoHead();
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->name, "n1");
    EXPECT_STREQ(info->value, "v1");
    // Advances info inside the assertion, so a list that is too short ends the test here before
    // the next line dereferences null.
    ASSERT_NE(info = info->next, nullptr);
    EXPECT_STREQ(info->value, "a\nb");
    ASSERT_NE(info = info->next, nullptr);
    EXPECT_STREQ(info->name, "n3");
    EXPECT_EQ(info->value, nullptr);
    EXPECT_EQ(info->next, nullptr);

    Parsed empty("<startRequestInfo ag=\"G\" requestStartedID=\"r\"></startRequestInfo>");
    EXPECT_TRUE(empty.handler.isRequestStartedRequest());
    EXPECT_EQ(empty.handler.getRequestInfoHead(), nullptr);

    // The element alone counts as shutting down; no shuttingDown attribute is needed.
    Parsed shutdown("<shutdown/>");
    EXPECT_TRUE(shutdown.handler.isShutdownRequest());
    EXPECT_TRUE(shutdown.handler.isShuttingDown());

    // An unknown element is no parse error, so ok alone doesn't show that a request was
    // recognised.
    Parsed unknown("<somethingElse a=\"1\"/>");
    EXPECT_TRUE(unknown.ok);
    EXPECT_FALSE(unknown.handler.isDataRequest() || unknown.handler.isTaskRequest() ||
                 unknown.handler.isRequestStartedRequest() || unknown.handler.isRequestStoppedRequest() ||
                 unknown.handler.isShutdownRequest());
}

TEST(ClientRequestXMLHandlerTest, AParseErrorKeepsWhatCameBeforeIt) {
    // The mismatched closing tag comes last, after the id and the group name have been read, so
    // both remain available although parse fails.
    Parsed p("<dataRequest id=\"5\"><attrGroup name=\"G\"/></taskRequest>");
    EXPECT_FALSE(p.ok);
    EXPECT_TRUE(p.handler.isDataRequest());
    EXPECT_STREQ(p.handler.id, "5");
    EXPECT_STREQ(p.handler.getAttrGroup(), "G");
}

TEST(ClientRequestXMLHandlerTest, FreeRequestReleasesEveryFieldAndAcceptsNull) {
    cp_FreeRequest(nullptr);
    // Zeroed memory leaves any field not set below null instead of indeterminate.
    Request* request = static_cast<Request*>(calloc(1, sizeof(Request)));
    request->id = strdup("1");
    request->requestStartedID = strdup("r");
    request->taskCommand = strdup("cmd");
    // This node is on the stack and points at literals, neither of which may be freed, so the
    // request is given a copy of the chain.
    RequestInfo info = {const_cast<char*>("n"), const_cast<char*>("v"), nullptr};
    request->requestInfo = copyRequestInfoChain(&info);
    cp_FreeRequest(request);  // the leak checker of the sanitizer build sees the rest
}

}  // namespace
