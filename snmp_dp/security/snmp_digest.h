// MD5 (RFC 1321) and SHA-1 (FIPS 180-1) for the user-based security model.
//
// All state of a computation lives in its context, so any number of
// computations may be in progress at once, on any threads. Contexts live on
// the caller's stack; nothing is allocated.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define SNMP_MD5_DIGEST_LEN 16
#define SNMP_SHA_DIGEST_LEN 20

struct snmp_md5_ctx {
    uint32_t state[4];
    uint32_t count[2];  // message length in bits, low word first
    uint32_t waiting;   // octets in block
    uint8_t block[64];  // the partial block
};

struct snmp_sha_ctx {
    uint32_t state[5];
    uint32_t count[2];  // message length in bits, low word first
    uint32_t waiting;
    uint8_t block[64];
};

void MD5Init(snmp_md5_ctx* ctx);
void MD5Update(snmp_md5_ctx* ctx, const uint8_t* data, size_t length);
// Writes the 16-octet digest and wipes the context.
void MD5Final(uint8_t digest[SNMP_MD5_DIGEST_LEN], snmp_md5_ctx* ctx);

void SHAInit(snmp_sha_ctx* ctx);
void SHAUpdate(snmp_sha_ctx* ctx, const uint8_t* data, size_t length);
// Writes the 20-octet digest and wipes the context.
void SHAFinal(uint8_t digest[SNMP_SHA_DIGEST_LEN], snmp_sha_ctx* ctx);
// The compression of one 64-octet block into state.
void SHATransform(uint32_t state[5], const uint8_t block[64]);
