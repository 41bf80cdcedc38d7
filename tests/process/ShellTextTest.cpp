// Quoting for the shell, checked against /bin/sh itself (where it is), the
// forms of a Windows command line (checked against the Windows parsers in
// tests/process/win/SubprocessTest.cpp), and the masker's rules, each
// alone and together.
#include "process/ShellText.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/process/ShellOutput.h"

namespace {

using ShellText::SecretMasker;

#ifndef _WIN32

// What /bin/sh makes of a word: printf's single argument.
std::string shellReads(const std::string& word) { return run("printf '%s|' " + word); }

TEST(ShellTextTest, BothQuotingsGiveTheValueBackAsOneWord) {
    const char* values[] = {"", "plain/path-1.2:x@y%z+a=b,c", "a b", "$HOME", "`id`", "it's", "say \"hi\"",
                            "back\\slash", "bang!", "semi;colon|pipe&", "*?[a]", "line\nfeed", "~user"};
    for (const char* value : values) {
        SCOPED_TRACE(value);
        EXPECT_EQ(shellReads(ShellText::quote(value)), std::string(value) + "|");
        EXPECT_EQ(shellReads(ShellText::quoteMinimal(value)), std::string(value) + "|");
    }
    EXPECT_EQ(ShellText::quote("it's"), "'it'\\''s'");
    // The short form only quotes where it must.
    EXPECT_EQ(ShellText::quoteMinimal("SBA_81"), "SBA_81");
    EXPECT_EQ(ShellText::quoteMinimal("a b"), "\"a b\"");
    EXPECT_EQ(ShellText::quoteMinimal(""), "\"\"");
    EXPECT_EQ(ShellText::quoteMinimal("a$b"), "'a$b'");
}
#endif

TEST(ShellTextTest, AWindowsArgumentIsQuotedOnlyWhereItMustBe) {
    struct Case {
        const char* value;
        const char* quoted;
    } cases[] = {
        {"plain\\path", "plain\\path"},  // backslashes alone are literal
        {"", "\"\""},
        {"a b", "\"a b\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "\"a\\\\\\\"b\""},  // a\"b: the backslash before a quote doubled
        {"dir\\ x\\", "\"dir\\ x\\\\\""},  // before the closing quote too
        {"%PATH%&|", "%PATH%&|"},            // no cmd.exe rule
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ShellText::quoteWindowsArgument(c.value), c.quoted);
    }
    EXPECT_EQ(ShellText::windowsCommandLine({"C:\\a \"b\".exe", "x y", ""}), "\"C:\\a b.exe\" \"x y\" \"\"");
}

TEST(ShellTextTest, ACmdWordIsQuotedOrRefusedWhenCmdWouldReadMoreThanText) {
    // Inside double quotes cmd.exe takes these as text (run through cmd.exe
    // in tests/process/win/SubprocessTest.cpp).
    for (const char* value : {"", "plain", "a b", "^&|<>()", "C:\\sea\\bin\\", "bang!", "it's", "semi;colon"}) {
        SCOPED_TRACE(value);
        std::optional<std::string> quoted = ShellText::quoteForCmd(value);
        ASSERT_TRUE(quoted.has_value());
        EXPECT_EQ(*quoted, "\"" + std::string(value) + "\"");
    }
    // A quote ends the quoted text, %NAME% is expanded inside it, a control
    // character ends the line: none can be kept literal.
    for (const char* value : {"say \"hi\"", "\"", "E%PATH%", "100%", "line\nfeed", "cr\r", "tab\t", "esc\x1b[2J", "del\x7f"}) {
        SCOPED_TRACE(value);
        EXPECT_FALSE(ShellText::quoteForCmd(value).has_value());
    }
}

TEST(ShellTextTest, SecretNamesAreKnownByTheirWordsInAnyCase) {
    struct Case {
        const char* name;
        bool secret;
    } cases[] = {
        {"XSG_SIEBEL_ADMINPASSWORD", true}, {"x_password", true},  {"DB_PASSWD", true},   {"CIM_PWD", true},
        {"MY_API_TOKEN", true},             {"ClientSecret", true}, {"AWS_CREDENTIALS", true},
        {"SNMP_COMMUNITY", true},           {"PWD", false},         {"oldpwd", false},    {"PATH", false},
        {"XSG_SIEBEL_ADMINID", false},      {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(ShellText::isSecretName(c.name), c.secret) << c.name;
}

// What a peer sends is shown with every byte that could end a line, forge
// one or drive a terminal written as \xHH: C0 and C1 controls, DEL, and
// every byte that is not part of well-formed UTF-8; other UTF-8 text stays.
TEST(ShellTextTest, PrintableEscapesControlsAndBytesThatAreNoUtf8) {
    struct Case {
        const char* what;
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain", "abc ~!", "abc ~!"},
        {"C0 and DEL", std::string("a\0b\n\r\x1b[2J\x7f", 10), "a\\x00b\\x0A\\x0D\\x1B[2J\\x7F"},
        {"accents and other scripts", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\xA5 \xC2\xA0\xC2\xBF",
         "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\xA5 \xC2\xA0\xC2\xBF"},
        {"the highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"C1 control sequence introducer in UTF-8", "a\xC2\x9B" "2Jb", "a\\xC2\\x9B2Jb"},
        {"first and last C1 controls", "\xC2\x80\xC2\x9F", "\\xC2\\x80\\xC2\\x9F"},
        {"raw C1 byte", "a\x9B" "2J", "a\\x9B2J"},
        {"a Latin-1 letter", "caf\xE9!", "caf\\xE9!"},
        {"continuation byte first", "\x80x", "\\x80x"},
        {"overlong slash", "\xC0\xAF", "\\xC0\\xAF"},
        {"overlong three bytes", "\xE0\x80\xAF", "\\xE0\\x80\\xAF"},
        {"overlong four bytes", "\xF0\x8F\xBF\xBF", "\\xF0\\x8F\\xBF\\xBF"},
        {"encoded surrogate", "\xED\xA0\x80", "\\xED\\xA0\\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"five-byte form", "\xF8\x88\x80\x80\x80", "\\xF8\\x88\\x80\\x80\\x80"},
        {"cut short at the end", "ok\xE2\x82", "ok\\xE2\\x82"},
        {"cut short before a letter", "\xE2\x82z\xC3\xA9", "\\xE2\\x82z\xC3\xA9"},
        {"lead byte before a control", "\xC3\n", "\\xC3\\x0A"},
        {"bytes FE and FF", "\xFE\xFF", "\\xFE\\xFF"},
    };
    for (const Case& c : cases) EXPECT_EQ(ShellText::printable(c.text, 100), c.shown) << c.what;
    // A cut keeps the count of what is left out, and a sequence cut by it is
    // shown as the bytes they are.
    EXPECT_EQ(ShellText::printable("ab\xC3\xA9\xC3\xA9", 3), "ab\\xC3...(3 more bytes)");
    EXPECT_EQ(ShellText::printable(nullptr, 0, 10), "(null)");
}

TEST(ShellTextTest, TheFillCharacterHidesEveryCharacter) {
    SecretMasker hashes(SecretMasker::KnownSecrets | SecretMasker::OptionWords, '#');
    hashes.addSecret("pw");
    EXPECT_EQ(hashes.mask("a pw /p xyz"), "a ## /p ###");
    EXPECT_EQ(hashes.hide("secret"), "######");
    EXPECT_EQ(SecretMasker(SecretMasker::KnownSecrets).hide("abc"), "***");
    EXPECT_EQ(SecretMasker(SecretMasker::KnownSecrets).hide(""), "");
}

TEST(ShellTextTest, EachRuleMasksItsOwnKindOfSecret) {
    struct Case {
        unsigned rules;
        const char* secret;
        const char* text;
        const char* masked;
    } cases[] = {
        {SecretMasker::KnownSecrets, "pw", "a pw b pwpw -p x", "a ** b **** -p x"},
        {SecretMasker::KnownSecrets, "", "nothing to hide", "nothing to hide"},
        {SecretMasker::OptionWords, "", "srvrmgr /p 'se cr' /s S -P x /c y", "srvrmgr /p ******* /s S -P * /c y"},
        {SecretMasker::OptionWords, "", "cmd: </p pw> '-p' \"a b\" x", "cmd: </p *** '-p' ***** x"},
        {SecretMasker::OptionWords, "", "/u A /p '' /s S", "/u A /p ** /s S"},
        {SecretMasker::OptionWords, "", "/pages -pp /p", "/pages -pp /p"},
        {SecretMasker::OptionWords, "", "/p /p x", "/p ** x"},
        {SecretMasker::SettingValues, "", "Password=abc passwd= \"q\" community=public",
         "Password=******** passwd= \"********\" community=********"},
        {SecretMasker::SettingValues, "", "Authorization: Basic dXNlcg==\nnext", "Authorization: ********\nnext"},
        {SecretMasker::SettingValues, "", "/p x", "/p x"},
        {SecretMasker::KnownSecrets | SecretMasker::OptionWords, "SADMIN", "/u SADMIN /p SADMIN",
         "/u ****** /p ******"},
        // A process's command line: the words up to the next option, however quoted.
        {SecretMasker::OptionArguments, "", "srvrmgr /g gw /u SADMIN /p secret /c cmd",
         "srvrmgr /g gw /u SADMIN /p ****** /c cmd"},
        {SecretMasker::OptionArguments, "", "sh -c cd /x;su - 'o' -c '. env; srvrmgr /p '\\''pw'\\'' /s S'",
         "sh -c cd /x;su - 'o' -c '. env; srvrmgr /p ********** /s S'"},
        {SecretMasker::OptionArguments, "", "srvrmgr /p Dm0 'pw\"$x /s S", "srvrmgr /p *** ****** /s S"},
        {SecretMasker::OptionArguments, "", "tool -P pw -p", "tool -P ** -p"},
        {SecretMasker::OptionArguments, "", "mkdir -parents /p", "mkdir -parents /p"},
        {SecretMasker::OptionArguments, "", "a\t-p\tpw two\t-x\tb", "a\t-p\t** ***\t-x\tb"},
        {SecretMasker::OptionArguments, "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        SecretMasker masker(c.rules);
        masker.addSecret(c.secret);
        EXPECT_EQ(masker.mask(c.text), c.masked);
    }
}

TEST(ShellTextTest, ALongerSecretIsMaskedWhole) {
    SecretMasker masker(SecretMasker::KnownSecrets);
    masker.addSecret("ab");
    masker.addSecret("abcd");
    masker.addSecret("ab");
    EXPECT_EQ(masker.mask("abcd ab"), "**** **");
    masker.clearSecrets();
    EXPECT_EQ(masker.mask("abcd ab"), "abcd ab");
}

}  // namespace
