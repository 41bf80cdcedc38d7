// SnmpAdminString records, free-standing varbinds and the version banner.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "snmp_dp/engine/snmp_adminString.h"
#include "snmp_dp/engine/snmp_print.h"
#include "snmp_dp/engine/snmp_varbind.h"
#include "tests/snmp/SnmpTestSupport.h"

namespace {

// Exercises the engine's adminString functions for filling, copying, comparing, searching and
// printing, then the creation of varbinds with and without a given type, and the version banner.
// Records from the create function are held in Admin, whose deleter hands them to
// snmp_free_adminString, while a record on the stack is filled in place and cleared. The tests
// share no state, and those that look at printed text capture stdout around the calls.
struct AdminFree {
    void operator()(snmp_adminString* s) const { snmp_free_adminString(s); }
};
using Admin = std::unique_ptr<snmp_adminString, AdminFree>;

Admin admin(const std::string& s) {
    return Admin(snmp_create_adminString_u(reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint32_t>(s.size())));
}

TEST(AdminString, FillCopiesAndTerminatesWithinItsLimits) {
    snmp_adminString s = {};
    uint8_t octets[256];
    memset(octets, 'x', sizeof octets);
    EXPECT_EQ(snmp_fill_adminString_u(&s, octets, 256), SNMP_RC_INCORRECT_LENGTH);
    EXPECT_EQ(snmp_fill_adminString_u(&s, nullptr, 3), SNMP_RC_NULL_PTR);
    // A null source is an error when a length comes with it. With length 0 it gives an empty
    // record whose text stays null, so readers of text must allow for that.
    EXPECT_EQ(snmp_fill_adminString_u(&s, nullptr, 0), 0);
    EXPECT_EQ(s.length, 0u);
    EXPECT_EQ(s.text, nullptr);
    ASSERT_EQ(snmp_fill_adminString_u(&s, octets, 255), 0);
    EXPECT_EQ(s.length, 255u);
    // The terminator stands at index 255, outside the counted length, so the longest text takes
    // 256 octets of storage.
    EXPECT_EQ(s.text[255], 0);
    EXPECT_EQ(strlen(snmp_adminString_to_str(&s)), 255u);
    // The record itself is on the stack, so it is cleared and not handed to snmp_free_adminString
    // as the created ones are.
    snmp_clear_adminString(&s);
    // The create function has no return code to give, so the same limit of 255 octets shows as a
    // null record.
    EXPECT_EQ(snmp_create_adminString_u(octets, 256), nullptr);
}

TEST(AdminString, CopyReusesOrReplacesTheText) {
    Admin four = admin("abcd"), two = admin("xy"), longer = admin("0123456789"), empty = admin("");
    ASSERT_EQ(snmp_copy_adminString(four.get(), two.get()), 0);
    EXPECT_EQ(four->length, 2u);
    // Three octets are compared, not two, so that the terminator written over the "c" of the old
    // "abcd" is checked as well.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(four->text), 3), std::string("xy\0", 3));
    ASSERT_EQ(snmp_copy_adminString(four.get(), longer.get()), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(four->text), "0123456789");
    ASSERT_EQ(snmp_copy_adminString(four.get(), empty.get()), 0);
    EXPECT_EQ(four->length, 0u);
    EXPECT_STREQ(snmp_adminString_to_str(four.get()), "");
    EXPECT_EQ(snmp_copy_adminString(nullptr, two.get()), SNMP_RC_NULL_PTR);
    // The length is over 255 and the text is null; the answer expected is the length error, not
    // the null one.
    snmp_adminString bogus = {300, nullptr};
    EXPECT_EQ(snmp_copy_adminString(four.get(), &bogus), SNMP_RC_INCORRECT_LENGTH);
}

TEST(AdminString, IndexOrderWithAndWithoutImplied) {
    Admin ab = admin("ab"), abc = admin("abc"), b = admin("b"), aa = admin("aa"), hi = admin("\xff"),
          lo = admin("\x01");
    // "ab" is a prefix of "abc", so it comes first under both orders.
    EXPECT_EQ(snmp_compare_adminString_implied(ab.get(), abc.get(), 0), -1);
    EXPECT_EQ(snmp_compare_adminString_implied(ab.get(), abc.get(), 1), -1);
    // Without the flag the length comes first; with it the octets do.
    EXPECT_EQ(snmp_compare_adminString_implied(b.get(), aa.get(), 0), -1);
    EXPECT_EQ(snmp_compare_adminString_implied(b.get(), aa.get(), 1), 1);
    EXPECT_EQ(snmp_compare_adminString_implied(hi.get(), lo.get(), 0), 1);  // octets compare unsigned
    EXPECT_EQ(snmp_compare_adminString_implied(ab.get(), ab.get(), 0), 0);
    // Errors come back through the same int as the order, so a caller has to tell the code apart
    // from -1, 0 and 1.
    EXPECT_EQ(snmp_compare_adminString_implied(nullptr, ab.get(), 0), SNMP_RC_NULL_PTR);
    // A length of 2 without a text is reported like a missing record instead of being read.
    snmp_adminString noText = {2, nullptr};
    EXPECT_EQ(snmp_compare_adminString_implied(&noText, ab.get(), 0), SNMP_RC_NULL_PTR);
}

TEST(AdminString, ContainsIsASubstringTest) {
    Admin list = admin("router switch"), tag = admin("witch"), none = admin("hub"), empty = admin("");
    // "witch" is found inside "switch": a match takes no notice of where words begin or end.
    EXPECT_EQ(snmp_adminString_contains_string(list.get(), tag.get()), 1);
    EXPECT_EQ(snmp_adminString_contains_string(list.get(), none.get()), 0);
    // An empty text counts as contained nowhere, unlike with strstr, which finds it at the start.
    EXPECT_EQ(snmp_adminString_contains_string(list.get(), empty.get()), 0);
    EXPECT_EQ(snmp_adminString_contains_string(empty.get(), tag.get()), 0);
    EXPECT_EQ(snmp_adminString_contains_string(nullptr, tag.get()), 0);
}

TEST(AdminString, PrintShowsTheText) {
    Admin s = admin("public");
    testing::internal::CaptureStdout();
    snmp_print_adminString(s.get(), "community");
    snmp_print_adminString(nullptr, "none");
    // The null record prints nothing, not even its label, so the first call's line is all there
    // is.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "community: public\n");
}

TEST(Varbinds, CreateByTypeAndNotByTheEmptyMibTree) {
    int32_t v = 3;
    snmp_varBind* vb = snmp_create_varBind("1.3.6.1.2.1.1.7.0", &v, 4, ASN_INTEGER, 0);
    ASSERT_NE(vb, nullptr);
    EXPECT_EQ(oidText(vb->name), "1.3.6.1.2.1.1.7.0");
    EXPECT_EQ(valueText(vb->value), "3");
    snmp_free_varBind(vb);
    EXPECT_EQ(snmp_create_varBind("1.3..6", &v, 4, ASN_INTEGER, 0), nullptr);
    // The size has to suit the type: three octets are refused for an INTEGER, where four were
    // taken above.
    EXPECT_EQ(snmp_create_varBind("1.3.6", &v, 3, ASN_INTEGER, 0), nullptr);
    // Neither this call nor the one for a ready-made OID names a type. With no MIB entry to supply
    // it, both give null.
    EXPECT_EQ(snmp_create_varBind_by_oid("1.3.6.1.2.1.1.7.0", &v, 4), nullptr);
    Container name(snmp_create_oid_container("1.3.6"));
    EXPECT_EQ(snmp_create_varBind_for_oid(name.get(), &v, 4), nullptr);  // the name stays ours
    EXPECT_EQ(oidText(name.get()), "1.3.6");
}

TEST(Banner, NamesTheEngineAndItsBuild) {
    testing::internal::CaptureStdout();
    snmp_print_version(nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Norvale VELTRAP, 3.1.04-v3, Feb 28 2000, Compiled ", 0), 0u) << out;
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(out, std::string(snmp_get_ptr_to_version()) + "\n");
    // The text after "Compiled " differs between builds, so it is held to its length alone: 20
    // characters, then the newline.
    EXPECT_EQ(out.size(), strlen("Norvale VELTRAP, 3.1.04-v3, Feb 28 2000, Compiled ") + 20 + 1);
}

}  // namespace
