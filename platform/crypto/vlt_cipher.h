// The cipher primitives the value format needs, from the platform's own
// library: OpenSSL on UNIX (vlt_openssl.cpp), CNG on Windows (win/vlt_bcrypt.cpp).
#pragma once

#include <stddef.h>

namespace vlt {

enum { kKeyLength = 32, kBlock = 16 };

// SHA-256 of length bytes into digest (kKeyLength bytes). False on failure.
bool sha256(const unsigned char* data, size_t length, unsigned char* digest);

// AES-256-CBC without padding over length bytes (a multiple of kBlock) into
// out (as many bytes). False on failure. The caller pads and checks padding,
// so that every platform is equally strict.
bool aes256cbc(bool encrypt, const unsigned char* key, const unsigned char* iv, const unsigned char* in, int length,
               unsigned char* out);

// length bytes from the platform's cryptographic random source. False on failure.
bool randomBytes(unsigned char* out, size_t length);

// Overwrites length bytes in a way the compiler keeps.
void cleanse(void* data, size_t length);

}  // namespace vlt
