// The snmp element and the index model: what the parser makes of its
// attributes and children, the index types, and the decoding of index
// components from a row's OID.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/DVClientClassList.h"
#include "query_classes/snmp_query/SNMPIndex.h"
#include "query_classes/snmp_query/SNMPQueryClass.h"
#include "query_classes/snmp_query/SNMPQueryMetric.h"
#include "snmp_dp/engine/snmp_api.h"
#include "tests/foundation/TraceCapture.h"
#include "tests/results/ResultsTestSupport.h"

namespace {

// The classes a configuration text makes, deleted with the object.
struct Parsed {
    // Each element that the parser turns into a class ends up in this list. It is filled only
    // while the constructor's inner block runs.
    DVClientClassList classes;
    // One entry per element of the list, in list order, so the tests address classes by the
    // position of their snmp element in the text. An entry of another type would be a null pointer
    // here and would still count in size().
    std::vector<SNMPQueryClass*> made;
    // The ERROR trace text of the load, kept so that tests can look for the parser's complaints
    // after the capture has ended.
    std::string trace;

    // Wraps the given elements in an agent root, loads them with the member list installed as the
    // query class list, then collects what was made. Loading must succeed even for elements that
    // are refused: a refusal shows in made and trace, not in loaded().
    explicit Parsed(const std::string& elements) {
        {
            // The inner block limits the scoped list and the capture to the load. They are
            // declared before the configuration so that both are in place when it is parsed, and
            // they go away in reverse order after it.
            ScopedQueryClassList scoped(&classes);
            TraceCapture capture("ERROR");
            LoadedConfig config("<agent>" + elements + "</agent>");
            EXPECT_TRUE(config.loaded());
            // Copied inside the block because capture is gone once the block ends.
            trace = capture.text();
        }
        ListCursor c = classes.getClassListCursor();
        for (c.setToFirst(); c.hasMoreElements(); c.setToNext())
            made.push_back(dynamic_cast<SNMPQueryClass*>(static_cast<DVClientClass*>(c.getCurrentElement())));
    }
    // Deletes through made, so a pointer taken from it must not be used after the Parsed object
    // has gone. Deleting a null entry does nothing.
    ~Parsed() {
        for (SNMPQueryClass* c : made) delete c;
    }
};

// The comparison is case-sensitive: "true" gives SCALAR, while "TRUE" and a missing attribute both
// give TABLE.
TEST(SNMPQueryConfigTest, ScalarOnlyForExactlyTrue) {
    Parsed p("<snmp app=\"A\" ag=\"One\" name=\"n1\" scalar=\"true\"><metric name=\"X\" oid=\"1.3.6.1.2.1.1.1\"/></snmp>"
             "<snmp app=\"A\" ag=\"Two\" name=\"n2\" scalar=\"TRUE\"><metric name=\"X\" oid=\"1.3.6.1.2.1.1.1\"/></snmp>"
             "<snmp app=\"A\" ag=\"Three\"><metric name=\"X\" oid=\"1.3.6.1.2.1.1.1\"/></snmp>");
    // An ASSERT rather than an EXPECT, because the lines below index made and would read past its
    // end if an element had been dropped.
    ASSERT_EQ(p.made.size(), 3u);
    EXPECT_EQ(p.made[0]->getMode(), SNMPQueryClass::SCALAR);
    EXPECT_EQ(p.made[1]->getMode(), SNMPQueryClass::TABLE);
    EXPECT_EQ(p.made[2]->getMode(), SNMPQueryClass::TABLE);
    EXPECT_STREQ(p.made[0]->getPerfObjectName(), "n1");
    // STREQ tells a null pointer from an empty string, so this also requires a missing name to be
    // stored as "" and not as null.
    EXPECT_STREQ(p.made[2]->getPerfObjectName(), "") << "no name";
    EXPECT_EQ(p.made[0]->getObjectType(), DV_SNMP);
    EXPECT_STREQ(p.made[0]->getClassName(), "SNMP");
}

// One element mixes the column kinds (OID, index, formula) with the index types, and its index and
// metric children are counted separately. The second index has no type and the fourth has a
// lower-case one, so both fall back to INTEGER, and only the trace tells them apart.
TEST(SNMPQueryConfigTest, ColumnsAndIndexComponents) {
    Parsed p("<snmp app=\"A\" ag=\"T\" name=\"t\">"
             "<index indexType=\"VARIABLE_STRING\"/><index/><index indexType=\"FIXED_STRING\" indexLen=\"6\"/>"
             "<index indexType=\"integer\"/><index indexType=\"IP_ADDRESS\"/><index indexType=\"OID\"/>"
             "<metric name=\"A\" oid=\"1.3.6.1.2.1.2.2.1.2\" type=\"STRING_DATA\"/>"
             "<metric name=\"B\" oid=\"1.3.6.1.2.1.2.2.1.3\" index=\"0\"/>"
             "<metric name=\"C\" index=\"1\"/>"
             "<metric name=\"D\" oid=\"1.3.6.1.2.1.2.2.1.4\"/>"
             "<metric name=\"E\" formula=\"B * 2\"/>"
             "</snmp>");
    ASSERT_EQ(p.made.size(), 1u);
    SNMPQueryClass* c = p.made[0];
    // A, B and D are read by OID. C takes its value from an index component and E from a formula,
    // so neither counts here.
    EXPECT_EQ(c->getOIDMetricCount(), 3);
    EXPECT_EQ(c->getMetricCount(), 4) << "four raw columns";
    int total = 0;
    // The ordered list also holds the formula metric E, which makes five against the four raw
    // columns.
    for (ListIterator i = c->getOrderedMetricListIterator(); i.hasNext(); i.next()) total++;
    EXPECT_EQ(total, 5);

    // The cursor yields the raw columns in document order: A, B, C, D at 0 to 3. The checks below
    // rely on those positions.
    std::vector<SNMPQueryMetric*> columns;
    ListCursor m = c->getMetricCursor();
    for (m.setToFirst(); m.hasMoreElements(); m.setToNext())
        columns.push_back(dynamic_cast<SNMPQueryMetric*>(static_cast<Metric*>(m.getCurrentElement())));
    ASSERT_EQ(columns.size(), 4u);
    EXPECT_STREQ(columns[1]->getOID(), "1.3.6.1.2.1.2.2.1.3") << "oid and index: an OID column";
    // An oid attribute wins over an index attribute, so B's index="0" does not make it an index
    // column.
    EXPECT_FALSE(columns[1]->getIsIndex());
    EXPECT_TRUE(columns[2]->getIsIndex());
    EXPECT_EQ(columns[2]->getIndex(), 1);
    EXPECT_EQ(c->getIndex(columns[2]->getIndex()), c->getIndex(1)) << "index 1 is the second child";

    // Expected types by position, in the order of the index children. Entries 1 and 3 are the two
    // that default to INTEGER.
    const INDEX_TYPE types[] = {INDEX_VARIABLE_STRING, INDEX_INTEGER, INDEX_FIXED_STRING,
                                INDEX_INTEGER,         INDEX_IP_ADDRESS, INDEX_OID};
    ASSERT_EQ(c->getIndexCount(), 6);
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(c->getIndex(i)->getType(), types[i]) << i;
        // Components are numbered from 0 in document order, and that number is what a metric's
        // index attribute refers to.
        EXPECT_EQ(c->getIndex(i)->getIndex(), i);
    }
    EXPECT_EQ(c->getIndex(2)->getLen(), 6);
    // One past the last component gives null, not a read outside the list.
    EXPECT_EQ(c->getIndex(6), nullptr);
    // Only the lower-case text is reported: an absent type is INTEGER silently.
    size_t first = p.trace.find("Illegal SNMP index type found in configuration");
    ASSERT_NE(first, std::string::npos) << p.trace;
    // Searching again from just after the first hit shows that the message occurs exactly once,
    // although two components fell back to INTEGER.
    EXPECT_EQ(p.trace.find("Illegal SNMP index type found in configuration", first + 1), std::string::npos) << p.trace;
    EXPECT_NE(p.trace.find("configuration integer, defaulting to INTEGER"), std::string::npos) << p.trace;
}

// implied="true" marks the last string component of an IMPLIED index.
TEST(SNMPQueryConfigTest, AStringComponentMayBeImplied) {
    Parsed p("<snmp app=\"A\" ag=\"T\" name=\"t\"><index/>"
             "<index indexType=\"VARIABLE_STRING\" implied=\"true\"/>"
             "<metric name=\"A\" oid=\"1.3.6.1.6.3.18.1.1.1.2\" type=\"STRING_DATA\"/></snmp>");
    ASSERT_EQ(p.made.size(), 1u);
    ASSERT_EQ(p.made[0]->getIndexCount(), 2);
    // Without the attribute a component is not implied.
    EXPECT_FALSE(p.made[0]->getIndex(0)->getImplied());
    EXPECT_TRUE(p.made[0]->getIndex(1)->getImplied());
}

TEST(SNMPQueryConfigTest, AnElementWithoutAppOrAgIsRefused) {
    // ag is present and app is not, which is enough for refusal. The metric and index children
    // must not bring a class into being either.
    Parsed p("<snmp ag=\"T\"><metric name=\"A\" oid=\"1.3.6.1.2.1.1.1\"/><index/></snmp>");
    EXPECT_TRUE(p.made.empty());
    EXPECT_NE(p.trace.find("snmp element needs app and ag"), std::string::npos) << p.trace;
}

// ---------------------------------------------------------------- index decoding

struct IndexCase {
    // Becomes the last part of the test's name, so it has to be unique and made of letters, digits
    // and underscores.
    const char* name;
    // In index order; a null length means that none is given.
    std::vector<std::pair<const char*, const char*>> components;  // type text, length text
    std::string suffix;                                            // after the column's OID
    // At most one entry per component, since the test looks up a component for each value.
    std::vector<std::string> values;                               // decoded: number or text
    bool implied = false;                                          // the last component is IMPLIED
};

class SNMPIndexDecodingTest : public testing::TestWithParam<IndexCase> {};

// A text as index sub-identifiers, one per character.
std::string suffixOf(const std::string& text) {
    // "Ab" gives "65.98". The characters are taken as unsigned so that bytes above 127 do not come
    // out negative.
    std::string out;
    for (unsigned char c : text) out += (out.empty() ? "" : ".") + std::to_string(c);
    return out;
}

TEST_P(SNMPIndexDecodingTest, ComponentsFromTheRowsOid) {
    const IndexCase& k = GetParam();
    SNMPQueryClass c("A", "T", "t", true);
    // The count before each addition is the new component's position, so the components are
    // numbered 0, 1, 2 and so on.
    for (const auto& [type, length] : k.components) c.addIndexObject(new SNMPIndex(c.getIndexCount(), type, length));
    // Done after the loop because only the last component may be implied; a case therefore needs
    // at least one component.
    c.getIndex(c.getIndexCount() - 1)->setImplied(k.implied);
    const std::string column = "1.3.6.1.4.1.99999.1.1.2";
    std::unique_ptr<snmp_container, void (*)(snmp_container*)> base(snmp_create_oid_container(column.c_str()),
                                                                     snmp_free_container);
    snmp_request* response = snmp_create_snmp_request(0, 1);
    // The suffix is joined to the column's OID, as a table row's instance is: "7.3.97.98.99"
    // follows "1.3.6.1.4.1.99999.1.1.2." in the response.
    snmp_set_get_varBind_string(response, (column + "." + k.suffix).c_str(), 0);
    TraceCapture trace("ERROR");
    // Decoding strips the column's OID and leaves the results in the index objects. They are read
    // after the response is freed, so they must not point into it.
    c.resolveIndexes(base.get(), response);
    snmp_free_snmp_request(response);
    for (size_t i = 0; i < k.values.size(); i++) {
        SNMPIndex* index = c.getIndex((int)i);
        std::string got = index->getType() == INDEX_INTEGER
                              ? std::to_string(index->getIntVal())
                              : (index->getStringVal() != nullptr ? index->getStringVal() : "<none>");
        EXPECT_EQ(got, k.values[i]) << "component " << i << "\n" << trace.text();
    }
}

// How the last string is read: in "2.97.98" the 2 equals the number of sub-identifiers after it,
// so it is a length and the value is "ab". In "97.98" one follows, not 97, so both are characters.
// A lone "2" has nothing after it, so it is itself the character and prints as "02". With "4.0"
// the integer takes the 4, and the 0 counts the nothing that follows, giving "". Sub-identifiers
// above 255 keep their low eight bits in strings: 321 - 256 = 65, "A".
INSTANTIATE_TEST_SUITE_P(
    Cases, SNMPIndexDecodingTest,
    testing::Values(
        // A string's length comes first, also in the last place unless the
        // index is IMPLIED; a last string whose first sub-identifier does not
        // count the ones after it is the rest of the OID.
        IndexCase{"IntegerThenVariableString", {{"INTEGER", nullptr}, {"VARIABLE_STRING", nullptr}}, "7.3.97.98.99",
                  {"7", "abc"}},
        IndexCase{"TwoVariableStrings", {{"VARIABLE_STRING", nullptr}, {"VARIABLE_STRING", nullptr}},
                  "2.104.105.3.97.98.99", {"hi", "abc"}},
        IndexCase{"LastVariableStringTakesTheRest", {{"VARIABLE_STRING", nullptr}}, "97.98", {"ab"}},
        // vacmSecurityToGroupTable's index: a security model, then a name.
        IndexCase{"ModelThenSecurityName", {{"INTEGER", nullptr}, {"VARIABLE_STRING", nullptr}},
                  "2.5.99.111.109.109.49", {"2", "comm1"}},
        IndexCase{"IntegerThenCountedLastString",
                  {{"INTEGER", nullptr}, {"INTEGER", nullptr}, {"VARIABLE_STRING", nullptr}}, "7.3.97.98.99",
                  {"7", "3", "abc"}},
        IndexCase{"TwoVariableStringsTheLastCounted",
                  {{"VARIABLE_STRING", nullptr}, {"INTEGER", nullptr}, {"VARIABLE_STRING", nullptr}},
                  "2.104.105.3.97.98.99", {"hi", "3", "abc"}},
        IndexCase{"LastVariableStringWithItsLengthFirst", {{"VARIABLE_STRING", nullptr}}, "2.97.98", {"ab"}},
        IndexCase{"LastVariableStringOfNoCharacters", {{"INTEGER", nullptr}, {"VARIABLE_STRING", nullptr}}, "4.0",
                  {"4", ""}},
        IndexCase{"LastVariableStringOfOneCharacterTwo", {{"VARIABLE_STRING", nullptr}}, "2", {"02"}},
        // IMPLIED: the rest of the OID, also when its first character equals
        // the number of the others ("A" and 65 "b").
        IndexCase{"ImpliedLastStringKeepsAFirstCharacterThatLooksLikeALength", {{"VARIABLE_STRING", nullptr}},
                  suffixOf("A" + std::string(65, 'b')), {"A" + std::string(65, 'b')}, true},
        IndexCase{"ImpliedLastStringTakesTheRest", {{"INTEGER", nullptr}, {"VARIABLE_STRING", nullptr}},
                  "7.3.97.98.99", {"7", "03 61 62 63"}, true},
        IndexCase{"ImpliedLastStringOfThePlainForm", {{"VARIABLE_STRING", nullptr}}, "97.98", {"ab"}, true},
        IndexCase{"ImpliedAfterACountedString", {{"VARIABLE_STRING", nullptr}, {"VARIABLE_STRING", nullptr}},
                  "2.104.105.97.98", {"hi", "ab"}, true},
        IndexCase{"FixedStringCutToWhatIsLeft", {{"FIXED_STRING", "6"}}, "97.98.99.100", {"abcd"}},
        IndexCase{"FixedStringWithoutLength", {{"FIXED_STRING", nullptr}, {"INTEGER", nullptr}}, "5", {"", "5"}},
        IndexCase{"FixedStringOfMinusOneIsVariable", {{"FIXED_STRING", "-1"}, {"INTEGER", nullptr}}, "2.120.121.9", {"xy", "9"}},
        // Binary string components are their octets in hexadecimal: MAC
        // addresses that begin with a zero octet stay apart.
        IndexCase{"FixedStringMacAddress", {{"FIXED_STRING", "6"}}, "0.26.43.60.77.94", {"00 1A 2B 3C 4D 5E"}},
        IndexCase{"FixedStringMacAddressOfTextAndZero", {{"FIXED_STRING", "6"}, {"INTEGER", nullptr}},
                  "82.84.0.18.52.86.4", {"52 54 00 12 34 56", "4"}},
        IndexCase{"FixedStringWithAControlCharacter", {{"FIXED_STRING", "3"}}, "97.27.98", {"61 1B 62"}},
        IndexCase{"VariableStringWithAZeroInside", {{"VARIABLE_STRING", nullptr}, {"INTEGER", nullptr}}, "3.97.0.98.1",
                  {"61 00 62", "1"}},
        // A key is text only when every octet is printable: "abc" and
        // "abc" with a zero octet after it are two keys, and a tab would
        // split the row it keys.
        IndexCase{"FixedStringOfTextWithABlank", {{"FIXED_STRING", "3"}}, "97.32.98", {"a b"}},
        IndexCase{"FixedStringWithATab", {{"FIXED_STRING", "4"}}, "97.32.98.9", {"61 20 62 09"}},
        IndexCase{"FixedStringWithATrailingZero", {{"FIXED_STRING", "4"}}, "97.98.99.0", {"61 62 63 00"}},
        IndexCase{"ImpliedLastStringWithATrailingZero", {{"VARIABLE_STRING", nullptr}}, "97.98.99.0",
                  {"61 62 63 00"}, true},
        IndexCase{"IpAddress", {{"IP_ADDRESS", nullptr}}, "10.0.0.1", {"10.0.0.1"}},
        IndexCase{"IpAddressWithLargeSubidStaysWhole", {{"IP_ADDRESS", nullptr}}, "1000.2000.3000.4000", {"1000.2000.3000.4000"}},
        IndexCase{"IpAddressShortOfTokens", {{"IP_ADDRESS", nullptr}}, "10.1", {"10.1.."}},
        IndexCase{"OidIsNotDecodedAndTakesNothing", {{"OID", nullptr}, {"INTEGER", nullptr}}, "42", {"<none>", "42"}},
        IndexCase{"IntegerMissing", {{"INTEGER", nullptr}, {"INTEGER", nullptr}}, "3", {"3", "0"}},
        IndexCase{"CharactersAreTheLowEightBits", {{"VARIABLE_STRING", nullptr}}, "321.322", {"AB"}}),
    [](const testing::TestParamInfo<IndexCase>& info) { return std::string(info.param.name); });

}  // namespace
