// BER primitives: every type round-trips at its edges, the encodings are the
// ones X.690 and the Parts' examples give, the examples of X.690 and RFC 3416
// decode, and malformed input fails without reading past its end.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "snmp_dp/engine/snmp_ber.h"
#include "snmp_dp/engine/snmp_container.h"
#include "tests/snmp/SnmpTestSupport.h"

namespace {

// Encodes a container into a buffer of the given size: the element's octets,
// or the error code as text.
std::string encode(const snmp_container* c, uint32_t room = 70000) {
    // The encoders write from the end of the buffer towards its start, so pos begins one past the
    // last octet and free counts the room in front of it.
    Bytes buffer(room);
    uint8_t* pos = buffer.data() + room;
    uint32_t free = room;
    int rc = asn_encode_primitive_reverse(&pos, &free, c);
    if (rc != 0) return "rc " + std::to_string(rc);
    // Writing backwards, the room left is the distance from the buffer's start to pos. A
    // difference means that an encoder moved one without the other.
    EXPECT_EQ(free, static_cast<uint32_t>(pos - buffer.data()));
    return hex(pos, buffer.data() + room - pos);
}

// Decodes a run of elements into a compact text: constructed ones as
// tag{...}, primitives as tag:value. "!" marks a failure.
std::string walk(const uint8_t* p, uint32_t n, int depth = 0) {
    std::string out;
    // The decoders lower n by what they consume, while p moves on only at the end of a round, so
    // both must cover the same octets for the next element to be found.
    while (n > 0) {
        if (!out.empty()) out += ' ';
        uint8_t tag = p[0];
        char t[8];
        snprintf(t, sizeof t, "%02x", tag);
        // The tag is written before its element is decoded, so a failure still names the element:
        // a bad NULL reads "05!".
        out += t;
        const uint8_t* next = nullptr;
        if (tag == 0x30 || (tag >= 0xa0 && tag <= 0xa8)) {
            uint32_t content = 0;
            // This call takes just the header off n. The content is walked with a count of its own
            // and taken off n afterwards; as n is unsigned, that content must not be longer than
            // what is left.
            const uint8_t* c = asn_decode_sub_header(p, &n, &content, &tag);
            // The depth limit keeps deeply nested input from using up the stack.
            if (c == nullptr || depth > 20) return out + "!";
            // A failure inside ends the nested walk alone: its "!" lands within the braces, and
            // the outer run goes on behind the content.
            out += "{" + walk(c, content, depth + 1) + "}";
            n -= content;
            next = c + content;
        } else if (tag == ASN_INTEGER) {
            int32_t v;
            next = asn_decode_int(p, &n, &tag, &v);
            if (next != nullptr) out += ":" + std::to_string(v);
        } else if (tag >= ASN_COUNTER32 && tag <= ASN_TIMETICKS) {
            uint32_t v;
            next = asn_decode_u_int(p, &n, &tag, &v);
            if (next != nullptr) out += ":" + std::to_string(v);
        } else if (tag == ASN_COUNTER64) {
            uint32_t pair[2];
            next = asn_decode_u_int64(p, &n, &tag, pair, 8);
            // The first word of the pair is the high one: {1, 0} is 2^32.
            if (next != nullptr) out += ":" + std::to_string((static_cast<uint64_t>(pair[0]) << 32) | pair[1]);
        } else if (tag == ASN_OCTET_STRING || tag == ASN_OPAQUE || tag == ASN_IPADDRESS) {
            uint8_t buffer[256];
            // length goes in as the buffer's capacity and comes out as the octets received. An
            // address is offered room for exactly four.
            uint32_t length = tag == ASN_IPADDRESS ? 4 : sizeof buffer;
            next = asn_decode_string(p, &n, &tag, buffer, &length);
            if (next != nullptr) out += ":" + hex(buffer, length);
        } else if (tag == ASN_OBJECT_ID) {
            uint32_t subids[128];
            uint32_t count = 128;
            next = asn_decode_oid(p, &n, &tag, subids, &count);
            if (next != nullptr) {
                Container c(snmp_create_oid_container_by_int(subids, count));
                // An OID without content gives no sub-identifiers and is shown as an empty text,
                // without asking for the text of an empty container.
                out += ":" + (count == 0 ? std::string() : oidText(c.get()));
            }
        } else {
            // Tags not named above end here too, so a stray octet such as ff is tried as a NULL.
            // One that decodes shows its tag alone, without a colon.
            next = asn_decode_NULL(p, &n, &tag);
        }
        if (next == nullptr) return out + "!";
        p = next;
    }
    return out;
}

std::string walk(const Bytes& b) { return walk(b.data(), static_cast<uint32_t>(b.size())); }

// The 64-bit parameter lets the tables hold both -2147483648 and 4294967295; the value is then
// narrowed to the signed or unsigned four octets that the container is given.
Container number(uint8_t tag, int64_t v) {
    if (tag == ASN_INTEGER) {
        int32_t x = static_cast<int32_t>(v);
        return Container(snmp_create_value_container(&x, 4, tag, 0));
    }
    uint32_t x = static_cast<uint32_t>(v);
    return Container(snmp_create_value_container(&x, 4, tag, 0));
}

TEST(BerNumbers, IntegersEncodeMinimallyAndRoundTrip) {
    const struct {
        int64_t value;
        const char* wire;
    } cases[] = {
        {0, "020100"},         {-1, "0201ff"},           {127, "02017f"},          {128, "02020080"},
        {-128, "020180"},      {-129, "0202ff7f"},       {32767, "02027fff"},      {-32769, "0203ff7fff"},
        {8388608, "020400800000"}, {2147483647, "02047fffffff"}, {-2147483648LL, "020480000000"},
    };
    // The values lie on both sides of the points where another octet is needed. 128 is 00 80,
    // because 80 alone would read as -128; -128 does fit in that one octet, and -129 needs ff 7f.
    for (const auto& c : cases) {
        Container v(number(ASN_INTEGER, c.value));
        EXPECT_EQ(encode(v.get()), c.wire) << c.value;
        EXPECT_EQ(walk(unhex(c.wire)), "02:" + std::to_string(c.value));
    }
}

TEST(BerNumbers, UnsignedTypesUseALeadingZeroForTheTopBit) {
    const struct {
        int64_t value;
        const char* content;
    } cases[] = {
        {0, "0100"},         {127, "017f"},           {128, "020080"},
        {2147483647, "047fffffff"}, {2147483648LL, "050080000000"}, {4294967295LL, "0500ffffffff"},
    };
    for (uint8_t tag : {ASN_COUNTER32, ASN_GAUGE32, ASN_TIMETICKS}) {
        // The table's content holds the length and the value without the tag, since the three
        // types differ in nothing else. 4294967295 takes five octets, 00 and four of ff, though
        // its value fills only four.
        for (const auto& c : cases) {
            Container v(number(tag, c.value));
            std::string wire = hex(&tag, 1) + c.content;
            EXPECT_EQ(encode(v.get()), wire) << c.value;
            EXPECT_EQ(walk(unhex(wire)), wire.substr(0, 2) + ":" + std::to_string(c.value));
        }
    }
}

TEST(BerNumbers, Counter64UpToTwoToTheSixtyFour) {
    const struct {
        uint32_t high, low;
        const char* wire;
    } cases[] = {
        {0, 0, "460100"},
        {0, 0x80000000u, "46050080000000"},
        {1, 0, "46050100000000"},
        {0x80000000u, 0, "4609008000000000000000"},
        {0xffffffffu, 0xffffffffu, "460900ffffffffffffffff"},
    };
    // Leading zero octets are dropped and one 00 is put back where the top bit is set. So {0,
    // 0x80000000} takes five octets, {1, 0} also five without any padding, and the largest value
    // nine.
    for (const auto& c : cases) {
        uint32_t pair[2] = {c.high, c.low};
        Container v(snmp_create_value_container(pair, 8, ASN_COUNTER64, 0));
        EXPECT_EQ(encode(v.get()), c.wire);
        EXPECT_EQ(walk(unhex(c.wire)), "46:" + std::to_string((static_cast<uint64_t>(c.high) << 32) | c.low));
    }
}

TEST(BerOids, EncodeAndRoundTripAtTheirEdges) {
    const struct {
        const char* oid;
        const char* wire;
    } cases[] = {
        {"0.0", "060100"},
        {"1.3.6.1", "06032b0601"},
        {"1.3.6.1.128", "06052b06018100"},
        {"2.100.3", "0603813403"},
        {"2.999.3", "0603883703"},
        {"1.3.6.1.4294967295", "06082b06018fffffff7f"},
        {"2.4294967295", "0605908080804f"},
        {"1.39", "06014f"},
    };
    // The first two arcs share one number, first * 40 + second: 1.3 gives 43, or 2b, and 2.999
    // gives 1079, written in groups of seven bits as 88 37 (8 * 128 + 55). 2.4294967295 gives 2^32
    // + 79, so this number needs more than 32 bits although each arc fits in them.
    for (const auto& c : cases) {
        Container v(snmp_create_oid_container(c.oid));
        ASSERT_TRUE(v) << c.oid;
        EXPECT_EQ(encode(v.get()), c.wire) << c.oid;
        EXPECT_EQ(walk(unhex(c.wire)), std::string("06:") + c.oid);
    }
}

TEST(BerOids, FirstArcsAndLongContents) {
    // Under a first arc of 0 or 1 the second must stay below 40. Otherwise 0.40 would give the
    // number 40, which is also 1.0.
    uint32_t bad[] = {0, 40};
    Container v(snmp_create_oid_container_by_int(bad, 2));
    EXPECT_EQ(encode(v.get()), "rc " + std::to_string(SNMP_RC_INVALID_OID));
    // The first arc ends at 2: 3.1 would give 121, which reads back as 2.41.
    uint32_t three[] = {3, 1};
    Container w(snmp_create_oid_container_by_int(three, 2));
    EXPECT_EQ(encode(w.get()), "rc " + std::to_string(SNMP_RC_INVALID_OID));
    uint32_t one[] = {1};
    Container x(snmp_create_oid_container_by_int(one, 1));
    EXPECT_EQ(encode(x.get()), "060128");  // a single arc writes first * 40
    // A content of 200 octets carries its length as 82 00 C8.
    std::vector<uint32_t> arcs(200, 5);
    arcs[0] = 1, arcs[1] = 3;
    Container y(snmp_create_oid_container_by_int(arcs.data(), 199));
    // Of 199 arcs the first two share an octet and the other 197 take one each, which makes 198,
    // or c6. The 201 arcs below make 200; the two that resize adds are zeros and take one octet
    // each as well.
    EXPECT_EQ(encode(y.get()).substr(0, 8), "068200c6");
    arcs.resize(201);
    Container z(snmp_create_oid_container_by_int(arcs.data(), 201));
    EXPECT_EQ(encode(z.get()).substr(0, 8), "068200c8");
    Container empty(snmp_create_container(SNMP_REP_OID, 2));
    empty->smi_type = ASN_OBJECT_ID;
    // An OID container that was given no arcs encodes as a tag with length 0, not as an error.
    EXPECT_EQ(encode(empty.get()), "0600");
}

TEST(BerOids, ReceivedFormsDecodeAsThePartsSay) {
    EXPECT_EQ(walk(unhex("06012b")), "06:1.3");
    // 52 in hex is 82. From 80 upwards the first arc is 2 and the rest belongs to the second, here
    // 82 - 80 = 2.
    EXPECT_EQ(walk(unhex("060152")), "06:2.2");
    // The last octet, 86, has its top bit set and so announces another one that does not come.
    EXPECT_EQ(walk(unhex("06022b86")), "06!");              // ends inside a sub-identifier
    EXPECT_EQ(walk(unhex("06072b0601908080800f")), "06!");  // length 7 of 8 content octets: ends inside one
    EXPECT_EQ(walk(unhex("06082b0601908080800f")), "06!");  // 2^32 + 15: over 32 bits
    EXPECT_EQ(walk(unhex("06059080808050")), "06!");        // first group over 2.(2^32-1)
}

TEST(BerOids, MoreSubidentifiersThanTheArrayHoldsFail) {
    Bytes wire = unhex("06052b06010203");  // 1.3.6.1.2.3: six sub-identifiers
    uint32_t subids[6];
    // Five content octets hold six sub-identifiers, as the first octet carries two. An array of
    // five must make the decoder fail instead of dropping the last; an array of six is filled
    // exactly.
    for (uint32_t capacity : {5u, 6u}) {
        uint32_t count = capacity, remaining = static_cast<uint32_t>(wire.size());
        uint8_t tag;
        const uint8_t* end = asn_decode_oid(wire.data(), &remaining, &tag, subids, &count);
        if (capacity == 5) {
            EXPECT_EQ(end, nullptr);
        } else {
            ASSERT_NE(end, nullptr);
            EXPECT_EQ(count, 6u);
            EXPECT_EQ(remaining, 0u);
        }
    }
}

TEST(BerStrings, EmptyAndLongestStringsRoundTrip) {
    Container empty(octetValue(""));
    EXPECT_EQ(encode(empty.get()), "0400");
    std::string big(65535, 'q');
    Container longest(octetValue(big));
    std::string wire = encode(longest.get());
    // 65535 is the largest length that two length octets can tell, hence 82 ff ff.
    EXPECT_EQ(wire.substr(0, 8), "0482ffff");
    Bytes b = unhex(wire);
    std::vector<uint8_t> buffer(65535);
    // The capacity equals the string's length, so the decoder must not ask for room for a
    // terminator.
    uint32_t length = 65535, remaining = static_cast<uint32_t>(b.size());
    uint8_t tag = 0;
    const uint8_t* end = asn_decode_string(b.data(), &remaining, &tag, buffer.data(), &length);
    ASSERT_EQ(end, b.data() + b.size());
    EXPECT_EQ(length, 65535u);
    EXPECT_EQ(remaining, 0u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), big);
    Container opaque(snmp_create_value_container("\x9f\x78", 2, ASN_OPAQUE, 0));
    EXPECT_EQ(encode(opaque.get()), "44029f78");
    EXPECT_EQ(walk(unhex("44029f78")), "44:9f78");
    uint8_t ip[4] = {192, 168, 1, 2};
    uint32_t address;
    // Copying the octets keeps them in network order in memory whatever the host's byte order, and
    // the container is expected to write them out unchanged.
    memcpy(&address, ip, 4);
    Container a(snmp_create_value_container(&address, 4, ASN_IPADDRESS, 0));
    EXPECT_EQ(encode(a.get()), "4004c0a80102");
    EXPECT_EQ(walk(unhex("4004c0a80102")), "40:c0a80102");
}

TEST(BerStrings, ATooLongStringLeavesTheCapacity) {
    // The 33 octets are all present, so it is the 32-octet buffer that makes decoding fail, not a
    // cut message.
    Bytes wire(2 + 33, 'x');
    wire[0] = 0x04;
    wire[1] = 33;
    uint8_t buffer[32];
    uint32_t length = 32, remaining = static_cast<uint32_t>(wire.size());
    uint8_t tag;
    EXPECT_EQ(asn_decode_string(wire.data(), &remaining, &tag, buffer, &length), nullptr);
    // On failure length still holds the capacity passed in, so a caller cannot learn the needed
    // size from it.
    EXPECT_EQ(length, 32u);
}

TEST(BerStrings, OctetEncodingNeedsRoomForItsHeader) {
    Container v(octetValue("abcd"));
    // The element takes 6 octets but needs 10 free: 4 for the text and 6 for the header, however
    // short the header turns out.
    EXPECT_EQ(encode(v.get(), 10), "040461626364");
    // Too little room comes back as two codes, an encode error at 9 and 8 octets and out of buffer
    // at 7, so a caller must treat both as failure.
    EXPECT_EQ(encode(v.get(), 9), "rc " + std::to_string(SNMP_RC_ENCODE_ERROR));
    EXPECT_EQ(encode(v.get(), 8), "rc " + std::to_string(SNMP_RC_ENCODE_ERROR));
    EXPECT_EQ(encode(v.get(), 7), "rc " + std::to_string(SNMP_RC_OUT_OF_BUFFER));
    // 2^20 takes three content octets, so the whole element is five: a room of 4 just misses it.
    Container n(number(ASN_INTEGER, 1 << 20));
    EXPECT_EQ(encode(n.get(), 4), "rc " + std::to_string(SNMP_RC_OUT_OF_BUFFER));
    EXPECT_EQ(encode(n.get(), 1), "rc " + std::to_string(SNMP_RC_OUT_OF_BUFFER));
}

TEST(BerOther, NullAndExceptions) {
    for (uint8_t tag : {ASN_NULL, ASN_NO_SUCH_OBJECT, ASN_NO_SUCH_INSTANCE, ASN_END_OF_MIB_VIEW}) {
        Container v(snmp_create_value_container(nullptr, 0, tag, 0));
        std::string wire = hex(&tag, 1) + "00";
        EXPECT_EQ(encode(v.get()), wire);
        EXPECT_EQ(walk(unhex(wire)), wire.substr(0, 2));
    }
    // A NULL has no content, so one that carries an octet is refused.
    EXPECT_EQ(walk(unhex("0501ff")), "05!");
    Container seq(snmp_create_value_container(nullptr, 0, ASN_NULL, 0));
    // The type is changed after creation so that the primitive encoder meets a constructed type,
    // which it must refuse.
    seq->smi_type = ASN_SEQUENCE;
    EXPECT_EQ(encode(seq.get()), "rc " + std::to_string(SNMP_RC_ENCODE_ERROR));
}

TEST(BerLengths, ShortAndLongFormsOfX690) {
    uint32_t octets = 0;
    const uint8_t l38[] = {0x26}, l38long[] = {0x81, 0x26}, l201[] = {0x81, 0xc9}, l128[] = {0x81, 0x80};
    // 26 and 81 26 both mean 38, so a longer form than needed is accepted. octets counts all the
    // length's octets, the leading 81 included.
    EXPECT_EQ(asn_readlen(l38, 1, &octets), 38);
    EXPECT_EQ(octets, 1u);
    EXPECT_EQ(asn_readlen(l38long, 2, &octets), 38);
    EXPECT_EQ(octets, 2u);
    EXPECT_EQ(asn_readlen(l201, 2, &octets), 201);
    EXPECT_EQ(asn_readlen(l128, 2, &octets), 128);
    const uint8_t four[] = {0x84, 0x00, 0x01, 0x00, 0x00};
    EXPECT_EQ(asn_readlen(four, 5, &octets), 65536);
    EXPECT_EQ(octets, 5u);

    Bytes buffer(16);
    for (uint32_t length : {0u, 127u, 128u, 255u, 256u, 65535u, 65536u, 0xffffffffu}) {
        uint32_t free = 16;
        uint8_t* pos = asn_encode_len_reverse(buffer.data() + 16, &free, length);
        ASSERT_NE(pos, nullptr);
        uint32_t decoded = 0;
        // No content follows these lengths, even for 0xffffffff, so asn_decode_length judges the
        // length octets alone; whether the content is there is for its caller to check.
        EXPECT_EQ(asn_decode_length(pos, 16 - free, &decoded), buffer.data() + 16);
        EXPECT_EQ(decoded, length);
    }
    uint32_t free = 4;
    EXPECT_EQ(asn_encode_len_reverse(buffer.data() + 16, &free, 1), nullptr);  // always 5 octets of room
}

// Lengths are outside input: the indefinite form, more than four length
// octets, a length octet past the end or a content past the end all fail.
TEST(BerLengths, MalformedLengthsFailWithoutReadingPastTheEnd) {
    uint32_t octets;
    const uint8_t indefinite[] = {0x80}, five[] = {0x85, 0, 0, 0, 0, 1}, reserved[] = {0xff};
    const uint8_t cut[] = {0x82, 0x01};
    EXPECT_EQ(asn_readlen(indefinite, 1, &octets), -1);
    // All five length octets are present here; it is their number that is refused.
    EXPECT_EQ(asn_readlen(five, 6, &octets), -1);
    EXPECT_EQ(asn_readlen(reserved, 1, &octets), -1);
    // 82 announces two more octets and one follows. The next call claims no octets at all, so even
    // the first may not be read.
    EXPECT_EQ(asn_readlen(cut, 2, &octets), -1);
    EXPECT_EQ(asn_readlen(cut, 0, &octets), -1);
    for (const char* wire : {"3080", "0480", "0203", "04820100", "3003020100ff", "0400ff", "1f0100"}) {
        Bytes b = unhex(wire);
        // Exactly the octets given, on the heap, so a read past them is caught.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[b.size()]);
        memcpy(exact.get(), b.data(), b.size());
        std::string text = walk(exact.get(), static_cast<uint32_t>(b.size()));
        // The empty string is complete and decodes before the stray ff fails, so its "04:" stays
        // in front. The other inputs are asked merely to show a failure somewhere.
        if (std::string(wire) == "0400ff") EXPECT_EQ(text, "04: ff!") << wire;
        else EXPECT_NE(text.find('!'), std::string::npos) << wire << " gave " << text;
    }
}

// Leading octets that only repeat the sign are no part of a number's value,
// and agents write 2^31 as an INTEGER of five octets, which keeps its last
// four. A number without content octets, or one whose value its type
// cannot hold, is no number: keeping its last octets would read 2^32 as 0.
TEST(BerNumbers, NumbersDecodeOnlyToTheValueTheirOctetsHold) {
    struct Case {
        const char* wire;
        const char* walked;
    } cases[] = {{"02050080000000", "02:-2147483648"},   {"0205ff80000000", "02:-2147483648"},
                 {"020600000000002a", "02:42"},           {"0203ffffff", "02:-1"},
                 {"41060000ffffffff", "41:4294967295"},   {"43080000000000000001", "43:1"},
                 {"460a0000ffffffffffffffff", "46:18446744073709551615"},
                 {"4104ffffffff", "41:4294967295"}};  // the top bit of four octets is taken as unsigned
    for (const Case& c : cases) EXPECT_EQ(walk(unhex(c.wire)), c.walked) << c.wire;
    const struct {
        const char* what;
        const char* wire;
    } refused[] = {
        {"INTEGER without content octets", "0200"},
        {"Counter32 without content octets", "4100"},
        {"Gauge32 without content octets", "4200"},
        {"TimeTicks without content octets", "4300"},
        {"Counter64 without content octets", "4600"},
        {"INTEGER 2^32", "02050100000000"},
        {"INTEGER -2^31-1", "0205ff7fffffff"},
        {"INTEGER of nine octets, 2^64", "0209010000000000000000"},
        {"INTEGER 2^64-1 in nine octets", "020900ffffffffffffffff"},
        {"Counter32 2^32+5", "41050100000005"},
        {"Counter32 of five octets FF", "4105ffffffffff"},
        {"TimeTicks 2^32+1", "43050100000001"},
        {"Counter64 2^64", "4609010000000000000000"},
        {"Counter64 of ten octets", "460a01000000000000000000"},
    };
    // The first two characters of wire are the tag in hex, so "0200" must give "02!". Keeping the
    // last four octets would have read 2^32 + 5 as 5, and -2^31 - 1 as 2147483647.
    for (const auto& c : refused) EXPECT_EQ(walk(unhex(c.wire)), std::string(c.wire, 2) + "!") << c.what;
    // A string, unlike a number, may be empty: no content is a value here.
    EXPECT_EQ(walk(unhex("0400")), "04:");
    uint32_t pair[2];
    uint32_t remaining = 3;
    uint8_t tag;
    const uint8_t c64[] = {0x46, 0x01, 0x05};
    // The last argument is the pair's size in octets. Even for a value as small as 5 it has to be
    // 8.
    EXPECT_EQ(asn_decode_u_int64(c64, &remaining, &tag, pair, 4), nullptr);  // pair too small
    int32_t v = 0;
    const uint8_t counter[] = {0x41, 0x01, 0x05};
    // The count is set again because a decoder may have changed it.
    remaining = 3;
    EXPECT_EQ(asn_decode_int(counter, &remaining, &tag, &v), nullptr);  // asn_decode_int checks its tag
    // The failed call has replaced the 0 with -1, which is also a valid INTEGER, so failure must
    // be told by the null pointer and not by the value.
    EXPECT_EQ(v, -1);
}

TEST(BerMessages, TheClassicGetRequestDecodes) {
    // The first INTEGER is the version, 0 for SNMPv1, and 7075626c6963 is the community "public"
    // in hex. The GetRequest, a0, carries its one name with NULL in place of a value.
    EXPECT_EQ(walk(unhex("302602010004067075626c6963a019020101020100020100300e300c06082b060102010101000500")),
              "30{02:0 04:7075626c6963 a0{02:1 02:0 02:0 30{30{06:1.3.6.1.2.1.1.1.0 05}}}}");
}

// RFC 3416 4.2.3: the GetBulk request for sysUpTime and the ipNetToMediaTable
// columns, and its response.
TEST(BerMessages, Rfc3416GetBulkExampleDecodes) {
    // After the request-id 7 come one non-repeater and two repetitions: sysUpTime is asked once
    // and the two columns twice each.
    EXPECT_EQ(walk(unhex("a536020107020101020102302b300b06072b0601020101030500300d06092b06010201041601020500300d06092"
                         "b06010201041601040500")),
              "a5{02:7 02:1 02:2 30{30{06:1.3.6.1.2.1.1.3 05} 30{06:1.3.6.1.2.1.4.22.1.2 05} "
              "30{06:1.3.6.1.2.1.4.22.1.4 05}}}");
    // The answer therefore holds 1 + 2 * 2 = 5 varbinds, with both columns of one row before those
    // of the next. The time 01 e2 40 reads as 123456.
    EXPECT_EQ(walk(unhex("a27a020107020100020100306f300f06082b06010201010300430301e2403018060e2b060102010416010201090"
                         "20304040600001001234530" "13060e2b0601020104160104010902030402010330" "18060e2b0601020104160102"
                         "010a00003304060000105432103013060e2b0601020104160104010a000033020104")),
              "a2{02:7 02:0 02:0 30{30{06:1.3.6.1.2.1.1.3.0 43:123456} "
              "30{06:1.3.6.1.2.1.4.22.1.2.1.9.2.3.4 04:000010012345} 30{06:1.3.6.1.2.1.4.22.1.4.1.9.2.3.4 02:3} "
              "30{06:1.3.6.1.2.1.4.22.1.2.1.10.0.0.51 04:000010543210} "
              "30{06:1.3.6.1.2.1.4.22.1.4.1.10.0.0.51 02:4}}}");
}

TEST(BerHeaders, FullAndSubHeadersCountTheirOctets) {
    // The final ff lies outside the sequence, which sets the two decoders apart: after the two
    // header octets, one leaves 4 with the ff and the other 3 without it.
    Bytes b = unhex("3003020105ff");
    uint32_t remaining = static_cast<uint32_t>(b.size()), content = 0;
    uint8_t tag = 0;
    const uint8_t* c = asn_decode_sub_header(b.data(), &remaining, &content, &tag);
    ASSERT_EQ(c, b.data() + 2);
    EXPECT_EQ(tag, 0x30);
    EXPECT_EQ(content, 3u);
    EXPECT_EQ(remaining, 4u);  // header only subtracted
    remaining = static_cast<uint32_t>(b.size());
    c = asn_decode_header(b.data(), &remaining, &content, &tag);
    EXPECT_EQ(remaining, 3u);  // now counts the content alone
    // Encoding back to front: the sequence header after its content.
    uint8_t out[16];
    uint32_t free = 16;
    uint8_t* pos = asn_encode_int_reverse(out + 16, &free, ASN_INTEGER, 5);
    pos = asn_encode_header_reverse(pos, &free, ASN_SEQUENCE, 3);
    EXPECT_EQ(hex(pos, out + 16 - pos), "3003020105");
    // Five of the 16 octets are used, three by the INTEGER and two by the header.
    EXPECT_EQ(free, 11u);
    // In X.690 a tag whose low five bits are all set continues in further octets; this encoder
    // refuses it.
    EXPECT_EQ(asn_encode_header_reverse(pos, &free, 0x1f, 0), nullptr);
    pos = asn_encode_string_reverse(out + 16, &free, ASN_OCTET_STRING, reinterpret_cast<const uint8_t*>("hi"), 2);
    EXPECT_EQ(hex(pos, 4), "04026869");
}

}  // namespace
