// Malformed and hostile agent configurations given to the real provagent:
// each either ends start-up with its fatal code and message, or is reported
// and skipped while the agent goes on serving. Never a signal, never a
// sanitizer report.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/e2e/AgentProcess.h"
#include "tests/e2e/StatusTableMetadata.h"

namespace {

// Any value outside 0 to 255 works here, since no exit status can equal it. It also differs from
// the -1 that waitLoadedLong compares waitExit with.
const int kKeepsRunning = -1000;

// Waits for the agent loader, longer than AgentProcess::waitLoaded when the
// agent reads a big file or runs under a slow wrapper.
bool waitLoadedLong(AgentProcess& agent, int seconds) {
    // One try for each ten seconds asked for: 120 gives 12 tries. A value below 10 divides to 0,
    // so nothing is tried and the answer is false. The time really spent depends on how long each
    // waitLoaded call waits.
    for (int i = 0; i < seconds / 10; i++) {
        if (agent.waitLoaded()) return true;
        // Ends the wait early once the agent has gone, whether its exit is noticed here or was
        // collected before (pid 0). Without this, an agent that died at start-up would cost all
        // the remaining tries.
        if (agent.waitExit(0) != -1 || agent.pid() == 0) return false;
    }
    return false;
}

// A well-formed appl element that agentWith puts ahead of each body, so that a failure comes from
// the body under test. The cases about the agent version write their own appl element instead, as
// they need a bad one.
const char kAppl[] =
    "<appl name=\"KZYAGENT\" nodeType=\"KZY\" affinity=\"%0008000\" version=\"06.20.00\" service=\"kzyagent\" "
    "internalAgentVersion=\"6\"/>";

// The macro expands to a string literal. HugeAndNegativeSizes puts it in front of its bad group,
// so that the metadata also holds a group written elsewhere for normal use.
const char kStatusGroup[] = STATUS_TABLE_METADATA;

// The body goes in unescaped and unchecked. Cases rely on this to pass open elements, stray bytes
// or undefined entities straight to the agent's parser, so adding escaping here would defuse them.
std::string agentWith(const std::string& body) { return std::string("<agent>") + kAppl + body + "</agent>"; }

// One custom group with a metric element carrying the given attributes.
std::string metric(const std::string& attributes) {
    // The client c is listed before the custom element that names it; in the other order the agent
    // would report an undefined client, as CustomForAnUndefinedClient expects. Metric A is a plain
    // neighbour and X takes the attributes, so map="0 6 1 1" ends up on X alone. The caller must
    // escape for XML: a quote inside a formula is written &quot;.
    return agentWith(
        "<custom_provider_client_list><custom_provider_client name=\"c\"/></custom_provider_client_list>"
        "<custom app=\"KZYAGENT\" ag=\"G\" client_name=\"c\" data_format=\"UTF-8\">"
        "<metric name=\"A\" metricName=\"A\" visible=\"true\"/>"
        "<metric name=\"X\" metricName=\"X\" visible=\"true\" " +
        attributes + "/></custom>");
}

std::string repeat(const std::string& text, size_t times) {
    std::string result;
    // Reserves the final size at once, so the large inputs do not reallocate while they grow:
    // "<deep>" 20000 times is 120000 bytes. Zero times gives an empty string.
    result.reserve(text.size() * times);
    for (size_t i = 0; i < times; i++) result += text;
    return result;
}

// One row of the table below. All rows run through the same test body, and status decides which of
// its two branches a row takes.
struct Case {
    // Also becomes the last part of the GoogleTest name, so it must be unique in the table and
    // hold only letters, digits and underscores.
    const char* name;  // the test's name
    // A function rather than a finished string: the text is built when its own test runs, so
    // listing or filtering tests does not build the inputs of hundreds of kilobytes.
    std::function<std::string()> config;
    int status;           // exit status, or kKeepsRunning
    const char* message;  // fragment of the agent's standard error (its trace); "" for none
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in its output;
// otherwise it would dump the bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// An exit status keeps only the low eight bits of the code the agent reports, which is how the
// fatal rows pair up: -4191 becomes 161, -4192 becomes 160 and -1 becomes 255. A row with an empty
// message does not check what the agent says about its input, only how it ends or goes on, and
// that no sanitizer speaks up.
const Case kCases[] = {
    // Elements the agent does not know are transparent; unknown children of
    // known elements are passed over.
    {"UnknownElements",
     [] {
         // Unknown elements appear in both roles: bogus wraps a known metadata element, while
         // frob, whatever and zap sit inside known ones. The row requires the agent to keep
         // serving; it does not check that group A was registered.
         return agentWith("<bogus x=\"1\"><metadata><ag name=\"A\" table=\"TA\"><frob/>"
                          "<attr name=\"Timestamp\" type=\"1\" size=\"16\"/></ag><whatever/></metadata></bogus>"
                          "<nothing_here/><task name=\"t\" key=\"k\" command=\"true\"><zap/></task>");
     },
     kKeepsRunning, ""},
    // Missing attributes: each element is reported and skipped.
    {"MetadataWithoutAttributes",
     [] { return agentWith("<metadata><ag/><attr/><receive_req/><ag name=\"A\"/></metadata>"); }, kKeepsRunning,
     "ERROR: metadata ag element without name or table - group ignored"},
    {"AttrWithoutTypeOrSize",
     [] { return agentWith("<metadata><ag name=\"A\" table=\"TA\"><attr name=\"B\"/></ag></metadata>"); },
     kKeepsRunning, "ERROR: metadata attr outside an ag element or without name, type or size - ignored"},
    {"TaskWithoutAttributes", [] { return agentWith("<task><rc/><param/></task><task name=\"t\"/>"); },
     kKeepsRunning, "ERROR: task without name, key or command - ignored"},
    {"TaskRcAndParamWithoutAttributes",
     [] { return agentWith("<task name=\"t\" key=\"k\" command=\"true\"><rc/><param/></task>"); }, kKeepsRunning,
     "ERROR: rc of task k without rc, msg or type - ignored"},
    {"PerfObjectEnumWithoutAttributes",
     [] { return agentWith("<perf_object_enum_list><perf_object_enum/></perf_object_enum_list>"); },
     kKeepsRunning, "ERROR: perf_object_enum without enumeration or error_code - ignored"},
    {"EnvVariableWithoutName", [] { return agentWith("<env_variable/>"); }, kKeepsRunning,
     "env_variable without a name ignored"},
    {"CustomWithoutAttributes", [] { return agentWith("<custom><metric/></custom>"); }, kKeepsRunning,
     "ERROR: custom element needs app, ag, client_name and data_format - ignored"},
    {"CustomForAnUndefinedClient",
     [] { return agentWith("<custom app=\"KZYAGENT\" ag=\"G\" client_name=\"nobody\" data_format=\"UTF-8\"/>"); },
     kKeepsRunning, "names no custom_provider_client nobody defined before it"},
    {"ClientListWithoutAttributes",
     [] {
         // The first executable stands in the list outside any client. The second one and the rc
         // stand inside a client refused for its missing name, so they arrive with no named client
         // to belong to.
         return agentWith("<custom_provider_client_list><executable/><custom_provider_client>"
                          "<executable/><rc/></custom_provider_client></custom_provider_client_list>");
     },
     kKeepsRunning, "custom_provider_client without name ignored"},
    {"JoinWithoutAttributes", [] { return agentWith("<join/>"); }, kKeepsRunning, "join element without"},
    {"ApplWithoutAttributes", [] { return "<agent><appl/></agent>"; }, kKeepsRunning, ""},
    {"MetricWithoutAnyAttribute", [] { return metric(""); }, kKeepsRunning, ""},
    // Wrong types.
    {"TextWhereNumbersBelong",
     [] {
         // Mixes values without any digit ("sixteen", "http", "soon", "many") with "4x", which
         // starts like a number, because number parsers often treat the two differently. No
         // message is expected, so the row leaves open how each value is read.
         return agentWith("<metadata><ag name=\"A\" table=\"TA\"><attr name=\"Timestamp\" type=\"text\" "
                          "size=\"sixteen\"/><attr name=\"B\" type=\"0\" size=\"4x\"/></ag></metadata>"
                          "<custom_provider_client_list port=\"http\" listen_time=\"soon\">"
                          "<custom_provider_client name=\"c\"><executable restart_count=\"many\"/>"
                          "</custom_provider_client></custom_provider_client_list>");
     },
     kKeepsRunning, ""},
    {"TextAgentVersion",
     [] {
         // The appl element is the whole document here, without the agent element around it. The
         // expected message shows that "six" is read as version 0, which is then refused.
         return "<appl name=\"KZYAGENT\" affinity=\"%08\" internalAgentVersion=\"six\"/>";
     },
     157, "Unsupported agent version used: 0"},
    // Huge and negative numbers.
    {"HugeAndNegativeSizes",
     [] {
         // Each size breaks in its own way: 99999999999999999999 exceeds 64 bits, 2147483647 is
         // the largest signed 32-bit value, and -5 is negative. E and F are large but ordinary
         // numbers that together ask for 32000000 bytes in one row.
         return agentWith("<metadata>" + std::string(kStatusGroup) +
                          "<ag name=\"A\" table=\"TA\"><attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
                          "<attr name=\"B\" type=\"1\" size=\"99999999999999999999\"/>"
                          "<attr name=\"C\" type=\"1\" size=\"2147483647\"/><attr name=\"D\" type=\"1\" size=\"-5\"/>"
                          "<attr name=\"E\" type=\"0\" size=\"16000000\"/><attr name=\"F\" type=\"0\" size=\"16000000\"/>"
                          "</ag></metadata>");
     },
     kKeepsRunning, "has invalid size"},
    {"HugeAgentVersion",
     [] { return "<appl name=\"KZYAGENT\" affinity=\"%08\" internalAgentVersion=\"99999999999999999999\"/>"; }, 157,
     "Unsupported agent version used:"},
    {"HugeAndNegativeClientNumbers",
     [] {
         // Group G and its column A are defined properly, so the custom element has a real group
         // and only the numbers are wrong. Several of them exceed 32 bits and two exceed 64. Just
         // the port's report is checked; the rest must merely not stop the agent.
         return agentWith("<metadata><ag name=\"G\" table=\"TG\"><attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
                          "<attr name=\"A\" type=\"0\" size=\"4\"/></ag></metadata>"
                          "<custom_provider_client_list port=\"99999999\" listen_time=\"-7\">"
                          "<custom_provider_client name=\"c\"><executable value=\"true\" restart_count=\"-99999999999\"/>"
                          "</custom_provider_client></custom_provider_client_list>"
                          "<custom app=\"KZYAGENT\" ag=\"G\" client_name=\"c\" data_format=\"UTF-8\">"
                          "<metric name=\"A\" metricName=\"A\" visible=\"true\"/></custom>"
                          "<perf_object_enum_list><perf_object_enum enumeration=\"E\" "
                          "error_code=\"99999999999999999999\"/></perf_object_enum_list>"
                          "<task name=\"t\" key=\"k\" command=\"true\" timeout=\"99999999999999\">"
                          "<rc rc=\"99999999999999999999\" msg=\"m\" type=\"OK\"/></task>");
     },
     kKeepsRunning, "Port 99999999 is outside 0 to 65535; the system chooses a free port instead"},
    // Deep nesting, outside and inside registered elements. (The open-element
    // list grows ten places at a time, so depth costs quadratic copying under
    // the sanitizers' realloc; 20000 levels keep the test quick there.)
    {"DeepNestingOfUnknownElements",
     [] { return agentWith(repeat("<deep>", 20000) + repeat("</deep>", 20000)); }, kKeepsRunning, ""},
    {"DeepNestingInsideMetadata",
     [] {
         // The attr lies 20000 unknown elements below the ag it belongs to, and all of these close
         // again before the ag does. The document is well-formed, unlike DeepNestingLeftOpen,
         // which must end start-up.
         return agentWith("<metadata><ag name=\"A\" table=\"TA\">" + repeat("<x>", 20000) +
                          "<attr name=\"Timestamp\" type=\"1\" size=\"16\"/>" + repeat("</x>", 20000) +
                          "</ag></metadata>");
     },
     kKeepsRunning, ""},
    {"DeepNestingLeftOpen", [] { return agentWith(repeat("<deep>", 20000)); }, 255, "Fatal XML error: "},
    {"ManyAttributes",
     [] {
         std::string attributes;
         // The names are all different (i = 7 adds a7="7"), so this tests the number of
         // attributes; repeated names have a case of their own. The leading space separates each
         // one from what stands before it.
         for (int i = 0; i < 20000; i++) attributes += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
         return agentWith("<metadata><ag name=\"A\" table=\"TA\"" + attributes + "/></metadata>");
     },
     kKeepsRunning, ""},
    {"DuplicateAttributes",
     [] { return agentWith("<metadata><ag name=\"A\" name=\"B\" table=\"TA\" table=\"TB\"/></metadata>"); },
     kKeepsRunning, ""},
    {"BinaryGarbage",
     [] {
         std::string text = agentWith("");
         // Each byte goes into the middle of the text as it has grown so far, which lies within
         // the appl start tag, so the document begins well and breaks inside a tag. As 131 is odd,
         // i * 131 runs through all 256 byte values, NUL included, once in every 256 steps, 16
         // times in total. The bytes are the same on each run, so a failure can be repeated.
         for (int i = 0; i < 4096; i++) text.insert(text.size() / 2, 1, (char)((i * 131) & 0xff));
         return text;
     },
     255, "Fatal XML error: "},
    // The text ends at the first NUL byte.
    {"NulBytes", [] { return agentWith(std::string("<metadata>\0<ag name=\"A\"/>\0</metadata>", 36)); }, 255,
     "Fatal XML error: Missing end tag for element: metadata"},
    {"TruncatedInsideATag", [] { return agentWith("<metadata><ag name=\"A").substr(0, 120); }, 255,
     "Fatal XML error: "},
    {"UndefinedEntity", [] { return agentWith("<task name=\"&nothing;\" key=\"k\" command=\"x\"/>"); }, 255,
     "Fatal XML error: "},
    {"HugeCharacterReference",
     [] { return agentWith("<task name=\"&#99999999999999999999;\" key=\"k\" command=\"x\"/>"); }, 255,
     "Fatal XML error: "},
    // Value maps.
    {"MapEmpty", [] { return metric("map=\"\""); }, 161, "Fatal Error (-4191) Detected. Exiting\n"},
    {"MapBlanksOnly", [] { return metric("map=\"    \""); }, 161, "Error in reading Mapped Data input: "},
    {"MapComparatorOutOfRange", [] { return metric("map=\"0 6 1 1\""); }, 160,
     "Error in converting map data input: 0 6 1 1"},
    {"MapNegativeComparator", [] { return metric("map=\"0 -1 1 1\""); }, 160, "Fatal Error (-4192) Detected"},
    {"MapIncompleteTriple", [] { return metric("map=\"0 0 1\""); }, 160, "Fatal Error (-4192) Detected"},
    {"MapHugeNumbers", [] { return metric("map=\"99999999999 0 -99999999999 99999999999 5 1 2\""); },
     kKeepsRunning, ""},
    {"MapLong", [] { return metric("map=\"0" + repeat(" 0 1 2", 2000) + "\""); }, kKeepsRunning, ""},
    {"MapOnATextColumn", [] { return metric("type=\"STRING_DATA\" map=\"0 0 1 1\""); }, kKeepsRunning,
     "Error: metric is not of numeric type: X 1"},
    // Formulas.
    {"FormulaOperandMissing", [] { return metric("formula=\"a +\""); }, 255,
     "Error parsing expression:\na +\n   ^\n"},
    {"FormulaEmptyCall", [] { return metric("formula=\"max()\""); }, 255, "Error found: parse error"},
    {"FormulaUnterminatedString", [] { return metric("formula=\"&quot;abc\""); }, 255, "Error parsing expression:"},
    {"FormulaCarriageReturn", [] { return metric("formula=\"a &#13; b\""); }, 255, "Error parsing expression:"},
    {"FormulaEmpty", [] { return metric("formula=\"\""); }, 255, "Error parsing expression:"},
    {"FormulaDeepParentheses", [] { return metric("formula=\"" + repeat("(", 20000) + "a" + repeat(")", 20000) + "\""); },
     255, "parser stack overflow"},
    {"FormulaDeepNegation", [] { return metric("formula=\"" + repeat("- ", 20000) + "a\""); }, 255,
     "parser stack overflow"},
    {"FormulaLongSum", [] { return metric("formula=\"a" + repeat(" + a", 100000) + "\""); }, kKeepsRunning, ""},
    {"FormulaUnknownFunctionAndColumn", [] { return metric("formula=\"nosuch(nothing, 1.5e3, &quot;x&quot;)\""); },
     kKeepsRunning, ""},
    {"FormulaHugeNumbers", [] { return metric("formula=\"99999999999999999999999 * 1.0e99999 / 0\""); },
     kKeepsRunning, ""},
    // SNMP tables.
    {"SnmpWithoutAppOrAg",
     [] { return agentWith("<snmp ag=\"T\"><metric name=\"A\" oid=\"1.3.6.1.2.1.1.1\"/><index/></snmp><snmp/>"); },
     kKeepsRunning, "ERROR: snmp element needs app and ag - ignored"},
    {"SnmpWithoutMetric",
     [] { return agentWith("<snmp app=\"KZYAGENT\" ag=\"T\" name=\"t\"/><snmp app=\"KZYAGENT\" ag=\"U\"><index/></snmp>"); },
     kKeepsRunning, ""},
    {"SnmpUnknownIndexTypes",
     [] {
         // The expected message does not say which type was refused, so either "UUID" or the empty
         // one may cause it. The third index has a textual length, which must not stop the agent
         // either.
         return agentWith("<snmp app=\"KZYAGENT\" ag=\"T\"><index indexType=\"UUID\"/><index indexType=\"\"/>"
                          "<index indexType=\"integer\" indexLen=\"four\"/>"
                          "<metric name=\"A\" metricName=\"A\" index=\"0\" visible=\"true\"/></snmp>");
     },
     kKeepsRunning, "Illegal SNMP index type found in configuration"},
    {"SnmpHugeAndNegativeCounts",
     [] {
         // Stresses both values and counts: 2000 index elements each claim a length beyond 32
         // bits, so a sum of them would be far larger still. Two metrics then give index numbers
         // that are out of range, and 2000 more share one name and one OID.
         return agentWith("<snmp app=\"KZYAGENT\" ag=\"T\">" +
                          repeat("<index indexType=\"FIXED_STRING\" indexLen=\"99999999999\"/>", 2000) +
                          "<index indexType=\"FIXED_STRING\" indexLen=\"-7\"/>"
                          "<metric name=\"A\" metricName=\"A\" index=\"99999999999\" visible=\"true\"/>"
                          "<metric name=\"B\" metricName=\"B\" index=\"-5\" visible=\"true\"/>" +
                          repeat("<metric name=\"C\" metricName=\"C\" oid=\"1.3.6.1.2.1.1.1\" visible=\"true\"/>", 2000) +
                          "</snmp>");
     },
     kKeepsRunning, ""},
    {"SnmpBrokenOids",
     [] {
         // The OIDs are empty, not numeric, and then broken in three ways at once: an empty part,
         // a negative part and one above the 32-bit limit of an OID part. The last has 5001 parts,
         // where SNMP allows 128.
         return agentWith("<snmp app=\"KZYAGENT\" ag=\"T\" scalar=\"maybe\">"
                          "<metric name=\"A\" metricName=\"A\" oid=\"\"/><metric name=\"B\" metricName=\"B\" oid=\"x.y\"/>"
                          "<metric name=\"C\" metricName=\"C\" oid=\"1..3.-6.99999999999999\"/>"
                          "<metric name=\"D\" metricName=\"D\" oid=\"1" + repeat(".1", 5000) + "\"/></snmp>");
     },
     kKeepsRunning, ""},
    {"SnmpInsideSnmp",
     [] {
         // The inner element makes the agent close table T early, so the outer end tag arrives
         // when T has already been closed. The agent has to get through that second end tag as
         // well.
         return agentWith("<snmp app=\"KZYAGENT\" ag=\"T\"><snmp app=\"KZYAGENT\" ag=\"U\">"
                          "<metric name=\"A\" metricName=\"A\" oid=\"1.3\"/></snmp></snmp>");
     },
     kKeepsRunning, "ERROR: snmp element inside snmp element for T - closing the outer one first"},
    // CIM classes.
    {"CimomWithoutAttributes",
     [] { return agentWith("<cimom app=\"KZYAGENT\" ag=\"C\" ns=\"root/cimv2\" class=\"\"><metric/></cimom><cimom/>"); },
     kKeepsRunning, "ERROR: cimom element needs app, ag, ns and class - ignored"},
    {"CimomInsideCimomWithoutMetric",
     [] {
         // The outer class is closed without ever having had a metric. The inner one adds an empty
         // namespace and a class name of 100000 characters, and has no metric either.
         return agentWith("<cimom app=\"KZYAGENT\" ag=\"C\" ns=\"root/cimv2\" class=\"X\" filter=\"\">"
                          "<cimom app=\"KZYAGENT\" ag=\"D\" ns=\"\" class=\"" + repeat("Y", 100000) + "\"/></cimom>");
     },
     kKeepsRunning, "ERROR: cimom element inside cimom element for C - closing the outer one first"},
    // Log monitors: the metafile is the provider's own language.
    {"LogMonitorWithoutAttributes",
     [] {
         // The metafile text itself is filled in, so what is wrong here is the element around it:
         // the first lacks both app and ag, the second lacks app.
         return agentWith("<log_monitor><mdl_stream>table T\nfile /nonexistent/x.log\nattributes line\n</mdl_stream>"
                          "<metric name=\"L\" metricName=\"line\"/></log_monitor><log_monitor ag=\"T\"/>");
     },
     kKeepsRunning, ""},
    {"LogMonitorBrokenMetafiles",
     [] {
         std::string monitors;
         // In turn: no text, a single unknown word, a poll time beyond 32 bits, a regular
         // expression with open brackets, a negative limit followed by keywords without values,
         // and finally repeated attribute names and table lines. None contains < or &, so they can
         // go into the XML unescaped.
         const char* const metafiles[] = {
             "", "garbage", "poll 99999999999s\ntable T\nfile /nonexistent/x.log\nattributes line\n",
             "table T\nfile /nonexistent/x.log\nregex ([\nattributes a\n",
             "table T\nfile /nonexistent/x.log\nline_limit -1\nseparator \nattributes\n",
             "table\nfile\nattributes a a a\ntable T\ntable T\n"};
         // Every metafile is given twice in its monitor, with a metric before the first stream and
         // another after the second, then a monitor nested inside. Metrics thus arrive both before
         // and after the text that would define their attribute. All monitors share group T, so
         // later ones also repeat an earlier group.
         for (const char* text : metafiles)
             monitors += std::string("<log_monitor app=\"KZYAGENT\" ag=\"T\"><metric name=\"A\" metricName=\"a\"/>"
                                     "<mdl_stream>") + text + "</mdl_stream><mdl_stream>" + text +
                         "</mdl_stream><metric name=\"A\" metricName=\"a\"/><log_monitor/></log_monitor>";
         // Adds about 1.3 MB of metafile, 100000 lines of 13 bytes that all name the same
         // attribute, for a single monitor.
         return agentWith(monitors + "<log_monitor app=\"KZYAGENT\" ag=\"T\"><mdl_stream>" + repeat("attributes a\n", 100000) +
                          "</mdl_stream></log_monitor>");
     },
     kKeepsRunning, ""},
};

// Holds no state: each row creates its own AgentProcess, so no row depends on another or on the
// order they run in.
class BadConfigTest : public ::testing::TestWithParam<Case> {};

TEST_P(BadConfigTest, ReportsClearlyAndNeverCrashes) {
    const Case& c = GetParam();
    AgentProcess agent;
    // The file is written and the environment set before start, because a child process takes its
    // environment when it is started.
    agent.setEnv("AGENT_REF_FILE", agent.write("agent.xml", c.config()));
    agent.setEnv("TMP", agent.dir().string());  // where a properties file would go
    ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
    if (c.status == kKeepsRunning) {
        // Loading comes first so that STATUS and SIGTERM meet an agent that has read the whole
        // configuration. A failed wait ends the test here, as the later steps need a running
        // agent.
        ASSERT_TRUE(waitLoadedLong(agent, 120)) << agent.err().substr(0, 4000);
        Finished status = agent.ctl({"STATUS"});
        EXPECT_EQ(status.status, 0) << status.err;
        EXPECT_TRUE(contains(status.out, "INSTANCE inst1\n")) << status.out;
        ASSERT_EQ(kill(agent.pid(), SIGTERM), 0);
        // Requires a normal exit with 0 after SIGTERM, which shows the bad configuration has not
        // upset shutdown either.
        EXPECT_EQ(agent.waitExit(kGenerousMs), 0) << agent.err();
    } else {
        // Nothing is sent to the agent in this branch: it must end by itself, with exactly the
        // row's status.
        EXPECT_EQ(agent.waitExit(kGenerousMs), c.status) << agent.err();
    }
    EXPECT_EQ(agent.pid(), 0) << "still running or not reaped";
    // Read after the agent has ended, so that reports written during shutdown are included.
    std::string err = agent.err();
    EXPECT_TRUE(contains(err, c.message)) << err.substr(0, 4000);
    // The second text is how UndefinedBehaviorSanitizer words its reports. By default it prints
    // and carries on, so the exit status alone would not reveal one.
    EXPECT_FALSE(contains(err, "Sanitizer") || contains(err, "runtime error:")) << err.substr(0, 8000);
}

// Puts each row's name at the end of the test name, for example
// Rows/BadConfigTest.ReportsClearlyAndNeverCrashes/MapEmpty, so one row can be run with a filter.
INSTANTIATE_TEST_SUITE_P(Rows, BadConfigTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A configuration file of 100 MB (a comment and a text block around a small
// working configuration) passes the agent's 64 MB limit: start-up ends with
// the reason, before anything is read.
TEST(HugeConfigTest, AHundredMegabyteFileIsRefusedWithTheReason) {
    AgentProcess agent;
    std::filesystem::path path = agent.dir() / "huge.xml";
    {
        // The inner block closes the stream, which flushes it, before the size is checked and the
        // agent opens the file. Writing in blocks of 1 MiB avoids holding the whole text in
        // memory.
        std::ofstream out(path, std::ios::binary);
        out << "<agent>" << kAppl << "<!--";
        std::string block(1 << 20, 'x');
        for (int i = 0; i < 50; i++) out << block;
        out << "--><metadata><ag name=\"A\" table=\"TA\"><attr name=\"Timestamp\" type=\"1\" size=\"16\"/>"
               "</ag></metadata><bogus>";
        std::string words(1 << 20, ' ');
        // Seven letters replace seven blanks in each group of eight, so the length stays at 1 MiB
        // and one blank separates the words. The size is a multiple of 8, so the last word fits
        // too.
        for (size_t i = 0; i < words.size(); i += 8) words.replace(i, 7, "garbage");
        for (int i = 0; i < 50; i++) out << words;
        out << "</bogus></agent>";
    }
    // Guards the premise: the two padded parts alone make 100 MiB, or 104857600 bytes, well over
    // the limit of 67108864. As the document is well-formed, its size is what is left to refuse.
    ASSERT_GE(std::filesystem::file_size(path), 100u << 20);
    agent.setEnv("AGENT_REF_FILE", path.string());
    ASSERT_TRUE(agent.start(PROVAGENT, {"inst1", "TEST"}));
    // The status is kept and the file removed only after this wait, so the agent cannot lose the
    // file while starting and the checks below come after the clean-up.
    int status = agent.waitExit(kGenerousMs);
    std::filesystem::remove(path);  // 100 MB is not left behind even when the test fails
    EXPECT_EQ(status, 255);
    std::string err = agent.err();
    // The reason and the fatal code are separate messages, and both are required. Code -1 is what
    // appears as exit status 255.
    EXPECT_TRUE(contains(err, "not a regular file of at most 67108864 bytes")) << err.substr(0, 4000);
    EXPECT_TRUE(contains(err, "Fatal Error (-1) Detected. Exiting\n")) << err.substr(0, 4000);
    EXPECT_FALSE(contains(err, "Sanitizer")) << err.substr(0, 4000);
}

}  // namespace
