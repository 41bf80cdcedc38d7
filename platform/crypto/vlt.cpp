// Enciphered configuration values: see vlt.h for the format and the key.
#include "platform/crypto/vlt.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/baseservices/zvw.h"
#include "platform/crypto/vlt_cipher.h"
#include "process/OwnFile.h"
#ifndef _WIN32
#include "process/PathWalk.h"
#endif

namespace {

const char kMarker[] = "{AES256:keyfile:a}";
const int kMarkerLength = sizeof kMarker - 1;
const int kIvLength = 16;
using vlt::kBlock;
const off_t kMaxKeyFile = 1024 * 1024;

// Holds key bytes; wipes them when it goes.
struct Key {
    unsigned char bytes[vlt::kKeyLength];
    Key() { memset(bytes, 0, sizeof bytes); }
    ~Key() { vlt::cleanse(bytes, sizeof bytes); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
};

// Byte buffer that is wiped before it is freed.
struct Secret {
    unsigned char* data = nullptr;
    size_t size = 0;
    explicit Secret(size_t n) : data((unsigned char*)malloc(n == 0 ? 1 : n)), size(n == 0 ? 1 : n) {}
    ~Secret() {
        if (data != nullptr) {
            vlt::cleanse(data, size);
            free(data);
        }
    }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
};

// A key file that another user could read (or write) gives the secrets it
// guards away: it is refused, as OpenSSH refuses an unprotected private key,
// on standard error (where the operator who starts the agent looks) and in
// the trace.
void refuseKeyFile(const char* path, const std::string& why) {
    TLG1_BLOCK("VLT::openKeyFile");
    fprintf(stderr, "Refusing key file %s: %s\n", path, why.c_str());
    TLG1_ALWAYS("Refusing key file %s: %s\n", path, why.c_str());
}

// Whether a regular file of mode keeps the key from group and others (UNIX;
// Windows has no such modes); when not, it is refused with the way to mend it.
// fd: the file, open, to name an ACL (-1: by its path).
bool keptPrivate(const char* path, const struct stat& file, int fd) {
#ifndef _WIN32
    if (S_ISREG(file.st_mode) && (file.st_mode & 077) != 0) {
        bool acl = fd >= 0 ? PathWalk::hasAcl(fd) : PathWalk::hasAcl(path);
        refuseKeyFile(path, PathWalk::exposure(file.st_mode, acl) + "; chmod 600 " + path);
        return false;
    }
#else
    (void)path;
    (void)file;
    (void)fd;
#endif
    return true;
}

// The key file of path, open for reading, when it is the agent's own: it
// passes the owner rule and (UNIX) neither group nor others may read or
// write it. -1 otherwise, said. Its mode is looked at first too, so that a
// key file others may write is told the same mend as one they may read.
int openKeyFile(const char* path) {
    TLG1_BLOCK("VLT::openKeyFile");
    struct stat st;
    if (stat(path, &st) == 0 && !keptPrivate(path, st, -1)) return -1;
    std::string reason;
    int fd = OwnFile::openTrusted(path, &reason);
    if (fd < 0) {
        if (errno == EPERM)
            refuseKeyFile(path, reason);
        else
            TLG1_TRACE(TLG1_ERROR, "Cannot open key file %s: %s\n", path, reason.c_str());
        return -1;
    }
    if (fstat(fd, &st) == 0 && !keptPrivate(path, st, fd)) {
        close(fd);
        return -1;
    }
    return fd;
}

// key = SHA-256(content of the YMF_KEYFILE file). False when there is no
// usable key file; the reason is traced, never the content.
bool loadKey(Key& key) {
    TLG1_BLOCK("VLT::loadKey");
    const char* path = UTL1_GetEnv("YMF_KEYFILE", nullptr);
    if (path == nullptr || path[0] == '\0') {
        TLG1_TRACE(TLG1_ERROR, "No key file: YMF_KEYFILE is not set\n");
        return false;
    }
    int fd = openKeyFile(path);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > kMaxKeyFile) {
        TLG1_TRACE(TLG1_ERROR, "Key file %s is not a non-empty regular file of at most %ld bytes\n", path,
                   (long)kMaxKeyFile);
        close(fd);
        return false;
    }
    Secret content((size_t)st.st_size);
    if (content.data == nullptr) {
        close(fd);
        return false;
    }
    size_t got = 0;
    while (got < (size_t)st.st_size) {
        ssize_t n = read(fd, content.data + got, (size_t)st.st_size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += (size_t)n;
    }
    close(fd);
    if (got != (size_t)st.st_size) {
        TLG1_TRACE(TLG1_ERROR, "Cannot read key file %s\n", path);
        return false;
    }
    return vlt::sha256(content.data, got, key.bytes);
}

int base64Value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Strict standard base64: length a multiple of 4, '=' only as the last one
// or two characters. False for anything else.
bool base64Decode(const char* text, size_t length, std::string& out) {
    if (length % 4 != 0) return false;
    out.clear();
    for (size_t i = 0; i < length; i += 4) {
        bool last = i + 4 == length;
        int v[4];
        int pad = 0;
        for (int j = 0; j < 4; j++) {
            unsigned char c = (unsigned char)text[i + j];
            if (c == '=' && last && j >= 2) {
                v[j] = 0;
                pad++;
            } else {
                if (pad > 0) return false;  // data after padding
                v[j] = base64Value(c);
                if (v[j] < 0) return false;
            }
        }
        unsigned int group = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back((char)(group >> 16));
        if (pad < 2) out.push_back((char)(group >> 8));
        if (pad < 1) out.push_back((char)group);
    }
    return true;
}

std::string base64Encode(const unsigned char* data, size_t length) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < length; i += 3) {
        unsigned int group = (unsigned int)data[i] << 16;
        if (i + 1 < length) group |= (unsigned int)data[i + 1] << 8;
        if (i + 2 < length) group |= data[i + 2];
        out.push_back(digits[(group >> 18) & 63]);
        out.push_back(digits[(group >> 12) & 63]);
        out.push_back(i + 1 < length ? digits[(group >> 6) & 63] : '=');
        out.push_back(i + 2 < length ? digits[group & 63] : '=');
    }
    return out;
}

// Length of deciphered text without its PKCS#7 padding, or -1 when the
// padding is not sound (a wrong key, a damaged value).
int unpaddedLength(const unsigned char* text, int length) {
    if (length < kBlock) return -1;
    int pad = text[length - 1];
    if (pad < 1 || pad > kBlock) return -1;
    for (int i = length - pad; i < length; i++) {
        if (text[i] != pad) return -1;
    }
    return length - pad;
}

}  // namespace

int VLT_Decrypt(const char* value, int length, char** plain, int* plainLength) {
    TLG1_ENTER("VLT_Decrypt");
    if (plain != nullptr) *plain = nullptr;
    if (plainLength != nullptr) *plainLength = 0;
    if (value == nullptr || plain == nullptr || plainLength == nullptr || length < kMarkerLength ||
        memcmp(value, kMarker, kMarkerLength) != 0) {
        TLG1_TRACE(TLG1_ERROR, "Value is not marked as enciphered\n");
        return VLT_E_FORMAT;
    }
    std::string raw;
    if (!base64Decode(value + kMarkerLength, (size_t)(length - kMarkerLength), raw) ||
        raw.size() < (size_t)(kIvLength + kBlock) || (raw.size() - kIvLength) % kBlock != 0) {
        TLG1_TRACE(TLG1_ERROR, "Enciphered value is malformed\n");
        return VLT_E_FORMAT;
    }
    Key key;
    if (!loadKey(key)) return VLT_E_NOKEY;

    const unsigned char* bytes = (const unsigned char*)raw.data();
    int cipherLength = (int)raw.size() - kIvLength;
    Secret out((size_t)cipherLength);
    if (out.data == nullptr) return VLT_E_MEMORY;
    int n = -1;
    if (vlt::aes256cbc(false, key.bytes, bytes, bytes + kIvLength, cipherLength, out.data))
        n = unpaddedLength(out.data, cipherLength);
    if (n < 0) {
        TLG1_TRACE(TLG1_ERROR, "Enciphered value cannot be deciphered with the key of YMF_KEYFILE\n");
        return VLT_E_CIPHER;
    }
    char* result = (char*)malloc((size_t)n + 1);
    if (result == nullptr) return VLT_E_MEMORY;
    memcpy(result, out.data, (size_t)n);
    result[n] = '\0';
    *plain = result;
    *plainLength = n;
    return VLT_OK;
}

void VLT_Free(char* buffer) { free(buffer); }

void VLT_Wipe(void* data, size_t length) {
    if (data != nullptr) vlt::cleanse(data, length);
}

int VLT_Encrypt(const char* plain, char** value) {
    TLG1_ENTER("VLT_Encrypt");
    if (value != nullptr) *value = nullptr;
    if (plain == nullptr || value == nullptr) return VLT_E_FORMAT;
    Key key;
    if (!loadKey(key)) return VLT_E_NOKEY;

    int plainLength = (int)strlen(plain);
    // PKCS#7: 1 to kBlock bytes, each holding their count.
    int n = (plainLength / kBlock + 1) * kBlock;
    Secret padded((size_t)n);
    Secret raw((size_t)kIvLength + n);
    if (padded.data == nullptr || raw.data == nullptr) return VLT_E_MEMORY;
    memcpy(padded.data, plain, (size_t)plainLength);
    memset(padded.data + plainLength, n - plainLength, (size_t)(n - plainLength));
    if (!vlt::randomBytes(raw.data, kIvLength) ||
        !vlt::aes256cbc(true, key.bytes, raw.data, padded.data, n, raw.data + kIvLength))
        return VLT_E_CIPHER;

    std::string text = std::string(kMarker) + base64Encode(raw.data, (size_t)kIvLength + n);
    char* result = (char*)malloc(text.size() + 1);
    if (result == nullptr) return VLT_E_MEMORY;
    memcpy(result, text.c_str(), text.size() + 1);
    *value = result;
    return VLT_OK;
}
