// The CIM-XML response handler: rows from instances by metricName, the
// conversions by CIM type, instance names and CIM errors.
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/ListElement.h"
#include "foundation/Parser.h"
#include "foundation/UTF8String.h"
#include "query_classes/cim/CIMXMLHandler.h"
#include "results/Metric.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"

namespace {

// A chain of metrics as a query class keeps them.
class Metrics {
public:
    ~Metrics() {
        for (Metric* m : all_) delete m;
    }
    Metric* add(const char* column, const char* property, RAW_METRIC_TYPE type, bool key = false) {
        Metric* m = new Metric();
        m->setVWRKName(column);
        m->setMetricName(property);
        m->setRawMetricType(type);
        m->setIsKey(key);
        if (!all_.empty()) {
            all_.back()->setNextElement(m);
            m->setPrevElement(all_.back());
        }
        all_.push_back(m);
        return m;
    }
    ListCursor cursor() { return ListCursor(all_.empty() ? nullptr : all_.front()); }
    int count() const { return (int)all_.size(); }

private:
    std::vector<Metric*> all_;
};

// The text of one value, whatever its kind.
std::string valueText(ResultMetric* m) {
    if (m == nullptr) return "<none>";
    if (m->isUTF8String()) return m->getUTF8StringData()->getUTF8Value();
    if (m->isString()) return m->getStringValue();
    if (m->isNumber64()) return "s" + std::to_string(m->getMetricValue64());
    if (m->isNumberU64()) return "u" + std::to_string(m->getMetricValueU64());
    return std::to_string(m->getMetricValue());
}

struct Parsed {
    std::vector<std::unique_ptr<ResultInstance>> rows;
    std::string instanceName;
    int errorCode = 0;
    std::string errorDescription;
    bool wellFormed = false;
};

Parsed parse(const std::string& xml, Metrics* metrics) {
    std::string text = xml;
    ListCursor cursor = metrics != nullptr ? metrics->cursor() : ListCursor(nullptr);
    CIMXMLHandler handler(metrics != nullptr ? &cursor : nullptr, metrics != nullptr ? metrics->count() : 0);
    Parser parser(&handler);
    Parsed result;
    result.wellFormed = parser.parse(&text[0]);
    for (ResultInstance* row : handler.takeResults()) result.rows.emplace_back(row);
    result.instanceName = handler.getInstanceName();
    result.errorCode = handler.getErrorCode();
    result.errorDescription = handler.getErrorDescription();
    return result;
}

std::string answer(const std::string& inner) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\"><MESSAGE ID=\"7\" "
           "PROTOCOLVERSION=\"1.0\"><SIMPLERSP><IMETHODRESPONSE NAME=\"EnumerateInstances\">" +
           inner + "</IMETHODRESPONSE></SIMPLERSP></MESSAGE></CIM>\n";
}

std::string property(const std::string& name, const std::string& type, const std::string& value) {
    return "<PROPERTY NAME=\"" + name + "\" TYPE=\"" + type + "\"><VALUE>" + value + "</VALUE></PROPERTY>";
}

std::string named(const std::string& handle, const std::string& properties) {
    return "<VALUE.NAMEDINSTANCE><INSTANCENAME CLASSNAME=\"Test_Process\"><KEYBINDING NAME=\"Handle\">"
           "<KEYVALUE VALUETYPE=\"string\">" + handle + "</KEYVALUE></KEYBINDING><KEYBINDING NAME=\"Host\">"
           "<KEYVALUE VALUETYPE=\"string\">h1</KEYVALUE></KEYBINDING></INSTANCENAME><INSTANCE CLASSNAME=\"Test_Process\">" +
           properties + "</INSTANCE></VALUE.NAMEDINSTANCE>";
}

TEST(CIMXMLHandler, NamedInstancesBecomeRowsInDocumentOrder) {
    Metrics metrics;
    metrics.add("Name", "Name", STRING_DATA);
    metrics.add("Threads", "Threads", NUMERIC_DATA);
    Parsed p = parse(answer("<IRETURNVALUE>" + named("101", property("Name", "string", "a &lt;b&gt;") +
                                                               property("Threads", "uint32", "12")) +
                            named("102", property("Threads", "uint32", "3") + property("Name", "string", "c")) +
                            "</IRETURNVALUE>"),
                     &metrics);
    ASSERT_TRUE(p.wellFormed);
    ASSERT_EQ(p.rows.size(), 2u);
    EXPECT_STREQ(p.rows[0]->getInstanceName(), "Test_Process.Handle=\"101\",Host=\"h1\"");
    EXPECT_STREQ(p.rows[1]->getInstanceName(), "Test_Process.Handle=\"102\",Host=\"h1\"");
    EXPECT_EQ(valueText(p.rows[0]->getMetric("Name")), "a <b>");
    EXPECT_EQ(valueText(p.rows[0]->getMetric("Threads")), "12");
    EXPECT_EQ(valueText(p.rows[1]->getMetric("Name")), "c");
    EXPECT_EQ(p.rows[1]->getActualMetricCount(), 2);
    EXPECT_EQ(p.errorCode, 0);
}

// One property of one instance, read into one column.
struct ValueCase {
    const char* what;
    RAW_METRIC_TYPE column;
    std::string properties;  // inside INSTANCE
    std::string expected;    // valueText of the column
};

TEST(CIMXMLHandler, ValuesByColumnAndCimType) {
    const ValueCase cases[] = {
        {"boolean TRUE", NUMERIC_DATA, property("P", "boolean", "TRUE"), "1"},
        {"boolean true is not TRUE", NUMERIC_DATA, property("P", "boolean", "true"), "0"},
        {"boolean as text", STRING_DATA, property("P", "boolean", "FALSE"), "0"},
        {"datetime", STRING_DATA, property("P", "datetime", "20240131123045.000000+000"), "1240131123045000"},
        {"datetime of 1999", STRING_DATA, property("P", "datetime", "19991231235959.000000+060"), "0991231235959000"},
        {"interval stays as sent", STRING_DATA, property("P", "datetime", "00000001132312.000000:000"),
         "00000001132312.000000:000"},
        {"short datetime stays as sent", STRING_DATA, property("P", "datetime", "2024"), "2024"},
        {"uint64 keeps 64 bits", NUMERIC_DATA, property("P", "uint64", "18446744073709551615"),
         "u18446744073709551615"},
        {"sint64", NUMERIC_DATA, property("P", "sint64", "-42"), "s-42"},
        {"uint32 is read as 32 signed bits", NUMERIC_DATA, property("P", "uint32", "4294967295"), "-1"},
        {"array gives its last value", STRING_DATA,
         "<PROPERTY.ARRAY NAME=\"P\" TYPE=\"string\"><VALUE.ARRAY><VALUE>a</VALUE><VALUE>b</VALUE><VALUE>c</VALUE>"
         "</VALUE.ARRAY></PROPERTY.ARRAY>",
         "c"},
        {"null text", STRING_DATA, "<PROPERTY NAME=\"P\" TYPE=\"string\"></PROPERTY>", ""},
        {"null number", NUMERIC_DATA, "<PROPERTY NAME=\"P\" TYPE=\"uint32\"></PROPERTY>", "0"},
        {"a reference is no value", STRING_DATA,
         "<PROPERTY.REFERENCE NAME=\"P\" REFERENCECLASS=\"X\"><VALUE.REFERENCE><INSTANCENAME CLASSNAME=\"X\">"
         "<KEYBINDING NAME=\"K\"><KEYVALUE VALUETYPE=\"string\">k</KEYVALUE></KEYBINDING></INSTANCENAME>"
         "</VALUE.REFERENCE></PROPERTY.REFERENCE>",
         ""},
        {"a value without a type is dropped", STRING_DATA, "<PROPERTY NAME=\"P\"><VALUE>x</VALUE></PROPERTY>", ""},
        {"delta of an unsigned counter", DELTA_DATA, property("P", "uint64", "18446744073709551615"),
         "u18446744073709551615"},
        {"rate of a signed value", RATE_DATA, property("P", "sint32", "-5"), "s-5"},
        {"previous text stays text", PREVIOUS_STRING_DATA, property("P", "string", "up"), "up"},
        {"changed text stays text", VALUE_CHANGED, property("P", "string", "up"), "up"},
        {"changed number", VALUE_CHANGED, property("P", "uint16", "7"), "u7"},
        {"absent delta", DELTA_DATA, property("Other", "uint16", "7"), "s0"},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.what);
        Metrics metrics;
        metrics.add("Col", "P", c.column);
        Parsed p = parse(answer("<IRETURNVALUE><VALUE.NAMEDINSTANCE><INSTANCENAME CLASSNAME=\"C\"/><INSTANCE "
                                "CLASSNAME=\"C\">" + c.properties + "</INSTANCE></VALUE.NAMEDINSTANCE></IRETURNVALUE>"),
                         &metrics);
        ASSERT_EQ(p.rows.size(), 1u);
        EXPECT_EQ(p.rows[0]->getActualMetricCount(), 1);
        EXPECT_EQ(valueText(p.rows[0]->getMetric("Col")), c.expected);
    }
}

TEST(CIMXMLHandler, AnIndicationIsOneUnnamedRowWithKeyValuesAsName) {
    Metrics metrics;
    metrics.add("Source", "Source", STRING_DATA, true);
    metrics.add("Message", "Message", STRING_DATA);
    const std::string exported =
        "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<CIM CIMVERSION=\"2.0\" DTDVERSION=\"2.0\"><MESSAGE ID=\"1001\" "
        "PROTOCOLVERSION=\"1.0\"><SIMPLEEXPREQ><EXPMETHODCALL NAME=\"ExportIndication\"><EXPPARAMVALUE "
        "NAME=\"NewIndication\"><INSTANCE CLASSNAME=\"Test_Alert\">" +
        property("Message", "string", "disk full") + property("Source", "string", "db1") +
        "</INSTANCE></EXPPARAMVALUE></EXPMETHODCALL></SIMPLEEXPREQ></MESSAGE></CIM>\n";
    Parsed p = parse(exported, &metrics);
    ASSERT_EQ(p.rows.size(), 1u);
    EXPECT_STREQ(p.rows[0]->getInstanceName(), "db1");
    EXPECT_EQ(valueText(p.rows[0]->getMetric("Message")), "disk full");
    // Without key columns the name stays empty.
    Metrics plain;
    plain.add("Message", "Message", STRING_DATA);
    EXPECT_STREQ(parse(exported, &plain).rows.at(0)->getInstanceName(), "");
}

TEST(CIMXMLHandler, ErrorsAndInstanceNamesOfTheSetUpAnswers) {
    Parsed error = parse(answer("<ERROR CODE=\"6\" DESCRIPTION=\"no such instance\"/>"), nullptr);
    EXPECT_TRUE(error.rows.empty());
    EXPECT_EQ(error.errorCode, 6);
    EXPECT_EQ(error.errorDescription, "no such instance");

    Parsed made = parse(answer("<IRETURNVALUE><INSTANCENAME CLASSNAME=\"CIM_IndicationFilter\"><KEYBINDING "
                               "NAME=\"Name\"><KEYVALUE VALUETYPE=\"string\">UMX</KEYVALUE></KEYBINDING><KEYBINDING "
                               "NAME=\"Untyped\"><KEYVALUE>x</KEYVALUE></KEYBINDING></INSTANCENAME></IRETURNVALUE>"),
                        nullptr);
    EXPECT_EQ(made.errorCode, 0);
    // A key value without VALUETYPE is left out of the name.
    EXPECT_EQ(made.instanceName, "CIM_IndicationFilter.Name=\"UMX\",Untyped");
    EXPECT_TRUE(made.rows.empty());
}

TEST(CIMXMLHandler, RowsBeforeASyntaxErrorStayAndMissingPropertiesAreEmpty) {
    Metrics metrics;
    metrics.add("Name", "Name", STRING_DATA);
    metrics.add("Threads", "Threads", NUMERIC_DATA);
    Parsed p = parse(answer("<IRETURNVALUE>" + named("1", property("Name", "string", "a")) + named("2", "<PROPERTY") +
                            "</IRETURNVALUE>"),
                     &metrics);
    EXPECT_FALSE(p.wellFormed);
    ASSERT_EQ(p.rows.size(), 1u);
    EXPECT_EQ(valueText(p.rows[0]->getMetric("Name")), "a");
    EXPECT_EQ(valueText(p.rows[0]->getMetric("Threads")), "0");
    EXPECT_EQ(p.rows[0]->getActualMetricCount(), 2);
}

}  // namespace
