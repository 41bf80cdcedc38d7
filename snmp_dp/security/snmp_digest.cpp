// MD5 and SHA-1, written out from RFC 1321 and FIPS 180-1. Words are read
// and written octet by octet in the byte order each algorithm defines, so the
// digests do not depend on the machine's byte order and need no flag for it.
#include "snmp_dp/security/snmp_digest.h"

#include <string.h>

namespace {

// n must lie in 1 to 31: for n = 0 the right shift would be by 32, which is undefined for a 32-bit
// word. The callers here pass 4 to 23 for MD5 and 1, 5 or 30 for SHA-1.
inline uint32_t rotl(uint32_t x, unsigned n) { return (x << n) | (x >> (32 - n)); }

// Octets 01 02 03 04 give 0x04030201. Each octet is widened before its shift, because a bare
// uint8_t promotes to signed int and a shift by 24 could reach its sign bit.
inline uint32_t loadLE(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

inline uint32_t loadBE(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           static_cast<uint32_t>(p[3]);
}

inline void storeLE(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void storeBE(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

// Per-round constants and shifts of MD5 (RFC 1321, 3.4).
const uint32_t kMd5T[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
// The row is the round and the column the step modulo 4: step 17 is round 1, column 1, a left
// rotation by 9.
const unsigned kMd5S[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Runs 64 steps on copies of the four state words and adds the copies back at the end, so state
// must hold the initial values or the result of the preceding block.
void md5Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; i++) x[i] = loadLE(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (unsigned i = 0; i < 64; i++) {
        uint32_t f;
        unsigned k;
        switch (i / 16) {
        case 0: f = (b & c) | (~b & d); k = i; break;
        // Each round reads all 16 words once, in an order of its own: step 17 takes word (5 * 17 +
        // 1) % 16 = 6.
        case 1: f = (b & d) | (c & ~d); k = (5 * i + 1) % 16; break;
        case 2: f = b ^ c ^ d; k = (3 * i + 5) % 16; break;
        default: f = c ^ (b | ~d); k = (7 * i) % 16; break;
        }
        // The old d is set aside first because it becomes the next a, while the old a is still
        // needed for the new b.
        uint32_t t = d;
        d = c;
        c = b;
        b = b + rotl(a + f + kMd5T[i] + x[k], kMd5S[i / 16][i % 4]);
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    memset(x, 0, sizeof x);
}

// Feeds data through a 64-octet block buffer; shared by both digests.
template <typename Ctx, typename Transform>
void update(Ctx* ctx, const uint8_t* data, size_t length, Transform transform) {
    if (length == 0) return;
    // The count is in bits, so 3 octets add 24. Joining both halves lets a carry out of the low
    // word reach count[1]; the total wraps modulo 2^64.
    uint64_t bits = (static_cast<uint64_t>(ctx->count[1]) << 32 | ctx->count[0]) + (static_cast<uint64_t>(length) << 3);
    ctx->count[0] = static_cast<uint32_t>(bits);
    ctx->count[1] = static_cast<uint32_t>(bits >> 32);
    while (length > 0) {
        // Between calls waiting is below 64, so take is at least 1 and the loop advances. With 60
        // octets waiting, 10 new ones split into 4, which fill and compress the block, and 6,
        // which stay for later.
        size_t take = 64 - ctx->waiting;
        if (take > length) take = length;
        memcpy(ctx->block + ctx->waiting, data, take);
        ctx->waiting += static_cast<uint32_t>(take);
        data += take;
        length -= take;
        if (ctx->waiting == 64) {
            transform(ctx->state, ctx->block);
            ctx->waiting = 0;
        }
    }
}

// Pads with 0x80 and zeros to 56 octets modulo 64 and appends the length.
template <typename Ctx, typename Transform>
void finish(Ctx* ctx, bool bigEndian, Transform transform) {
    uint8_t length[8];
    uint64_t bits = static_cast<uint64_t>(ctx->count[1]) << 32 | ctx->count[0];
    for (int i = 0; i < 8; i++)
        length[i] = static_cast<uint8_t>(bits >> (bigEndian ? 56 - 8 * i : 8 * i));
    uint32_t at = ctx->waiting;
    ctx->block[at++] = 0x80;
    // The length needs the last 8 octets of a block. With 55 octets waiting, at is now 56 and one
    // block suffices; with 56 waiting, at is 57, so this block is zero-filled and compressed and
    // the length goes into a second one.
    if (at > 56) {
        memset(ctx->block + at, 0, 64 - at);
        transform(ctx->state, ctx->block);
        at = 0;
    }
    memset(ctx->block + at, 0, 56 - at);
    memcpy(ctx->block + 56, length, 8);
    transform(ctx->state, ctx->block);
}

}  // namespace

void MD5Init(snmp_md5_ctx* ctx) {
    memset(ctx, 0, sizeof *ctx);
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
}

void MD5Update(snmp_md5_ctx* ctx, const uint8_t* data, size_t length) { update(ctx, data, length, md5Transform); }

void MD5Final(uint8_t digest[SNMP_MD5_DIGEST_LEN], snmp_md5_ctx* ctx) {
    finish(ctx, false, md5Transform);
    for (int i = 0; i < 4; i++) storeLE(digest + 4 * i, ctx->state[i]);
    // The zeroed state is not a valid start value, so the context needs MD5Init before it is used
    // again.
    memset(ctx, 0, sizeof *ctx);
}

void SHAInit(snmp_sha_ctx* ctx) {
    memset(ctx, 0, sizeof *ctx);
    ctx->state[0] = 0x67452301;
    ctx->state[1] = 0xefcdab89;
    ctx->state[2] = 0x98badcfe;
    ctx->state[3] = 0x10325476;
    ctx->state[4] = 0xc3d2e1f0;
}

void SHATransform(uint32_t state[5], const uint8_t block[64]) {
    uint32_t w[80];
    for (int i = 0; i < 16; i++) w[i] = loadBE(block + 4 * i);
    // Must run upwards, since later words are built from earlier ones: w[16] comes from w[13],
    // w[8], w[2] and w[0].
    for (int i = 16; i < 80; i++) w[i] = rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    for (int i = 0; i < 80; i++) {
        uint32_t f, k;
        if (i < 20) f = (b & c) | (~b & d), k = 0x5a827999;
        else if (i < 40) f = b ^ c ^ d, k = 0x6ed9eba1;
        else if (i < 60) f = (b & c) | (b & d) | (c & d), k = 0x8f1bbcdc;
        else f = b ^ c ^ d, k = 0xca62c1d6;
        // Computed before the registers move, because it needs the old values of all five.
        uint32_t t = rotl(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = t;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    memset(w, 0, sizeof w);
}

void SHAUpdate(snmp_sha_ctx* ctx, const uint8_t* data, size_t length) { update(ctx, data, length, SHATransform); }

void SHAFinal(uint8_t digest[SNMP_SHA_DIGEST_LEN], snmp_sha_ctx* ctx) {
    finish(ctx, true, SHATransform);
    for (int i = 0; i < 5; i++) storeBE(digest + 4 * i, ctx->state[i]);
    memset(ctx, 0, sizeof *ctx);
}
