// The configuration file dispatcher: which parser sees which events.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <functional>
#include <memory>
#include <sstream>
#include <vector>
#include <string>

#include "agent/AgentMain.h"
#include "agent/AttributeGroupMeta.h"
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

// What the agent's elements take is checked at each start tag: an attribute
// an element does not take (a misspelt name, which would leave its setting
// at its default without a word) is traced with its file and line; a value
// every attribute takes, in any case where the type names allow it, loads
// without a line; an element whose parser does not say is not checked.
TEST(ConfigRegistryTest, AnAttributeAnElementDoesNotTakeIsTracedWithItsLine) {
    struct Case {
        const char* what;
        const char* document;
        std::vector<std::string> traced;  // "@" is the file
    } cases[] = {
        {"a client's program misspelt",
         "<custom_provider_client_list>\n<custom_provider_client name=\"c1\">\n<executable valeu=\"svrmon\"/>\n"
         "</custom_provider_client>\n</custom_provider_client_list>\n",
         {"Unknown attribute valeu of element executable ignored: it takes value and restart_count (@, line 3)"}},
        {"a task and its parameter",
         "<task name=\"t\" key=\"k\" command=\"true\" timeout=\"5\">\n<param name=\"P\" default=\"x\" qoute=\"true\"/>\n"
         "</task>\n",
         {"Unknown attribute timeout of element task ignored: it takes name, key and command (@, line 1)",
          "Unknown attribute qoute of element param ignored: it takes name, default and quote (@, line 2)"}},
        {"a column of a custom table",
         "<custom app=\"A\" ag=\"G\" client_name=\"c1\" data_format=\"UTF-8\">\n<metric name=\"X\" visibel=\"true\"/>\n"
         "</custom>\n",
         {"Unknown attribute visibel of element metric ignored: it takes name, metricName, type, key, visible, counter, "
          "size, map, arg1, arg2, op, formula, scale and precision (@, line 2)"}},
        {"every attribute the elements take",
         "<appl name=\"KZYAGENT\" nodeType=\"KZY\" hostName=\"h\" hostType=\"UNIX\" affinity=\"\" agentVersion=\"1\" "
         "version=\"1\" service=\"s\" internalAgentVersion=\"6\"/>\n"
         "<env_variable name=\"CONFIG_REGISTRY_NOTHING\"/>\n"
         "<metadata><ag name=\"G\" table=\"TG\" pure=\"false\"><receive_req name=\"X\"/>"
         "<attr name=\"X\" type=\"0\" size=\"4\"/></ag></metadata>\n"
         "<perf_object_enum_list><perf_object_enum enumeration=\"E\" error_code=\"1\"/></perf_object_enum_list>\n"
         "<task name=\"t\" key=\"k\" command=\"true\"><param name=\"P\" default=\"x\" quote=\"false\"/>"
         "<rc rc=\"0\" msg=\"m\" type=\"ok\"/><rc rc=\"8\" msg=\"m\" type=\"Timed_Out\"/></task>\n"
         "<custom_provider_client_list product_code=\"KZY\" port=\"0\" listen_time=\"0\">"
         "<custom_provider_client name=\"c2\"><executable value=\"true\" restart_count=\"1\"/>"
         "<rc rc=\"1\" msg=\"m\" type=\"WARNING\"/><associated_task name=\"k\" cannotSendRC=\"2\"/>"
         "</custom_provider_client></custom_provider_client_list>\n"
         // A client defined nowhere: the table is not made, its columns are read.
         "<custom app=\"A\" ag=\"G\" client_name=\"nobody\" data_format=\"UTF-8\"><metric name=\"X\" metricName=\"X\" "
         "type=\"RATE_DATA\" key=\"true\" visible=\"false\" counter=\"true\" size=\"4\" map=\"0 0 1 1\" arg1=\"a\" "
         "arg2=\"b\" op=\"+\" formula=\"a + b\" scale=\"1\" precision=\"2\"/></custom>\n",
         {}},
        {"an element whose parser does not say", "<ta y=\"1\"/>", {}},
    };
    EnvironmentSnapshot environment;
    ConfigTempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir.write("agent.xml", c.document);
        TraceCapture trace("ERROR");
        EXPECT_TRUE(initFromFile(path.c_str()));
        std::vector<std::string> traced;
        std::istringstream lines(trace.text());
        for (std::string line; std::getline(lines, line);) {
            size_t at = line.find("Unknown attribute ");
            if (at != std::string::npos) traced.push_back(line.substr(at));
        }
        std::vector<std::string> expected;
        for (std::string e : c.traced) {
            for (size_t at; (at = e.find('@')) != std::string::npos;) e.replace(at, 1, path);
            expected.push_back(e);
        }
        EXPECT_EQ(traced, expected) << trace.text();
    }
    clearMetaMap();  // the tables the documents declared
}

// A file of a death test: its name, its text, and what it makes the agent
// say (a pattern; "@" stands for the file).
struct FileCase {
    const char* name;
    const char* document;
    const char* said;
};

// Runs check on each case's file and its pattern, "@" replaced by the
// file's. The child of a death test runs the test's body again: it reads
// the parent's files, named by variable, rather than leave a directory of
// its own behind.
void forEachCaseFile(const char* variable, const std::vector<FileCase>& cases,
                     const std::function<void(const std::string& file, const std::string& said)>& check) {
    std::unique_ptr<ConfigTempDir> dir;
    std::string path = getenv(variable) != nullptr ? getenv(variable) : "";
    if (path.empty()) {
        dir.reset(new ConfigTempDir);
        for (const FileCase& c : cases) dir->write(c.name, c.document);
        path = dir->path().string();
        setenv(variable, path.c_str(), 1);
    }
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string said = c.said;
        said.replace(said.find('@'), 1, ".*" + std::string(c.name));
        check(path + "/" + c.name, said);
    }
    unsetenv(variable);
}

// A value its attribute cannot take (a type name the agent does not know, a
// boolean it would read as false) ends the start with the file and line, in
// the trace and in the reason the fatal exit writes after its own line.
TEST(ConfigRegistryDeathTest, AValueItsAttributeCannotTakeEndsTheStartWithItsLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<FileCase> cases = {
        {"rc.xml", "<task name=\"t\" key=\"k\" command=\"true\">\n<rc rc=\"0\" msg=\"Done\" type=\"OKAY\"/>\n</task>\n",
         "Attribute type of element rc is \"OKAY\", not OK, GENERAL_ERROR, .* or TIMED_OUT \\(in any case\\) "
         "\\(@, line 2\\)"},
        {"client.xml",
         "<custom_provider_client_list>\n<custom_provider_client name=\"c\">\n\n<rc rc=\"1\" type=\"OK \"/>\n",
         "Attribute type of element rc is \"OK \", not OK, .* \\(@, line 4\\)"},
        {"pure.xml", "<metadata>\n<ag name=\"A\" table=\"T\" pure=\"TRUE\"/>\n</metadata>\n",
         "Attribute pure of element ag is \"TRUE\", not true or false \\(@, line 2\\)"},
        {"visible.xml",
         "<custom app=\"A\" ag=\"G\" client_name=\"c\" data_format=\"UTF-8\">\n<metric name=\"X\" visible=\"yes\"/>",
         "Attribute visible of element metric is \"yes\", not true or false \\(@, line 2\\)"},
        {"type.xml",
         "<custom app=\"A\" ag=\"G\" client_name=\"c\" data_format=\"UTF-8\">\n<metric name=\"X\" type=\"string_data\"/>",
         "Attribute type of element metric is \"string_data\", not NUMERIC_DATA, STRING_DATA, .* or "
         "PREVIOUS_NUMERIC_DATA \\(@, line 2\\)"},
    };
    forEachCaseFile("CONFIG_REGISTRY_VALUE_DIR", cases, [](const std::string& file, const std::string& said) {
        EXPECT_EXIT(initFromFile(file.c_str()), ::testing::ExitedWithCode(255),
                    "ERROR: " + said + "\n.*Fatal Error \\(-1\\) Detected\\. Exiting\n" + said + "\n");
    });
}

// A malformed file is reported with the file and the line where the error
// lies (the tag that does not match, the element left open, the bad
// reference), after the parser's own text: in the trace (standard error
// here) and in the reason the fatal exit writes after its own line.
TEST(ConfigRegistryDeathTest, MalformedDocumentNamesItsFileAndLine) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<FileCase> cases = {
        {"mismatch.xml", "<ag>\n  <ta>\n\n  </ag>\n", "Mismatched end tag found: ag != ta \\(@, line 4\\)"},
        {"open.xml", "<ag>\n<ta>\n</ta>\n\n<tb>\n", "Missing end tag for element: tb \\(@, line 5\\)"},
        {"entity.xml", "<ta>\n</ta>\nx\n&nbsp;<tb/>", "Unrecognized entity: nbsp \\(@, line 4\\)"},
        {"tag.xml", "<ta>\n<tb x=\"1\" y=2/>", "Attribute value does not start with quote \\(@, line 2\\)"},
    };
    forEachCaseFile("CONFIG_REGISTRY_LINE_DIR", cases, [](const std::string& file, const std::string& said) {
        EXPECT_EXIT(initFromFile(file.c_str()), [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; },
                    "Fatal XML error: " + said + "\n.*Fatal Error \\(-1\\) Detected\\. Exiting\n" +
                        "the configuration file .* is not well-formed XML: " + said + "\n");
    });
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
