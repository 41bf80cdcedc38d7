// Cipher primitives through Windows CNG (bcrypt.dll): see vlt_cipher.h.
#include <windows.h>

#include <bcrypt.h>

#include "platform/crypto/vlt_cipher.h"

namespace vlt {

namespace {

// NTSTATUS is signed: success and informational codes are zero or above, warnings and errors are
// negative.
bool ok(NTSTATUS status) { return status >= 0; }

// An algorithm provider closed with the object.
class Provider {
public:
    explicit Provider(const wchar_t* algorithm) {
        // After a failed open handle_ is null, which callers test through get() and the destructor
        // skips.
        if (!ok(BCryptOpenAlgorithmProvider(&handle_, algorithm, nullptr, 0))) handle_ = nullptr;
    }
    ~Provider() {
        if (handle_ != nullptr) BCryptCloseAlgorithmProvider(handle_, 0);
    }
    // A copy would close the same handle a second time.
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;
    BCRYPT_ALG_HANDLE get() const { return handle_; }

private:
    BCRYPT_ALG_HANDLE handle_ = nullptr;
};

}  // namespace

bool sha256(const unsigned char* data, size_t length, unsigned char* digest) {
    Provider sha(BCRYPT_SHA256_ALGORITHM);
    // CNG takes a 32-bit length, so a larger one would be cut by the ULONG cast below and only
    // part of the data hashed.
    if (sha.get() == nullptr || length > 0xFFFFFFFFu) return false;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool done = ok(BCryptCreateHash(sha.get(), &hash, nullptr, 0, nullptr, 0, 0)) &&
                ok(BCryptHashData(hash, const_cast<PUCHAR>(data), (ULONG)length, 0)) &&
                ok(BCryptFinishHash(hash, digest, kKeyLength, 0));
    // The hash goes before its provider, which sha's destructor closes on return.
    if (hash != nullptr) BCryptDestroyHash(hash);
    return done;
}

bool aes256cbc(bool encrypt, const unsigned char* key, const unsigned char* iv, const unsigned char* in, int length,
               unsigned char* out) {
    if (length < 0 || length % kBlock != 0) return false;
    Provider aes(BCRYPT_AES_ALGORITHM);
    if (aes.get() == nullptr) return false;
    const wchar_t* cbc = BCRYPT_CHAIN_MODE_CBC;
    // The mode is set before the key is generated, because the key takes its chaining mode from
    // the provider. The size is in bytes and includes the terminating NUL.
    if (!ok(BCryptSetProperty(aes.get(), BCRYPT_CHAINING_MODE, (PUCHAR)cbc, (ULONG)(wcslen(cbc) + 1) * sizeof(wchar_t),
                              0)))
        return false;
    BCRYPT_KEY_HANDLE handle = nullptr;
    // With no buffer given for the key object, CNG allocates it itself, and BCryptDestroyKey
    // releases it.
    if (!ok(BCryptGenerateSymmetricKey(aes.get(), &handle, nullptr, 0, const_cast<PUCHAR>(key), kKeyLength, 0)))
        return false;
    unsigned char chain[kBlock];  // the calls update the IV they are given
    memcpy(chain, iv, kBlock);
    ULONG written = 0;
    PUCHAR input = const_cast<PUCHAR>(in);
    // Flags of 0 mean no padding, so the output is as long as the input; the check of written
    // below relies on this.
    NTSTATUS status = encrypt ? BCryptEncrypt(handle, input, (ULONG)length, nullptr, chain, kBlock, out,
                                              (ULONG)length, &written, 0)
                              : BCryptDecrypt(handle, input, (ULONG)length, nullptr, chain, kBlock, out,
                                              (ULONG)length, &written, 0);
    BCryptDestroyKey(handle);
    return ok(status) && written == (ULONG)length;
}

bool randomBytes(unsigned char* out, size_t length) {
    // The null algorithm handle is valid only together with the system-preferred flag.
    return length <= 0xFFFFFFFFu &&
           ok(BCryptGenRandom(nullptr, out, (ULONG)length, BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

void cleanse(void* data, size_t length) { SecureZeroMemory(data, length); }

}  // namespace vlt
