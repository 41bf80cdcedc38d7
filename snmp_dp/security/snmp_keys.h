// Keys of the user-based security model (RFC 3414): HMAC with precomputed
// pads, password to key, key localisation and the KeyChange computation.
//
// Protocols: SNMP_AUTH_HMAC_MD5 (2, and 16 as an alias for password to key,
// localisation and key change) and SNMP_AUTH_HMAC_SHA (3). Results: 0,
// SNMP_RC_NOK unknown protocol, SNMP_RC_NULL_PTR a missing pointer,
// SNMP_RC_INCORRECT_LENGTH a wrong length.
#pragma once

#include <stdint.h>

#include "snmp_dp/security/snmp_digest.h"

#define SNMP_AUTH_NONE 1
#define SNMP_AUTH_HMAC_MD5 2
#define SNMP_AUTH_HMAC_SHA 3
#define SNMP_AUTH_MD5_ALIAS 16

#define SNMP_HMAC_PAD_LEN 64
#define SNMP_HMAC_96_LEN 12  // octets of a digest that a message carries

// HMAC of data with the pads of snmp_keys_create_64K1K2:
// out = H(K2 || H(K1 || data)). Returns out.
uint8_t* calculate_hmac_md5_digest(uint8_t out[SNMP_MD5_DIGEST_LEN], const uint8_t* k1, const uint8_t* k2,
                                   const uint8_t* data, uint32_t length);
uint8_t* calculate_hmac_sha_digest(uint8_t out[SNMP_SHA_DIGEST_LEN], const uint8_t* k1, const uint8_t* k2,
                                   const uint8_t* data, uint32_t length);
// The 64-octet inner (key XOR 0x36) and outer (key XOR 0x5C) pads of a
// localised key: exactly 16 octets for protocol 2, 20 for protocol 3.
int snmp_keys_create_64K1K2(int protocol, const uint8_t* key, uint32_t keyLength, uint8_t* k1, uint8_t* k2);
// out = H(key || engineID || key); out may be key itself. outSize at least
// 16 (MD5) or 20 (SHA-1).
int snmp_keys_localize_key(int protocol, const uint8_t* key, uint32_t keyLength, const uint8_t* engineID,
                           uint32_t engineIDLength, uint8_t* out, uint32_t outSize);
// The digest of the first 1,048,576 octets of the password repeated; a
// password shorter than 8 octets is refused.
int snmp_keys_password_to_key(int protocol, const uint8_t* password, uint32_t passwordLength, uint8_t* key,
                              uint8_t keySize);
// The new key that a KeyChange value (random || delta) sets over oldKey;
// newKey may be oldKey.
int snmp_keys_getkey_from_key_change(int protocol, const uint8_t* oldKey, uint32_t oldKeyLength, uint8_t* newKey,
                                     uint32_t newKeySize, const uint8_t* keyChange, uint32_t keyChangeLength);
// A KeyChange value that changes oldKey into newKey, with random octets from
// the platform's cryptographic random source (the crypto stand-in's);
// SNMP_RC_NOK also when no random octets can be had.
int snmp_keys_generate_key_change(int protocol, const uint8_t* oldKey, uint32_t oldKeyLength, const uint8_t* newKey,
                                  uint32_t newKeyLength, uint8_t* keyChange, uint32_t keyChangeSize);
