// The pieces of the wire format that need no connection: the two message
// handlers, attribute escaping and line reassembly.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "foundation/Parser.h"
#include "platform/framework/SpareMemory.h"
#include "provider_server/CPCDataResponseXMLHandler.h"
#include "provider_server/CPCRegisterXMLHandler.h"
#include "provider_server/CPS_LineBuffer.h"
#include "provider_server/CPS_Socket.h"

namespace {

struct Response {
    std::string group;
    std::vector<std::vector<std::string>> rows;
    bool error = false;
    std::string errorCode;
    int id = -1;
    int taskRC = 0;
};

Response parseResponse(std::string line) {
    CPCDataResponseXMLHandler handler;
    Parser parser(&handler);
    parser.parse(&line[0]);
    Response result;
    result.group = handler.getAttrGroupName() != nullptr ? handler.getAttrGroupName() : "<null>";
    for (int i = 0; i < handler.getInstances().getCount(); i++) {
        const instance* row = static_cast<const instance*>(handler.getInstances().get(i));
        std::vector<std::string> values;
        for (int v = 0; v < row->values.getCount(); v++) values.push_back(static_cast<const char*>(row->values.get(v)));
        result.rows.push_back(values);
    }
    result.error = handler.hasError();
    result.errorCode = handler.getErrorCode() != nullptr ? handler.getErrorCode() : "<null>";
    result.id = handler.getId();
    result.taskRC = handler.getTaskRC();
    return result;
}

typedef std::vector<std::vector<std::string>> Rows;

TEST(DataResponseHandlerTest, ReadsRowsErrorsIdsAndTaskCodes) {
    struct Case {
        const char* line;
        const char* group;
        Rows rows;
        bool error;
        const char* errorCode;
        int id;
        int taskRC;
    } cases[] = {
        {"<dataResponse id=\"12\"><attrGroup name=\"G\"><in><al><a v=\"x\"/><a v=\"a &amp; b\"/></al></in>"
         "<in><al><a v=\"\"/></al></in></attrGroup></dataResponse>",
         "G", {{"x", "a & b"}, {""}}, false, "<null>", 12, 0},
        // instance/attr are the same as in/a; the al wrapper makes no difference.
        {"<dataResponse id=\"3\"><attrGroup name=\"G\"><instance><attr value=\"1&#10;2\"/></instance></attrGroup>"
         "</dataResponse>",
         "G", {{"1\n2"}}, false, "<null>", 3, 0},
        {"<dataResponse id=\"x\"><attrGroup name=\"G\"><in></in></attrGroup></dataResponse>", "G", {{}}, false,
         "<null>", 0, 0},
        {"<dataResponse id=\"4\"><attrGroup name=\"G\"><error rc=\"1002\"/></attrGroup></dataResponse>", "G", {},
         true, "1002", 4, 0},
        {"<pureEvent><attrGroup name=\"E\"><in><al><a v=\"1\"/></al></in><in><al><a v=\"2\"/></al></in>"
         "</attrGroup></pureEvent>",
         "E", {{"1"}, {"2"}}, false, "<null>", -1, 0},
        {"<taskResponse id=\"7\" rc=\"-4\"/>", "<null>", {}, false, "<null>", 7, -4},
        // Without its rc a task response matches nothing.
        {"<taskResponse id=\"7\"/>", "<null>", {}, false, "<null>", -1, 0},
        // Without an id a response matches no request.
        {"<dataResponse><attrGroup name=\"G\"/></dataResponse>", "G", {}, false, "<null>", -1, 0},
        // Values outside a row, and a missing v, are handled without a crash.
        {"<dataResponse id=\"1\"><a v=\"lost\"/><in><a/></in></dataResponse>", "<null>", {{""}}, false, "<null>", 1,
         0},
        // A line that breaks off in the second row keeps what came before.
        {"<dataResponse id=\"5\"><attrGroup name=\"G\"><in><a v=\"1\"/></in><in><a v=\"2\"/><a v=\"3", "G",
         {{"1"}, {"2"}}, false, "<null>", 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Response r = parseResponse(c.line);
        EXPECT_EQ(r.group, c.group);
        EXPECT_EQ(r.rows, c.rows);
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.errorCode, c.errorCode);
        EXPECT_EQ(r.id, c.id);
        EXPECT_EQ(r.taskRC, c.taskRC);
    }
}

// A handler that has taken its line over keeps the values where the parser
// cut them out; the caller's string may be reused at once. Short lines live
// inside the string object itself and must survive the move too.
TEST(DataResponseHandlerTest, AnAdoptedLineHoldsTheValues) {
    for (std::string line : {std::string("<in><a/></in>"),
                             std::string("<dataResponse id=\"9\"><attrGroup name=\"G\"><in><al><a v=\"x &amp; y\"/>"
                                         "<a v=\"\"/><a/><a v=\"0123456789abcdef\"/></al></in></attrGroup>"
                                         "</dataResponse>")}) {
        SCOPED_TRACE(line);
        Response copied = parseResponse(line);
        CPCDataResponseXMLHandler handler;
        std::string text = line;
        {
            Parser parser(&handler);
            parser.parse(handler.adoptLine(&text));
        }
        EXPECT_TRUE(text.empty());
        text.assign(4096, '#');  // the caller's string is free again
        const List& rows = handler.getInstances();
        ASSERT_EQ((size_t)rows.getCount(), copied.rows.size());
        for (int i = 0; i < rows.getCount(); i++) {
            const instance* row = static_cast<const instance*>(rows.get(i));
            std::vector<std::string> values;
            for (int v = 0; v < row->values.getCount(); v++)
                values.push_back(static_cast<const char*>(row->values.get(v)));
            EXPECT_EQ(values, copied.rows[(size_t)i]);
        }
        EXPECT_EQ(handler.getId(), copied.id);
        EXPECT_STREQ(handler.getAttrGroupName() != nullptr ? handler.getAttrGroupName() : "<null>",
                     copied.group.c_str());
    }
}

// The rows of a line lie one after the other in shared blocks, a row moving
// to a new block when it outgrows the room left: rows of every width, one far
// wider than a block, and rows left empty keep exactly their own values.
TEST(DataResponseHandlerTest, RowsOfEveryWidthKeepTheirValuesAcrossBlocks) {
    Rows expected;
    std::string line = "<dataResponse id=\"2\"><attrGroup name=\"G\">";
    for (int r = 0; r < 700; r++) {
        int width = r == 350 ? 20000 : (r * 7) % 41;
        std::vector<std::string> row;
        line += "<in><al>";
        for (int v = 0; v < width; v++) {
            row.push_back(std::to_string(r) + "." + std::to_string(v));
            line += "<a v=\"" + row.back() + "\"/>";
        }
        line += "</al></in>";
        expected.push_back(row);
    }
    line += "</attrGroup></dataResponse>";
    EXPECT_EQ(parseResponse(line).rows, expected) << "values copied";

    CPCDataResponseXMLHandler handler;
    {
        Parser parser(&handler);
        ASSERT_TRUE(parser.parse(handler.adoptLine(&line)));
    }
    Rows adopted;
    for (int i = 0; i < handler.getInstances().getCount(); i++) {
        const instance* row = static_cast<const instance*>(handler.getInstances().get(i));
        std::vector<std::string> values;
        for (int v = 0; v < row->values.getCount(); v++) values.push_back(static_cast<const char*>(row->values.get(v)));
        adopted.push_back(values);
    }
    EXPECT_EQ(adopted, expected) << "values in the adopted line";

    // A row made on its own grows an array of its own.
    instance alone;
    std::vector<std::string> texts;
    for (int v = 0; v < 1000; v++) texts.push_back(std::to_string(v));
    for (const std::string& t : texts) alone.values.add(t.c_str());
    ASSERT_EQ(alone.values.getCount(), 1000);
    for (int v = 0; v < 1000; v++) EXPECT_EQ(alone.values.get(v), texts[(size_t)v].c_str());
}

// An answer of rows rows of width values each, made of tag: its line and
// its rows.
std::string answerOf(const std::string& tag, int rows, int width, Rows* expected) {
    std::string line = "<dataResponse id=\"3\"><attrGroup name=\"G\">";
    for (int r = 0; r < rows; r++) {
        std::vector<std::string> row;
        line += "<in><al>";
        for (int v = 0; v < width; v++) {
            // Every third value has an entity: the parser decodes it elsewhere.
            std::string value = tag + std::to_string(r) + "." + std::to_string(v);
            row.push_back(value + (v % 3 == 0 ? " & more" : ""));
            line += "<a v=\"" + value + (v % 3 == 0 ? " &amp; more" : "") + "\"/>";
        }
        line += "</al></in>";
        expected->push_back(row);
    }
    return line + "</attrGroup></dataResponse>";
}

Rows rowsOf(const List& instances) {
    Rows rows;
    for (int i = 0; i < instances.getCount(); i++) {
        const instance* row = static_cast<const instance*>(instances.get(i));
        std::vector<std::string> values;
        for (int v = 0; v < row->values.getCount(); v++) values.push_back(static_cast<const char*>(row->values.get(v)));
        rows.push_back(values);
    }
    return rows;
}

// Answers read one after the other through a connection's line buffer: each
// reuses the line and the blocks of values the one before left (kept for
// the next large answer), and holds exactly its own values, also once its
// rows are taken over and the handler is gone.
TEST(DataResponseHandlerTest, AnswersReadInTurnReuseTheirMemoryAndKeepTheirOwnValues) {
    struct Case {
        const char* tag;
        int rows;
        int width;
    } cases[] = {{"big", 3000, 11}, {"wide", 40, 900}, {"big", 3000, 11}, {"small", 3, 2}, {"mid", 700, 5},
                 {"big", 3000, 11}};
    CPS_LineBuffer lines;
    std::string line;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " " + std::to_string(c.rows) + "x" + std::to_string(c.width));
        Rows expected;
        std::string text = answerOf(c.tag, c.rows, c.width, &expected) + "\n";
        // In chunks as a socket brings them, with the room of the last long line.
        lines.reserve(text.size());
        for (size_t at = 0; at < text.size(); at += 65535)
            ASSERT_TRUE(lines.append(text.data() + at, std::min<size_t>(65535, text.size() - at)));
        ASSERT_TRUE(lines.nextLine(&line));
        std::unique_ptr<DataResponseRows> taken;
        {
            CPCDataResponseXMLHandler handler;
            {
                Parser parser(&handler);
                ASSERT_TRUE(parser.parse(handler.adoptLine(&line)));
            }
            EXPECT_EQ(rowsOf(handler.getInstances()), expected);
            EXPECT_GE(handler.getRowsBytes(), text.size());
            taken = handler.takeRows();
            ASSERT_NE(taken, nullptr);
            EXPECT_EQ(handler.getInstances().getCount(), 0);
        }
        EXPECT_EQ(rowsOf(taken->getInstances()), expected) << "rows taken over";
    }
}

// The same large answer read again through the connection's line buffer
// lands in the room of the line before and fills the blocks of values the
// one before left: while it is held, nothing kept is left over. The first
// answer's first blocks are too small to keep, so the second may add a
// block; from then on the same buffers come back, no more.
TEST(DataResponseHandlerTest, AnAnswerOfTheSizeSeenLastTakesBackTheLineAndBlocksBefore) {
    SpareMemory::setBound(0);  // from an empty store
    SpareMemory::setBound(16u * 1024 * 1024);
    Rows expected;
    const std::string text = answerOf("big", 3000, 11, &expected) + "\n";
    CPS_LineBuffer lines;
    const char* roomBefore = nullptr;
    size_t keptBefore = 0;
    for (int turn = 0; turn < 3; turn++) {
        SCOPED_TRACE("answer " + std::to_string(turn + 1));
        lines.reserve(text.size());
        for (size_t at = 0; at < text.size(); at += 65535)
            ASSERT_TRUE(lines.append(text.data() + at, std::min<size_t>(65535, text.size() - at)));
        std::string line;
        ASSERT_TRUE(lines.nextLine(&line));
        {
            CPCDataResponseXMLHandler handler;
            char* room = handler.adoptLine(&line);
            {
                Parser parser(&handler);
                ASSERT_TRUE(parser.parse(room));
            }
            EXPECT_EQ(rowsOf(handler.getInstances()), expected);
            if (turn > 0) {
                EXPECT_EQ(room, roomBefore) << "the line lies where the one before lay";
                EXPECT_LT(SpareMemory::keptBytes(), SpareMemory::kSmallest) << "the blocks before are filled";
            }
            roomBefore = room;
        }
        const size_t kept = SpareMemory::keptBytes();
        EXPECT_GE(kept, text.size()) << "the line and the blocks are kept";
        if (turn > 1) {
            EXPECT_EQ(kept, keptBefore) << "no other large buffer was needed";
        }
        keptBefore = kept;
    }
}

std::string registered(std::string line, std::string* version) {
    CPCRegisterXMLHandler handler;
    Parser parser(&handler);
    parser.parse(&line[0]);
    *version = handler.getVersion() != nullptr ? handler.getVersion() : "<null>";
    std::string groups;
    HashMapIterator it = handler.getGroups().iterator();
    while (it.hasNext()) {
        it.next();
        const CPCRegisterGroup* group = static_cast<const CPCRegisterGroup*>(it.getData());
        groups += std::string(group->name) + ":" + group->version + " ";
    }
    return groups;
}

TEST(RegisterHandlerTest, ReadsVersionAndGroups) {
    std::string version;
    EXPECT_EQ(registered("<cpciRegister ver=\"2\"><attrGroupList><attrGroup name=\"A\" ver=\"1\"/></attrGroupList>"
                         "</cpciRegister>",
                         &version),
              "A:1 ");
    EXPECT_EQ(version, "2");
    // No ver: still registers; a repeated name keeps the later version.
    EXPECT_EQ(registered("<cpciRegister><attrGroup name=\"A\" ver=\"1\"/><attrGroup name=\"A\" ver=\"9\"/>"
                         "<attrGroup ver=\"3\"/></cpciRegister>",
                         &version),
              "A:9 ");
    EXPECT_EQ(version, "<null>");
    // A parse error keeps the groups read before it.
    EXPECT_EQ(registered("<cpciRegister ver=\"3\"><attrGroup name=\"B\" ver=\"2\"/><attrGroup name=\"C", &version),
              "B:2 ");
    EXPECT_EQ(version, "3");
}

TEST(SubstituteEntitiesTest, EscapesTheSixBytesAndRoundTrips) {
    struct Case {
        const char* value;
        const char* escaped;  // null: used unchanged
    } cases[] = {
        {"plain text", nullptr},
        {"", nullptr},
        {"a & b", "a &amp; b"},
        {"<\"'>", "&lt;&quot;&apos;&gt;"},
        {"line1\nline2", "line1&#10;line2"},
        {"&&", "&amp;&amp;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        char* escaped = nullptr;
        substituteEntities(c.value, &escaped);
        if (c.escaped == nullptr) {
            EXPECT_EQ(escaped, nullptr);
            continue;
        }
        ASSERT_NE(escaped, nullptr);
        EXPECT_STREQ(escaped, c.escaped);
        // What one end writes, the other reads back unchanged.
        std::string line = std::string("<dataResponse id=\"1\"><in><a v=\"") + escaped + "\"/></in></dataResponse>";
        free(escaped);
        Response r = parseResponse(line);
        ASSERT_EQ(r.rows.size(), 1u);
        EXPECT_EQ(r.rows[0][0], c.value);
    }
}

std::vector<std::string> drain(CPS_LineBuffer& buffer) {
    std::vector<std::string> lines;
    std::string line;
    while (buffer.nextLine(&line)) lines.push_back(line);
    return lines;
}

TEST(LineBufferTest, ReassemblesLinesAcrossChunks) {
    CPS_LineBuffer buffer;
    ASSERT_TRUE(buffer.append("one\ntw", 6));
    EXPECT_EQ(drain(buffer), std::vector<std::string>({"one"}));
    EXPECT_EQ(buffer.pendingText(), "tw");
    ASSERT_TRUE(buffer.append("o", 1));
    EXPECT_TRUE(drain(buffer).empty());
    ASSERT_TRUE(buffer.append("\n\nthree\n", 8));
    // An empty line between two newlines is a line; nothing is left over.
    EXPECT_EQ(drain(buffer), std::vector<std::string>({"two", "", "three"}));
    EXPECT_EQ(buffer.pending(), 0u);
    ASSERT_TRUE(buffer.append("a\0b\n", 4));
    std::vector<std::string> lines = drain(buffer);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string("a\0b", 3));
}

TEST(LineBufferTest, UnfinishedLineIsBounded) {
    CPS_LineBuffer buffer(8);
    ASSERT_TRUE(buffer.append("12345678", 8));
    EXPECT_TRUE(drain(buffer).empty());
    // Complete lines do not count against the bound, only what follows them.
    CPS_LineBuffer other(8);
    ASSERT_TRUE(other.append("0123456789\nabc", 14));
    EXPECT_EQ(drain(other), std::vector<std::string>({"0123456789"}));
    EXPECT_FALSE(buffer.append("9", 1));
    EXPECT_EQ(buffer.pending(), 0u);
}

// The bound counts only what follows the last newline, wherever that newline
// came: in this chunk, or in one before that nobody has taken yet. A line
// that arrives in many chunks is found once its newline comes.
TEST(LineBufferTest, BoundAndLinesHoldAcrossChunksNotYetTaken) {
    CPS_LineBuffer buffer(8);
    ASSERT_TRUE(buffer.append("abc\n12345", 9));
    ASSERT_TRUE(buffer.append("678", 3)) << "8 bytes after the waiting newline";
    EXPECT_FALSE(buffer.append("9", 1));
    EXPECT_EQ(buffer.pending(), 0u);

    CPS_LineBuffer lines(1 << 20);
    std::string line;
    std::string expected;
    for (int i = 0; i < 100; i++) {
        std::string chunk(37, (char)('a' + i % 26));
        expected += chunk;
        ASSERT_TRUE(lines.append(chunk.data(), chunk.size()));
        if (i % 10 == 0) {
            EXPECT_FALSE(lines.nextLine(&line));
        }
    }
    ASSERT_TRUE(lines.append("\nnext\nand", 9));
    EXPECT_EQ(drain(lines), std::vector<std::string>({expected, "next"}));
    EXPECT_EQ(lines.pendingText(), "and");
    ASSERT_TRUE(lines.append("\n", 1));
    EXPECT_EQ(drain(lines), std::vector<std::string>({"and"}));
}

}  // namespace
