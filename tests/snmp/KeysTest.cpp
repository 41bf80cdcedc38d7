// Digests, HMAC and USM keys against the published test vectors: RFC 1321
// (MD5), FIPS 180-1 / RFC 3174 (SHA-1), RFC 2202 (HMAC) and RFC 3414 A.3.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "snmp_dp/engine/snmp_records.h"
#include "snmp_dp/security/snmp_digest.h"
#include "snmp_dp/security/snmp_keys.h"
#include "tests/snmp/SnmpTestSupport.h"

namespace {

// The length comes from the string, so no terminating zero gets into the hashed data.
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string md5(const Bytes& data) {
    snmp_md5_ctx ctx;
    uint8_t out[16];
    MD5Init(&ctx);
    MD5Update(&ctx, data.data(), data.size());
    // The digest is read out once after the last update; the output comes first in the argument
    // list, the context second.
    MD5Final(out, &ctx);
    return hex(out, 16);
}

std::string sha1(const Bytes& data) {
    snmp_sha_ctx ctx;
    uint8_t out[20];
    SHAInit(&ctx);
    SHAUpdate(&ctx, data.data(), data.size());
    SHAFinal(out, &ctx);
    return hex(out, 20);
}

TEST(Digest, Md5MeetsTheRfc1321Suite) {
    // The 64-octet block has room for 55 octets of data beside the padding and length. The cases
    // reach both sides of that: the empty text is padding alone, the one of 62 octets needs a
    // second block for its length, and the one of 80 runs over a block by itself.
    const struct {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases) EXPECT_EQ(md5(bytes(c.text)), c.digest) << '"' << c.text << '"';
}

TEST(Digest, Sha1MeetsTheFips180Vectors) {
    EXPECT_EQ(sha1(bytes("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // 56 octets is the shortest input whose length field no longer fits in the same block.
    EXPECT_EQ(sha1(bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    // A million octets make exactly 15625 blocks, so the padding gets a block to itself. The 640
    // octets below do the same with 10 blocks.
    EXPECT_EQ(sha1(Bytes(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    std::string repeated;
    for (int i = 0; i < 80; i++) repeated += "01234567";
    EXPECT_EQ(sha1(bytes(repeated)), "dea356a2cddd90c7a7ecedc5ebb563934f460452");
    EXPECT_EQ(sha1(Bytes()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

// Pieces of every size across block boundaries give the digest of the whole.
TEST(Digest, UpdatesInPiecesEqualOneUpdate) {
    Bytes data(1000);
    // Neighbouring octets differ, so one that is lost, repeated or out of place would change the
    // digest.
    for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<uint8_t>(i * 7 + 3);
    // 55 and 56 lie around the padding limit; 63, 64 and 65 lie around the block size; 127 nearly
    // fills two blocks, so buffered and directly hashed data mix.
    for (size_t piece : {1, 3, 55, 56, 63, 64, 65, 127}) {
        snmp_md5_ctx m;
        snmp_sha_ctx s;
        MD5Init(&m);
        SHAInit(&s);
        for (size_t at = 0; at < data.size(); at += piece) {
            // The last piece may be short: with 127, seven pieces cover 889 octets and 111 are
            // left.
            size_t n = std::min(piece, data.size() - at);
            MD5Update(&m, data.data() + at, n);
            SHAUpdate(&s, data.data() + at, n);
        }
        uint8_t a[16], b[20];
        MD5Final(a, &m);
        SHAFinal(b, &s);
        // The expected value comes from the same code in one update, which the published vectors
        // above pin down.
        EXPECT_EQ(hex(a, 16), md5(data)) << piece;
        EXPECT_EQ(hex(b, 20), sha1(data)) << piece;
    }
}

// Each context carries all its state: two computations interleaved octet by
// octet give the digests they give alone.
TEST(Digest, InterleavedComputationsDoNotDisturbEachOther) {
    // Both texts are longer than 64 octets, so a block is processed in each context while the
    // other has one half filled. Their lengths differ, hence the two bounds checks in the loop.
    Bytes x = bytes("The quick brown fox jumps over the lazy dog, and then some more to pass one block of input.");
    Bytes y = bytes("message digest of another text, interleaved with the first one byte for byte............!");
    snmp_md5_ctx m1, m2;
    snmp_sha_ctx s1, s2;
    MD5Init(&m1);
    MD5Init(&m2);
    SHAInit(&s1);
    SHAInit(&s2);
    for (size_t i = 0; i < std::max(x.size(), y.size()); i++) {
        if (i < x.size()) MD5Update(&m1, &x[i], 1), SHAUpdate(&s1, &x[i], 1);
        if (i < y.size()) MD5Update(&m2, &y[i], 1), SHAUpdate(&s2, &y[i], 1);
    }
    uint8_t d1[16], d2[16], e1[20], e2[20];
    // The finishing steps alternate as well, since padding also works on the context's buffer.
    MD5Final(d1, &m1);
    SHAFinal(e1, &s1);
    MD5Final(d2, &m2);
    SHAFinal(e2, &s2);
    EXPECT_EQ(hex(d1, 16), md5(x));
    EXPECT_EQ(hex(d2, 16), md5(y));
    EXPECT_EQ(hex(e1, 20), sha1(x));
    EXPECT_EQ(hex(e2, 20), sha1(y));
}

// RFC 2104 pads for any key: keys longer than a block are hashed first.
void pads(int protocol, Bytes key, uint8_t* k1, uint8_t* k2) {
    // The 80-octet key becomes its 16- or 20-octet digest, and the rest of the block is then
    // filled with zeros like that of a short key.
    if (key.size() > 64) key = unhex(protocol == SNMP_AUTH_HMAC_MD5 ? md5(key) : sha1(key));
    for (int i = 0; i < 64; i++) {
        uint8_t k = i < static_cast<int>(key.size()) ? key[i] : 0;
        // Beyond the key the octet is 0, so the pads end in plain 0x36 and 0x5c. k1 goes into the
        // inner hash and k2 into the outer one.
        k1[i] = k ^ 0x36;
        k2[i] = k ^ 0x5c;
    }
}

struct HmacCase {
    Bytes key;
    Bytes data;
    // A null digest skips the protocol: some cases use a 16-octet key for MD5 and a 20-octet one
    // for SHA-1, and so appear as two rows.
    const char* md5;
    const char* sha1;
};

TEST(Hmac, MeetsTheRfc2202Cases) {
    const Bytes longKey(80, 0xaa);
    const HmacCase cases[] = {
        {Bytes(16, 0x0b), bytes("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d", nullptr},
        {Bytes(20, 0x0b), bytes("Hi There"), nullptr, "b617318655057264e28bc0b6fb378c8ef146be00"},
        {bytes("Jefe"), bytes("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738",
         "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {Bytes(16, 0xaa), Bytes(50, 0xdd), "56be34521d144c88dbb8c733f0e8b3f6", nullptr},
        {Bytes(20, 0xaa), Bytes(50, 0xdd), nullptr, "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Bytes(50, 0xcd),
         "697eaf0aca3a3aea3a75164746ffaa79", "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {Bytes(16, 0x0c), bytes("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c", nullptr},
        {Bytes(20, 0x0c), bytes("Test With Truncation"), nullptr, "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {longKey, bytes("Test Using Larger Than Block-Size Key - Hash Key First"), "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd",
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {longKey, bytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "6f630fad67cda0ee1fb1f562db3aa53e", "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const HmacCase& c : cases) {
        uint8_t k1[64], k2[64];
        if (c.md5 != nullptr) {
            uint8_t out[16];
            pads(SNMP_AUTH_HMAC_MD5, c.key, k1, k2);
            // Keys of a USM length go through the engine's own pad builder.
            if (c.key.size() == 16) {
                // This writes over the pads just built by hand, so the digest below then tests the
                // engine's own. Other key lengths keep the hand-built pads, as the builder takes a
                // key of the protocol's exact length.
                ASSERT_EQ(snmp_keys_create_64K1K2(SNMP_AUTH_HMAC_MD5, c.key.data(), 16, k1, k2), 0);
            }
            calculate_hmac_md5_digest(out, k1, k2, c.data.data(), static_cast<uint32_t>(c.data.size()));
            EXPECT_EQ(hex(out, 16), c.md5) << hex(c.key);
        }
        if (c.sha1 != nullptr) {
            uint8_t out[20];
            pads(SNMP_AUTH_HMAC_SHA, c.key, k1, k2);
            if (c.key.size() == 20) {
                ASSERT_EQ(snmp_keys_create_64K1K2(SNMP_AUTH_HMAC_SHA, c.key.data(), 20, k1, k2), 0);
            }
            calculate_hmac_sha_digest(out, k1, k2, c.data.data(), static_cast<uint32_t>(c.data.size()));
            EXPECT_EQ(hex(out, 20), c.sha1) << hex(c.key);
        }
    }
}

TEST(Hmac, PadsNeedAKeyOfTheProtocolsLength) {
    uint8_t key[20] = {0}, k1[64], k2[64];
    // The alias is refused here, though the password and localisation functions accept it.
    EXPECT_EQ(snmp_keys_create_64K1K2(SNMP_AUTH_MD5_ALIAS, key, 16, k1, k2), SNMP_RC_NOK);
    // The length must match exactly: a longer key is not cut down, nor is a shorter one filled up.
    EXPECT_EQ(snmp_keys_create_64K1K2(SNMP_AUTH_HMAC_MD5, key, 20, k1, k2), SNMP_RC_INCORRECT_LENGTH);
    EXPECT_EQ(snmp_keys_create_64K1K2(SNMP_AUTH_HMAC_SHA, key, 16, k1, k2), SNMP_RC_INCORRECT_LENGTH);
    EXPECT_EQ(snmp_keys_create_64K1K2(SNMP_AUTH_HMAC_SHA, nullptr, 20, k1, k2), SNMP_RC_NULL_PTR);
}

const Bytes kEngine = unhex("000000000000000000000002");
// Ten octets, the length passed in the calls below.
const Bytes kMaple = bytes("maplesyrup");

TEST(Keys, PasswordToKeyAndLocalisationMeetRfc3414A3) {
    // key is the result for the password alone, localized the one after the engine ID is mixed in.
    // The alias row must give the same values as HMAC-MD5.
    const struct {
        int protocol;
        uint8_t size;
        const char* key;
        const char* localized;
    } cases[] = {
        {SNMP_AUTH_HMAC_MD5, 16, "9faf3283884e92834ebc9847d8edd963", "526f5eed9fcce26f8964c2930787d82b"},
        {SNMP_AUTH_MD5_ALIAS, 16, "9faf3283884e92834ebc9847d8edd963", "526f5eed9fcce26f8964c2930787d82b"},
        {SNMP_AUTH_HMAC_SHA, 20, "9fb5cc0381497b3793528939ff788d5d79145211", "6695febc9288e36282235fc7151f128497b38f3f"},
    };
    for (const auto& c : cases) {
        uint8_t key[20];
        ASSERT_EQ(snmp_keys_password_to_key(c.protocol, kMaple.data(), 10, key, c.size), 0);
        EXPECT_EQ(hex(key, c.size), c.key);
        // Localised in place, as the user table does.
        ASSERT_EQ(snmp_keys_localize_key(c.protocol, key, c.size, kEngine.data(), 12, key, c.size), 0);
        EXPECT_EQ(hex(key, c.size), c.localized);
    }
}

// A password of 64 octets or more walks the repetition differently from a
// short one; the key is still the digest of the first MiB of repetitions.
TEST(Keys, LongPasswordsHashTheirRepetition) {
    Bytes password(300);
    // The second term shifts each run of 26 letters, so the text does not simply repeat with the
    // alphabet and a wrong offset into it would show.
    for (size_t i = 0; i < password.size(); i++) password[i] = static_cast<uint8_t>('a' + i % 26 + i / 26 % 3);
    Bytes repeated;
    while (repeated.size() < 1048576) repeated.insert(repeated.end(), password.begin(), password.end());
    // 300 does not divide 1048576: 3495 whole passwords make 1048500 octets, and the last
    // repetition is cut after 76.
    repeated.resize(1048576);
    uint8_t key[20];
    ASSERT_EQ(snmp_keys_password_to_key(SNMP_AUTH_HMAC_SHA, password.data(), 300, key, 20), 0);
    EXPECT_EQ(hex(key, 20), sha1(repeated));
}

TEST(Keys, RefusesShortPasswordsSmallOutputsAndUnknownProtocols) {
    uint8_t key[20];
    // 7 is one below the shortest password accepted. The output sizes on the next lines are
    // likewise too small for the digest, and are refused instead of receiving a shortened key.
    EXPECT_EQ(snmp_keys_password_to_key(SNMP_AUTH_HMAC_MD5, kMaple.data(), 7, key, 16), SNMP_RC_INCORRECT_LENGTH);
    EXPECT_EQ(snmp_keys_password_to_key(SNMP_AUTH_HMAC_MD5, kMaple.data(), 10, key, 15), SNMP_RC_INCORRECT_LENGTH);
    EXPECT_EQ(snmp_keys_password_to_key(SNMP_AUTH_HMAC_SHA, kMaple.data(), 10, key, 16), SNMP_RC_INCORRECT_LENGTH);
    EXPECT_EQ(snmp_keys_password_to_key(SNMP_AUTH_NONE, kMaple.data(), 10, key, 20), SNMP_RC_NOK);
    EXPECT_EQ(snmp_keys_password_to_key(SNMP_AUTH_HMAC_MD5, nullptr, 10, key, 16), SNMP_RC_NULL_PTR);
    EXPECT_EQ(snmp_keys_localize_key(SNMP_AUTH_HMAC_MD5, key, 16, kEngine.data(), 12, key, 15), SNMP_RC_INCORRECT_LENGTH);
    EXPECT_EQ(snmp_keys_localize_key(SNMP_AUTH_HMAC_SHA, key, 20, kEngine.data(), 12, key, 19), SNMP_RC_INCORRECT_LENGTH);
    EXPECT_EQ(snmp_keys_localize_key(7, key, 16, kEngine.data(), 12, key, 20), SNMP_RC_NOK);
    EXPECT_EQ(snmp_keys_localize_key(SNMP_AUTH_HMAC_MD5, key, 16, nullptr, 12, key, 20), SNMP_RC_NULL_PTR);
}

TEST(Keys, KeyChangeRoundTrips) {
    for (int protocol : {SNMP_AUTH_HMAC_MD5, SNMP_AUTH_HMAC_SHA}) {
        // The key length, which is also half the length of a key change: the first l octets are
        // random, the other l carry the new key in hidden form.
        uint32_t l = protocol == SNMP_AUTH_HMAC_MD5 ? 16 : 20;
        Bytes oldKey(l), newKey(l);
        for (uint32_t i = 0; i < l; i++) oldKey[i] = static_cast<uint8_t>(i * 11), newKey[i] = static_cast<uint8_t>(200 - i);
        uint8_t change[40], change2[40];
        ASSERT_EQ(snmp_keys_generate_key_change(protocol, oldKey.data(), l, newKey.data(), l, change, 2 * l), 0);
        ASSERT_EQ(snmp_keys_generate_key_change(protocol, oldKey.data(), l, newKey.data(), l, change2, 2 * l), 0);
        // Same keys, yet different first halves: the random part has to be drawn anew in each
        // call.
        EXPECT_NE(hex(change, l), hex(change2, l)) << "the random half repeats";
        // Decoded in place over the old key, as the user table does.
        Bytes key = oldKey;
        // The old key is both input and destination here, so it must have been hashed before the
        // new key is written.
        ASSERT_EQ(snmp_keys_getkey_from_key_change(protocol, key.data(), l, key.data(), l, change, 2 * l), 0);
        EXPECT_EQ(key, newKey);
        Bytes other(l);
        // The second change has another random half and must still lead to the same new key.
        ASSERT_EQ(snmp_keys_getkey_from_key_change(protocol, oldKey.data(), l, other.data(), l, change2, 2 * l), 0);
        EXPECT_EQ(other, newKey);
    }
}

// RFC 3414 section 5 by hand: delta = H(old || random) XOR new.
TEST(Keys, KeyChangeDecodesAKnownValue) {
    Bytes oldKey = unhex("526f5eed9fcce26f8964c2930787d82b");
    Bytes random = unhex("00112233445566778899aabbccddeeff");
    Bytes newKey = unhex("0f0e0d0c0b0a09080706050403020100");
    // Hashing the old key followed by the random half gives the mask.
    Bytes temp = unhex(md5([&] { Bytes b = oldKey; b.insert(b.end(), random.begin(), random.end()); return b; }()));
    Bytes change = random;
    // The new key is hidden by XOR with the mask. The decoder computes the same mask from the old
    // key and the random half, and a second XOR gives the new key back.
    for (int i = 0; i < 16; i++) change.push_back(temp[i] ^ newKey[i]);
    uint8_t out[16];
    ASSERT_EQ(snmp_keys_getkey_from_key_change(SNMP_AUTH_HMAC_MD5, oldKey.data(), 16, out, 16, change.data(), 32), 0);
    EXPECT_EQ(hex(out, 16), hex(newKey));
}

TEST(Keys, KeyChangeRefusesWrongLengths) {
    uint8_t key[20] = {1}, out[20], change[40] = {0};
    // A change must be twice the key's length: 31 is one short of 2 * 16.
    EXPECT_EQ(snmp_keys_getkey_from_key_change(SNMP_AUTH_HMAC_MD5, key, 16, out, 16, change, 31), SNMP_RC_INCORRECT_LENGTH);
    EXPECT_EQ(snmp_keys_getkey_from_key_change(SNMP_AUTH_HMAC_MD5, key, 15, out, 16, change, 32), SNMP_RC_INCORRECT_LENGTH);
    EXPECT_EQ(snmp_keys_getkey_from_key_change(SNMP_AUTH_HMAC_SHA, key, 20, out, 19, change, 40), SNMP_RC_INCORRECT_LENGTH);
    EXPECT_EQ(snmp_keys_getkey_from_key_change(SNMP_AUTH_NONE, key, 16, out, 16, change, 32), SNMP_RC_NOK);
    EXPECT_EQ(snmp_keys_generate_key_change(SNMP_AUTH_HMAC_MD5, key, 16, key, 16, change, 31), SNMP_RC_INCORRECT_LENGTH);
    EXPECT_EQ(snmp_keys_generate_key_change(SNMP_AUTH_HMAC_MD5, key, 16, key, 15, change, 32), SNMP_RC_INCORRECT_LENGTH);
    // SHA-1 with a shorter old key changes only that many octets.
    ASSERT_EQ(snmp_keys_generate_key_change(SNMP_AUTH_HMAC_SHA, key, 16, key, 16, change, 32), 0);
    EXPECT_EQ(snmp_keys_getkey_from_key_change(SNMP_AUTH_HMAC_SHA, key, 16, out, 16, change, 32), 0);
}

}  // namespace
