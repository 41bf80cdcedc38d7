// VLT: deciphering of configuration values marked as enciphered.
//
// A marked value is "{AES256:keyfile:a}" followed by the standard base64
// (with '=' padding, no line breaks) of a 16-byte IV and the AES-256-CBC
// ciphertext with PKCS#7 padding. The key is the SHA-256 of the whole content
// of the key file named by the setting YMF_KEYFILE (read through
// UTL1_GetEnv). No key is built in: without a readable, non-empty key file of
// at most 1 MB nothing can be deciphered. A key file that fails the owner
// rule (OwnFile), or (UNIX) that group or others may read or write, is
// refused ("Refusing key file <path>: readable by others; chmod 600 <path>"
// on standard error and in the trace): VLT_E_NOKEY.
//
// Nothing here writes a deciphered value or the key anywhere.
#pragma once

#include <stddef.h>

// Results; 0 is success.
enum {
    VLT_OK = 0,
    VLT_E_FORMAT = 1,  // no marker, bad base64, bad length
    VLT_E_NOKEY = 2,   // no usable key file
    VLT_E_CIPHER = 3,  // deciphering failed (wrong key, bad padding)
    VLT_E_MEMORY = 4,
};

// Deciphers the first length bytes of value (marker included). On success
// returns 0, *plain receives a buffer of *plainLength bytes followed by a NUL
// (release it with VLT_Free). On failure returns a non-zero VLT_E_* code,
// *plain is null and *plainLength 0.
int VLT_Decrypt(const char* value, int length, char** plain, int* plainLength);

// Releases a buffer from VLT_Decrypt or VLT_Encrypt; null is ignored.
void VLT_Free(char* buffer);

// Clears length bytes that held a secret, in a way the compiler keeps.
void VLT_Wipe(void* data, size_t length);

// Enciphers the NUL-terminated plain text with a fresh random IV under the
// key of YMF_KEYFILE. On success returns 0 and *value receives the marked,
// NUL-terminated value (release it with VLT_Free); otherwise non-zero and
// *value is null. For operators and tests: the agent itself only deciphers.
int VLT_Encrypt(const char* plain, char** value);
