// A registered client's long answer or event line is parsed as it arrives,
// in parts: whatever the reads bring, the rows are those of the whole line,
// an error keeps the rows before it, the line limits hold, and the line
// buffer holds no more than a part and a read.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "provider_server/CPS_LineBuffer.h"
#include "provider_server/CPS_Socket.h"
#include "tests/provider_server/RecordingCallbacks.h"

namespace {

const char kRegister[] = "<cpciRegister ver=\"2\"><attrGroup name=\"G\" ver=\"1\"/></cpciRegister>\n";

// An event's group, error and rows.
class EventText : public RecordingCallbacks {
protected:
    std::string describe(const CPCDataResponseXMLHandler* event) override {
        std::string group = event->getAttrGroupName() != nullptr ? event->getAttrGroupName() : "<null>";
        return group + (event->hasError() ? std::string(" error ") + event->getErrorCode() : "") + ": " +
               rowsOf(event);
    }
};

// An event of rows rows, its values with entities and of many lengths.
std::string eventOf(int rows) {
    std::string line = "<pureEvent><attrGroup name=\"G\">";
    for (int r = 0; r < rows; r++) {
        line += "<in><al>";
        line += "<a v=\"row " + std::to_string(r) + " &amp; &lt;more&gt;\"/>";
        line += "<a v=\"" + std::string((size_t)(r % 7), 'x') + "&#233;\"/>";
        line += "<a   v=\"" + std::to_string((long long)r * 1000003) + "\" />";
        line += "</al></in>";
    }
    return line + "</attrGroup></pureEvent>";
}

// The events the socket layer hands over for text read in pieces cut at
// cuts (ascending offsets), parsed in parts of partBytes.
std::vector<std::string> eventsOf(const std::string& text, const std::vector<size_t>& cuts, size_t partBytes,
                                  size_t* mostWaiting = nullptr) {
    EventText callbacks;
    CPS_Socket socket(&callbacks);
    socket.setAnswerPartBytes(partBytes);
    socket.receiveDetached(kRegister, strlen(kRegister));
    size_t at = 0;
    for (size_t i = 0; i <= cuts.size(); i++) {
        size_t end = i < cuts.size() ? cuts[i] : text.size();
        if (end > at) socket.receiveDetached(text.data() + at, end - at);
        at = std::max(at, end);
        if (mostWaiting != nullptr) *mostWaiting = std::max(*mostWaiting, socket.detachedWaitingBytes());
    }
    return callbacks.events();
}

std::vector<size_t> everyStep(size_t length, size_t step) {
    std::vector<size_t> cuts;
    for (size_t at = step; at < length; at += step) cuts.push_back(at);
    return cuts;
}

// Cuts at each place where marker ends in text (plus offset), beyond the
// first part, so that each read ends a part there.
std::vector<size_t> cutsAt(const std::string& text, const std::string& marker, long offset) {
    std::vector<size_t> cuts;
    for (size_t at = text.find(marker, 200); at != std::string::npos; at = text.find(marker, at + 1)) {
        size_t cut = (size_t)((long)(at + marker.size()) + offset);
        if (cuts.empty() || cut > cuts.back() + 100) cuts.push_back(cut);
    }
    return cuts;
}

TEST(AnswerInPartsTest, ReadsCutAnywhereGiveTheRowsOfTheWholeLine) {
    const std::string text = eventOf(40) + "\n" + eventOf(3) + "\n";
    const std::vector<std::string> whole = eventsOf(text, {}, CPS_LineBuffer::DEFAULT_MAX_LINE);
    ASSERT_EQ(whole.size(), 2u);
    ASSERT_NE(whole[0].find("row 39 & <more>|xxxx\xE9|39000117"), std::string::npos) << whole[0];
    struct Case {
        const char* name;
        std::vector<size_t> cuts;
    } cases[] = {
        {"1 byte a read", everyStep(text.size(), 1)},
        {"2 bytes", everyStep(text.size(), 2)},
        {"7 bytes", everyStep(text.size(), 7)},
        {"odd 61 bytes", everyStep(text.size(), 61)},
        {"odd 333 bytes", everyStep(text.size(), 333)},
        {"inside a tag name", cutsAt(text, "<a", -1)},
        {"inside an attribute name", cutsAt(text, "<a   v", -1)},
        {"inside &amp;", cutsAt(text, "&am", 0)},
        {"inside &#233;", cutsAt(text, "&#2", 0)},
        {"inside a value", cutsAt(text, "row 1", 0)},
        {"right before a value's quote", cutsAt(text, "&gt;", 0)},
        {"inside an end tag", cutsAt(text, "</i", 0)},
        {"right after </in>", cutsAt(text, "</in>", 0)},
        {"right after the line", {text.find('\n') + 1}},
    };
    for (const Case& c : cases) {
        for (size_t part : {64, 100, 1000}) {
            SCOPED_TRACE(std::string(c.name) + ", parts of " + std::to_string(part));
            EXPECT_EQ(eventsOf(text, c.cuts, part), whole);
        }
    }
}

TEST(AnswerInPartsTest, AnErrorKeepsTheRowsBeforeAndDropsTheRestOfItsLine) {
    const std::string good = eventOf(30);
    struct Case {
        const char* name;
        std::string bad;
    } cases[] = {
        {"a value without quotes", "<a v=x/>"},
        {"a stray byte in a tag", "<a v=\"1\"\x01/>"},
        {"an unknown entity", "<a v=\"&nope;\"/>"},
        {"a mismatched end tag", "</attrGroup>"},
        {"a NUL byte", std::string("<a v=\"1\0\"/>", 11)},
    };
    for (const Case& c : cases) {
        std::string broken = good;
        broken.insert(good.find("<in>", good.size() / 2), "<in><al>" + c.bad + "</al></in>");
        const std::string text = broken + "\n" + eventOf(2) + "\n";
        const std::vector<std::string> whole = eventsOf(text, {}, CPS_LineBuffer::DEFAULT_MAX_LINE);
        ASSERT_EQ(whole.size(), 2u) << c.name;
        EXPECT_NE(whole[0].find("row 14 "), std::string::npos) << c.name << ": " << whole[0];
        EXPECT_EQ(whole[1], "G: row 0 & <more>|\xE9|0 row 1 & <more>|x\xE9|1000003") << c.name;
        for (size_t step : {1, 5, 64, 999}) {
            SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(step));
            EXPECT_EQ(eventsOf(text, everyStep(text.size(), step), 64), whole);
        }
    }
}

TEST(AnswerInPartsTest, TheLineLimitsCountTheWholeAnswer) {
    // The long line, then a short one the closed connection never delivers.
    const std::string text = eventOf(200) + "\n" + eventOf(1) + "\n";
    struct Case {
        const char* name;
        size_t maxLine;
        size_t maxBuffered;
    } cases[] = {
        {"the line limit", text.size() / 2, 256u * 1024 * 1024},
        {"the bound of all unfinished lines", CPS_LineBuffer::DEFAULT_MAX_LINE, text.size() / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EventText callbacks;
        CPS_Socket socket(&callbacks);
        socket.setAnswerPartBytes(64);
        socket.setMaxLineLength(c.maxLine);
        socket.setMaxBufferedBytes(c.maxBuffered);
        socket.receiveDetached(kRegister, strlen(kRegister));
        for (size_t at = 0; at < text.size(); at += 100)
            socket.receiveDetached(text.data() + at, std::min<size_t>(100, text.size() - at));
        EXPECT_EQ(callbacks.events(), std::vector<std::string>{}) << "the client was closed";
    }
}

TEST(AnswerInPartsTest, ALargeAnswerWaitsInTheLineBufferAPartAndAReadAtMost) {
    const std::string text = eventOf(40000) + "\n";
    ASSERT_GT(text.size(), 3u * 1024 * 1024);
    const size_t read = 65535;
    size_t mostWaiting = 0;
    std::vector<std::string> events = eventsOf(text, everyStep(text.size(), read), 1024 * 1024, &mostWaiting);
    EXPECT_LE(mostWaiting, 1024 * 1024 + read);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], eventsOf(text, {}, CPS_LineBuffer::DEFAULT_MAX_LINE)[0]);
}

// The rows bytes an answer holds, by event.
class HeldBytes : public RecordingCallbacks {
protected:
    std::string describe(const CPCDataResponseXMLHandler* event) override {
        return std::to_string(event->getRowsBytes()) + " " + rowsOf(event);
    }
};

TEST(AnswerInPartsTest, ALargeAnswerKeepsItsValuesNotTheTextOfItsParts) {
    // Values short beside their markup.
    const std::string pad(100, ' ');
    std::string text = "<pureEvent><attrGroup name=\"G\">";
    for (int r = 0; r < 20000; r++) {
        text += "<in><al><a v=\"" + std::to_string(r) + "\"" + pad + "/><a v=\"\"" + pad + "/><a v=\"x&amp;y\"" +
                pad + "/></al></in>";
    }
    text += "</attrGroup></pureEvent>\n";
    ASSERT_GT(text.size(), 3u * 1024 * 1024);
    HeldBytes callbacks;
    CPS_Socket socket(&callbacks);
    socket.setAnswerPartBytes(256 * 1024);
    socket.receiveDetached(kRegister, strlen(kRegister));
    for (size_t at = 0; at < text.size(); at += 65536)
        socket.receiveDetached(text.data() + at, std::min<size_t>(65536, text.size() - at));
    const std::vector<std::string> events = callbacks.events();
    ASSERT_EQ(events.size(), 1u);
    const std::string& event = events[0];
    size_t held = std::stoul(event);
    // The rows and their values (a room of values, the blocks of pointers)
    // and the line's last part, not every part.
    EXPECT_LT(held, text.size() / 2) << held;
    EXPECT_NE(event.find(" 0||x&y 1||x&y 2||x&y "), std::string::npos) << event.substr(0, 200);
    EXPECT_NE(event.find(" 19999||x&y"), std::string::npos);
}

// A long answer holds its values and a little for each row: no pointer for
// each value, whatever the width of its rows, with values decoded elsewhere
// (entities) among them and rows that cross from one room of values to the
// next; the rows read back as those of the whole line.
TEST(AnswerInPartsTest, ALargeAnswerHoldsItsValuesAndLittleMoreForEachRow) {
    for (int width : {1, 11, 40}) {
        SCOPED_TRACE("width " + std::to_string(width));
        const int rows = 600000 / width;
        std::string text = "<pureEvent><attrGroup name=\"G\">";
        size_t valueBytes = 0;
        for (int r = 0; r < rows; r++) {
            text += "<in><al>";
            for (int v = 0; v < width; v++) {
                std::string value = std::to_string(r * 7 + v);
                valueBytes += value.size() + 1;
                if ((r + v) % 13 == 0) {
                    text += "<a v=\"" + value + "&amp;\"/>";
                    valueBytes++;
                } else {
                    text += "<a v=\"" + value + "\"/>";
                }
            }
            text += "</al></in>";
        }
        text += "</attrGroup></pureEvent>\n";
        ASSERT_GT(valueBytes, 3u * 1024 * 1024);
        HeldBytes callbacks;
        CPS_Socket socket(&callbacks);
        const size_t part = 256 * 1024;
        socket.setAnswerPartBytes(part);
        socket.receiveDetached(kRegister, strlen(kRegister));
        for (size_t at = 0; at < text.size(); at += 65536)
            socket.receiveDetached(text.data() + at, std::min<size_t>(65536, text.size() - at));
        const std::vector<std::string> events = callbacks.events();
        ASSERT_EQ(events.size(), 1u);
        size_t held = std::stoul(events[0]);
        // The values, 32 bytes a row, the last room of values not filled and
        // the line's last part with what it needs; a pointer for each value
        // would be 4.8 MB more.
        const size_t room = 1024 * 1024;
        EXPECT_LT(held, valueBytes + (size_t)rows * 32 + room + 2 * part + 128 * 1024) << held;
        const std::string whole = eventsOf(text, {}, CPS_LineBuffer::DEFAULT_MAX_LINE)[0];
        EXPECT_TRUE(events[0].compare(events[0].find(' ') + 1, std::string::npos, whole, whole.find(": ") + 2) == 0)
            << events[0].substr(0, 200);
    }
}

}  // namespace
