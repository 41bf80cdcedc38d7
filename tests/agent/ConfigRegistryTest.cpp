// The configuration file dispatcher: which parser sees which events.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <memory>
#include <sstream>
#include <vector>
#include <string>

#include "agent/AgentMain.h"
#include "agent/XMLConfigParser.h"
#include "tests/agent/ConfigTestSupport.h"
#include "tests/foundation/TraceCapture.h"

namespace {

std::string events;

// Logs every event it gets as "<letter><event>", blank-separated.
class RecordingParser : public XMLConfigParser {
public:
    RecordingParser(const char* element, char letter) : letter_(letter) { registerXMLConfigParser(element, this); }

    void startElement(const char* name, HashMap* attributes) override {
        const char* x = (const char*)attributes->get("x");
        log(std::string("<") + name + (x != nullptr ? std::string(" x=") + x : "") + ">");
    }
    void endElement(const char* name) override { log(std::string("</") + name + ">"); }
    void characters(const char* text) override { log(std::string("'") + text + "'"); }

private:
    void log(const std::string& event) {
        if (!events.empty()) events += ' ';
        events += letter_ + event;
    }
    char letter_;
};

// Static, like the agent's own parsers.
RecordingParser parserA("ta", 'A');
RecordingParser parserB("tb", 'B');

TEST(ConfigRegistryTest, DispatchRules) {
    struct Case {
        const char* what;
        const char* document;
        const char* expected;
    } cases[] = {
        {"an unregistered wrapper is transparent", "<root><ta x=\"1\"/><tb>t</tb></root>",
         "A<ta x=1> A</ta> B<tb> B't' B</tb>"},
        {"the same elements without the wrapper", "<ta x=\"1\"/><tb>t</tb>", "A<ta x=1> A</ta> B<tb> B't' B</tb>"},
        {"unregistered inside registered reaches the registered parser", "<ta><u><v/></u></ta>",
         "A<ta> A<u> A<v> A</v> A</u> A</ta>"},
        {"registered inside unregistered is dispatched", "<u><w><tb/></w></u>", "B<tb> B</tb>"},
        {"registered inside registered goes to the outer parser", "<ta><tb>t</tb></ta>",
         "A<ta> A<tb> A't' A</tb> A</ta>"},
        {"same name nested closes the outer span", "<ta><ta/><tb/></ta><tb/>", "A<ta> A<ta> A</ta> B<tb> B</tb> B<tb> B</tb>"},
        {"names match case-sensitively", "<TA><Tb/></TA>", ""},
        {"text outside every registered element is dropped", "out<ta>in</ta>more<u>x</u>tail", "A<ta> A'in' A</ta>"},
        {"an empty file", "", ""},
        {"only a comment", "<!-- nothing -->\n", ""},
    };
    ConfigTempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        events.clear();
        EXPECT_TRUE(initFromFile(dir.write("agent.xml", c.document).c_str()));
        EXPECT_EQ(events, c.expected);
    }
}

TEST(ConfigRegistryTest, LaterRegistrationReplacesTheParser) {
    RecordingParser first("tc", '1');
    RecordingParser second("tc", '2');
    ConfigTempDir dir;
    events.clear();
    EXPECT_TRUE(initFromFile(dir.write("agent.xml", "<tc/>").c_str()));
    EXPECT_EQ(events, "2<tc> 2</tc>");
    xmlConfigParsers->remove("tc", nullptr);  // the parsers die with this test
}

TEST(ConfigRegistryTest, UnreadableFilesReturnFalse) {
    ConfigTempDir dir;
    std::string big = dir.write("big.xml", "<ta/>");
    std::filesystem::resize_file(big, 64L * 1024 * 1024 + 1);  // sparse
    TraceCapture trace("ERROR");
    events.clear();
    EXPECT_FALSE(initFromFile(dir.file("missing.xml").c_str()));
    EXPECT_FALSE(initFromFile(nullptr));  // AGENT_REF_FILE unset
    EXPECT_FALSE(initFromFile(dir.path().c_str()));  // a directory
    EXPECT_FALSE(initFromFile(big.c_str()));
    EXPECT_EQ(events, "");
    EXPECT_NE(trace.text().find("Error opening file " + dir.file("missing.xml")), std::string::npos);
}

// Each file that cannot be read leaves a reason an operator can act on, for
// the fatal exit to report (the Windows service writes it to the event log).
TEST(ConfigRegistryTest, UnreadableFilesLeaveTheirReason) {
    ConfigTempDir dir;
    struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {dir.file("missing.xml"),
         "cannot open the configuration file " + dir.file("missing.xml") + ": No such file or directory"},
        {dir.path().string(),
         "the configuration file " + dir.path().string() + " is not a regular file of at most 67108864 bytes"},
    };
    for (const auto& c : cases) {
        noteConfigurationFailure("%s", "");
        EXPECT_FALSE(initFromFile(c.path.c_str()));
        EXPECT_EQ(std::string(configurationFailure()), c.reason);
    }
}

TEST(ConfigRegistryTest, FileOfExactlyTheLimitIsRead) {
    ConfigTempDir dir;
    std::string path = dir.write("limit.xml", "<ta/>");
    std::filesystem::resize_file(path, 64L * 1024 * 1024);  // NULs after the element end the text
    events.clear();
    EXPECT_TRUE(initFromFile(path.c_str()));
    EXPECT_EQ(events, "A<ta> A</ta>");
}

// What the dispatcher drops without a word would be a setting lost: an
// element that wraps no registered one (a misspelt name), a name or an
// attribute split from its tag's line. Each is traced once, with its file
// and line; a wrapper around registered elements is not.
TEST(ConfigRegistryTest, DroppedElementsAndSplitNamesAreTracedWithTheirLine) {
    struct Case {
        const char* what;
        const char* document;
        std::vector<std::string> traced;  // the warnings, in order; "@" is the file
    } cases[] = {
        {"a wrapper of registered elements", "<root>\n<ta/>\n</root>\n", {}},
        {"a misspelt element, and what it holds, once", "<root>\n<ta/>\n<scirpt x=\"1\">\n<metric/>\n</scirpt>\n</root>",
         {"Unknown element scirpt ignored, with everything in it (@, line 3)"}},
        {"an unknown element alone", "\n<tx/>", {"Unknown element tx ignored, with everything in it (@, line 2)"}},
        {"a root wrapping nothing registered", "<root><u/></root>",
         {"Unknown element root ignored, with everything in it (@, line 1)"}},
        {"a name split from its tag's line", "<root>\n<ta\n x=\"1\"/>\n<tb/>\n</root>",
         {"Element name ta\\x0A holds a line end or tab: only a blank ends a tag's name (@, line 2)",
          "Unknown element ta\\x0A ignored, with everything in it (@, line 2)"}},
        {"an attribute on the next line", "<ta x=\"1\"\n   y=\"2\">\n<u\tz=\"3\"/></ta>",
         {"Attribute \\x0A   y of element ta holds a line end or tab and is not read: only blanks may come before "
          "an attribute's name (@, line 1)",
          "Element name u\\x09z=\"3\" holds a line end or tab: only a blank ends a tag's name (@, line 3)"}},
        {"a registered element's namesake closes its span early", "<root><ta><ta/></ta></root>", {}},
    };
    ConfigTempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir.write("agent.xml", c.document);
        TraceCapture trace("ERROR");
        EXPECT_TRUE(initFromFile(path.c_str()));
        std::vector<std::string> traced;
        std::istringstream lines(trace.text());
        for (std::string line; std::getline(lines, line);) {
            for (const char* start : {"Unknown element ", "Element name ", "Attribute "}) {
                size_t at = line.find(start);
                if (at != std::string::npos) {
                    traced.push_back(line.substr(at));
                    break;
                }
            }
        }
        std::vector<std::string> expected;
        for (std::string e : c.traced) {
            for (size_t at; (at = e.find('@')) != std::string::npos;) e.replace(at, 1, path);
            expected.push_back(e);
        }
        EXPECT_EQ(traced, expected) << trace.text();
    }
}

// A malformed file is reported with the file and the line where the error
// lies (the tag that does not match, the element left open, the bad
// reference), after the parser's own text: in the trace (standard error
// here) and in the reason the fatal exit writes after its own line.
TEST(ConfigRegistryDeathTest, MalformedDocumentNamesItsFileAndLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        const char* document;
        const char* said;  // a pattern
    } cases[] = {
        {"mismatch.xml", "<ag>\n  <ta>\n\n  </ag>\n", "Mismatched end tag found: ag != ta \\(@, line 4\\)"},
        {"open.xml", "<ag>\n<ta>\n</ta>\n\n<tb>\n", "Missing end tag for element: tb \\(@, line 5\\)"},
        {"entity.xml", "<ta>\n</ta>\nx\n&nbsp;<tb/>", "Unrecognized entity: nbsp \\(@, line 4\\)"},
        {"tag.xml", "<ta>\n<tb x=\"1\" y=2/>", "Attribute value does not start with quote \\(@, line 2\\)"},
    };
    // The child runs this body again: it reads the parent's files rather
    // than leave a directory of its own behind.
    const char kDir[] = "CONFIG_REGISTRY_LINE_DIR";
    std::unique_ptr<ConfigTempDir> dir;
    std::string path = getenv(kDir) != nullptr ? getenv(kDir) : "";
    if (path.empty()) {
        dir.reset(new ConfigTempDir);
        for (const Case& c : cases) dir->write(c.name, c.document);
        path = dir->path().string();
        setenv(kDir, path.c_str(), 1);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = path + "/" + c.name;
        std::string said = c.said;
        said.replace(said.find('@'), 1, ".*" + std::string(c.name));
        EXPECT_EXIT(initFromFile(file.c_str()), [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; },
                    "Fatal XML error: " + said + "\n.*Fatal Error \\(-1\\) Detected\\. Exiting\n" +
                        "the configuration file .*" + c.name + " is not well-formed XML: " + said + "\n");
    }
    unsetenv(kDir);
}

TEST(ConfigRegistryDeathTest, MalformedDocumentEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this body again and ends before any destructor: it reads
    // the parent's file rather than leave a directory of its own behind.
    const char kFile[] = "CONFIG_REGISTRY_DEATH_FILE";
    std::unique_ptr<ConfigTempDir> dir;
    std::string path = getenv(kFile) != nullptr ? getenv(kFile) : "";
    if (path.empty()) {
        dir.reset(new ConfigTempDir);
        path = dir->write("bad.xml", "<ta><tb></ta>");
        setenv(kFile, path.c_str(), 1);
    }
    EXPECT_EXIT(initFromFile(path.c_str()), [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; },
                "Fatal XML error: .*Fatal Error \\(-1\\) Detected\\. Exiting");
    unsetenv(kFile);
}

}  // namespace
