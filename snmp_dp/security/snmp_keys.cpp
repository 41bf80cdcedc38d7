/*
 * Turns passwords into keys, binds keys to an engine, moves from one key to the next and computes
 * keyed digests, all on the MD5 and SHA-1 contexts. A password goes through
 * snmp_keys_password_to_key, then snmp_keys_localize_key, then snmp_keys_create_64K1K2, whose two
 * pads the HMAC functions take for each message. The functions that return a result code finish
 * their tests before they write any output; the HMAC pair tests nothing and relies on its caller
 * for pointers and lengths. No state is kept between calls, and the buffers belong to the caller.
 */
#include "snmp_dp/security/snmp_keys.h"

#include <string.h>

#include "platform/crypto/vlt_cipher.h"
#include "snmp_dp/engine/snmp_records.h"

namespace {

const uint32_t kPasswordExpansion = 1048576;  // RFC 3414 A.2.1

bool isMd5(int protocol) { return protocol == SNMP_AUTH_HMAC_MD5 || protocol == SNMP_AUTH_MD5_ALIAS; }

// One digest over the concatenation of up to three parts.
struct Parts {
    // An unused part is a null pointer with length 0; the update functions return on length 0
    // before they touch the pointer.
    const uint8_t* data[3];
    uint32_t length[3];
};

// Any protocol that is not MD5 is hashed as SHA-1, so callers must have refused unknown protocols
// already. out receives the whole digest, 16 or 20 octets.
void digest(int protocol, const Parts& parts, uint8_t* out) {
    if (isMd5(protocol)) {
        snmp_md5_ctx ctx;
        MD5Init(&ctx);
        for (int i = 0; i < 3; i++) MD5Update(&ctx, parts.data[i], parts.length[i]);
        MD5Final(out, &ctx);
    } else {
        snmp_sha_ctx ctx;
        SHAInit(&ctx);
        for (int i = 0; i < 3; i++) SHAUpdate(&ctx, parts.data[i], parts.length[i]);
        SHAFinal(out, &ctx);
    }
}

// Key length L of RFC 3414 section 5 for a protocol and old key; SNMP_RC_NOK
// for an unknown protocol.
int changedKeyLength(int protocol, uint32_t oldKeyLength) {
    // The two failures stay apart: 0 becomes SNMP_RC_INCORRECT_LENGTH in the callers and -1
    // becomes SNMP_RC_NOK. An MD5 key of 20 octets gives 16, one of 10 gives 0; a SHA-1 key of 16
    // gives 16, one of 32 gives 20.
    if (isMd5(protocol)) return oldKeyLength >= SNMP_MD5_DIGEST_LEN ? SNMP_MD5_DIGEST_LEN : 0;
    if (protocol == SNMP_AUTH_HMAC_SHA)
        return static_cast<int>(oldKeyLength < SNMP_SHA_DIGEST_LEN ? oldKeyLength : SNMP_SHA_DIGEST_LEN);
    return -1;
}

// temp = H(oldKey || random), first L octets of each.
void keyChangeDigest(int protocol, const uint8_t* oldKey, const uint8_t* random, uint32_t l, uint8_t* temp) {
    digest(protocol, {{oldKey, random, nullptr}, {l, l, 0}}, temp);
}

bool randomOctets(uint8_t* out, size_t n) { return vlt::randomBytes(out, n); }

}  // namespace

uint8_t* calculate_hmac_md5_digest(uint8_t out[SNMP_MD5_DIGEST_LEN], const uint8_t* k1, const uint8_t* k2,
                                   const uint8_t* data, uint32_t length) {
    // The inner digest has its own buffer, so out is written only after data has been read in
    // full. The outer pass then hashes 64 + 16 = 80 octets.
    uint8_t inner[SNMP_MD5_DIGEST_LEN];
    digest(SNMP_AUTH_HMAC_MD5, {{k1, data, nullptr}, {SNMP_HMAC_PAD_LEN, length, 0}}, inner);
    digest(SNMP_AUTH_HMAC_MD5, {{k2, inner, nullptr}, {SNMP_HMAC_PAD_LEN, sizeof inner, 0}}, out);
    return out;
}

uint8_t* calculate_hmac_sha_digest(uint8_t out[SNMP_SHA_DIGEST_LEN], const uint8_t* k1, const uint8_t* k2,
                                   const uint8_t* data, uint32_t length) {
    uint8_t inner[SNMP_SHA_DIGEST_LEN];
    digest(SNMP_AUTH_HMAC_SHA, {{k1, data, nullptr}, {SNMP_HMAC_PAD_LEN, length, 0}}, inner);
    digest(SNMP_AUTH_HMAC_SHA, {{k2, inner, nullptr}, {SNMP_HMAC_PAD_LEN, sizeof inner, 0}}, out);
    return out;
}

int snmp_keys_create_64K1K2(int protocol, const uint8_t* key, uint32_t keyLength, uint8_t* k1, uint8_t* k2) {
    if (key == nullptr || k1 == nullptr || k2 == nullptr) return SNMP_RC_NULL_PTR;
    uint32_t expected;
    // The MD5 alias is not accepted here, unlike in the other functions that take a protocol; it
    // ends in SNMP_RC_NOK.
    if (protocol == SNMP_AUTH_HMAC_MD5) expected = SNMP_MD5_DIGEST_LEN;
    else if (protocol == SNMP_AUTH_HMAC_SHA) expected = SNMP_SHA_DIGEST_LEN;
    else return SNMP_RC_NOK;
    if (keyLength != expected) return SNMP_RC_INCORRECT_LENGTH;
    // HMAC extends the key with zeros to the 64-octet block, and XOR with zero changes nothing, so
    // the octets after the key keep the fill value. A key octet 0x01 gives 0x37 in k1 and 0x5d in
    // k2.
    memset(k1, 0x36, SNMP_HMAC_PAD_LEN);
    memset(k2, 0x5c, SNMP_HMAC_PAD_LEN);
    for (uint32_t i = 0; i < keyLength; i++) {
        k1[i] ^= key[i];
        k2[i] ^= key[i];
    }
    return 0;
}

int snmp_keys_localize_key(int protocol, const uint8_t* key, uint32_t keyLength, const uint8_t* engineID,
                           uint32_t engineIDLength, uint8_t* out, uint32_t outSize) {
    if (key == nullptr || engineID == nullptr || out == nullptr) return SNMP_RC_NULL_PTR;
    uint32_t size;
    if (isMd5(protocol)) size = SNMP_MD5_DIGEST_LEN;
    else if (protocol == SNMP_AUTH_HMAC_SHA) size = SNMP_SHA_DIGEST_LEN;
    else return SNMP_RC_NOK;
    if (outSize < size) return SNMP_RC_INCORRECT_LENGTH;
    uint8_t localized[SNMP_SHA_DIGEST_LEN];  // out may be key itself
    digest(protocol, {{key, engineID, key}, {keyLength, engineIDLength, keyLength}}, localized);
    // Only size octets are copied: MD5 fills just the first 16 of the 20 in the buffer.
    memcpy(out, localized, size);
    memset(localized, 0, sizeof localized);
    return 0;
}

int snmp_keys_password_to_key(int protocol, const uint8_t* password, uint32_t passwordLength, uint8_t* key,
                              uint8_t keySize) {
    if (password == nullptr || key == nullptr) return SNMP_RC_NULL_PTR;
    // This also rules out length 0, with which index below would not wrap and would run past the
    // password.
    if (passwordLength < 8) return SNMP_RC_INCORRECT_LENGTH;
    if (isMd5(protocol)) {
        if (keySize < SNMP_MD5_DIGEST_LEN) return SNMP_RC_INCORRECT_LENGTH;
    } else if (protocol == SNMP_AUTH_HMAC_SHA) {
        if (keySize < SNMP_SHA_DIGEST_LEN) return SNMP_RC_INCORRECT_LENGTH;
    } else {
        return SNMP_RC_NOK;
    }
    // The password repeated without separator, 64 octets at a time; works
    // for passwords of any length.
    snmp_md5_ctx md5;
    snmp_sha_ctx sha;
    if (isMd5(protocol)) MD5Init(&md5);
    else SHAInit(&sha);
    uint8_t block[64];
    uint32_t index = 0;
    // Exactly 1048576 / 64 = 16384 blocks. index carries over from block to block: a password of
    // 10 octets starts the second block at octet 64 % 10 = 4, so the repetition has no seam.
    for (uint32_t done = 0; done < kPasswordExpansion; done += sizeof block) {
        for (uint8_t& octet : block) {
            octet = password[index++];
            if (index == passwordLength) index = 0;
        }
        if (isMd5(protocol)) MD5Update(&md5, block, sizeof block);
        else SHAUpdate(&sha, block, sizeof block);
    }
    if (isMd5(protocol)) MD5Final(key, &md5);
    else SHAFinal(key, &sha);
    memset(block, 0, sizeof block);
    return 0;
}

int snmp_keys_getkey_from_key_change(int protocol, const uint8_t* oldKey, uint32_t oldKeyLength, uint8_t* newKey,
                                     uint32_t newKeySize, const uint8_t* keyChange, uint32_t keyChangeLength) {
    if (oldKey == nullptr || newKey == nullptr || keyChange == nullptr) return SNMP_RC_NULL_PTR;
    int l = changedKeyLength(protocol, oldKeyLength);
    if (l < 0) return SNMP_RC_NOK;
    uint32_t len = static_cast<uint32_t>(l);
    // For MD5 the KeyChange value must be exactly 32 octets, 16 random and 16 delta. newKey may be
    // larger than len; only its first len octets are written.
    if (len == 0 || newKeySize < len || oldKeyLength < len || keyChangeLength != 2 * len)
        return SNMP_RC_INCORRECT_LENGTH;
    uint8_t temp[SNMP_SHA_DIGEST_LEN];
    // temp is complete before newKey is touched, which is what lets newKey be oldKey. It holds 20
    // octets because the whole digest is written even when len is shorter.
    keyChangeDigest(protocol, oldKey, keyChange, len, temp);
    for (uint32_t i = 0; i < len; i++) newKey[i] = temp[i] ^ keyChange[len + i];
    memset(temp, 0, sizeof temp);
    return 0;
}

int snmp_keys_generate_key_change(int protocol, const uint8_t* oldKey, uint32_t oldKeyLength, const uint8_t* newKey,
                                  uint32_t newKeyLength, uint8_t* keyChange, uint32_t keyChangeSize) {
    if (oldKey == nullptr || newKey == nullptr || keyChange == nullptr) return SNMP_RC_NULL_PTR;
    int l = changedKeyLength(protocol, oldKeyLength);
    if (l < 0) return SNMP_RC_NOK;
    uint32_t len = static_cast<uint32_t>(l);
    if (len == 0 || newKeyLength < len || oldKeyLength < len || keyChangeSize < 2 * len)
        return SNMP_RC_INCORRECT_LENGTH;
    // The random half travels in the clear; it must never repeat nor be
    // guessable, or two changes from one old key would show how their new
    // keys differ. Hence the kernel's generator, not one seeded from clocks.
    uint8_t random[SNMP_SHA_DIGEST_LEN];
    // A failure here leaves keyChange untouched.
    if (!randomOctets(random, len)) return SNMP_RC_NOK;
    uint8_t temp[SNMP_SHA_DIGEST_LEN];
    keyChangeDigest(protocol, oldKey, random, len, temp);
    memcpy(keyChange, random, len);
    // The same XOR as in snmp_keys_getkey_from_key_change: there temp ^ delta gives newKey back,
    // since both sides derive temp from the old key and the random half.
    for (uint32_t i = 0; i < len; i++) keyChange[len + i] = temp[i] ^ newKey[i];
    memset(temp, 0, sizeof temp);
    return 0;
}
