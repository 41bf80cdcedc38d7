// SNMP-TARGET-MIB: the address and parameters tables by name and tag, rows
// made and changed through the handler with their checks, the spin lock and
// the counters, and the walk of the module.
#include <gtest/gtest.h>

#include "tests/snmp/SnmpMibTestSupport.h"

namespace {

const std::string kTarget = "1.3.6.1.6.3.12.1";

// SetUp must leave the address table empty: WalkOfTheModule expects .4.0 right after .1.0 until it
// adds a row, and the name order test lists exactly its own three rows.
class Target : public ::testing::Test {
protected:
    void SetUp() override { startMibEngine(); }
};

// The index is one subid per octet of the name with no length in front, so addr(9, "aa") ends in
// .2.1.9.97.97.
std::string addr(int column, const std::string& name) {
    return kTarget + ".2.1." + std::to_string(column) + "." + octetIndex(name, true);
}
std::string params(int column, const std::string& name) {
    return kTarget + ".3.1." + std::to_string(column) + "." + octetIndex(name, true);
}

// Adds the row by a direct call, not by a set, and hands back the code so that refusals can be
// tested too. The address is UDP with zeros elsewhere.
int addAddress(const std::string& name, const char* tags, uint32_t status = SNMP_ROW_ACTIVE) {
    snmp_net_addr address = {};
    address.domain = SNMP_DOMAIN_UDP;
    snmp_target_addr_values v = {as(name.c_str()), &address, 1500, 3, as(tags), as("p"), SNMP_STORAGE_VOLATILE,
                                 status, nullptr, 0};
    return snmp_target_add_addr_entry(&v);
}

// The empty name starts the search at the beginning. Each row found then becomes the cursor;
// without that step every call would begin at the start again and the loop would not end.
std::vector<std::string> byTag(const char* tag) {
    std::vector<std::string> names;
    snmp_adminString cursor = as("");
    snmp_adminString t = as(tag);
    for (snmp_target_addr_row* row = snmp_target_find_addrEntry_by_tag(&cursor, &t); row != nullptr;
         row = snmp_target_find_addrEntry_by_tag(&cursor, &t)) {
        names.push_back(textOf(row->name));
        cursor = row->name;
    }
    return names;
}

TEST_F(Target, TagLookupMatchesTextWithinTagLists) {
    ASSERT_EQ(addAddress("c", "defaultTrap defaultInform"), 0);
    ASSERT_EQ(addAddress("a", "demoTag"), 0);
    ASSERT_EQ(addAddress("b", ""), 0);
    ASSERT_EQ(addAddress("d", "defaultTrap", SNMP_ROW_NOT_IN_SERVICE), 0);
    EXPECT_EQ(byTag("defaultTrap"), (std::vector<std::string>{"c", "d"}));  // every status
    EXPECT_EQ(byTag("demo"), (std::vector<std::string>{"a"}));              // part of a longer tag
    EXPECT_EQ(byTag("nothing"), std::vector<std::string>{});
    // zz is no row's name and sorts after a to d; from there nothing is found, although row a
    // carries demoTag.
    snmp_adminString missing = as("zz"), tag = as("demoTag");
    EXPECT_EQ(snmp_target_find_addrEntry_by_tag(&missing, &tag), nullptr);
}

TEST_F(Target, NamesAreUniqueBoundedAndInImpliedOrder) {
    ASSERT_EQ(addAddress("b", "t"), 0);
    ASSERT_EQ(addAddress("aa", "t"), 0);
    ASSERT_EQ(addAddress("a", "t"), 0);
    EXPECT_EQ(addAddress("a", "t"), SNMP_RC_DUPLICATE);
    // One octet more than the 32 a name may have. The code is returned and also left in
    // snmp_target_create_addr_rc, which is engine state and so read under the lock.
    EXPECT_EQ(addAddress(std::string(33, 'x'), "t"), SNMP_RC_INCORRECT_LENGTH);
    EXPECT_EQ(LOCKED(snmp_target_create_addr_rc), SNMP_RC_INCORRECT_LENGTH);
    // Added as b, aa, a, the rows come back sorted. With a length in front, aa (2.97.97) would
    // follow b (1.98); without one, 97.97 precedes 98.
    EXPECT_EQ(columnIndexes(kTarget + ".2.1.9"), (std::vector<std::string>{"97", "97.97", "98"}));
    snmp_net_addr address = {SNMP_DOMAIN_UDP, {}};
    snmp_net_addr ipxMask = {SNMP_DOMAIN_IPX, {}};
    // A mask has to share the domain of its address, so UDP with an IPX mask is refused.
    snmp_target_addr_values mixed = {as("m"), &address, 0, 0, as(""), as(""), 2, 1, &ipxMask, 0};
    EXPECT_EQ(snmp_target_add_addr_entry(&mixed), SNMP_RC_INCONSISTENT_VALUE);
    snmp_adminString a = as("a");
    EXPECT_EQ(snmp_target_delete_addr_entry(&a), 0);
    EXPECT_EQ(snmp_target_delete_addr_entry(&a), SNMP_RC_NOT_FOUND);
}

TEST_F(Target, AddressesConvertBetweenTransportAndTAddressForm) {
    snmp_net_addr udp = {};
    udp.domain = SNMP_DOMAIN_UDP;
    uint8_t ip[] = {192, 168, 7, 9};
    memcpy(udp.u.ip.address, ip, 4);
    udp.u.ip.port = 40162;  // above 32767
    uint8_t octets[SNMP_TADDRESS_MAX];
    // Four address octets, then the port with its high octet first: 40162 is 0x9ce2. A signed
    // 16-bit port would turn negative here.
    ASSERT_EQ(snmp_net_addr_to_taddress(&udp, octets), 6u);
    EXPECT_EQ(hex(octets, 6), "c0a807099ce2");
    snmp_target_addr_values v = {as("u"), &udp, 0, 0, as(""), as(""), 2, 1, nullptr, 0};
    ASSERT_EQ(snmp_target_add_addr_entry(&v), 0);
    snmp_adminString name = as("u");
    snmp_net_addr back = {};
    ASSERT_EQ(snmp_target_addr_to_net_addr(snmp_target_find_addrEntry(&name), &back), 0);
    EXPECT_EQ(snmp_compare_net_addr(&back, &udp), 0);
    EXPECT_EQ(get(addr(3, "u")), "'c0a807099ce2'h");
    EXPECT_EQ(get(addr(2, "u")), "1.3.6.1.6.1.1");
}

TEST_F(Target, AddressRowMadeThroughTheHandler) {
    // createAndGo needs a complete row at once; alone it is refused and must leave no row behind.
    EXPECT_EQ(set({{addr(9, "mgr"), integer(SNMP_ROW_CREATE_AND_GO)}}).status, SNMP_ERR_INCONSISTENTVALUE);
    EXPECT_EQ(get(addr(9, "mgr")), "noSuchInstance");
    EXPECT_EQ(set({{addr(9, "mgr"), integer(SNMP_ROW_CREATE_AND_WAIT)}}).status, 0);
    EXPECT_EQ(get(addr(9, "mgr")), std::to_string(SNMP_ROW_NOT_READY));
    EXPECT_EQ(get(addr(4, "mgr")), "1500");  // the defaults of a new row
    EXPECT_EQ(get(addr(5, "mgr")), "3");
    // The address comes before its domain in this set, and the row still becomes active. The
    // explicit length 6 keeps the zero octets of the literal; the last two, 00 a2, are port 162.
    SetAnswer a = set({{addr(3, "mgr"), text(std::string("\x7f\x00\x00\x01\x00\xa2", 6))},
                       {addr(2, "mgr"), oidValue("1.3.6.1.6.1.1")},
                       {addr(7, "mgr"), text("v2")},
                       {addr(9, "mgr"), integer(SNMP_ROW_ACTIVE)}});
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(get(addr(9, "mgr")), std::to_string(SNMP_ROW_ACTIVE));
    snmp_adminString name = as("mgr");
    snmp_net_addr to = {};
    ASSERT_EQ(snmp_target_addr_to_net_addr(snmp_target_find_addrEntry(&name), &to), 0);
    EXPECT_STREQ(snmp_net_addr_to_string(&to), "UDP 127.0.0.1 port 162");
}

TEST_F(Target, ColumnChecks) {
    // Two rows, because status decides the answer: a new domain or address is inconsistent on the
    // active row, while on the other one the value itself is judged.
    ASSERT_EQ(addAddress("on", "t"), 0);
    ASSERT_EQ(addAddress("off", "t", SNMP_ROW_NOT_IN_SERVICE), 0);
    snmp_target_params_values p = {as("p"), 1, 2, as("public"), 1, SNMP_STORAGE_VOLATILE, SNMP_ROW_ACTIVE};
    ASSERT_EQ(snmp_target_add_params_entry(&p), 0);
    // The cases run in order on the same rows, and one succeeds: integer(5) is createAndWait, and
    // a control octet is allowed in a name. Subid 256 fits no octet, so that index can name no row
    // and nothing is created.
    const struct {
        std::string oid;
        snmp_container* value;
        int32_t status;
    } cases[] = {
        {addr(3, "off"), text(std::string(7, '\1')), SNMP_ERR_WRONGLENGTH},
        {addr(3, "off"), text(std::string(17, '\1')), SNMP_ERR_WRONGVALUE},
        {addr(2, "off"), oidValue("1.3.6.1.6.1.2"), SNMP_ERR_WRONGVALUE},
        {addr(2, "on"), oidValue("1.3.6.1.6.1.5"), SNMP_ERR_INCONSISTENTVALUE},
        {addr(3, "on"), text(std::string(6, '\1')), SNMP_ERR_INCONSISTENTVALUE},
        {addr(5, "on"), integer(256), SNMP_ERR_WRONGVALUE},
        {addr(5, "on"), integer(-1), SNMP_ERR_WRONGVALUE},
        {addr(6, "on"), text(std::string(256, 't')), SNMP_ERR_WRONGLENGTH},
        {addr(2, "on"), text("x"), SNMP_ERR_WRONGTYPE},
        {params(3, "p"), integer(0), SNMP_ERR_WRONGVALUE},
        {params(3, "p"), integer(4), SNMP_ERR_WRONGVALUE},
        {params(2, "p"), integer(3), SNMP_ERR_INCONSISTENTVALUE},  // the row is active
        {params(4, "p"), text("other"), SNMP_ERR_INCONSISTENTVALUE},
        {addr(9, "x" + std::string("\x01", 1) + "y"), integer(5), 0},
        {kTarget + ".2.1.9.120.256", integer(5), SNMP_ERR_NOCREATION},
        {kTarget + ".4.0", integer(1), SNMP_ERR_WRONGTYPE},
    };
    for (const auto& c : cases) EXPECT_EQ(set({{c.oid, c.value}}).status, c.status) << c.oid;
    EXPECT_EQ(set({{addr(5, "on"), integer(255)}}).status, 0);
    EXPECT_EQ(get(kTarget + ".2.1.9.120.256"), "noSuchInstance");
}

TEST_F(Target, ParamsRowMadeWithCreateAndGo) {
    // All the required columns arrive together with createAndGo, so the row goes straight to
    // active without a notReady state in between.
    SetAnswer a = set({{params(2, "v3"), integer(3)},
                       {params(3, "v3"), integer(3)},
                       {params(4, "v3"), text("initial")},
                       {params(5, "v3"), integer(SNMP_SEC_LEVEL_AUTH)},
                       {params(7, "v3"), integer(SNMP_ROW_CREATE_AND_GO)}});
    EXPECT_EQ(a.status, 0);
    snmp_adminString name = as("v3");
    snmp_target_params_row* row = snmp_target_find_paramsEntry(&name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->row.status, static_cast<uint32_t>(SNMP_ROW_ACTIVE));
    EXPECT_EQ(textOf(row->securityName), "initial");
    EXPECT_EQ(row->securityLevel, static_cast<uint32_t>(SNMP_SEC_LEVEL_AUTH));
    // Three of the four required columns are not enough.
    EXPECT_EQ(set({{params(2, "half"), integer(1)}, {params(7, "half"), integer(SNMP_ROW_CREATE_AND_GO)}}).status,
              SNMP_ERR_INCONSISTENTVALUE);
}

TEST_F(Target, WalkOfTheModule) {
    std::string lock = kTarget + ".1.0";
    // Only the OID and " = " are compared; the lock's value is not fixed here.
    EXPECT_EQ(next(kTarget).substr(0, lock.size() + 3), lock + " = ");
    EXPECT_EQ(next(lock), kTarget + ".4.0 = 0");
    EXPECT_EQ(next(kTarget + ".4.0"), kTarget + ".5.0 = 0");
    // Past the module's last scalar the handler itself reports that nothing follows.
    DirectCall end = direct(snmp_target_request, SNMP_OP_GETNEXT, kTarget + ".5.0", 8);
    EXPECT_EQ(end.rc, -2);
    ASSERT_EQ(addAddress("a", "t"), 0);
    // With a row present the walk enters the table at column 2; the name in column 1 serves only
    // as index.
    EXPECT_EQ(next(lock), addr(2, "a") + " = 1.3.6.1.6.1.1");
    EXPECT_EQ(get(kTarget + ".4.1"), "noSuchInstance");
    EXPECT_EQ(get(kTarget + ".6.0"), "noSuchObject");
    // A set succeeds only with the lock's current value and raises it by one, so sending the same
    // v a second time is refused.
    int32_t v = std::stoi(get(lock));
    EXPECT_EQ(set({{lock, integer(v)}}).status, 0);
    EXPECT_EQ(get(lock), std::to_string(v + 1));
    EXPECT_EQ(set({{lock, integer(v)}}).status, SNMP_ERR_INCONSISTENTVALUE);
}

}  // namespace
