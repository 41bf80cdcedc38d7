// Value and OID containers: parsing, comparison, editing in place and by
// moving, value rules and display texts.
#include <gtest/gtest.h>

#include <string.h>

#include "snmp_dp/engine/snmp_container.h"
#include "tests/snmp/SnmpTestSupport.h"

namespace {

TEST(OidText, ParsesWithOrWithoutALeadingDot) {
    Container a(snmp_create_oid_container("1.3.6.1"));
    Container b(snmp_create_oid_container(".1.3.6.1"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(subids(a.get()), (std::vector<uint32_t>{1, 3, 6, 1}));
    EXPECT_EQ(subids(b.get()), subids(a.get()));
    EXPECT_EQ(a->smi_type, ASN_OBJECT_ID);
    EXPECT_EQ(oidText(a.get()), "1.3.6.1");
    // 4294967295 is the largest value a 32-bit sub-identifier can hold; the next number up is
    // among the refused texts below.
    Container big(snmp_create_oid_container("1.0.255.4294967295"));
    ASSERT_TRUE(big);
    EXPECT_EQ(oidText(big.get()), "1.0.255.4294967295");
}

TEST(OidText, RefusesMalformedTexts) {
    // Besides stray characters and empty arcs, the range rules are tried: the first arc is at most
    // 2, and under 0 or 1 the second is at most 39, which rules out "3.1" and "1.40".
    for (const char* text : {"", ".", "3.1", "1.40", "1..3", "1.3.", "1.3a", "1.4294967296", "a.1", "1 .3", "-1.3"})
        EXPECT_EQ(snmp_create_oid_container(text), nullptr) << text;
    // The result is the number of sub-identifiers, with 0 for a refused text. A second argument of
    // 1 asks for the first-arc check even without a leading dot.
    EXPECT_EQ(snmp_validate_and_count("3.1", 0), 2u);  // no first-arc check asked
    EXPECT_EQ(snmp_validate_and_count(".3.1", 0), 0u); // a leading dot asks for it
    EXPECT_EQ(snmp_validate_and_count("1.0.255.65536", 1), 4u);
}

TEST(OidText, ExpansionAcceptsArcsThatCannotStartAnOid) {
    Container c(snmp_create_oid_container("1.3.6"));
    // The added text continues an existing OID, so "1.40" is fine here although it could not begin
    // one.
    snmp_container* r = snmp_expand_oid_container(c.get(), "1.40");
    ASSERT_NE(r, nullptr);
    // A successful expansion may have moved the container and freed the old block, so the smart
    // pointer first gives up the old address without freeing it. Calling reset alone would free it
    // twice, or free the result itself if it did not move. The same two steps follow the other
    // successful edits that may move.
    c.release();
    c.reset(r);
    EXPECT_EQ(oidText(c.get()), "1.3.6.1.40");
    // On failure the old container is untouched and still owned by c, so nothing is released.
    EXPECT_EQ(snmp_expand_oid_container(c.get(), ".1.40"), nullptr);  // leading dot: checked
    EXPECT_EQ(oidText(c.get()), "1.3.6.1.40");
}

// Growing past the block moves the container; the result is the one to use
// and holds everything the old one held.
TEST(OidEdit, ExpansionMovesWhenTheBlockIsFull) {
    Container c(snmp_create_oid_container("1.3"));
    uint32_t more[40];
    for (uint32_t i = 0; i < 40; i++) more[i] = i + 100;
    snmp_container* r = snmp_expand_oid_container_by_int(c.get(), more, 40);
    ASSERT_NE(r, nullptr);
    c.release();
    c.reset(r);
    ASSERT_EQ(c->size_in_use, 42u);
    // Two sub-identifiers plus 40 make 42, and the last one, at index 41, is 39 + 100 = 139.
    EXPECT_EQ(snmp_value_words(c.get())[41], 139u);
    const uint8_t octets[] = {'a', 0, 255};
    // Each octet becomes one sub-identifier, including the 0, which does not end the sequence.
    r = snmp_expand_oid_container_by_oct(c.get(), octets, 3);
    ASSERT_NE(r, nullptr);
    c.release();
    c.reset(r);
    EXPECT_EQ(oidText(c.get()).substr(oidText(c.get()).size() - 9), ".97.0.255");
    EXPECT_EQ(snmp_expand_oid_container_by_int(c.get(), more, 0), nullptr);
    // Source and destination are the same container, so the source may move while it is being
    // read. The 42 + 3 = 45 sub-identifiers become 90.
    r = snmp_expand_oid_container_by_oid(c.get(), c.get());  // doubling itself
    ASSERT_NE(r, nullptr);
    c.release();
    c.reset(r);
    EXPECT_EQ(c->size_in_use, 90u);
}

TEST(OidEdit, FillReplacesAndRefusesNonOids) {
    Container c(snmp_create_oid_container("1.3.6.1.2.1.1.1.0"));
    // Seven or fewer sub-identifiers fit where nine were, so the same pointer comes back and
    // ownership does not change hands.
    snmp_container* r = snmp_fill_container_with_oid(c.get(), "1.3.6.1.6.3");
    ASSERT_EQ(r, c.get());  // fits: in place
    EXPECT_EQ(oidText(c.get()), "1.3.6.1.6.3");
    EXPECT_EQ(snmp_fill_container_with_oid(c.get(), "1.3..6"), nullptr);
    EXPECT_EQ(oidText(c.get()), "1.3.6.1.6.3");
    int32_t five = 5;
    // A number is no OID, so both filling and expanding it are refused, although the text given is
    // valid.
    Container number(snmp_create_value_container(&five, 4, ASN_INTEGER, 0));
    EXPECT_EQ(snmp_fill_container_with_oid(number.get(), "1.3"), nullptr);
    EXPECT_EQ(snmp_expand_oid_container(number.get(), "1.3"), nullptr);
    uint32_t out = 0;
    // The position counts from 0: index 5 is the sixth and last sub-identifier, 3, and index 6 is
    // past the end.
    EXPECT_EQ(snmp_oid_next_subid(c.get(), &out, 5), 0);
    EXPECT_EQ(out, 3u);
    EXPECT_EQ(snmp_oid_next_subid(c.get(), &out, 6), -1);
    EXPECT_EQ(snmp_oid_next_subid(number.get(), &out, 0), -1);
}

TEST(OidCompare, OrdersLexicographicallyOrOverAPrefix) {
    Container a(snmp_create_oid_container("1.3.6.1.2"));
    Container b(snmp_create_oid_container("1.3.6.1"));
    Container c(snmp_create_oid_container("1.3.6"));
    Container d(snmp_create_oid_container("1.3.7"));
    Container e(snmp_create_oid_container("1.3.6.4294967295"));
    // A third argument of 0 compares the whole OIDs, and a longer one sorts after its own prefix.
    // Any other value limits the comparison to that many leading sub-identifiers, so over 4 of
    // them 1.3.6.1.2 equals 1.3.6.1. One that runs out before the limit still sorts first.
    EXPECT_EQ(snmp_compare_oid_subids(a.get(), b.get(), 0), 1);
    EXPECT_EQ(snmp_compare_oid_subids(b.get(), a.get(), 0), -1);
    EXPECT_EQ(snmp_compare_oid_subids(a.get(), b.get(), 4), 0);
    EXPECT_EQ(snmp_compare_oid_subids(c.get(), b.get(), 4), -1);
    EXPECT_EQ(snmp_compare_oid_subids(d.get(), a.get(), 0), 1);
    EXPECT_EQ(snmp_compare_oid_subids(e.get(), a.get(), 0), 1);  // sub-identifiers compare unsigned
    EXPECT_EQ(snmp_compare_oid_subids(a.get(), a.get(), 0), 0);
    // These are the characters "1.3" in an octet string, which are not taken for an OID.
    Container text(octetValue("1.3"));
    EXPECT_EQ(snmp_compare_oid_subids(a.get(), text.get(), 0), SNMP_RC_INVALID_OID);
    EXPECT_EQ(snmp_compare_oid_subids(nullptr, a.get(), 0), SNMP_RC_INVALID_OID);
}

TEST(Values, NumbersTakeOnlyTheirWidths) {
    // The same byte is read by type: sign-extended for INTEGER it is -1, zero-extended for
    // Counter32 it is 255.
    uint8_t ff = 0xff;
    Container minusOne(snmp_create_value_container(&ff, 1, ASN_INTEGER, 0));
    Container counter(snmp_create_value_container(&ff, 1, ASN_COUNTER32, 0));
    ASSERT_TRUE(minusOne && counter);
    EXPECT_EQ(valueText(minusOne.get()), "-1");
    EXPECT_EQ(valueText(counter.get()), "255");
    int16_t s = -300;
    Container shortInt(snmp_create_value_container(&s, 2, ASN_INTEGER, 0));
    EXPECT_EQ(valueText(shortInt.get()), "-300");
    int32_t x = 7;
    // Three bytes are no integer width, four are too few for a Counter64, and the last type is not
    // one the function knows.
    EXPECT_EQ(snmp_create_value_container(&x, 3, ASN_INTEGER, 0), nullptr);
    EXPECT_EQ(snmp_create_value_container(&x, 4, ASN_COUNTER64, 0), nullptr);
    EXPECT_EQ(snmp_create_value_container(&x, 4, 0x47, 0), nullptr);
    // A 64-bit counter is held as two 32-bit words and displayed as both, in array order, with a
    // dot between them.
    uint32_t c64[2] = {1, 5};
    Container big(snmp_create_value_container(c64, 8, ASN_COUNTER64, 0));
    EXPECT_EQ(valueText(big.get()), "1.5");
    uint32_t gauge = 4294967295u;
    Container g(snmp_create_value_container(&gauge, 4, ASN_GAUGE32, 0));
    EXPECT_EQ(valueText(g.get()), "4294967295");
}

TEST(Values, OctetStringsPrintAsTextOnlyWhenPrintable) {
    // Strings with zero octets are built with an explicit length, or they would end at the first
    // one. A zero at the very end still counts as text, but one followed by more data makes the
    // value binary. A carriage return is accepted only with a line feed after it. The textual
    // convention selects another layout: six octets print as plain hexadecimal without one and
    // colon-separated as a MAC address.
    const struct {
        std::string octets;
        uint8_t tc;
        const char* text;
    } cases[] = {
        {"abc", 0, "abc"},
        {std::string("\x01\xff", 2), 0, "'01ff'h"},
        {std::string("ab\0", 3), 0, "ab"},
        {std::string("\0ab", 3), 0, "'006162'h"},
        {"", 0, "''h"},
        {"line\r\nnext", 0, "line\r\nnext"},
        {"bad\r", 0, "'6261640d'h"},
        // Control characters other than white space make octets binary.
        {std::string("a\x01" "b", 3), 0, "'610162'h"},
        {std::string("\x1b[0m", 4), 0, "'1b5b306d'h"},
        {"tab\tand\fform", 0, "tab\tand\fform"},
        {std::string("\x52\x54\x00\x12\x34\x56", 6), 0, "'525400123456'h"},
        {std::string("\0", 1), 0, ""},  // a C string of no characters
        {std::string("\x00\x1a\x2b\x3c\x4d\x5e", 6), SNMP_TC_MAC_ADDRESS, "00:1a:2b:3c:4d:5e"},
        {std::string("\x07\xd9\x06\x19\x0b\x24\x13\x00", 8), SNMP_TC_DATE_AND_TIME, "2009-6-25,11:36:19.0"},
        {std::string("\x07\xd9\x06\x19\x0b\x24\x13\x00+\x02\x00", 11), SNMP_TC_DATE_AND_TIME,
         "2009-6-25,11:36:19.0,UTC+2:0"},
    };
    for (const auto& c : cases) {
        Container v(octetValue(c.octets, c.tc));
        ASSERT_TRUE(v);
        EXPECT_EQ(valueText(v.get()), c.text);
    }
}

TEST(Values, TextualConventionsPrintNamesOrPlainNumbers) {
    int32_t seven = 7, four = 4;
    // 7 is no row status, so the text falls back to a general name with the number. A format
    // argument of 1 leaves out the name altogether.
    Container row(snmp_create_value_container(&seven, 4, ASN_INTEGER, SNMP_TC_ROW_STATUS));
    EXPECT_EQ(valueText(row.get()), "unknown/other (7)");
    EXPECT_EQ(valueText(row.get(), 1), "7");
    Container active(snmp_create_value_container(&four, 4, ASN_INTEGER, SNMP_TC_ROW_STATUS));
    EXPECT_EQ(valueText(active.get()), "createAndGo (4)");
    // The same number 4 prints as another name here, because the textual convention and not the
    // type selects the list of names.
    Container storage(snmp_create_value_container(&four, 4, ASN_INTEGER, SNMP_TC_STORAGE_TYPE));
    EXPECT_EQ(valueText(storage.get()), "permanent (4)");
    // Ticks are hundredths of a second: 123456 are 1234.56 seconds, which is 20 minutes and 34.56
    // seconds.
    uint32_t ticks = 123456;
    Container t(snmp_create_value_container(&ticks, 4, ASN_TIMETICKS, 0));
    EXPECT_EQ(valueText(t.get()), "123456 - 20 minutes, 34.56 seconds");
    EXPECT_EQ(valueText(t.get(), 1), "123456");
    uint8_t ip[4] = {10, 0, 0, 1};
    uint32_t address;
    // Copied as bytes, so the four octets keep their order in memory whatever the byte order of
    // the machine.
    memcpy(&address, ip, 4);
    Container a(snmp_create_value_container(&address, 4, ASN_IPADDRESS, 0));
    EXPECT_EQ(valueText(a.get()), "10.0.0.1");
    Container e(snmp_create_value_container(nullptr, 0, ASN_END_OF_MIB_VIEW, 0));
    EXPECT_EQ(valueText(e.get()), "endOfMibView");
    Container n(snmp_create_value_container(nullptr, 0, ASN_NULL, 0));
    EXPECT_EQ(valueText(n.get()), "");
    // A bare container that was never given a value has no text at all: the result is null, unlike
    // the empty string for ASN_NULL.
    Container raw(snmp_create_container(1, 1));
    EXPECT_EQ(snmp_value_to_string_format(raw.get(), 0), nullptr);
}

TEST(Values, DurationTexts) {
    EXPECT_STREQ(snmp_timeTicks_to_string(0), "0 - 0.00 seconds");
    EXPECT_STREQ(snmp_timeTicks_to_string(123456), "123456 - 20 minutes, 34.56 seconds");
    // 8640000 ticks are 86400 seconds, exactly one day. Smaller units are printed even when zero
    // once a larger one is present, while leading zero units are left out, as the text for 0
    // shows.
    EXPECT_STREQ(snmp_timeTicks_to_string(8640000), "8640000 - 1 days, 0 hours, 0 minutes, 0.00 seconds");
    EXPECT_STREQ(snmp_timeTicks_to_string(4294967295u), "4294967295 - 497 days, 2 hours, 27 minutes, 52.95 seconds");
}

TEST(Values, ReplaceAndCopyKeepAccessAndMoveWhenNeeded) {
    Container c(octetValue("ab"));
    c->access = 3;
    int32_t v = 42;
    snmp_container* r = snmp_replace_container_value(c.get(), &v, 4, ASN_INTEGER, 0);
    // The four bytes fit into the existing block, so the value is replaced in place, and the
    // access set by the caller outlives the change of type.
    ASSERT_EQ(r, c.get());
    EXPECT_EQ(c->access, 3);
    EXPECT_EQ(c->value_rep, SNMP_REP_INT32);
    EXPECT_EQ(valueText(c.get()), "42");
    std::string longText(100, 'x');
    r = snmp_replace_container_value(c.get(), longText.data(), 100, ASN_OCTET_STRING, 0);
    ASSERT_NE(r, nullptr);
    c.release();
    c.reset(r);
    EXPECT_EQ(valueText(c.get()), longText);
    // For an OID the value is passed as dotted text, and it has to pass the first-arc check.
    EXPECT_EQ(snmp_replace_container_value(c.get(), "1.40", 4, ASN_OBJECT_ID, 0), nullptr);
    EXPECT_EQ(valueText(c.get()), longText);  // a refused value changes nothing
    // An empty octet string is a valid value and not a failure: the container stays usable with
    // nothing in it.
    r = snmp_replace_container_value(c.get(), "", 0, ASN_OCTET_STRING, 0);
    ASSERT_NE(r, nullptr);
    c.release();
    c.reset(r);
    EXPECT_EQ(c->size_in_use, 0u);

    Container oid(snmp_create_oid_container("1.3.6.1.2.1.2.2.1.10.1"));
    Container small(snmp_create_oid_container("1.3"));
    r = snmp_copy_container_value(small.get(), oid.get());
    ASSERT_NE(r, nullptr);
    small.release();  // moved: the old pointer is dead
    small.reset(r);
    EXPECT_EQ(oidText(small.get()), "1.3.6.1.2.1.2.2.1.10.1");
    // The eleven sub-identifiers did not fit into the small container, and the new one has room
    // for exactly that many.
    EXPECT_EQ(small->size, 11u);
    // A null destination asks for a new container.
    Container fresh(snmp_copy_container_value(nullptr, oid.get()));
    EXPECT_EQ(snmp_compare_oid_subids(fresh.get(), oid.get(), 0), 0);
}

// A pointer whose guard tags are gone (a freed or a stray block) is refused.
TEST(Lifetime, GuardTagsRefuseWhatIsNoContainer) {
    // 0 and 13 lie outside the range of value representations, so no container is made for them.
    EXPECT_EQ(snmp_create_container(0, 1), nullptr);
    EXPECT_EQ(snmp_create_container(13, 1), nullptr);
    snmp_free_container(nullptr);
    // The zeroed space around the container lets the guard tags be looked for inside this struct,
    // where zeros are no valid tags.
    struct {
        char header[12];
        snmp_container c;
        uint32_t value[2];
    } fake = {};
    EXPECT_EQ(snmp_reuse_container(&fake.c, SNMP_REP_OCTETS, 4), nullptr);
    EXPECT_EQ(snmp_expand_container(&fake.c, 4), nullptr);
    // The block is on the stack, so really freeing it would corrupt the heap.
    snmp_free_container(&fake.c);  // left alone
    Container c(snmp_create_container(SNMP_REP_OCTETS, 4));
    EXPECT_EQ(c->size, 4u);
    // The block has more room than the four octets first asked for, so eight still fit without a
    // move.
    EXPECT_EQ(snmp_reuse_container(c.get(), SNMP_REP_OCTETS, 8), c.get());
    // A value for an OID needs an OID container as its first argument, and this one holds octets.
    EXPECT_EQ(snmp_create_value_container_for_oid(c.get(), "x", 1), nullptr);
}

}  // namespace
