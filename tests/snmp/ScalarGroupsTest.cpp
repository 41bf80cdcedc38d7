// The scalar groups: MPD statistics, the snmp and snmpSet groups, and the
// system group with its up-time, the program's own SETs and sysORTable.
#include <gtest/gtest.h>

#include <time.h>

#include "platform/baseservices/zvw.h"
#include "tests/snmp/SnmpMibTestSupport.h"

namespace {

// Drives the scalar groups two ways: get, next and set pass a whole request through the MIB object
// handler as "public", while direct and localSet hand a one-varbind binder straight to a group's
// entry and see its own return code. Counters, system objects and capability rows are state of the
// process, so the fixture restarts the modules before each test. Within a test, later reads expect
// what earlier writes left.
const std::string kMpd = "1.3.6.1.6.3.11.2.1";
const std::string kSnmp = "1.3.6.1.2.1.11";
const std::string kSystem = "1.3.6.1.2.1.1";

class ScalarGroups : public ::testing::Test {
protected:
    void SetUp() override { startMibEngine(); }
};

// A SET made by the program itself through a group's local entry.
int localSet(int (*entry)(snmp_binder*), const std::string& oid, snmp_container* value, uint32_t* status) {
    // 6 is the group's length less one, as in direct, so this fits groups of seven sub-identifiers
    // such as kSystem and kSnmp, but not kMpd with its nine.
    snmp_varBind vb = {6, snmp_create_oid_container(oid.c_str()), value};
    snmp_binder b = {0, 0, 0, 1, &vb};
    int rc = entry(&b);
    *status = b.error_status;
    // The value is used up here, so a caller needs a new container for each call.
    snmp_free_container(vb.name);
    snmp_free_container(vb.value);
    return rc;
}

TEST_F(ScalarGroups, MpdStatistics) {
    LOCKED(mpdStats_a[SNMP_MPD_INVALID_MSGS]++);
    EXPECT_EQ(get(kMpd + ".2.0"), "1");
    EXPECT_EQ(get(kMpd + ".4.0"), "noSuchObject");
    EXPECT_EQ(get(kMpd + ".2.5"), "noSuchInstance");
    EXPECT_EQ(next(kMpd), kMpd + ".1.0 = 0");
    // Called directly because next drops the return code, and the -2 that reports the end of the
    // subtree would not be seen.
    EXPECT_EQ(direct(snmp_mpdStats_request, SNMP_OP_GETNEXT, kMpd + ".3.0", 9).rc, -2);
    for (const std::string& oid : {kMpd + ".2.0", kMpd + ".2.5", kMpd + ".4.0", kMpd + ".1"}) {
        SetAnswer a = set({{oid, integer(0)}});
        EXPECT_EQ(a.status, SNMP_ERR_NOTWRITABLE) << oid;
        EXPECT_EQ(a.index, 1) << oid;
    }
    snmp_mpd_reset_mpdStats();
    EXPECT_EQ(get(kMpd + ".2.0"), "0");
}

TEST_F(ScalarGroups, SnmpGroupServesItsCountersInOrder) {
    EXPECT_EQ(next(kSnmp), kSnmp + ".1.0 = 0");
    EXPECT_EQ(next(kSnmp + ".1.0"), kSnmp + ".3.0 = 0");
    EXPECT_EQ(next(kSnmp + ".2"), kSnmp + ".3.0 = 0");
    EXPECT_EQ(next(kSnmp + ".6.0"), kSnmp + ".30.0 = 2");
    EXPECT_EQ(direct(snmp_snmp_request, SNMP_OP_GETNEXT, kSnmp + ".32.0", 7).rc, -2);
    EXPECT_EQ(get(kSnmp + ".2.0"), "noSuchObject");
    EXPECT_EQ(set({{kSnmp + ".2.0", integer(1)}}).status, SNMP_ERR_NOCREATION);
    EXPECT_EQ(set({{kSnmp + ".1.0", integer(1)}}).status, SNMP_ERR_NOTWRITABLE);
    LOCKED(snmpgroup[SNMP_IN_PKTS] = 42);
    EXPECT_EQ(get(kSnmp + ".1.0"), "42");
}

TEST_F(ScalarGroups, EnableAuthenTraps) {
    EXPECT_EQ(set({{kSnmp + ".30.0", integer(3)}}).status, SNMP_ERR_WRONGVALUE);
    EXPECT_EQ(set({{kSnmp + ".30.0", text("1")}}).status, SNMP_ERR_WRONGTYPE);
    EXPECT_EQ(set({{kSnmp + ".30.0", integer(1)}}).status, 0);
    EXPECT_EQ(LOCKED(snmpgroup[SNMP_ENABLE_AUTHEN_TRAPS]), 1u);
    // The switch shares its array with the counters, so a reset that cleared the whole array would
    // lose the 1 just set.
    snmp_reset_snmp_group();
    EXPECT_EQ(LOCKED(snmpgroup[SNMP_ENABLE_AUTHEN_TRAPS]), 1u);  // the counters only
    uint32_t status = 0;
    EXPECT_EQ(localSet(snmp_local_snmp_request, kSnmp + ".30.0", integer(2), &status), 0);
    EXPECT_EQ(get(kSnmp + ".30.0"), "2");
}

TEST_F(ScalarGroups, SetSerialNoTestsAndIncrements) {
    std::string serial = "1.3.6.1.6.3.1.1.6.1.0";
    int32_t v = std::stoi(get(serial));
    // Only the current value is accepted, and then raised by one: with 5 stored, 8 is refused and
    // 5 makes it 6. The refused SET must change nothing, or the next one would fail.
    EXPECT_EQ(set({{serial, integer(v + 3)}}).status, SNMP_ERR_INCONSISTENTVALUE);
    EXPECT_EQ(set({{serial, integer(v)}}).status, 0);
    EXPECT_EQ(get(serial), std::to_string(v + 1));
    EXPECT_EQ(next("1.3.6.1.6.3.1.1.6"), serial + " = " + std::to_string(v + 1));
}

// Time stands still unless a test changes seconds; the members are static because the seam takes
// plain function pointers.
struct FixedClock {
    static time_t seconds;
    static void now(struct timespec* t) {
        t->tv_sec = seconds;
        t->tv_nsec = 0;
    }
    static void sleepMs(long) {}
};
time_t FixedClock::seconds = 1000000;

TEST_F(ScalarGroups, UpTimeCountsFromTheGroupsStart) {
    static const UTL1_TimeSeam seam = {FixedClock::now, FixedClock::sleepMs};
    UTL1_SetTimeSeam(&seam);
    // SetUp started the group before the seam was in place, so it is started again here; otherwise
    // the up-time would mix two clocks.
    ASSERT_EQ(snmp_init_system_group(), 0);
    FixedClock::seconds += 5;
    // Ticks are hundredths of a second: 5 s after the start gives 500, and the row added at 7 s
    // gives 700.
    std::string upTime = get(kSystem + ".3.0");
    FixedClock::seconds += 2;
    ASSERT_EQ(snmp_add_agent_capabilities("1.3.6.1.4.1.32473.1.9", "later"), 0);
    std::string changed = get(kSystem + ".8.0");
    UTL1_SetTimeSeam(nullptr);
    EXPECT_EQ(upTime, "500");
    EXPECT_EQ(changed, "700");  // sysORLastChange
}

TEST_F(ScalarGroups, SystemObjectsTakeOnlyValidValues) {
    // SETs from a peer, each refused. The octets c3 and a9 lie above 127 and so are not ASCII, 256
    // characters are one more than the 255 allowed, and .5.1 names an instance other than 0.
    const struct {
        std::string object;
        snmp_container* value;
        int32_t status;
    } peer[] = {
        {".1.0", text("new description"), SNMP_ERR_NOTWRITABLE},
        {".2.0", oidValue("1.3.6.1.4.1.1"), SNMP_ERR_NOTWRITABLE},
        {".4.0", text("caf\xc3\xa9"), SNMP_ERR_WRONGVALUE},
        {".4.0", text(std::string(256, 'c')), SNMP_ERR_WRONGLENGTH},
        {".4.0", integer(4), SNMP_ERR_WRONGTYPE},
        {".5.1", text("x"), SNMP_ERR_NOCREATION},
        {".10.0", text("x"), SNMP_ERR_NOACCESS},
        {".9.1.2.1", oidValue("1.3"), SNMP_ERR_NOCREATION},
    };
    for (const auto& c : peer) EXPECT_EQ(set({{kSystem + c.object, c.value}}).status, c.status) << c.object;
    // The program may write objects 1 and 2, which a peer may not, but its values are still
    // checked: object 7 refuses 128 and takes 72. Rows run in order, so object 2 ends as 2.999.
    const struct {
        std::string object;
        snmp_container* value;
        int rc;
        uint32_t status;
    } local[] = {
        {".1.0", text("described by the program"), 0, 0},
        {".2.0", oidValue("0.1"), -1, SNMP_ERR_WRONGVALUE},
        {".2.0", oidValue("1.39.4"), 0, 0},
        {".2.0", oidValue("2.999"), 0, 0},
        {".7.0", integer(128), -1, SNMP_ERR_WRONGVALUE},
        {".7.0", integer(72), 0, 0},
        {".3.0", snmp_create_value_container("\0\0\0\0", 4, ASN_TIMETICKS, 0), -1, SNMP_ERR_GENERR},
    };
    for (const auto& c : local) {
        uint32_t status = 0;
        EXPECT_EQ(localSet(snmp_local_system_request, kSystem + c.object, c.value, &status), c.rc) << c.object;
        EXPECT_EQ(status, c.status) << c.object;
    }
    EXPECT_EQ(get(kSystem + ".1.0"), "described by the program");
    EXPECT_EQ(get(kSystem + ".2.0"), "2.999");
    EXPECT_EQ(oidText(LOCKED(snmp_enterpriseID_p)), "2.999");
    EXPECT_EQ(get(kSystem + ".7.0"), "72");
    EXPECT_EQ(set({{kSystem + ".6.0", text("rack 4")}}).status, 0);
    EXPECT_EQ(get(kSystem + ".6.0"), "rack 4");
}

TEST_F(ScalarGroups, AgentCapabilitiesFillSlotsAndWalkColumnByColumn) {
    ASSERT_EQ(snmp_add_agent_capabilities("1.3.6.1.4.1.32473.1.1", "one"), 0);
    ASSERT_EQ(snmp_add_agent_capabilities("1.3.6.1.4.1.32473.1.2", "two"), 0);
    ASSERT_EQ(snmp_add_agent_capabilities("1.3.6.1.4.1.32473.1.3", "three"), 0);
    // The OID alone makes a duplicate, as the text differs. A refused add must not take a slot, or
    // the walk below would meet a fourth row.
    EXPECT_EQ(snmp_add_agent_capabilities("1.3.6.1.4.1.32473.1.3", "again"), SNMP_RC_DUPLICATE);
    EXPECT_EQ(snmp_add_agent_capabilities("1.3.6.1.4.1.32473.1.4", "caf\xc3\xa9"), SNMP_RC_INVALID_ASCII_NVT);
    EXPECT_EQ(snmp_add_agent_capabilities("1.x", "bad"), SNMP_RC_INVALID_OID);
    EXPECT_EQ(snmp_delete_agent_capabilities("1.3.6.1.4.1.32473.1.2"), 0);
    EXPECT_EQ(snmp_delete_agent_capabilities("1.3.6.1.4.1.32473.1.2"), SNMP_RC_NOT_FOUND);
    std::string table = kSystem + ".9.1";
    // Slot 2 is empty after the delete, so the walk goes from row 1 to row 3, then on to the next
    // column's first row.
    EXPECT_EQ(next(table + ".2.1"), table + ".2.3 = 1.3.6.1.4.1.32473.1.3");
    EXPECT_EQ(next(table + ".2.3"), table + ".3.1 = one");
    EXPECT_EQ(next(kSystem + ".8.0"), table + ".2.1 = 1.3.6.1.4.1.32473.1.1");
    EXPECT_EQ(get(table + ".2.2"), "noSuchInstance");
    EXPECT_EQ(get(table + ".5.1"), "noSuchObject");
    EXPECT_EQ(set({{table + ".3.1", text("x")}}).status, SNMP_ERR_NOTWRITABLE);
    ASSERT_EQ(snmp_add_agent_capabilities("1.3.6.1.4.1.32473.1.5", "five"), 0);
    EXPECT_EQ(get(table + ".2.2"), "1.3.6.1.4.1.32473.1.5");  // the freed slot is used again
    // Row 3 of column 4 is the table's last instance, so nothing follows in the group.
    EXPECT_EQ(direct(snmp_system_request, SNMP_OP_GETNEXT, table + ".4.3", 7).rc, -2);
}

}  // namespace
