// snmpCommunityTable and snmpTargetAddrExtTable through the handler, the
// table-pattern's clean-up, community authentication of incoming messages
// and the community of an outgoing notification.
#include <gtest/gtest.h>

#include "tests/snmp/SnmpMibTestSupport.h"

namespace {

// Both bases end at the entry node, so a column number and then the row's index follow them
// directly.
const std::string kTable = "1.3.6.1.6.3.18.1.1.1";
const std::string kExt = "1.3.6.1.6.3.18.1.2.1";

// Every test here needs a running engine, since rows are added, read and set through its tables.
// The start call runs before each test body.
class Community : public ::testing::Test {
protected:
    void SetUp() override { startMibEngine(); }
};

// For example, col(8, "ops") is kTable, then ".8.", then the index as octetIndex spells it. The
// SET cases with a hand-written ".2.110.256" bypass this helper to reach an index that no text
// could produce.
std::string col(int column, const char* index) {
    return kTable + "." + std::to_string(column) + "." + octetIndex(index, true);
}
std::string ext(int column, const char* name) { return kExt + "." + std::to_string(column) + "." + octetIndex(name, true); }

// Every row made here has the security name "sec", the local engine ID and an empty context name.
// Tests that need another value overwrite the field before adding the row.
snmp_community_values row(const char* index, const char* community, const char* tag = "",
                          uint32_t status = SNMP_ROW_ACTIVE, uint32_t storage = SNMP_STORAGE_VOLATILE) {
    // The engine ID is not copied: the struct points at the characters testEngineID() holds. The
    // const is cast away only because the field's pointer type is not const.
    snmp_adminString engine = {static_cast<uint32_t>(testEngineID().size()),
                               reinterpret_cast<uint8_t*>(const_cast<char*>(testEngineID().data()))};
    // The initialiser goes by position and ends with storage and then status, while the parameters
    // above take status first. Swapping two of them would still compile, as both are uint32_t.
    return {as(index), as(community), as("sec"), engine, as(""), as(tag), storage, status};
}

// Also used for masks, where the port is part of the mask: port 0 means that the port is ignored.
// The struct is zeroed first so that the parts of the union not set here have a defined content.
snmp_net_addr udp(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
    snmp_net_addr n = {};
    n.domain = SNMP_DOMAIN_UDP;
    uint8_t ip[] = {a, b, c, d};
    memcpy(n.u.ip.address, ip, 4);
    n.u.ip.port = port;
    return n;
}

// The address and the mask go in by pointer. With no mask, the whole address has to match, port
// included.
int addTarget(const char* name, const snmp_net_addr& address, const char* tags, const snmp_net_addr* mask = nullptr,
              uint32_t mms = 0, uint32_t status = SNMP_ROW_ACTIVE) {
    snmp_target_addr_values v = {as(name), &address, 1500, 3, as(tags), as("p"), SNMP_STORAGE_VOLATILE,
                                 status,   mask,     mms};
    return snmp_target_add_addr_entry(&v);
}

TEST_F(Community, RowMadeWithCreateAndWaitThroughTheHandler) {
    // The security name is still missing after this SET, so the row exists but reads notReady and
    // not notInService.
    EXPECT_EQ(set({{col(8, "ops"), integer(SNMP_ROW_CREATE_AND_WAIT)}, {col(2, "ops"), text("s3cret")}}).status, 0);
    EXPECT_EQ(get(col(8, "ops")), std::to_string(SNMP_ROW_NOT_READY));
    // The context engine ID was never set, so the column shows its default, the local engine ID.
    // It is displayed in the hexadecimal form for octets.
    EXPECT_EQ(get(col(4, "ops")), "'" + hex(Bytes(testEngineID().begin(), testEngineID().end())) + "'h");
    // The last required column and the activation travel in one request, so the status check must
    // take the new security name into account and not just what the row held before.
    EXPECT_EQ(set({{col(3, "ops"), text("opsSec")}, {col(8, "ops"), integer(SNMP_ROW_ACTIVE)}}).status, 0);
    EXPECT_EQ(get(col(8, "ops")), std::to_string(SNMP_ROW_ACTIVE));
    EXPECT_EQ(get(col(3, "ops")), "opsSec");
    EXPECT_EQ(set({{col(6, "ops"), text("lan")}}).status, 0);
    EXPECT_EQ(get(col(6, "ops")), "lan");
    EXPECT_EQ(set({{col(8, "ops"), integer(SNMP_ROW_DESTROY)}}).status, 0);
    // Column 2 exists but its row is gone, hence noSuchInstance. Column 9 is beyond the table's
    // last column, hence noSuchObject whatever the index.
    EXPECT_EQ(get(col(2, "ops")), "noSuchInstance");
    EXPECT_EQ(get(col(9, "ops")), "noSuchObject");
}

TEST_F(Community, SetChecks) {
    // The read-only row is added by the direct call. Through SET, storage cannot be turned to
    // read-only, as one of the cases below shows.
    snmp_community_values fixed = row("fixed", "f", "", SNMP_ROW_ACTIVE, SNMP_STORAGE_READONLY);
    ASSERT_EQ(snmp_community_add_comm_entry(&fixed), 0);
    snmp_community_values plain = row("plain", "p");
    ASSERT_EQ(snmp_community_add_comm_entry(&plain), 0);
    // Each case is a SET of one variable that has to be refused, so no case changes the rows the
    // later ones rely on. The 33-octet texts are one over the limit of 32, both for a value and
    // for an index.
    const struct {
        std::string oid;
        snmp_container* value;
        int32_t status;
    } cases[] = {
        {col(2, "fixed"), text("x"), SNMP_ERR_NOTWRITABLE},
        {col(4, "plain"), text("abcd"), SNMP_ERR_WRONGLENGTH},  // 5 to 32 octets
        {col(3, "plain"), text(""), SNMP_ERR_WRONGLENGTH},
        {col(5, "plain"), text(std::string(33, 'c')), SNMP_ERR_WRONGLENGTH},
        {col(2, "plain"), integer(1), SNMP_ERR_WRONGTYPE},
        {col(8, "plain"), integer(SNMP_ROW_NOT_READY), SNMP_ERR_WRONGVALUE},
        {col(8, "plain"), integer(SNMP_ROW_CREATE_AND_GO), SNMP_ERR_INCONSISTENTVALUE},
        {col(7, "plain"), integer(SNMP_STORAGE_READONLY), SNMP_ERR_INCONSISTENTVALUE},
        {col(8, std::string(33, 'i').c_str()), integer(SNMP_ROW_CREATE_AND_GO), SNMP_ERR_NOCREATION},
        {kTable + ".2.110.256", text("x"), SNMP_ERR_NOCREATION},
        {col(8, "new"), integer(SNMP_ROW_CREATE_AND_GO), SNMP_ERR_INCONSISTENTVALUE},  // nothing required given
    };
    for (const auto& c : cases) EXPECT_EQ(set({{c.oid, c.value}}).status, c.status) << c.oid;
    // A refused createAndGo must not leave a half-made row behind.
    EXPECT_EQ(get(col(8, "new")), "noSuchInstance");
    // 256 does not fit in one octet, so this name cannot be the index of a row and must not be cut
    // down to one that is.
    EXPECT_EQ(get(kTable + ".2.110.256"), "noSuchInstance");  // never the row of 110.255
    EXPECT_EQ(get(col(2, "fixed")), "f");
}

TEST_F(Community, GetNextWalksBothTablesThenRunsPast) {
    // With both tables empty, the walk finds nothing and returns -2. The target is added before
    // the community row so that the step into the second table is seen on its own first.
    EXPECT_EQ(direct(snmp_community_request, SNMP_OP_GETNEXT, "1.3.6.1.6.3.18.1", 8).rc, -2);
    ASSERT_EQ(addTarget("t", udp(10, 0, 0, 1, 161), "x"), 0);
    DirectCall first = direct(snmp_community_request, SNMP_OP_GETNEXT, "1.3.6.1.6.3.18.1", 8);
    EXPECT_EQ(first.rc, 0);
    EXPECT_EQ(first.name, ext(1, "t"));  // no community row: the extension table's first column
    snmp_community_values c = row("c", "pub");
    ASSERT_EQ(snmp_community_add_comm_entry(&c), 0);
    // The walk starts at column 2: the index in column 1 is not returned as a value of its own.
    EXPECT_EQ(direct(snmp_community_request, SNMP_OP_GETNEXT, "1.3.6.1.6.3.18.1", 8).name, col(2, "c"));
    // Column 8 of the only row is the end of the community table, so the next name lies in the
    // extension table. The starting point after it, ending in 1.1.2, is no instance at all but
    // sorts between the two tables and gives the same answer.
    EXPECT_EQ(direct(snmp_community_request, SNMP_OP_GETNEXT, col(8, "c"), 8).name, ext(1, "t"));
    EXPECT_EQ(direct(snmp_community_request, SNMP_OP_GETNEXT, "1.3.6.1.6.3.18.1.1.2", 8).name, ext(1, "t"));
    // Column 2 of the only target is the last instance of both tables.
    DirectCall past = direct(snmp_community_request, SNMP_OP_GETNEXT, ext(2, "t"), 8);
    EXPECT_EQ(past.rc, -2);
    EXPECT_EQ(past.value, "endOfMibView");
}

TEST_F(Community, TargetAddressExtensionColumns) {
    ASSERT_EQ(addTarget("on", udp(10, 0, 0, 1, 161), "x"), 0);
    ASSERT_EQ(addTarget("off", udp(10, 0, 0, 2, 161), "x", nullptr, 0, SNMP_ROW_NOT_IN_SERVICE), 0);
    // The message size column takes 0 or a value from 484 up; 100 falls in the gap between them.
    EXPECT_EQ(set({{ext(2, "on"), integer(100)}}).status, SNMP_ERR_WRONGVALUE);
    EXPECT_EQ(set({{ext(2, "on"), integer(484)}}).status, 0);
    EXPECT_EQ(get(ext(2, "on")), "484");
    EXPECT_EQ(set({{ext(2, "on"), integer(0)}}).status, 0);
    // Six octets are the right length for a UDP address with its port, yet the mask is refused
    // while the row is active. On the inactive row the length decides: four octets fail, six
    // succeed.
    EXPECT_EQ(set({{ext(1, "on"), text(std::string(6, '\xff'))}}).status, SNMP_ERR_INCONSISTENTVALUE);
    EXPECT_EQ(set({{ext(1, "off"), text(std::string(4, '\xff'))}}).status, SNMP_ERR_INCONSISTENTVALUE);
    // The length is given explicitly because the mask contains zero octets, at which a plain C
    // string would end.
    EXPECT_EQ(set({{ext(1, "off"), text(std::string("\xff\xff\xff\x00\x00\x00", 6))}}).status, 0);
    EXPECT_EQ(get(ext(1, "off")), "'ffffff000000'h");
}

TEST_F(Community, RowsLeftInactiveGoAfterTwoPeriodicCleanUps) {
    snmp_community_values idle = row("idle", "i", "", SNMP_ROW_NOT_IN_SERVICE);
    snmp_community_values kept = row("kept", "k", "", SNMP_ROW_NOT_IN_SERVICE);
    ASSERT_EQ(snmp_community_add_comm_entry(&idle), 0);
    ASSERT_EQ(snmp_community_add_comm_entry(&kept), 0);
    // The first pass only marks the two inactive rows. The second removes those still marked, so a
    // row set up in several steps has at least one full period to become active.
    snmp_community_cleanup(nullptr);
    EXPECT_EQ(set({{col(6, "kept"), text("touched")}}).status, 0);  // a SET clears the mark
    snmp_community_cleanup(nullptr);
    snmp_adminString i = as("idle"), k = as("kept");
    EXPECT_EQ(snmp_community_find_commEntry(&i), nullptr);
    EXPECT_NE(snmp_community_find_commEntry(&k), nullptr);
    // The second pass marked "kept" anew, because the SET had cleared its mark. With no SET in
    // between, this third pass removes it.
    snmp_community_cleanup(nullptr);
    EXPECT_EQ(snmp_community_find_commEntry(&k), nullptr);
}

// m.community points into the string member, so a Message must stay where it was built: a copy
// would still point into the original's text.
struct Message {
    snmp_message m = {};
    std::string community;
    Message(const char* c, uint8_t type) : community(c) {
        m.community = &community[0];
        m.community_len = static_cast<uint32_t>(community.size());
        m.pdu_type = type;
        // Starting value for the size limit, which authentication may lower to that of the
        // matching target.
        m.msgMaxSize = 1500;
    }
};

TEST_F(Community, AuthenticationMatchesCommunityTagAndOrigin) {
    snmp_community_values open = row("a-open", "open");
    snmp_community_values idle = row("b-idle", "idle", "", SNMP_ROW_NOT_IN_SERVICE);
    snmp_community_values lan = row("c-lan", "lan", "lanTag");
    snmp_community_values exact = row("d-exact", "exact", "exactTag");
    for (snmp_community_values* v : {&open, &idle, &lan, &exact}) ASSERT_EQ(snmp_community_add_comm_entry(v), 0);
    snmp_net_addr mask = udp(255, 255, 255, 0, 0);
    // The row's tag is the second entry in the target's space-separated list, so the whole list
    // has to be searched.
    ASSERT_EQ(addTarget("lanAddresses", udp(10, 0, 0, 1, 161), "other lanTag", &mask, 1000), 0);
    ASSERT_EQ(addTarget("host", udp(10, 0, 0, 9, 162), "exactTag"), 0);
    const struct {
        const char* community;
        snmp_net_addr origin;
        int rc;
    } cases[] = {
        {"open", udp(192, 168, 1, 1, 4000), 0},          // no tag: any origin
        {"idle", udp(10, 0, 0, 1, 161), SNMP_RC_NOT_AUTHENTICATED},
        {"lan", udp(10, 0, 0, 77, 5000), 0},             // masked address, any port
        {"lan", udp(10, 0, 1, 77, 5000), SNMP_RC_NOT_AUTHENTICATED},
        {"exact", udp(10, 0, 0, 9, 162), 0},
        {"exact", udp(10, 0, 0, 9, 163), SNMP_RC_NOT_AUTHENTICATED},  // no mask: the port counts
        {"unknown", udp(10, 0, 0, 1, 161), SNMP_RC_NOT_AUTHENTICATED},
    };
    for (const auto& c : cases) {
        Message msg(c.community, SNMP_PDU_GET);
        // Cleared before each case, so that a context left by an earlier success cannot pass for
        // this one's result. It is read and written under the lock.
        LOCKED(current_vacm_context_p = nullptr);
        EXPECT_EQ(snmp_community_auth_msg(&c.origin, &msg.m), c.rc) << c.community;
        EXPECT_EQ(LOCKED(current_vacm_context_p) != nullptr, c.rc == 0) << c.community;
    }
    Message lanMsg("lan", SNMP_PDU_GET);
    snmp_net_addr origin = udp(10, 0, 0, 5, 1);
    ASSERT_EQ(snmp_community_auth_msg(&origin, &lanMsg.m), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(lanMsg.m.userName), lanMsg.m.userName_len), "sec");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(lanMsg.m.contextEngineID), lanMsg.m.contextEngineID_len),
              testEngineID());
    EXPECT_EQ(lanMsg.m.msgMaxSize, 1000);  // the target's MMS
    Message openMsg("open", SNMP_PDU_GET);
    ASSERT_EQ(snmp_community_auth_msg(&origin, &openMsg.m), 0);
    // The untagged row is tied to no target, so the message keeps the 1500 it came with.
    EXPECT_EQ(openMsg.m.msgMaxSize, 1500);
}

TEST_F(Community, RequestsNeedTheLocalEngineAndAKnownContext) {
    snmp_community_values other = row("other", "other");
    other.contextEngineID = as("remote-engine");
    snmp_community_values lost = row("lost", "lost");
    lost.contextName = as("nowhere");
    ASSERT_EQ(snmp_community_add_comm_entry(&other), 0);
    ASSERT_EQ(snmp_community_add_comm_entry(&lost), 0);
    snmp_net_addr origin = udp(127, 0, 0, 1, 1);
    // Requests are carried out here, so they need the local engine and an existing context.
    // Responses, traps and reports pass without either, and a type that is none of these is
    // refused outright.
    const struct {
        const char* community;
        uint8_t type;
        int rc;
    } cases[] = {
        {"other", SNMP_PDU_GET, SNMP_RC_MPD_UNKNOWN_PDU_HANDLER},
        {"other", SNMP_PDU_RESPONSE, 0},
        {"other", SNMP_PDU_TRAP_V2, 0},
        {"lost", SNMP_PDU_SET, SNMP_RC_APPL_UNKNOWN_CONTEXT},
        {"lost", SNMP_PDU_REPORT, 0},
        {"other", 0xB0, SNMP_RC_NOK},
    };
    for (const auto& c : cases) {
        Message msg(c.community, c.type);
        EXPECT_EQ(snmp_community_auth_msg(&origin, &msg.m), c.rc) << c.community << " " << int(c.type);
        // The context name is copied before the checks can fail: "nowhere" has 7 characters, the
        // other row's name has none. Wrapping "lost" in std::string compares the text and not the
        // pointers.
        EXPECT_EQ(msg.m.contextName_len, c.community == std::string("lost") ? 7u : 0u);  // filled in any case
    }
}

TEST_F(Community, NotificationTakesTheFirstMatchingRowsCommunity) {
    snmp_community_values tagged = row("a", "first", "toHost");
    snmp_community_values any = row("b", "second");
    ASSERT_EQ(snmp_community_add_comm_entry(&tagged), 0);
    ASSERT_EQ(snmp_community_add_comm_entry(&any), 0);
    ASSERT_EQ(addTarget("h", udp(10, 0, 0, 9, 162), "toHost"), 0);
    // Gives either the community chosen or, on failure, the return code as text, so one comparison
    // covers both outcomes.
    auto communityFor = [](const snmp_net_addr& destination, const char* securityName) {
        Request r(snmp_create_snmp_request(SNMP_VERSION_2C, 0));
        snmp_fill_adminString_u(&r->securityName, reinterpret_cast<const uint8_t*>(securityName),
                                static_cast<uint32_t>(strlen(securityName)));
        snmp_fill_adminString_u(&r->contextEngineID, reinterpret_cast<const uint8_t*>(testEngineID().data()),
                                static_cast<uint32_t>(testEngineID().size()));
        // The request gets its own block with a copy of the destination, so it does not depend on
        // the caller's temporary.
        r->address = static_cast<snmp_net_addr*>(malloc(sizeof(snmp_net_addr)));
        *r->address = destination;
        int rc = snmp_community_for_notify(r.get());
        return rc != 0 ? std::to_string(rc) : std::string(r->community, r->community_len);
    };
    // Row "a" comes first in index order and its tag leads to target "h", whose address and port
    // both match. With port 999 that target no longer fits, and the search goes on to the untagged
    // row "b", which suits any destination. An unknown security name matches neither row.
    EXPECT_EQ(communityFor(udp(10, 0, 0, 9, 162), "sec"), "first");
    EXPECT_EQ(communityFor(udp(10, 0, 0, 9, 999), "sec"), "second");  // the tagged row's target is elsewhere
    EXPECT_EQ(communityFor(udp(10, 0, 0, 9, 162), "nobody"), std::to_string(SNMP_RC_NOT_FOUND));
}

}  // namespace
