// Enciphered configuration values: round trips and every way to fail.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/baseservices/zvw.h"
#include "platform/crypto/vlt.h"
#include "tests/foundation/TraceCapture.h"
#include "tests/support/Acl.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;

namespace {

const char kMarker[] = "{AES256:keyfile:a}";
const char kKeyText[] = "correct horse battery staple\n";

class VltTest : public ::testing::Test {
protected:
    VltTest() : dir_("vlttest") {}
    void SetUp() override {
        ASSERT_FALSE(dir_.path().empty());
        useKey("key.bin", kKeyText);
    }
    void TearDown() override { UTL1_UnsetEnv("YMF_KEYFILE"); }
    void useKey(const std::string& name, const std::string& content) {
        UTL1_PutEnv(("YMF_KEYFILE=" + dir_.writePrivate(name, content)).c_str());
    }
    static std::string encrypt(const char* plain) {
        char* value = nullptr;
        EXPECT_EQ(VLT_Encrypt(plain, &value), 0);
        std::string s = value != nullptr ? value : "";
        VLT_Free(value);
        return s;
    }
    // Decrypts; returns the code, fills plain on success and checks the
    // failure contract otherwise.
    static int decrypt(const std::string& value, std::string& plain) {
        char* out = (char*)1;
        int length = -1;
        int rc = VLT_Decrypt(value.data(), (int)value.size(), &out, &length);
        if (rc == 0) {
            EXPECT_NE(out, nullptr);
            EXPECT_EQ(out[length], '\0');
            plain.assign(out, length);
        } else {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(length, 0);
        }
        VLT_Free(out);
        return rc;
    }

    TempDir dir_;
};

TEST_F(VltTest, RoundTrip) {
    const std::string texts[] = {"", "a", "fifteen bytes!!", "sixteen bytes!!!", "seventeen bytes!!",
                                 std::string(1000, 'x') + "\xC3\xA9"};
    for (const std::string& text : texts) {
        std::string value = encrypt(text.c_str());
        ASSERT_EQ(value.rfind(kMarker, 0), 0u) << value;
        std::string plain;
        ASSERT_EQ(decrypt(value, plain), 0) << text;
        EXPECT_EQ(plain, text);
    }
    // A fresh IV every time: equal texts give different values.
    EXPECT_NE(encrypt("same"), encrypt("same"));
}

TEST_F(VltTest, OnlyTheGivenLengthIsRead) {
    std::string value = encrypt("secret");
    std::string padded = value + "trailing garbage";
    char* out = nullptr;
    int length = 0;
    ASSERT_EQ(VLT_Decrypt(padded.c_str(), (int)value.size(), &out, &length), 0);
    EXPECT_EQ(std::string(out, length), "secret");
    VLT_Free(out);
}

TEST_F(VltTest, MalformedValuesFail) {
    std::string good = encrypt("secret");
    std::string body = good.substr(sizeof kMarker - 1);
    const std::string cases[] = {
        "",
        "secret",                                  // no marker
        "{AES256:keyfile:b}" + body,               // another marker
        kMarker,                                   // marker only
        std::string(kMarker) + "!" + body.substr(1),       // not base64
        std::string(kMarker) + body.substr(1),             // length not a multiple of 4
        std::string(kMarker) + body + "AAAA",              // 3 extra bytes: not whole blocks
        std::string(kMarker) + "AAAAAAAAAAAAAAAAAAAAAA==", // an IV and nothing else
        std::string(kMarker) + "=" + body.substr(1),       // padding first
        std::string(kMarker) + " " + body,                 // blanks are not base64
    };
    for (const std::string& value : cases) {
        std::string plain;
        EXPECT_EQ(decrypt(value, plain), VLT_E_FORMAT) << value;
    }
    char* out = (char*)1;
    int length = 7;
    EXPECT_NE(VLT_Decrypt(nullptr, 10, &out, &length), 0);
    EXPECT_EQ(out, nullptr);
}

TEST_F(VltTest, BadPaddingFails) {
    // An IV of zeros and one block that deciphers to sixteen zero bytes under
    // the key of kKeyText: a last byte of 0 is no PKCS#7 padding.
    std::string value = std::string(kMarker) + "AAAAAAAAAAAAAAAAAAAAABmJ9r9Emr2Hwt56405HYDo=";
    std::string plain;
    EXPECT_EQ(decrypt(value, plain), VLT_E_CIPHER);
}

TEST_F(VltTest, NoKeyNoDeciphering) {
    std::string value = encrypt("secret");
    std::string plain;

    UTL1_UnsetEnv("YMF_KEYFILE");
    EXPECT_EQ(decrypt(value, plain), VLT_E_NOKEY);
    char* encrypted = (char*)1;
    EXPECT_EQ(VLT_Encrypt("secret", &encrypted), VLT_E_NOKEY);
    EXPECT_EQ(encrypted, nullptr);

    UTL1_PutEnv(("YMF_KEYFILE=" + (dir_ / "missing").string()).c_str());
    EXPECT_EQ(decrypt(value, plain), VLT_E_NOKEY);

    useKey("empty.bin", "");
    EXPECT_EQ(decrypt(value, plain), VLT_E_NOKEY);

    UTL1_PutEnv(("YMF_KEYFILE=" + dir_.path().string()).c_str());  // a directory
    EXPECT_EQ(decrypt(value, plain), VLT_E_NOKEY);
}

#ifndef _WIN32
// As OpenSSH treats an unprotected private key: a key file that its group or
// others may read or write is not used, and the operator is told how to mend
// it. The key is the agent's own (a mode of 0600 reads the value).
TEST_F(VltTest, AKeyFileOthersMayReadOrWriteIsRefused) {
    std::string value = encrypt("secret");
    std::string key = (dir_ / "key.bin").string();
    struct Case {
        mode_t mode;
        const char* refusal;  // empty: used
    } cases[] = {
        {0600, ""},
        {0400, ""},
        {0644, "readable by its group and others"},
        {0640, "readable by its group"},
        {0604, "readable by others"},
        {0620, "writable by its group"},
        {0602, "writable by others"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ASSERT_EQ(chmod(key.c_str(), c.mode), 0);
        std::string plain;
        TraceCapture trace("NONE");
        testing::internal::CaptureStderr();
        int rc = decrypt(value, plain);
        std::string err = testing::internal::GetCapturedStderr();
        if (c.refusal[0] == '\0') {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(plain, "secret");
            EXPECT_EQ(err, "");
        } else {
            std::string refusal = "Refusing key file " + key + ": " + c.refusal + "; chmod 600 " + key + "\n";
            EXPECT_EQ(rc, VLT_E_NOKEY);
            EXPECT_EQ(err, refusal);
            EXPECT_NE(trace.text().find(refusal), std::string::npos) << trace.text();
        }
    }
    // A mode of 0600 with an ACL that lets another user read the key: the
    // group bits show the ACL's mask, and the refusal names it.
    ASSERT_EQ(chmod(key.c_str(), 0600), 0);
    if (geteuid() != 0 || !testsupport::grantByAcl(key, 65534)) return;  // no ACLs here
    std::string plain;
    TraceCapture trace("NONE");
    testing::internal::CaptureStderr();
    EXPECT_EQ(decrypt(value, plain), VLT_E_NOKEY);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Refusing key file " + key +
                                                         ": readable by other users or groups (an ACL); chmod 600 " +
                                                         key + "\n");
    EXPECT_EQ(plain, "");
}
#endif

}  // namespace
