// ShellText: text that goes to a shell or comes back from a command line.
// Quoting of values for /bin/sh and for a Windows command line, and the one
// masker through which a text that may hold a secret passes before it is
// traced, logged or shown.
//
// Depends on nothing but the C++ library: the action program and the trace
// layer link it too. Its tests: tests/process/ShellTextTest.cpp.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ShellText {

// text as one word for a POSIX shell: in single quotes, each ' inside
// written as '\''. Nothing inside can end the word or start a substitution.
std::string quote(const std::string& text);

// text as one word for a POSIX shell (and the C shell), as short as it can
// be, for command lines of bounded length: as it is when it holds only
// characters no shell treats specially, else in double quotes when it holds
// none of " $ ` \ ! ' or a line feed, else as quote() gives it.
std::string quoteMinimal(const std::string& text);

// text as one argument of a Windows command line, as the C runtime's parser
// and CommandLineToArgvW split it: as it is when it holds no blank, tab,
// line feed or double quote (and is not empty), else in double quotes with
// each double quote, and the backslashes before it or before the closing
// quote, escaped by backslashes. No cmd.exe rule is applied: for a command
// line that goes to a program, not to cmd.exe.
std::string quoteWindowsArgument(const std::string& text);

// text as one word of a command line that cmd.exe reads (a Windows shell
// command): in double quotes, where & | < > ^ ( ) and blanks are plain text.
// Nothing keeps a double quote (it ends the quoted text) or a %NAME%
// reference (cmd.exe expands it inside quotes too) literal there, and a
// control character ends the line or the command: a text holding one of
// " % or a control byte is refused (no value). The program the line starts
// reads the word as one argument unless it ends in a backslash.
std::optional<std::string> quoteForCmd(const std::string& text);

// argv as a Windows command line: argv[0] in double quotes (the parsers read
// the program name up to the next double quote, without escapes; a program
// name cannot hold one, so any is dropped), the other arguments as
// quoteWindowsArgument gives them, separated by blanks.
std::string windowsCommandLine(const std::vector<std::string>& argv);

// Text that came from outside as it may be traced or shown: every control
// byte, DEL, each byte of a C1 control (U+0080..U+009F in UTF-8) and each
// byte that is not part of well-formed UTF-8 written as \xHH, so that
// nothing in it can end a line, forge one or drive a terminal; other UTF-8
// text (accents, other scripts) stays as it is. printable takes at most limit bytes and marks a
// cut with the number of bytes left out ("...(1234 more bytes)"); a null
// text shows as "(null)".
void appendPrintable(std::string* out, const char* text, size_t length);
// The rule of appendPrintable for the character at text (length bytes
// left): its length when it is shown as it is (1 for 0x20..0x7e, 2 to 4 for
// well-formed UTF-8 of U+00A0 and above), 0 when its first byte is escaped.
size_t printableCharacter(const unsigned char* text, size_t length);
std::string printable(const char* text, size_t length, size_t limit);
std::string printable(const std::string& text, size_t limit);

// Whether a variable or setting of this name holds a secret, so that its
// value is hidden wherever it is shown: the name holds PASSW, PWD, SECRET,
// TOKEN, CREDENTIAL or COMMUNITY in any case, except PWD and OLDPWD, a
// shell's working directories.
bool isSecretName(const std::string& name);

// What a hidden value is shown as where not even its length may show.
extern const char HIDDEN_VALUE[];

// Hides secrets in a text. Each user picks the rules that fit its texts:
// - KnownSecrets: every occurrence of a secret added with addSecret, each
//   character replaced by '*' (longest secret first, so one that contains
//   another is hidden whole);
// - OptionWords: the word after a password option standing as a word of its
//   own ("/p", "-p", "/P" or "-P", also inside the punctuation that log
//   lines put around words, as in "<-p" or "'/p'"), each character replaced
//   by the fill character; the word is read as the shell reads it, so a quoted password
//   with blanks in it is hidden whole, and an empty quoted one too;
// - SettingValues: the value after "password=", "passwd=", "community=" or
//   "authorization:" (any case), replaced by "********".
// - OptionArguments: every word after a password option, up to the next
//   option word ("-" or "/" and one letter, as above), each character
//   replaced by the fill character; words are cut at blanks only. For a process's command
//   line, whose arguments were joined with blanks: quotes no longer hold a
//   password's words together there (split into arguments, or quoted once or
//   twice over inside a shell's text), but the next option still ends it.
// Masking is only read access once the secrets are added: add them before
// other threads mask.
class SecretMasker {
public:
    enum Rule : unsigned { KnownSecrets = 1, OptionWords = 2, SettingValues = 4, OptionArguments = 8 };

    // fill replaces each character of what is hidden ('*'; a program whose
    // traces show '#' there gives that).
    explicit SecretMasker(unsigned rules, char fill = '*') : rules_(rules), fill_(fill) {}

    // Remembers a secret to hide (an empty one or one already known is ignored).
    void addSecret(const std::string& secret);
    // Forgets every secret.
    void clearSecrets() { secrets_.clear(); }

    std::string mask(const std::string& text) const;
    void maskInPlace(std::string& text) const;
    // A secret's whole value as it may be shown (a setting whose name is a
    // secret name): every character replaced by the fill character.
    std::string hide(const std::string& value) const { return std::string(value.size(), fill_); }

private:
    unsigned rules_;
    char fill_;
    std::vector<std::string> secrets_;  // longest first
};

}  // namespace ShellText
