// PDU records (lifetime, copy, slot setters), the engine's text tables and
// its print routines as an operator reads them on standard output.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "platform/baseservices/zvw.h"
#include "snmp_dp/engine/snmp_adminString.h"
#include "snmp_dp/engine/snmp_print.h"
#include "snmp_dp/engine/snmp_request.h"
#include "tests/snmp/SnmpTestSupport.h"

namespace {

// Stores exactly strlen(text) octets with no terminating null, so "public" takes 6 and readers
// must go by community_len. The block comes from malloc because the tests release it with free().
// The old pointer is overwritten, not released, so call this only on a record that has no
// community yet.
void setCommunity(snmp_request* r, const char* text) {
    r->community_len = static_cast<uint32_t>(strlen(text));
    r->community = static_cast<char*>(malloc(r->community_len));
    memcpy(r->community, text, r->community_len);
}

// Returns a heap block that the caller must hand on or free. calloc leaves at zero whatever is not
// assigned here.
snmp_net_addr* udp(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
    snmp_net_addr* n = static_cast<snmp_net_addr*>(calloc(1, sizeof(snmp_net_addr)));
    n->domain = SNMP_DOMAIN_UDP;
    n->u.ip.address[0] = a, n->u.ip.address[1] = b, n->u.ip.address[2] = c, n->u.ip.address[3] = d;
    n->u.ip.port = port;
    return n;
}

// A v2c response with a string, a Counter64 and a TimeTicks.
Request sampleResponse() {
    // Three slots, matching the indices 0 to 2 that the setters below pass as their last argument.
    Request r(snmp_create_snmp_request(SNMP_VERSION_2C, 3));
    r->pdu_type = SNMP_PDU_RESPONSE;
    r->request_id = 42;
    setCommunity(r.get(), "public");
    r->address = udp(127, 0, 0, 1, 40161);
    // The length 9 counts the characters of "demo host" without the terminating null.
    snmp_set_varBind_strings(r.get(), "1.3.6.1.2.1.1.1.0", "demo host", 9, ASN_OCTET_STRING, 0, 0);
    // A Counter64 is handed over as two 32-bit words, 8 octets in all. The print routine joins the
    // words with a dot, so {1, 5} reads "1.5" in the expected output below.
    uint32_t c64[2] = {1, 5};
    snmp_set_varBind_strings(r.get(), "1.3.6.1.2.1.31.1.1.1.6.1", c64, 8, ASN_COUNTER64, 0, 1);
    // TimeTicks are hundredths of a second: 123456 is 1234.56 seconds, which prints as 20 minutes
    // (1200 s) and 34.56 seconds.
    uint32_t ticks = 123456;
    snmp_set_varBind_strings(r.get(), "1.3.6.1.2.1.1.3.0", &ticks, 4, ASN_TIMETICKS, 0, 2);
    return r;
}

TEST(RequestRecord, CreateOnlyForKnownVersions) {
    // These are the version numbers as they stand in the message: 0 for SNMPv1, 1 for SNMPv2c, 3
    // for SNMPv3. With 4 slots asked for, index 3 is the last one, and its null name shows that
    // slots start out empty.
    for (uint32_t v : {0u, 1u, 3u}) {
        Request r(snmp_create_snmp_request(v, 4));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->version, v);
        EXPECT_EQ(r->varbind_count, 4u);
        EXPECT_EQ(r->request_id, 0);
        EXPECT_EQ(r->varbinds[3].name, nullptr);
    }
    // 2 lies between accepted numbers, so a check for "at most 3" would wrongly let it through.
    EXPECT_EQ(snmp_create_snmp_request(2, 1), nullptr);
    EXPECT_EQ(snmp_free_snmp_request(nullptr), SNMP_RC_NOK);
}

TEST(RequestRecord, CopyMakesIndependentCopies) {
    Request source = sampleResponse();
    // Turning the v2c sample into version 3 leaves its community in place, so a single copy has to
    // carry both the community and the security name.
    source->version = SNMP_VERSION_3;
    snmp_fill_adminString_u(&source->securityName, reinterpret_cast<const uint8_t*>("alice"), 5);
    // Created as SNMPv1 so that the version check below can pass only if the copy overwrites the
    // version. It needs 3 slots because the source has 3 varbinds.
    Request copy(snmp_create_snmp_request(SNMP_VERSION_1, 3));
    ASSERT_EQ(snmp_copy_snmp_request(copy.get(), source.get()), 0);
    source.reset();  // the copy owns everything it holds
    EXPECT_EQ(copy->version, static_cast<uint32_t>(SNMP_VERSION_3));
    EXPECT_EQ(copy->request_id, 42);
    EXPECT_STREQ(snmp_adminString_to_str(&copy->securityName), "alice");
    // Compared by length, since setCommunity stores no terminating null.
    EXPECT_EQ(std::string(copy->community, copy->community_len), "public");
    EXPECT_STREQ(snmp_net_addr_to_string(copy->address), "UDP 127.0.0.1 port 40161");
    EXPECT_EQ(copy->varbind_count, 3u);
    EXPECT_EQ(oidText(copy->varbinds[2].name), "1.3.6.1.2.1.1.3.0");
    EXPECT_EQ(valueText(copy->varbinds[0].value), "demo host");
}

TEST(RequestRecord, CopyKeepsACommunityTheSourceLacksAndRefusesTooFewSlots) {
    Request source = sampleResponse();
    // Two slots for a source of three varbinds: the copy has to fail as a whole, not fill the two
    // that would fit.
    Request small(snmp_create_snmp_request(SNMP_VERSION_2C, 2));
    EXPECT_EQ(snmp_copy_snmp_request(small.get(), source.get()), SNMP_RC_OUT_OF_VARBINDS);
    EXPECT_EQ(small->varbinds[0].name, nullptr);  // nothing copied
    Request target(snmp_create_snmp_request(SNMP_VERSION_2C, 3));
    setCommunity(target.get(), "private");
    // The pointer is cleared right after the free, so that releasing the source record later
    // cannot free the community a second time. The length goes to 0 with it, to keep the pair
    // consistent.
    free(source->community);
    source->community = nullptr;
    source->community_len = 0;
    ASSERT_EQ(snmp_copy_snmp_request(target.get(), source.get()), 0);
    EXPECT_EQ(std::string(target->community, target->community_len), "private");
    EXPECT_EQ(snmp_copy_snmp_request(nullptr, source.get()), SNMP_RC_NULL_PTR);
}

TEST(RequestRecord, SlotSettersStayInsideTheirSlots) {
    Request r(snmp_create_snmp_request(SNMP_VERSION_1, 2));
    // With 2 slots the valid indices are 0 and 1, so 2 is the first one out of range.
    EXPECT_EQ(snmp_set_get_varBind_string(r.get(), "1.3.6.1.2.1.1.5.0", 2), SNMP_RC_NOK);
    EXPECT_EQ(snmp_set_get_varBind_string(r.get(), "1.3.6.1.2.1.1.5.0", 0), 0);
    EXPECT_EQ(oidText(r->varbinds[0].name), "1.3.6.1.2.1.1.5.0");
    // The caller passes only an OID; the setter supplies the NULL value that a GET request carries
    // beside each name.
    EXPECT_EQ(r->varbinds[0].value->smi_type, ASN_NULL);
    EXPECT_EQ(snmp_set_get_varBind_string(r.get(), "not.an.oid", 1), 0);  // an invalid text leaves no name
    EXPECT_EQ(r->varbinds[1].name, nullptr);
    // Slot 1 is about to be filled again, so the value it may still hold is released first.
    snmp_free_container(r->varbinds[1].value);
    Container oid(snmp_create_oid_container("1.3.6.1.2.1.2.1.0"));
    EXPECT_EQ(snmp_set_get_varBind_oid_c(r.get(), oid.get(), 1), 0);
    // The slot must hold its own copy: oid is released by its Container and the slot by its
    // request, so a shared pointer would be freed twice.
    EXPECT_NE(r->varbinds[1].name, oid.get());
    EXPECT_EQ(oidText(r->varbinds[1].name), "1.3.6.1.2.1.2.1.0");

    Request other(snmp_create_snmp_request(SNMP_VERSION_1, 2));
    // A plain struct copy: v shares its name and value pointers with slot 0 of r and owns neither.
    // It may be read and deep-copied, but must not be released.
    snmp_varBind v = r->varbinds[0];
    // A value other than zero, so that the check below can tell a copied field from one left at
    // its default.
    v.reserved = 7;
    EXPECT_EQ(snmp_set_varBind_deep_copy(other.get(), &v, 0), 0);
    EXPECT_EQ(other->varbinds[0].reserved, 7u);
    EXPECT_NE(other->varbinds[0].name, v.name);
    // A move hands the containers over and empties the source slot, so that only one of the two
    // requests releases them.
    EXPECT_EQ(snmp_move_varBind_data(other.get(), &r->varbinds[1], 1), 0);
    EXPECT_EQ(r->varbinds[1].name, nullptr);
    EXPECT_EQ(oidText(other->varbinds[1].name), "1.3.6.1.2.1.2.1.0");
    // The index is out of range for 2 slots, so the pointers that v shares with r never end up in
    // a second request.
    EXPECT_EQ(snmp_set_varBind_copy(other.get(), &v, 5), SNMP_RC_NOK);
}

TEST(Texts, ReturnCodesByMagnitude) {
    EXPECT_STREQ(snmp_get_ptr_to_snmp_rc_text(0), "SNMP_RC_OK");
    // The sign is ignored: -14 and 14 give the same text. -27 is a gap inside the table and has
    // its own text, while -73 gets the general fallback.
    EXPECT_STREQ(snmp_get_ptr_to_snmp_rc_text(-14), "SNMP_RC_NOT_AUTHENTICATED");
    EXPECT_STREQ(snmp_get_ptr_to_snmp_rc_text(14), "SNMP_RC_NOT_AUTHENTICATED");
    EXPECT_STREQ(snmp_get_ptr_to_snmp_rc_text(SNMP_RC_DUPLICATE_SAME), "SNMP_RC_DUPLICATE_SAME");
    EXPECT_STREQ(snmp_get_ptr_to_snmp_rc_text(-27), "?? unused ??");
    EXPECT_STREQ(snmp_get_ptr_to_snmp_rc_text(SNMP_RC_APPL_UNAVAILABLE_CONTEXT), "SNMP_RC_APPL_UNAVAILABLE_CONTEXT");
    EXPECT_STREQ(snmp_get_ptr_to_snmp_rc_text(-73), "SNMP_RC_Unknown yet");
    // The smallest 32-bit integer has no positive counterpart in 32 bits, so taking its magnitude
    // needs care. It is written as a subtraction because 2147483648 on its own does not fit a
    // 32-bit int.
    EXPECT_STREQ(snmp_get_ptr_to_snmp_rc_text(-2147483647L - 1), "SNMP_RC_Unknown yet");
}

TEST(Texts, TablesFallBackToTheirUnknownEntry) {
    // 18 is the last error-status with a name, so 19 and -1 probe just past both ends of the
    // table.
    EXPECT_STREQ(snmp_get_ptr_to_error_text(18), "inconsistentName");
    EXPECT_STREQ(snmp_get_ptr_to_error_text(19), "*** Unknown error-status ***");
    EXPECT_STREQ(snmp_get_ptr_to_error_text(-1), "*** Unknown error-status ***");
    EXPECT_STREQ(snmp_get_ptr_to_pdu_type_text(0xa5), "GetBulk");
    EXPECT_STREQ(snmp_get_ptr_to_pdu_type_text(0xa9), "Unknown");
    EXPECT_STREQ(snmp_get_ptr_to_pdu_type_text(0x30), "Unknown");
    EXPECT_STREQ(snmp_get_ptr_to_generic_trap_text(4), "authenticationFailure");
    EXPECT_STREQ(snmp_get_ptr_to_generic_trap_text(9), "*** unknownTrapType ***");
    EXPECT_STREQ(snmp_get_ptr_to_secModel_text(3), "USM");
    EXPECT_STREQ(snmp_get_ptr_to_secModel_text(4), "*** unknown securityModel ***");
    EXPECT_STREQ(snmp_get_ptr_to_secLevel_text(0), "invalid");
    EXPECT_STREQ(snmp_get_ptr_to_secLevel_text(9), "*** unknown securityLevel ***");
    // The fallback text depends on the class bits of the tag: 0x48 is in the application class
    // (0x40), 0x83 in the context class (0x80), and 0x07 in neither.
    EXPECT_STREQ(snmp_get_ptr_to_type_text(0x42), "Gauge32/Unsigned32");
    EXPECT_STREQ(snmp_get_ptr_to_type_text(0x07), "*** no SNMP SMI type ***");
    EXPECT_STREQ(snmp_get_ptr_to_type_text(0x48), "*** no SNMP APPL type ***");
    EXPECT_STREQ(snmp_get_ptr_to_type_text(0x83), "*** no SNMP CONTEXT type ***");
    // Unlike the other tags tried here, the SEQUENCE tag 0x30 yields a null pointer and no
    // fallback text, so a caller must check before printing the result.
    EXPECT_EQ(snmp_get_ptr_to_type_text(0x30), nullptr);
    EXPECT_STREQ(snmp_get_ptr_to_tc_text(35), "SnmpAdminString");
    EXPECT_STREQ(snmp_get_ptr_to_tc_text(40), "*** No SNMP TC type ***");
    // The address is read from the most significant octet down: 0x0a, 0x00, 0x01, 0x02 become
    // 10.0.1.2.
    EXPECT_STREQ(ipAddress_to_string(0x0a000102), "10.0.1.2 ('0a000102'h)");
    EXPECT_STREQ(snmp_strip_path("C:\\snmp\\engine.boots"), "engine.boots");
    EXPECT_STREQ(snmp_strip_path("/var/run/engine.boots"), "engine.boots");
    EXPECT_STREQ(snmp_strip_path("engine.boots"), "engine.boots");
    std::string many(200, '\x5a');
    std::string expected;
    for (int i = 0; i < 128; i++) expected += "5a";  // the first 128 octets only
    EXPECT_EQ(std::string(bfr_to_hex_string(reinterpret_cast<const uint8_t*>(many.data()), 200)), expected);
}

TEST(Prints, ARequestAsTheOperatorSeesIt) {
    Request r = sampleResponse();
    // Capture starts once the request is built, so only the print routine's own output is
    // compared. The comparison is exact, down to column widths and trailing blanks.
    testing::internal::CaptureStdout();
    snmp_print_request(r.get());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "version:         SNMPv2C\n"
              "community:       ****\n"  // never the community itself
              "addressInfo:     UDP 127.0.0.1 port 40161\n"
              "PDUtype:         GetResponse ('a2'h)\n"
              "request:         42\n"
              "error-status:    noError (0)\n"
              "error-index:     0\n"
              "varBind oid:     OBJECT_IDENTIFIER 1.3.6.1.2.1.1.1.0\n"
              "        value:   OCTET_STRING demo host\n"
              "varBind oid:     OBJECT_IDENTIFIER 1.3.6.1.2.1.31.1.1.1.6.1\n"
              "        value:   Counter64 1.5\n"
              "varBind oid:     OBJECT_IDENTIFIER 1.3.6.1.2.1.1.3.0\n"
              "        value:   TimeTicks 123456 - 20 minutes, 34.56 seconds\n");
}

TEST(Prints, AVersion3GetBulkShowsItsSecurityAndRepetitions) {
    // With no slots there are no varBind lines, and as no address is set, addressInfo reads "Null
    // ptr".
    Request r(snmp_create_snmp_request(SNMP_VERSION_3, 0));
    r->pdu_type = SNMP_PDU_GETBULK;
    r->msgID = 9;
    r->msgMaxSize = 1500;
    r->securityModel = SNMP_SEC_MODEL_USM;
    r->securityLevel = SNMP_SEC_LEVEL_AUTH;
    snmp_fill_adminString_u(&r->securityName, reinterpret_cast<const uint8_t*>("alice"), 5);
    // 0x80 is outside ASCII, so the text line shows a placeholder and only the hex line carries
    // the octets. An empty string, like contextName here, gets no hex line at all.
    const uint8_t engine[] = {0x80, 0, 0x1f, 0x88};
    snmp_fill_adminString_u(&r->contextEngineID, engine, 4);
    // In a GetBulk these two are printed where other requests show error-status and error-index.
    r->non_repeaters = 1;
    r->max_repetitions = 10;
    testing::internal::CaptureStdout();
    snmp_print_request(r.get());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "version:         SNMPv3\n"
              "msgID:           9\n"
              "msgMaxSize:      1500\n"
              "securityModel:   USM\n"
              "securityLevel:   authNoPriv\n"
              "securityName:    alice\n"
              " ..in hex:       61 6c 69 63 65 \n"
              "contextEngineID: <non-ASCII octet string>\n"
              " ..in hex:       80 00 1f 88 \n"
              "contextName:     <empty string>\n"
              "addressInfo:     Null ptr\n"
              "PDUtype:         GetBulk ('a5'h)\n"
              "request:         0\n"
              "non-repeaters:   1\n"
              "max-repetitions: 10\n");
}

// SNMPv1 has no Counter64 type, so of the two varbinds only the INTEGER may appear. The global
// do_counter64 is checked after the print because later prints in the same process depend on it.
TEST(Prints, AVersion1TrapLeavesOutCounter64Values) {
    snmp_trap_pdu* t = snmp_create_trap_pdu(2);
    t->enterprise = snmp_create_oid_container("1.3.6.1.4.1.99");
    t->agent_addr = 0x7f000001;
    t->generic_trap = 6;
    t->specific_trap = 3;
    t->time_stamp = 100;
    // Must not exceed the 2 slots the trap was created with.
    t->varbind_count = 2;
    uint32_t c64[2] = {0, 7};
    t->varbinds[0].name = snmp_create_oid_container("1.3.6.1.2.1.31.1.1.1.6.1");
    t->varbinds[0].value = snmp_create_value_container(c64, 8, ASN_COUNTER64, 0);
    int32_t up = 1;
    t->varbinds[1].name = snmp_create_oid_container("1.3.6.1.2.1.2.2.1.8.1");
    t->varbinds[1].value = snmp_create_value_container(&up, 4, ASN_INTEGER, 0);
    snmp_message m = {};
    m.version = SNMP_VERSION_1;
    // A string literal will do here because the message lives on the stack and is only printed;
    // its community must never be freed.
    m.community = const_cast<char*>("public");
    m.community_len = 6;
    m.pdu_type = SNMP_PDU_TRAP_V1;
    m.trap = t;
    testing::internal::CaptureStdout();
    snmp_print_message(&m);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "version:         SNMPv1\n"
              "community:       ****\n"  // never the community itself
              "PDUtype:         Trap ('a4'h)\n"
              "enterprise oid:  1.3.6.1.4.1.99\n"
              "agentAddress:    127.0.0.1 ('7f000001'h)\n"
              "generic-trap:    enterpriseSpecific ('00000006'h)\n"
              "specific-trap:   3 ('00000003'h)\n"
              "time-stamp:      100 - 1.00 seconds\n"
              "varBind oid:     OBJECT_IDENTIFIER 1.3.6.1.2.1.2.2.1.8.1\n"
              "        value:   INTEGER 1\n");
    EXPECT_EQ(do_counter64, 1);  // back on for every other print
    snmp_free_trap_pdu(t);
}

TEST(Prints, MessagesOfEveryVersionAndUnknownTypes) {
    Request pdu(snmp_create_snmp_request(SNMP_VERSION_3, 0));
    pdu->pdu_type = SNMP_PDU_REPORT;
    snmp_message m = {};
    m.version = SNMP_VERSION_3;
    m.msgID = 5;
    m.msgMaxSize = 65507;
    m.securityModel = 3;
    m.securityLevel = 1;
    m.engineBoots = 2;
    m.engineTime = 300;
    m.pdu_type = SNMP_PDU_REPORT;
    // The message only borrows the PDU, which stays owned by the Request above.
    m.pdu = pdu.get();
    testing::internal::CaptureStdout();
    snmp_print_message(&m);
    // The same message again with an unknown version and PDU type. Although m.pdu is still set,
    // nothing from it is printed: just the two unknown texts and the closing "Details" line.
    m.version = 7;
    m.pdu_type = 0xa9;
    snmp_print_message(&m);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "version:         SNMPv3\n"
              "msgID:           5\n"
              "msgMaxSize:      65507\n"
              "msgSecModel:     USM\n"
              "msgSecLevel:     noAuthNoPriv\n"
              "msgAuthEngineID: <empty string>\n"
              "msgAuthBoots:    2\n"
              "msgAuthTime:     300\n"
              "msgUserName:     <empty string>\n"
              "contextEngineID: <empty string>\n"
              "contextName:     <empty string>\n"
              "PDUtype:         Report ('a8'h)\n"
              "request:         0\n"
              "error-status:    noError (0)\n"
              "error-index:     0\n"
              "version:         version-?? ('00000007'h)\n"
              "PDUtype:         Unknown ('a9'h)\n"
              "Details:         Unknown for PDU type 'a9'h\n");
}

TEST(Prints, ValuesContainersAndDumps) {
    Container big(octetValue(std::string(600, 'x')));
    Container row;
    {
        // The value goes out of scope before the container is printed, so the container must have
        // copied it. The 4 octets passed in are held as one, hence size=1 in the output below.
        int32_t active = 1;
        row.reset(snmp_create_value_container(&active, 4, ASN_INTEGER, SNMP_TC_ROW_STATUS));
    }
    Container raw(snmp_create_container(1, 1));
    testing::internal::CaptureStdout();
    snmp_print_value(big.get());
    snmp_print_value(row.get());
    snmp_print_value(raw.get());
    snmp_print_value(nullptr);
    snmp_print_container(row.get());
    snmp_print_container(nullptr);
    // 17 bytes are one more than a dump row of 16 holds, which forces a second row.
    const uint8_t bytes[17] = {0x30, 0x26, 2, 1, 0, 4, 6, 'p', 'u', 'b', 'l', 'i', 'c', 0xa0, 0x19, 2, 1};
    dump_bfr(bytes, 17, "datagram");
    // 17 is the width of the label column: "long:" is padded to it and the hex continuation is
    // indented by it. The 18 characters split into hex rows of 16 and 2.
    snmp_print_ascii_and_hex(reinterpret_cast<const uint8_t*>("0123456789abcdefXY"), 18, 17, "long:");
    // Prints nothing for a null pointer, so the expected text ends with the hex rows.
    snmp_print_access_policies(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "OCTET_STRING <can't print too big >\n"
              "INTEGER (RowStatus) active (1)\n"
              "None/Unknown <can't print>\n"
              "No ptr to container\n"
              "Container:\n"
              "  size=1, size_in_use=1, smi_type=02, tc_type=08 value_rep=08, access=00\n"
              "  value:INTEGER (RowStatus) active (1)\n"
              "***No ptr to container***\n"
              "Dump of 17 byte datagram:\n"
              "  30 26 02 01 00 04 06 70 75 62 6c 69 63 a0 19 02\n"
              "  01 \n"
              "long:            0123456789abcdefXY\n"
              " ..in hex:       30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 \n"
              "                 58 59 \n");
}

TEST(DebugSwitches, ReadFromTheEnvironmentAndAnnounceTheEngine) {
    // The variables have to be set before snmp_debug_init, which reads them when called.
    UTL1_PutEnv("SNMP_PRINTF=0");
    UTL1_PutEnv("SNMP_ERROR=1");
    UTL1_PutEnv("SNMP_DUMP=0");
    // Only the address of token matters: the function returns the pointer it was given.
    int token = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(snmp_debug_init(&token), &token);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    UTL1_PutEnv("SNMP_DUMP=2");
    testing::internal::CaptureStdout();
    snmp_debug_init(nullptr);
    // rfind with position 0 tests for a prefix, so the rest of the announcement is free to change.
    // The dump switch alone brings it out, as SNMP_PRINTF is still 0.
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Norvale VELTRAP", 0), 0u);
    EXPECT_EQ(snmp_debug_dump, 2);
    UTL1_UnsetEnv("SNMP_PRINTF");
    UTL1_UnsetEnv("SNMP_ERROR");
    UTL1_UnsetEnv("SNMP_DUMP");
    // Unsetting the variables does not touch the switches; only this further call brings back the
    // defaults checked below, which also keeps these settings from leaking into later tests.
    snmp_debug_init(nullptr);
    EXPECT_EQ(snmp_debug_printf, 0);
    EXPECT_EQ(snmp_debug_error, 1);
    EXPECT_EQ(snmp_debug_dump, 0);
}

}  // namespace
