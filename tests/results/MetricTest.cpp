// Metric definitions, value maps and the shared metric element reader.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "agent/XMLConfigParser.h"
#include "foundation/HashMap.h"
#include "results/Metric.h"
#include "results/MetricXMLReader.h"
#include "tests/foundation/TraceCapture.h"

namespace {

// Checks column definitions from three sides: value maps set on a Metric directly, whole attribute
// lists passed through initializeMetric(), and the boolean and integer readers of XMLConfigParser.
// The ordinary tests are tables of cases, each starting from a new Metric so that defaults show.
// Malformed maps and formulas end the process, so those cases run as death tests that compare the
// exit status and the text written on the way out.
struct MapCase {
    const char* map;
    std::vector<std::pair<int, int>> samples;  // sample -> mapped value
};

// A map text is a default followed by groups of three: comparison, operand, mapped value. The
// comparisons run from 0 to 5: equal, not equal, less, greater, at most, at least. In "5 2 10 100
// 3 10 200", 9 is less than 10 and gives 100, 11 is greater and gives 200, and 10 matches neither
// and gives the default 5. Entries are tried in order: with "1 1 5 20 4 9 30", 4 satisfies both
// entries and gets 20 from the first.
TEST(MetricTest, ValueMapsGiveTheFirstMatchingEntryElseTheDefault) {
    std::string many = "-1";
    std::vector<std::pair<int, int>> manySamples;
    for (int i = 0; i < 25; i++) {
        // Entry i maps exactly i * 10 to i, so 240 gives 24. The many entries show that a long map
        // is read to its end.
        many += " 0 " + std::to_string(i * 10) + " " + std::to_string(i);
        manySamples.push_back({i * 10, i});
    }
    // 5 lies between the operands 0 and 10, so no entry matches and the default -1 comes back.
    manySamples.push_back({5, -1});
    // The last case keeps a pointer into many, so the string must not be appended to after this
    // line. The smallest int is written as -2147483647 - 1 because 2147483648 on its own does not
    // fit an int.
    const MapCase cases[] = {
        {"7", {{0, 7}, {-3, 7}, {100, 7}}},
        {"0 0 1 10", {{1, 10}, {2, 0}, {0, 0}}},
        {"5 2 10 100 3 10 200", {{9, 100}, {11, 200}, {10, 5}}},
        {"0 3 100 2 0 50 1", {{101, 2}, {50, 1}, {100, 0}}},
        {"1 2 0 20 3 9 30", {{-1, 20}, {10, 30}, {5, 1}}},  // lt, gt
        {"1 1 5 20 4 9 30", {{4, 20}, {5, 30}}},            // ne, then lte
        {"   4   0 1  9  ", {{1, 9}, {2, 4}}},               // blanks around and between
        {"0 5 -2147483648 -1", {{-2147483647 - 1, -1}, {0, -1}}},
        {many.c_str(), manySamples},
    };
    for (const MapCase& c : cases) {
        SCOPED_TRACE(c.map);
        Metric m;
        m.setVWRKName("col");
        m.setMapSourceData(c.map);
        // The text is kept as given, blanks included, and not rebuilt from the parsed entries.
        ASSERT_STREQ(m.getMapSourceData(), c.map);
        for (const auto& [sample, mapped] : c.samples) EXPECT_EQ(m.findMappedValue(sample), mapped) << sample;
    }
    Metric many25;
    many25.setMapSourceData(many.c_str());
    // The default is not counted as an entry.
    EXPECT_EQ(many25.getMappedValueCount(), 25);
}

// Two kinds of failure have their own status: 161 for a text with nothing but blanks or nothing at
// all, 160 for a comparison outside 0 to 5 or a group that is not complete. "0 0 1 10 2 5" has one
// good group, but the two numbers left over still make the whole map invalid.
TEST(MetricDeathTest, MalformedMapsEndTheProcessWithTheirCode) {
    // In this style the child process runs the test program again up to the death statement,
    // instead of going on from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* map;
        int status;
        const char* message;
    } cases[] = {
        {"", 161, "Fatal Error \\(-4191\\) Detected\\. Exiting"},
        {"    ", 161, "Fatal Error \\(-4191\\) Detected\\. Exiting"},
        {"0 6 1 2", 160, "Fatal Error \\(-4192\\) Detected\\. Exiting"},
        {"0 -1 1 2", 160, "Fatal Error \\(-4192\\) Detected\\. Exiting"},
        {"0 0 1 10 2 5", 160, "Fatal Error \\(-4192\\) Detected\\. Exiting"},
        {"0 0", 160, "Fatal Error \\(-4192\\) Detected\\. Exiting"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.map);
        EXPECT_EXIT(
            {
                Metric m;
                m.setMapSourceData(c.map);
            },
            ::testing::ExitedWithCode(c.status), c.message);
    }
}

TEST(MetricTest, OnlyNumericColumnsKeepAMap) {
    TraceCapture trace("ERROR");
    Metric m;
    m.setMetricName("state");
    // The type has to be set before the map, because setMapSourceData() checks the type the metric
    // has at that moment.
    m.setRawMetricType(STRING_DATA);
    m.setMapSourceData("0 0 1 10");
    EXPECT_EQ(m.getMapSourceData(), nullptr);
    EXPECT_NE(trace.text().find("Error: metric is not of numeric type: state 1"), std::string::npos) << trace.text();
    // With the map refused there is no default to fall back on, and the answer is 0 instead of the
    // 10 that the text would give.
    EXPECT_EQ(m.findMappedValue(1), 0);
}

TEST(MetricTest, MissingNamesAndDerivedColumns) {
    Metric m;
    m.setVWRKName(nullptr);
    m.setMetricName(nullptr);
    EXPECT_STREQ(m.getVWRKMetricName(), "Unknown VWRK Name");
    EXPECT_STREQ(m.getMetricName(), "Unknown Metric Name");
    EXPECT_FALSE(m.isDerived());
    // An operator alone makes a column derived; no formula is needed.
    m.setOp('+');
    EXPECT_TRUE(m.isDerived());
}

// The attributes of one metric element, owned by the test.
class Attributes {
public:
    // Not explicit, so that a case in a table can write its attributes as nested braces. The names
    // and values passed are string literals, which outlive the map.
    Attributes(std::initializer_list<std::pair<const char*, const char*>> pairs) {
        for (const auto& [name, value] : pairs) map_.put(name, value);
    }
    const HashMap* map() const { return &map_; }

private:
    HashMap map_;
};

// Only the exact text "true" counts as true, and hidden is the opposite of visible, so a column
// without that attribute is hidden. Size is 4 when absent, but a text without leading digits gives
// 0 and not the default.
TEST(MetricReaderTest, AttributesFillTheMetric) {
    struct Case {
        const char* what;
        Attributes attributes;
        RAW_METRIC_TYPE type;
        bool key, hidden, counter;
        int size;
        const char* name;
        const char* metricName;
        const char* map;
        char op;
    } cases[] = {
        {"minimal element", {{"type", "DELTA_DATA"}, {"name", "Col"}, {"metricName", "src"}},
         DELTA_DATA, false, true, false, 4, "Col", "src", nullptr, 0},
        {"everything", {{"type", "STRING_DATA"}, {"key", "true"}, {"visible", "true"}, {"counter", "true"},
                        {"size", "64"}, {"name", "N"}, {"metricName", "M"}},
         STRING_DATA, true, false, true, 64, "N", "M", nullptr, 0},
        {"capitalised true is false", {{"visible", "True"}, {"key", "yes"}, {"counter", "1"}},
         NUMERIC_DATA, false, true, false, 4, "Unknown VWRK Name", "Unknown Metric Name", nullptr, 0},
        {"type is case-sensitive", {{"type", "rate_data"}}, NUMERIC_DATA, false, true, false, 4,
         "Unknown VWRK Name", "Unknown Metric Name", nullptr, 0},
        {"size digits then letters", {{"size", "12ab"}}, NUMERIC_DATA, false, true, false, 12,
         "Unknown VWRK Name", "Unknown Metric Name", nullptr, 0},
        {"size letters only", {{"size", "ab"}}, NUMERIC_DATA, false, true, false, 0, "Unknown VWRK Name",
         "Unknown Metric Name", nullptr, 0},
        {"map after the type", {{"type", "NUMERIC_DATA"}, {"map", "0 0 1 10"}}, NUMERIC_DATA, false, true, false, 4,
         "Unknown VWRK Name", "Unknown Metric Name", "0 0 1 10", 0},
        {"map on a text column", {{"type", "STRING_DATA"}, {"map", "0 0 1 10"}}, STRING_DATA, false, true, false, 4,
         "Unknown VWRK Name", "Unknown Metric Name", nullptr, 0},
        {"old two-operand form", {{"arg1", "a"}, {"arg2", "b"}, {"op", "%x"}}, NUMERIC_DATA, false, true, false, 4,
         "Unknown VWRK Name", "Unknown Metric Name", nullptr, '%'},
        {"arg1 without op", {{"arg1", "a"}, {"arg2", "b"}}, NUMERIC_DATA, false, true, false, 4,
         "Unknown VWRK Name", "Unknown Metric Name", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Metric m;
        initializeMetric(&m, c.attributes.map());
        EXPECT_EQ(m.getRawMetricType(), c.type);
        EXPECT_EQ(m.getIsKey(), c.key);
        EXPECT_EQ(m.getIsHidden(), c.hidden);
        EXPECT_EQ(m.isCounter(), c.counter);
        EXPECT_EQ(m.getSize(), c.size);
        EXPECT_STREQ(m.getVWRKMetricName(), c.name);
        EXPECT_STREQ(m.getMetricName(), c.metricName);
        EXPECT_STREQ(m.getMapSourceData(), c.map);
        // Only the first character of op is kept: "%x" gives '%'. Without op the two operands have
        // no effect, and the column is not derived.
        EXPECT_EQ(m.getOp(), c.op);
        EXPECT_EQ(m.isDerived(), c.op != 0);
        EXPECT_EQ(m.getExpression(), nullptr);
    }
}

// The formula makes the column derived without an op, and a map may stand beside it. A negative
// precision is stored as it is, not clamped to 0.
TEST(MetricReaderTest, AFormulaMakesADerivedColumn) {
    Attributes attributes{{"name", "Sum"}, {"formula", "a + b * 2"}, {"map", "0 0 1 10"}, {"scale", "2"},
                          {"precision", "-3"}};
    Metric m;
    initializeMetric(&m, attributes.map());
    EXPECT_TRUE(m.isDerived());
    EXPECT_NE(m.getExpression(), nullptr);
    EXPECT_STREQ(m.getExpressionFormula(), "a + b * 2");
    EXPECT_STREQ(m.getMapSourceData(), "0 0 1 10");
    EXPECT_EQ(m.getScale(), 2);
    EXPECT_EQ(m.getPrecision(), -3);
}

// Whatever the trace classes (none here, the trace in a file): the process
// ends, and the reason it writes after its fatal line names the column, the
// character where the parser stopped and why, the formula and a marker.
TEST(MetricReaderDeathTest, WithoutTheErrorClassAFormulaSyntaxErrorStillEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TraceCapture trace("NONE");
    Attributes attributes{{"name", "Sum"}, {"formula", "a +"}, {"scale", "2"}};
    Metric m;
    // Exit status -1 reaches the parent as 255, since only the low eight bits are kept. Character
    // 4 is the end of "a +", counted as one past its three characters, so three blanks stand
    // before the marker.
    EXPECT_EXIT(initializeMetric(&m, attributes.map()), ::testing::ExitedWithCode(255),
                R"(Fatal Error \(-1\) Detected. Exiting
The formula of column Sum does not parse \(character 4: parse error\):
a \+
   \^
)");
}

// With the error class on, the parser's message and the marked formula come before the fatal line,
// where the test above finds the reason after it. The (.| newline)* parts of the pattern let other
// trace lines stand between.
TEST(MetricReaderDeathTest, WithTheErrorClassAFormulaSyntaxErrorEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Attributes attributes{{"name", "Sum"}, {"formula", "a +"}};
    Metric m;
    // Errors only (the default): the marker sits one place past the "+".
    EXPECT_EXIT(initializeMetric(&m, attributes.map()), ::testing::ExitedWithCode(255),
                R"(Error found: parse error
(.|
)*Error parsing expression:
a \+
   \^
in the formula of column Sum \(character 4: parse error\)
(.|
)*Fatal Error \(-1\) Detected. Exiting)");
}

// Integers are read leniently: leading blanks are skipped, reading stops at the first character
// that is no digit, so " -42x" gives -42, and a number too large becomes the greatest int. An
// absent attribute reads as false or 0, so callers cannot tell it from one set to that value.
TEST(MetricReaderTest, BooleanAndIntegerAttributes) {
    Attributes attributes{{"on", "true"}, {"off", "TRUE"}, {"n", " -42x"}, {"huge", "99999999999"}};
    EXPECT_TRUE(XMLConfigParser::getBoolean(attributes.map(), "on"));
    EXPECT_FALSE(XMLConfigParser::getBoolean(attributes.map(), "off"));
    EXPECT_FALSE(XMLConfigParser::getBoolean(attributes.map(), "absent"));
    EXPECT_EQ(XMLConfigParser::getInteger(attributes.map(), "n"), -42);
    EXPECT_EQ(XMLConfigParser::getInteger(attributes.map(), "absent"), 0);
    EXPECT_EQ(XMLConfigParser::getInteger(attributes.map(), "huge"), 2147483647);
}

}  // namespace
