// Cipher primitives through OpenSSL: see vlt_cipher.h.
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/crypto/vlt_cipher.h"

namespace vlt {

bool sha256(const unsigned char* data, size_t length, unsigned char* digest) {
    unsigned int n = 0;
    // EVP_Digest reports the digest's size in n, so the comparison confirms that the 32 bytes
    // digest has room for were filled.
    return EVP_Digest(data, length, digest, &n, EVP_sha256(), nullptr) == 1 && n == kKeyLength;
}

bool aes256cbc(bool encrypt, const unsigned char* key, const unsigned char* iv, const unsigned char* in, int length,
               unsigned char* out) {
    // With padding off a partial block could not be finished: lengths 0, 16 and 32 pass, 20 is
    // refused.
    if (length < 0 || length % kBlock != 0) return false;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return false;
    int n = 0, m = 0;
    // Padding goes off before any data goes in; left on, encryption would add a block. The chain
    // stops at the first failure, and ctx is still freed below.
    bool done = EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
                EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 && EVP_CipherUpdate(ctx, out, &n, in, length) == 1 &&
                EVP_CipherFinal_ex(ctx, out + n, &m) == 1 && n + m == length;
    EVP_CIPHER_CTX_free(ctx);
    return done;
}

bool randomBytes(unsigned char* out, size_t length) { return RAND_bytes(out, (int)length) == 1; }

void cleanse(void* data, size_t length) { OPENSSL_cleanse(data, length); }

}  // namespace vlt
