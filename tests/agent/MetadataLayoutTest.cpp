// The metadata element: row layouts, hidden attributes, request-info names,
// and metadata that is incomplete.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/AttributeGroupMeta.h"
#include "agent/AttributeMeta.h"
#include "tests/agent/CoreTestSupport.h"

namespace {

// Loads small metadata documents through the real reader and checks the row layout and names that
// come out. The layout tests describe attributes with this struct, turn them into XML with
// groupXml() and read the result back with offsets(). ORIGINNODE always takes the first 32 bytes,
// so declared attributes start at offset 32 at the earliest. The groups belong to the loaded
// configuration, so their pointers are used only while the LoadedConfig object lives.
struct Attr {
    const char* name;
    int type;
    int size;
};

// Names go into the text unescaped, so they must not contain XML's special characters. A leading
// '-' in a name makes the attribute hidden.
std::string groupXml(const std::vector<Attr>& attrs) {
    std::string xml = "<metadata><ag name=\"G\" table=\"T\">";
    for (const Attr& a : attrs) {
        xml += "<attr name=\"" + std::string(a.name) + "\" type=\"" + std::to_string(a.type) + "\" size=\"" +
               std::to_string(a.size) + "\"/>";
    }
    return xml + "</ag></metadata>";
}

// Lists hidden attributes too, with offset -1, so positions match the declaration order with
// ORIGINNODE in front.
std::vector<int> offsets(const AttributeGroupMeta* meta) {
    std::vector<int> result;
    for (int i = 0; i < meta->getAttributeCount(); i++) result.push_back(meta->getAttribute(i)->getOffset());
    return result;
}

// In the third case a ends at 33, so b is raised to 36; c takes 40 and 41, and d is raised from 42
// to 44, giving 48 bytes. The row end itself is not rounded: a 2-byte integer at 36 leaves the
// size at 38. Had the hidden 7-byte text taken space, the integer after it would start at 40
// instead of 34.
TEST(MetadataLayoutTest, OffsetsAlignTwoAndFourByteIntegersOnly) {
    struct Case {
        const char* what;
        std::vector<Attr> attrs;
        std::vector<int> offsets;  // ORIGINNODE first
        int rowSize;
        int columns;
    } cases[] = {
        {"no attributes", {}, {0}, 32, 1},
        {"4-byte integer after a 1-byte text", {{"a", 1, 1}, {"b", 0, 4}}, {0, 32, 36}, 40, 3},
        {"then a 2-byte and a 4-byte integer",
         {{"a", 1, 1}, {"b", 0, 4}, {"c", 0, 2}, {"d", 0, 4}},
         {0, 32, 36, 40, 44},
         48,
         5},
        {"2-byte integer raised to an even offset", {{"a", 1, 3}, {"b", 0, 2}}, {0, 32, 36}, 38, 3},
        {"8-byte integer is not aligned", {{"a", 1, 3}, {"b", 0, 8}}, {0, 32, 35}, 43, 3},
        {"texts and other integer types are not aligned",
         {{"a", 1, 1}, {"b", 2, 2}, {"c", 3, 4}, {"d", 0, 3}},
         {0, 32, 33, 35, 39},
         42,
         5},
        {"a hidden attribute takes no space", {{"a", 1, 4}, {"-h", 0, 4}, {"b", 0, 4}}, {0, 32, -1, 36}, 40, 3},
        {"a hidden attribute does not move the alignment", {{"a", 1, 1}, {"-h", 1, 7}, {"b", 0, 2}}, {0, 32, -1, 34},
         36, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew in each round: its destructor empties the metadata map, so the next group G
        // starts from nothing.
        LoadedConfig config(groupXml(c.attrs));
        AttributeGroupMeta* meta = config.group("G");
        ASSERT_NE(meta, nullptr);
        EXPECT_EQ(offsets(meta), c.offsets);
        EXPECT_EQ(meta->getRowSize(), c.rowSize);
        EXPECT_EQ(meta->getColumnCount(), c.columns);
        EXPECT_STREQ(meta->getAttribute(0)->getName(), "ORIGINNODE");
        EXPECT_EQ(meta->getAttribute(0)->getSize(), 32);
        EXPECT_STREQ(meta->getTable(), "T");
    }
}

TEST(MetadataLayoutTest, HiddenAttributesAreFoundButAreNoColumns) {
    LoadedConfig config(groupXml({{"a", 1, 4}, {"-h", 0, 4}, {"b", 0, 2}}));
    AttributeGroupMeta* meta = config.group("G");
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->getAttributeCount(), meta->getColumnCount() + 1);
    // The '-' is only a marker and not part of the stored name, so the lookup works without it and
    // fails with it.
    AttributeMeta* hidden = meta->findAttribute("h");
    ASSERT_NE(hidden, nullptr);
    EXPECT_TRUE(hidden->isHidden());
    EXPECT_EQ(meta->findAttribute("-h"), nullptr);
    EXPECT_EQ(meta->findAttribute("x"), nullptr);

    // Start values that no column here has, so a write by the failing call would show.
    int offset = -7, size = -7, type = -7;
    EXPECT_FALSE(meta->columnInfo("h", &offset, &size, &type));
    EXPECT_EQ(offset, -7);  // untouched
    EXPECT_TRUE(meta->columnInfo("b", &offset, &size, &type));
    // The hidden attribute between a and b adds nothing: 32 + 4 = 36, already even.
    EXPECT_EQ(offset, 36);
    EXPECT_EQ(size, 2);
    EXPECT_EQ(type, 0);
}

TEST(MetadataLayoutTest, PureFlagAndRequestInfoNames) {
    LoadedConfig config(
        "<metadata>"
        "<ag name=\"P\" table=\"TP\" pure=\"true\"><receive_req name=\"_REQ_TYPE\"/><receive_req name=\"S\"/>"
        "<receive_req name=\"S\"/></ag>"
        // Another text than true or false (TRUE) is refused at load:
        // ConfigRegistryDeathTest.
        "<ag name=\"Q\" table=\"TQ\" pure=\"false\"/>"
        "</metadata>");
    AttributeGroupMeta* p = config.group("P");
    AttributeGroupMeta* q = config.group("Q");
    ASSERT_NE(p, nullptr);
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(p->isPure());
    EXPECT_FALSE(q->isPure());
    ASSERT_NE(p->getRequestInfoNames(), nullptr);
    // S is declared twice but kept once, beside _REQ_TYPE.
    EXPECT_EQ(p->getRequestInfoNames()->getCount(), 2);
    EXPECT_TRUE(p->getRequestInfoNames()->contains("S"));
    // A group without receive_req has no list at all rather than an empty one, so users of it must
    // check for null.
    EXPECT_EQ(q->getRequestInfoNames(), nullptr);
}

TEST(MetadataLayoutTest, GroupsBelongToTheApplicationNamedBeforeThem) {
    // Declared before the configuration, so it is destroyed after it and restores the environment
    // last.
    EnvironmentSnapshot environment;
    // An appl element holds for the metadata after it until the next appl element.
    LoadedConfig config(
        "<appl name=\"KZYAGENT\"/><metadata><ag name=\"A\" table=\"TA\"/></metadata>"
        "<appl name=\"OTHER\"/><metadata><ag name=\"B\" table=\"TB\"/></metadata>");
    ASSERT_NE(config.group("A"), nullptr);
    ASSERT_NE(config.group("B"), nullptr);
    EXPECT_STREQ(config.group("A")->getApplication(), "KZYAGENT");
    EXPECT_STREQ(config.group("B")->getApplication(), "OTHER");
}

TEST(MetadataLayoutTest, MisplacedAndIncompleteGroupsAreSkipped) {
    // The loose elements stand before any group and must not attach to a later one. NoTable lacks
    // its table name and is not registered.
    LoadedConfig config(
        "<metadata>"
        "<attr name=\"loose\" type=\"1\" size=\"4\"/><receive_req name=\"loose\"/>"
        "<ag name=\"NoTable\"><attr name=\"x\" type=\"1\" size=\"4\"/></ag>"
        "<ag name=\"G\" table=\"T1\"><attr name=\"first\" type=\"1\" size=\"9\"/></ag>"
        "<ag name=\"G\" table=\"T2\"><attr name=\"again\" type=\"0\" size=\"2\"/></ag>"
        "</metadata>");
    EXPECT_EQ(config.group("NoTable"), nullptr);
    AttributeGroupMeta* meta = config.group("G");
    ASSERT_NE(meta, nullptr);
    // The later declaration of a group replaces the earlier one.
    EXPECT_STREQ(meta->getTable(), "T2");
    // The second declaration starts a new layout instead of adding to the first: its 2-byte
    // integer sits at 32, where the 9-byte text was before, and the row ends at 34.
    EXPECT_EQ(offsets(meta), (std::vector<int>{0, 32}));
    EXPECT_EQ(meta->getRowSize(), 34);
    // The loose receive_req did not end up in this group.
    EXPECT_EQ(meta->getRequestInfoNames(), nullptr);
}

TEST(MetadataLayoutTest, IncompleteAttributesAreSkippedAndTheOthersKeepTheirPlace) {
    // Five attributes are unusable: three lack a size, a name or a type, one has a negative size
    // and one a size of two billion. None may shift the layout, so ok is attribute 1, right after
    // ORIGINNODE, at offset 32 in a row of 36 bytes.
    LoadedConfig config(
        "<metadata><ag name=\"G\" table=\"T\">"
        "<attr name=\"noSize\" type=\"1\"/><attr type=\"1\" size=\"4\"/><attr name=\"noType\" size=\"4\"/>"
        "<attr name=\"negative\" type=\"0\" size=\"-8\"/><attr name=\"huge\" type=\"1\" size=\"2000000000\"/>"
        "<attr name=\"ok\" type=\"0\" size=\"4\"/>"
        "</ag></metadata>");
    AttributeGroupMeta* meta = config.group("G");
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(offsets(meta), (std::vector<int>{0, 32}));
    EXPECT_STREQ(meta->getAttribute(1)->getName(), "ok");
    EXPECT_EQ(meta->getRowSize(), 36);
}

}  // namespace
