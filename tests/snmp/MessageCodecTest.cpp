// The message codec: datagrams of every version decoded into the message
// record and encoded back, the version-3 header's refusals, the varbind
// limits of the records, and the encoder's version and PDU-type rules.
#include <gtest/gtest.h>

#include <limits.h>

#include <algorithm>

#include "snmp_dp/engine/snmp_local_engine.h"
#include "snmp_dp/engine/snmp_varbind.h"
#include "snmp_dp/security/snmp_usm_user.h"
#include "tests/snmp/SnmpMessageTestSupport.h"

namespace {

// The length is given because the literal begins with a zero octet: built from the pointer alone,
// the string would end there and be empty. The same holds for every comparison with it, which has
// to use a length.
const std::string kEngine("\x00\x00\x7e\xd9\x00\x00\x00\x00\x7f\x00\x00\x01", 12);

// Puts the context engine ID, an empty context name and the PDU into one SEQUENCE, so the PDU lies
// inside the scoped PDU. AScopedPduThatEndsBeforeThePduIsStillRead builds the other layout by hand
// and cannot use this helper.
Bytes scoped(const Bytes& pduBytes, const std::string& contextEngine = kEngine) {
    return tlv(0x30, cat({berOctets(contextEngine), berOctets(""), pduBytes}));
}

// Sets only the engine ID and the scoped PDU and leaves the other header fields at the defaults of
// V3Parts. The result must decode as it stands, because the refusal cases each spoil one field of
// it. Request id 7 is what the tests look for after decoding.
V3Parts discoveryParts() {
    V3Parts p;
    p.engineID = berOctets(kEngine);
    p.scoped = scoped(pdu(SNMP_PDU_GET, 7, 0, 0, varbind("1.3.6.1.2.1.1.1.0", berNull())));
    return p;
}

TEST(MessageCodec, ADatagramThatIsNoSequenceIsNoBerAndLeavesTheRequestIdUnset) {
    MessageRecord r;
    Bytes wire = v1Message(0, "public", pdu(SNMP_PDU_GET, 1, 0, 0, {}));
    // Only the outer tag changes, from 0x30 to 0x31. Lengths and contents stay valid, so the
    // refusal can come from nothing but the tag.
    wire[0] = 0x31;
    EXPECT_EQ(r.decode(wire), SNMP_RC_DECODE_ERROR);
    // INT32_MAX is the mark of a request id that was never read. The message did carry one, 1, so
    // finding that here would mean the decoder went on past the bad tag.
    EXPECT_EQ(r.m.pdu->request_id, INT32_MAX);
}

TEST(MessageCodec, ACommunityMustFitTheBufferLessOne) {
    // Room for 4 varbinds and a community buffer of 8 octets. Seven characters and the terminating
    // NUL fill it exactly; the eight characters of the second message would need a ninth octet and
    // are refused rather than cut short.
    MessageRecord r(4, 8);
    Bytes fits = v1Message(1, "1234567", pdu(SNMP_PDU_GET, 1, 0, 0, {}));
    EXPECT_EQ(r.decode(fits), 0);
    EXPECT_STREQ(r.community, "1234567");
    Bytes tooLong = v1Message(1, "12345678", pdu(SNMP_PDU_GET, 1, 0, 0, {}));
    EXPECT_EQ(r.decode(tooLong), SNMP_RC_OUT_OF_BUFFER);
}

TEST(MessageCodec, EveryValueTypeSurvivesTheRoundTrip) {
    // One varbind for each value form, in an order the index checks below depend on. The leading
    // 00 before FF FF FF FF keeps the number positive, giving 4294967295 and not -1. The Counter64
    // octets 01 00 00 00 05 are 2^32 + 5, which valueText shows as its high and low 32-bit halves,
    // "1.5". The last three, 0x80 to 0x82, are the exceptions without content.
    Bytes list = cat({varbind("1.3.6.1.2.1.1.1.0", berOctets("text")), varbind("1.3.6.1.2.1.1.7.0", berInt(-5)),
                      varbind("1.3.6.1.2.1.1.2.0", berOid("1.3.6.1.4.1.32473")),
                      varbind("1.3.6.1.2.1.4.20.1.1.0", tlv(0x40, {10, 1, 2, 3})),
                      varbind("1.3.6.1.2.1.2.2.1.10.1", tlv(0x41, {0x00, 0xFF, 0xFF, 0xFF, 0xFF})),
                      varbind("1.3.6.1.2.1.2.2.1.5.1", tlv(0x42, {0x01, 0x00})),
                      varbind("1.3.6.1.2.1.1.3.0", tlv(0x43, {0x64})),
                      varbind("1.3.6.1.2.1.31.1.1.1.6.1", tlv(0x46, {0x01, 0x00, 0x00, 0x00, 0x05})),
                      varbind("1.3.6.1.2.1.1.9.0", berOctets("\x01\x02", 0x44)), varbind("1.3.6.1.2.1.1.4.0", berNull()),
                      varbind("1.3.6.1.2.1.1.5.0", {0x80, 0x00}), varbind("1.3.6.1.2.1.1.6.0", {0x81, 0x00}),
                      varbind("1.3.6.1.2.1.1.8.0", {0x82, 0x00})});
    Bytes wire = v1Message(1, "public", pdu(SNMP_PDU_RESPONSE, 99, 0, 0, list));
    MessageRecord r;
    ASSERT_EQ(r.decode(wire), 0);
    EXPECT_EQ(r.m.version, SNMP_VERSION_2C);
    EXPECT_EQ(r.m.pdu_type, SNMP_PDU_RESPONSE);
    EXPECT_EQ(r.m.pdu->request_id, 99);
    ASSERT_EQ(r.m.pdu->varbind_count, 13u);
    EXPECT_EQ(valueText(r.m.pdu->varbinds[0].value, 1), "text");
    EXPECT_EQ(valueText(r.m.pdu->varbinds[1].value, 1), "-5");
    EXPECT_EQ(valueText(r.m.pdu->varbinds[4].value, 1), "4294967295");
    EXPECT_EQ(valueText(r.m.pdu->varbinds[7].value, 1), "1.5");
    EXPECT_EQ(r.m.pdu->varbinds[12].value->smi_type, ASN_END_OF_MIB_VIEW);
    // Comparing octets is stricter than decoding again: the encoder must choose the same tags, the
    // same length forms and the same shortest integers as the test's builders. It also covers the
    // varbinds that have no check of their own above.
    EXPECT_EQ(hex(encode(&r.m)), hex(wire));
}

// An OID is bounded by its 128 sub-identifiers, not by its octets: a row
// index of 70 octets of 200 (81 sub-identifiers, 151 octets) and 128 of the
// largest (635 octets) decode, and their encoding decodes to them again; a
// 129th sub-identifier, even of one octet, is refused.
TEST(MessageCodec, AnOidTakesUpTo128SubIdentifiersWhateverItsOctets) {
    // Appends arc until the OID has count sub-identifiers. A dotted name has one more
    // sub-identifier than it has dots, so counting starts there: the first prefix below has 10
    // dots, hence 11 sub-identifiers, and gets 70 arcs to reach 81.
    auto oidOf = [](const std::string& prefix, size_t count, const char* arc) {
        std::string dotted = prefix;
        for (size_t n = std::count(prefix.begin(), prefix.end(), '.') + 1; n < count; n++)
            dotted += std::string(".") + arc;
        return dotted;
    };
    // The last two cases separate count from size. BER packs the first two arcs of 1.3 into one
    // octet, so 129 sub-identifiers ending in ones take only 128 content octets, far fewer than
    // the accepted 128 large ones, and are still refused.
    const struct {
        const char* what;
        std::string oid;
        int rc;
    } cases[] = {
        {"81 of 200 and more", oidOf("1.3.6.1.4.1.99999.5.1.2.70", 81, "200"), 0},
        {"128 of 2^32-1", oidOf("1.3", 128, "4294967295"), 0},
        {"129 of 1", oidOf("1.3", 129, "1"), SNMP_RC_DECODE_ERROR},
        {"129 of 2^32-1", oidOf("1.3", 129, "4294967295"), SNMP_RC_DECODE_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes wire = v1Message(1, "public", pdu(SNMP_PDU_GETNEXT, 5, 0, 0, varbind(c.oid, berNull())));
        MessageRecord r;
        ASSERT_EQ(r.decode(wire), c.rc);
        // A refused message has no varbind to compare, so only accepted cases go on to the second
        // round trip.
        if (c.rc != 0) continue;
        ASSERT_EQ(r.m.pdu->varbind_count, 1u);
        EXPECT_EQ(oidText(r.m.pdu->varbinds[0].name), c.oid);
        // A second record takes the encoder's output, so the name compared at the end cannot be a
        // remnant of the first decode.
        MessageRecord back;
        Bytes again = encode(&r.m);
        ASSERT_EQ(back.decode(again), 0);
        EXPECT_EQ(oidText(back.m.pdu->varbinds[0].name), c.oid);
    }
}

// An OID without sub-identifiers (06 00) names nothing: a varbind that
// has one for its name makes the message undecodable, one that has it for
// its value does not.
TEST(MessageCodec, AnOidWithoutSubIdentifiersIsNoName) {
    const Bytes empty = {0x06, 0x00};
    // The second case has a good varbind first, which shows that every name in the list is checked
    // and not just the leading one. The third uses the same two octets as a value, where they are
    // accepted.
    const struct {
        const char* what;
        Bytes varbinds;
        int rc;
    } cases[] = {
        {"the name", tlv(0x30, cat({empty, berNull()})), SNMP_RC_DECODE_ERROR},
        {"the second varbind's name", cat({varbind("1.3.6.1.2.1.1.1.0", berNull()), tlv(0x30, cat({empty, berNull()}))}),
         SNMP_RC_DECODE_ERROR},
        {"the value", varbind("1.3.6.1.2.1.1.2.0", empty), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes wire = v1Message(1, "public", pdu(SNMP_PDU_GETNEXT, 5, 0, 0, c.varbinds));
        MessageRecord r;
        EXPECT_EQ(r.decode(wire), c.rc);
    }
}

// A number of the PDU's header or of a value that has no content octets, or
// a value its field cannot hold, makes the message undecodable: read by its
// last octets, an error index of 2^32 would be 0. Leading octets that only
// repeat the sign are no part of the number.
TEST(MessageCodec, ANumberThatIsNoNumberMakesTheMessageUndecodable) {
    // The low four octets of twoTo32 and the low eight of nineOctets (2^64) are all zero, so a
    // reader that let the high octet overflow would see a harmless 0. The number five is the
    // opposite case: three octets, but the two leading zeros add nothing and the value fits.
    const Bytes none = {0x02, 0x00};
    const Bytes twoTo32 = {0x02, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00};
    const Bytes nineOctets = {0x02, 0x09, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
    const Bytes five = {0x02, 0x03, 0x00, 0x00, 0x05};
    // Wrapped in its own SEQUENCE because tlv assembles the PDU from raw parts here. The cases
    // that go through pdu() hand it bare varbinds instead.
    const Bytes list = tlv(0x30, varbind("1.3.6.1.2.1.1.1.0", berNull()));
    // Each case spoils one number and keeps the rest valid, so the return code belongs to that
    // number. Going through request id, error status, error index and varbind values shows that
    // none of these places is read more leniently.
    const struct {
        const char* what;
        Bytes pduBytes;
        int rc;
    } cases[] = {
        {"request-id without content octets", tlv(SNMP_PDU_RESPONSE, cat({none, berInt(0), berInt(0), list})),
         SNMP_RC_DECODE_ERROR},
        {"error status of nine octets", tlv(SNMP_PDU_RESPONSE, cat({berInt(5), nineOctets, berInt(0), list})),
         SNMP_RC_DECODE_ERROR},
        {"error index without content octets", tlv(SNMP_PDU_RESPONSE, cat({berInt(5), berInt(2), none, list})),
         SNMP_RC_DECODE_ERROR},
        {"error index 2^32", tlv(SNMP_PDU_RESPONSE, cat({berInt(5), berInt(2), twoTo32, list})), SNMP_RC_DECODE_ERROR},
        {"a value without content octets",
         pdu(SNMP_PDU_RESPONSE, 5, 0, 0, varbind("1.3.6.1.2.1.1.7.0", none)), SNMP_RC_DECODE_ERROR},
        {"a Counter64 value of 2^64",
         pdu(SNMP_PDU_RESPONSE, 5, 0, 0, varbind("1.3.6.1.2.1.31.1.1.1.6.1", tlv(0x46, Bytes{1, 0, 0, 0, 0, 0, 0, 0, 0}))),
         SNMP_RC_DECODE_ERROR},
        {"error index 5 in three octets", tlv(SNMP_PDU_RESPONSE, cat({berInt(5), berInt(2), five, list})), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes wire = v1Message(0, "public", c.pduBytes);
        MessageRecord r;
        EXPECT_EQ(r.decode(wire), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(r.m.pdu->error_index, 5);
        }
    }
}

TEST(MessageCodec, GetBulkCarriesItsNumbersWhereTheErrorFieldsStand) {
    // The arguments 1 and 10 stand where other PDUs have error status and error index. The decoder
    // must sort them by PDU type: non_repeaters and max_repetitions get them, and the error fields
    // stay 0, so a GetBulk never looks like a failed answer.
    Bytes wire = v1Message(1, "public", pdu(SNMP_PDU_GETBULK, 5, 1, 10, varbind("1.3.6.1.2.1.2", berNull())));
    MessageRecord r;
    ASSERT_EQ(r.decode(wire), 0);
    EXPECT_EQ(r.m.pdu->non_repeaters, 1);
    EXPECT_EQ(r.m.pdu->max_repetitions, 10);
    EXPECT_EQ(r.m.pdu->error_status, 0);
    EXPECT_EQ(r.m.pdu->error_index, 0);
    EXPECT_EQ(hex(encode(&r.m)), hex(wire));
    EXPECT_EQ(r.m.pdu->error_status, 0);  // the record is given back as it was
}

TEST(MessageCodec, TrapPduDecodesAndRefusesAGenericTrapAbove6) {
    // Builds a Trap-PDU in its wire order: enterprise, agent address, generic trap, specific trap,
    // time stamp, varbinds. Only the generic trap varies, so 6, the last defined value, and 7
    // differ in a single octet.
    auto trap = [](long generic) {
        return v1Message(0, "public", tlv(SNMP_PDU_TRAP_V1, cat({berOid("1.3.6.1.4.1.99"), tlv(0x40, {10, 0, 0, 9}),
                                                                 berInt(generic), berInt(3), tlv(0x43, {0x64}),
                                                                 tlv(0x30, varbind("1.3.6.1.2.1.2.2.1.8.1", berInt(1)))})));
    };
    MessageRecord r;
    Bytes good = trap(6);
    ASSERT_EQ(r.decode(good), 0);
    EXPECT_EQ(oidText(r.m.trap->enterprise), "1.3.6.1.4.1.99");
    EXPECT_EQ(r.m.trap->agent_addr, 0x0A000009u);
    EXPECT_EQ(r.m.trap->specific_trap, 3);
    EXPECT_EQ(r.m.trap->time_stamp, 100u);
    EXPECT_EQ(r.m.trap->varbind_count, 1u);
    EXPECT_EQ(hex(encode(&r.m)), hex(good));
    Bytes bad = trap(7);
    EXPECT_EQ(r.decode(bad), SNMP_RC_DECODE_ERROR);
}

TEST(MessageCodec, AVersion1TrapLeavesOutCounter64Values) {
    MessageRecord r;
    r.m.version = SNMP_VERSION_1;
    strcpy(r.community, "public");
    r.m.community_len = 6;
    r.m.pdu_type = SNMP_PDU_TRAP_V1;
    r.m.trap->enterprise = snmp_create_oid_container("1.3.6.1.4.1.99");
    // A Counter64 is handed over as two 32-bit words in 8 octets. SNMPv1 has no such type, so the
    // encoder has to drop the whole varbind, name included, when it writes a version-1 trap.
    uint32_t pair[2] = {1, 5}, one = 1;
    // The record holds varbinds by value, while snmp_create_varBind returns one on the heap. The
    // struct is copied and only its outer block freed; name and value now belong to the slot, so
    // freeing the varbind in full here would leave the record with dangling pointers.
    auto take = [](snmp_varBind* made) {
        snmp_varBind slot = *made;
        free(made);
        return slot;
    };
    r.m.trap->varbinds[0] = take(snmp_create_varBind("1.3.6.1.2.1.31.1.1.1.6.1", pair, 8, ASN_COUNTER64, 0));
    r.m.trap->varbinds[1] = take(snmp_create_varBind("1.3.6.1.2.1.2.2.1.8.1", &one, 4, ASN_INTEGER, 0));
    r.m.trap->varbind_count = 2;
    Bytes wire = encode(&r.m);
    MessageRecord back;
    ASSERT_EQ(back.decode(wire), 0);
    // One varbind is left of two, and the name shows it is the second: the encoder skipped the
    // Counter64 and went on, and did not stop at it.
    ASSERT_EQ(back.m.trap->varbind_count, 1u);
    EXPECT_EQ(oidText(back.m.trap->varbinds[0].name), "1.3.6.1.2.1.2.2.1.8.1");
}

TEST(MessageCodec, PduTypesTheVersionCannotCarryAreEncodeErrors) {
    struct Case {
        uint32_t version;
        uint8_t type;
        // The last case is accepted and guards the others: GetBulk fails in version 1 but passes
        // in 2c with the same setup, so the refusals come from the pairing of version and type.
        // Version 2 is no version the encoder knows, so even a GET fails.
        int rc;
    } cases[] = {{SNMP_VERSION_1, SNMP_PDU_GETBULK, SNMP_RC_ENCODE_ERROR},
                 {SNMP_VERSION_2C, SNMP_PDU_REPORT, SNMP_RC_ENCODE_ERROR},
                 {SNMP_VERSION_1, SNMP_PDU_INFORM, SNMP_RC_ENCODE_ERROR},
                 {SNMP_VERSION_2C, SNMP_PDU_TRAP_V1, SNMP_RC_ENCODE_ERROR},
                 {2, SNMP_PDU_GET, SNMP_RC_ENCODE_ERROR},
                 {SNMP_VERSION_2C, SNMP_PDU_GETBULK, 0}};
    for (const Case& c : cases) {
        MessageRecord r;
        r.m.version = c.version;
        r.m.pdu_type = c.type;
        r.m.pdu->varbind_count = 0;
        // Starts at 1, which is not success, so the accepted case passes only if encode really
        // stores its result.
        int rc = 1;
        encode(&r.m, &rc);
        EXPECT_EQ(rc, c.rc) << c.version << " " << int(c.type);
    }
}

// Handler-sized records: 4096 varbinds are taken, the 4097th refused.
TEST(MessageCodec, TheRecordsTakeAsManyVarbindsAsTheyHaveRoomFor) {
    // Repeats one encoded varbind n times. Two messages from it differ only in their count and the
    // lengths that follow from it.
    auto message = [](int n) {
        Bytes list;
        Bytes one = varbind("1.3.6.1.2.1.1.1.0", berNull());
        for (int i = 0; i < n; i++) list.insert(list.end(), one.begin(), one.end());
        return v1Message(1, "public", pdu(SNMP_PDU_GET, 1, 0, 0, list));
    };
    MessageRecord r(4096);
    Bytes fits = message(4096);
    EXPECT_EQ(r.decode(fits), 0);
    EXPECT_EQ(r.m.pdu->varbind_count, 4096u);
    Bytes over = message(4097);
    // The code differs from SNMP_RC_DECODE_ERROR on purpose of use: running out of room is not bad
    // BER, and the handler can answer such a request with tooBig instead of dropping it.
    EXPECT_EQ(r.decode(over), SNMP_RC_OUT_OF_VARBINDS);
}

// One way to spoil a valid version-3 message and the code the decoder must return for it. The
// lambdas capture nothing, which is what lets them convert to a plain function pointer.
struct HeaderCase {
    const char* what;
    void (*change)(V3Parts*);
    int rc;
};

TEST(MessageCodec, Version3HeaderRefusals) {
    // Most cases sit one step past a limit: msgMaxSize must be at least 484, engine ID and user
    // name may have 32 octets. Flag 0x02 asks for privacy without 0x01 for authentication. The
    // strings with \x00 need their length, or "\x04\x00" would shrink to one valid octet. In the
    // 2^32 + 1500 case the low octets 05 DC alone read as an acceptable 1500.
    const HeaderCase cases[] = {
        {"msgMaxSize 483", [](V3Parts* p) { p->maxSize = berInt(483); }, SNMP_RC_MPD_INVALID_MMS},
        {"negative msgID", [](V3Parts* p) { p->msgID = berInt(-1); }, SNMP_RC_MPD_INVALID_MSGID},
        {"privacy without authentication", [](V3Parts* p) { p->flags = berOctets(std::string("\x02", 1)); },
         SNMP_RC_MPD_INVALID_MSGFLAGS},
        {"two flag octets", [](V3Parts* p) { p->flags = berOctets(std::string("\x04\x00", 2)); },
         SNMP_RC_MPD_INVALID_MSGFLAGS},
        {"security model 2", [](V3Parts* p) { p->model = berInt(2); }, SNMP_RC_MPD_UNKNOWN_SECMODEL},
        {"33-octet engine ID", [](V3Parts* p) { p->engineID = berOctets(std::string(33, 'e')); },
         SNMP_RC_MPD_INVALID_AUTHENGINEID},
        {"33-octet user name", [](V3Parts* p) { p->user = berOctets(std::string(33, 'u')); },
         SNMP_RC_MPD_INVALID_USERNAME},
        {"13 authentication octets", [](V3Parts* p) { p->auth = berOctets(std::string(13, 'a')); },
         SNMP_RC_DECODE_ERROR},
        {"no scoped PDU sequence",
         [](V3Parts* p) { p->scoped = berOctets("x"); }, SNMP_RC_MPD_INVALID_HDR_DATA},
        // Numbers that are none: read by their last octets they would pass.
        {"msgID without content octets", [](V3Parts* p) { p->msgID = {0x02, 0x00}; }, SNMP_RC_MPD_INVALID_MSGID},
        {"msgMaxSize 2^32 + 1500", [](V3Parts* p) { p->maxSize = {0x02, 0x05, 0x01, 0x00, 0x00, 0x05, 0xDC}; },
         SNMP_RC_MPD_INVALID_MMS},
        {"engine boots of nine octets",
         [](V3Parts* p) { p->boots = {0x02, 0x09, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}; }, SNMP_RC_MPD_INVALID_AUTHBOOTS},
    };
    for (const HeaderCase& c : cases) {
        // Built anew for each case, so no change carries over into the next.
        // SNMP_BUFFER_NO_USM_CHECK leaves the user security check out, and the code returned is
        // that of the header itself.
        V3Parts p = discoveryParts();
        c.change(&p);
        Bytes wire = v3Message(p);
        MessageRecord r;
        EXPECT_EQ(r.decode(wire, SNMP_BUFFER_NO_USM_CHECK), c.rc) << c.what;
    }
    // The untouched parts must decode, otherwise the refusals above could all stem from a fault in
    // the common message.
    V3Parts good = discoveryParts();
    Bytes wire = v3Message(good);
    MessageRecord r;
    ASSERT_EQ(r.decode(wire, SNMP_BUFFER_NO_USM_CHECK), 0);
    EXPECT_EQ(r.m.securityLevel, SNMP_SEC_LEVEL_NOAUTH);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.m.contextEngineID), r.m.contextEngineID_len), kEngine);
    EXPECT_EQ(r.m.pdu->request_id, 7);
}

// RFC 3412: the scopedPDU SEQUENCE holds the contextEngineID, the
// contextName and the PDU; a strict peer refuses a message whose scopedPDU
// ends before the PDU.
TEST(MessageCodec, AVersion3MessageSurvivesTheRoundTripWithThePduInsideTheScopedPdu) {
    V3Parts p = discoveryParts();
    Bytes wire = v3Message(p);
    MessageRecord r;
    ASSERT_EQ(r.decode(wire, SNMP_BUFFER_NO_USM_CHECK), 0);
    EXPECT_EQ(hex(encode(&r.m)), hex(wire));
}

// Peers that put the PDU after a scopedPDU of the context alone are still
// understood.
TEST(MessageCodec, AScopedPduThatEndsBeforeThePduIsStillRead) {
    V3Parts p = discoveryParts();
    // The SEQUENCE closes after the context name and the PDU follows as its sibling. The decoder
    // therefore may not take the end of the scoped PDU as the end of the message.
    p.scoped = cat({tlv(0x30, cat({berOctets(kEngine), berOctets("")})),
                    pdu(SNMP_PDU_GET, 7, 0, 0, varbind("1.3.6.1.2.1.1.1.0", berNull()))});
    Bytes wire = v3Message(p);
    MessageRecord r;
    ASSERT_EQ(r.decode(wire, SNMP_BUFFER_NO_USM_CHECK), 0);
    EXPECT_EQ(r.m.pdu->request_id, 7);
    EXPECT_EQ(r.m.pdu->varbind_count, 1u);
}

// A request to an engine not known yet, for a user this engine does not
// know, goes out as a discovery message: unauthenticated, no varbinds.
TEST(MessageCodec, ARequestToAnUnknownEngineBecomesADiscoveryMessage) {
    MessageRecord r;
    r.m.version = SNMP_VERSION_3;
    r.m.msgID = 12;
    r.m.msgMaxSize = 1500;
    // The request asks for authentication in both the flags and the security level. The encoder
    // must lower both, since without the peer's engine ID there is no key localized to it to sign
    // with.
    r.m.msgFlags = SNMP_MSG_FLAG_AUTH | SNMP_MSG_FLAG_REPORTABLE;
    r.m.securityModel = SNMP_SEC_MODEL_USM;
    r.m.securityLevel = SNMP_SEC_LEVEL_AUTH;
    r.m.engineID = r.m.engineID_buf;
    // A length of 0 is what marks the engine as unknown; the pointer still refers to the record's
    // own buffer.
    r.m.engineID_len = 0;
    // The record merely points at the literal, so the cast is sound only as long as nothing writes
    // through userName.
    r.m.userName = reinterpret_cast<uint8_t*>(const_cast<char*>("stranger"));
    r.m.userName_len = 8;
    r.m.pdu_type = SNMP_PDU_GET;
    // The request starts with one varbind, so the count of 0 after decoding shows that the encoder
    // dropped it and not that it was never there.
    r.m.pdu->varbind_count = 1;
    snmp_set_get_varBind_string(r.m.pdu, "1.3.6.1.2.1.1.1.0", 0);
    Bytes wire = encode(&r.m);
    ASSERT_FALSE(wire.empty());
    MessageRecord back;
    ASSERT_EQ(back.decode(wire, SNMP_BUFFER_NO_USM_CHECK), 0);
    EXPECT_EQ(back.m.securityLevel, SNMP_SEC_LEVEL_NOAUTH);
    // Equality, not a bit test: the authentication flag must be gone and the reportable flag kept,
    // since the peer's Report is what brings back its engine ID.
    EXPECT_EQ(back.m.msgFlags, SNMP_MSG_FLAG_REPORTABLE);
    EXPECT_EQ(back.m.auth_params_len, 0);
    EXPECT_EQ(back.m.pdu->varbind_count, 0u);
}

}  // namespace
