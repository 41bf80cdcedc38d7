// ShellText: see ShellText.h.
#include "process/ShellText.h"

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace ShellText {

// Its eight characters are the same for every value, whereas the fill-character masking keeps a
// value's length.
const char HIDDEN_VALUE[] = "********";

std::string quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        // Single quotes have no escape inside them, so the word is closed, an escaped quote is
        // added outside, and the word is opened again: a'b becomes 'a'\''b'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += "'";
    return quoted;
}

// The first byte is read before length is looked at, so length must be at least 1;
// appendPrintable's loop condition ensures that.
size_t printableCharacter(const unsigned char* text, size_t length) {
    unsigned char lead = text[0];
    if (lead < 0x80) return lead >= 0x20 && lead != 0x7f ? 1 : 0;
    // Well-formed UTF-8 (RFC 3629): no overlong forms, no surrogates,
    // nothing above U+10FFFF; C2 80..C2 9F are the C1 controls.
    size_t size;
    // Some lead bytes narrow this range, and later bytes are always 80..BF. E0 80 80 (overlong)
    // falls below A0, ED A0 80 (a surrogate) lies above 9F, and F4 90 80 80 (past U+10FFFF) lies
    // above 8F.
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
        if (lead == 0xC2) low = 0xA0;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The length test comes first so that text[1] is not read past the end; a character cut short
    // there counts as malformed.
    if (length < size || text[1] < low || text[1] > high) return 0;
    for (size_t k = 2; k < size; k++)
        if (text[k] < 0x80 || text[k] > 0xBF) return 0;
    return size;
}

// Copies printable bytes in runs and breaks a run only for an escape: ab, a line feed and cd
// append "ab", then "\x0A", and the last append adds "cd".
void appendPrintable(std::string* out, const char* text, size_t length) {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    size_t run = 0;  // start of the printable bytes not yet appended
    for (size_t i = 0; i < length;) {
        size_t size = printableCharacter(bytes + i, length - i);
        if (size > 0) {
            i += size;
            continue;
        }
        out->append(text + run, i - run);
        // Only the one bad byte is consumed, and the next is judged as a new lead, so C3 followed
        // by 'A' gives \xC3A and the letter survives.
        run = i + 1;
        char escaped[8];
        snprintf(escaped, sizeof escaped, "\\x%02X", bytes[i]);
        out->append(escaped);
        i++;
    }
    out->append(text + run, length - run);
}

std::string printable(const char* text, size_t length, size_t limit) {
    std::string shown;
    if (text == nullptr) return "(null)";
    // The limit counts input bytes, and an escape makes four of one, so the result can be longer
    // than limit. A cut inside a character leaves its first bytes escaped: C3 A9 with limit 1
    // shows \xC3...(1 more bytes).
    appendPrintable(&shown, text, std::min(length, limit));
    if (length > limit) shown += "...(" + std::to_string(length - limit) + " more bytes)";
    return shown;
}

std::string printable(const std::string& text, size_t limit) { return printable(text.data(), text.size(), limit); }

std::string quoteMinimal(const std::string& text) {
    static const char bare[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_./:@%+=,-";
    // Empty text is kept out here and comes back as "" from the next test, since a bare empty word
    // would vanish from the command line.
    if (!text.empty() && text.find_first_not_of(bare) == std::string::npos) return text;
    if (text.find_first_of("\"$`\\!'\n") == std::string::npos) return "\"" + text + "\"";
    return quote(text);
}

std::string quoteWindowsArgument(const std::string& text) {
    if (!text.empty() && text.find_first_of(" \t\n\v\"") == std::string::npos) return text;
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : text) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        // Backslashes are literal unless a double quote follows them: then
        // each is doubled, and the quote escaped by one more.
        quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        quoted += c;
    }
    // The closing quote must not be escaped by the text's last backslashes.
    quoted.append(2 * backslashes, '\\');
    quoted += '"';
    return quoted;
}

std::optional<std::string> quoteForCmd(const std::string& text) {
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and compare below 0x20, so
        // accented text would be refused without the cast.
        unsigned char byte = (unsigned char)c;
        if (c == '"' || c == '%' || byte < 0x20 || byte == 0x7f) return std::nullopt;
    }
    return "\"" + text + "\"";
}

bool isSecretName(const std::string& name) {
    std::string upper;
    for (char c : name) upper += (char)toupper((unsigned char)c);
    // Both names contain PWD, so they must be let out before the search; DB_PWD still counts as
    // secret.
    if (upper == "PWD" || upper == "OLDPWD") return false;
    for (const char* word : {"PASSW", "PWD", "SECRET", "TOKEN", "CREDENTIAL", "COMMUNITY"})
        if (upper.find(word) != std::string::npos) return true;
    return false;
}

std::string windowsCommandLine(const std::vector<std::string>& argv) {
    std::string line;
    for (size_t i = 0; i < argv.size(); i++) {
        if (i == 0) {
            line += '"';
            for (char c : argv[0])
                if (c != '"') line += c;
            line += '"';
        } else {
            line += ' ';
            line += quoteWindowsArgument(argv[i]);
        }
    }
    return line;
}

namespace {

bool isBlank(char c) { return isspace((unsigned char)c) != 0; }

// Index just past the shell word that starts at `at`: quotes and backslashes
// taken as the shell takes them, the word ends at a blank outside quotes.
size_t shellWordEnd(const std::string& text, size_t at) {
    // Zero outside quotes, else the quote that is open. In "a b"c d the word ends at index 6,
    // after c; an unclosed quote runs to the end of the text.
    char quoteChar = 0;
    while (at < text.size()) {
        char c = text[at];
        if (quoteChar != 0) {
            if (c == quoteChar)
                quoteChar = 0;
            else if (quoteChar == '"' && c == '\\' && at + 1 < text.size())
                at++;
        } else if (c == '\'' || c == '"') {
            quoteChar = c;
        } else if (c == '\\' && at + 1 < text.size()) {
            at++;
        } else if (isBlank(c)) {
            break;
        }
        at++;
    }
    return at;
}

// The letter of an option word ("-x" or "/x" without the punctuation that
// log lines put around words), or 0 when the word is none.
char optionLetter(const std::string& text, size_t begin, size_t end) {
    while (end > begin && strchr(">])'\"", text[end - 1]) != nullptr) end--;
    // Searches backwards for the last opening mark, so whatever precedes it is dropped too: x=<-p
    // is read as -p.
    for (size_t i = end; i > begin; i--) {
        if (strchr("<[('\"", text[i - 1]) != nullptr) {
            begin = i;
            break;
        }
    }
    // Exactly two characters are wanted, so -pass and --p are no options, and neither is -5.
    if (end - begin != 2 || (text[begin] != '-' && text[begin] != '/')) return 0;
    return isalpha((unsigned char)text[begin + 1]) ? text[begin + 1] : 0;
}

bool isPasswordOption(const std::string& text, size_t begin, size_t end) {
    char letter = optionLetter(text, begin, end);
    return letter == 'p' || letter == 'P';
}

void maskOptionWords(std::string& text, char fill) {
    size_t i = 0;
    bool maskNext = false;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i])) i++;
        if (i >= text.size()) break;
        size_t start = i;
        if (maskNext) {
            // The masked word is not itself tested as an option: in "-p -p x" the second -p is
            // hidden and x stays.
            i = shellWordEnd(text, start);
            std::fill(text.begin() + (long)start, text.begin() + (long)i, fill);
            maskNext = false;
            continue;
        }
        while (i < text.size() && !isBlank(text[i])) i++;
        maskNext = isPasswordOption(text, start, i);
    }
}

void maskOptionArguments(std::string& text, char fill) {
    size_t i = 0;
    bool masking = false;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i])) i++;
        size_t start = i;
        while (i < text.size() && !isBlank(text[i])) i++;
        if (start == i) break;
        // Each option word decides anew, so another letter switches masking off: "-p my pass -u
        // bob" becomes "-p ** **** -u bob".
        if (optionLetter(text, start, i) != 0)
            masking = isPasswordOption(text, start, i);
        else if (masking)
            std::fill(text.begin() + (long)start, text.begin() + (long)i, fill);
    }
}

std::string lower(const std::string& text) {
    std::string low = text;
    for (char& c : low) c = (char)tolower((unsigned char)c);
    return low;
}

void maskSettingValues(std::string& text) {
    // PegasusAuthorization holds "authorization:", Set-Cookie "cookie:".
    static const char* const keys[] = {"password=", "passwd=", "community=", "authorization:", "cookie:"};
    // Lowering keeps each byte in its place, so a position found in low is valid in text.
    std::string low = lower(text);
    for (const char* key : keys) {
        size_t n = strlen(key);
        for (size_t at = low.find(key); at != std::string::npos; at = low.find(key, at + n)) {
            size_t b = at + n;
            while (b < text.size() && (text[b] == ' ' || text[b] == '"')) b++;
            size_t e = b;
            // A setting's value stops at a blank or quote instead, and the opening quote was
            // skipped above: password="abc" x becomes password="********" x.
            bool header = key[n - 1] == ':';
            // A header's value runs to the end of its line, quotes and all
            // ("Local \"user:file:secret\"").
            while (e < text.size() && text[e] != '\n' &&
                   (header ? text[e] != '\r' : text[e] != '"' && !isspace((unsigned char)text[e])))
                e++;
            if (e > b) {
                text.replace(b, e - b, HIDDEN_VALUE);
                // Both strings change alike because the value's length may differ from the eight
                // stars; otherwise later matches in low would point to wrong places in text.
                low.replace(b, e - b, HIDDEN_VALUE);
            }
        }
    }
}

}  // namespace

void SecretMasker::addSecret(const std::string& secret) {
    // An empty secret would match at every position without moving on, and the loop in maskInPlace
    // would not end.
    if (secret.empty()) return;
    if (std::find(secrets_.begin(), secrets_.end(), secret) != secrets_.end()) return;
    secrets_.push_back(secret);
    // With abc masked before abcdef, the text would hold ***def, which the longer secret no longer
    // matches.
    std::stable_sort(secrets_.begin(), secrets_.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

void SecretMasker::maskInPlace(std::string& text) const {
    if (rules_ & KnownSecrets) {
        for (const std::string& secret : secrets_) {
            for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
                text.replace(at, secret.size(), secret.size(), fill_);
                // Moves past the filled part, since a secret made of fill characters would
                // otherwise be found there again without end.
                at += secret.size();
            }
        }
    }
    // Known secrets go first, while they are still intact: for the secret "my pass" after -p, this
    // rule alone would hide my and leave pass, which no longer matches the secret.
    if (rules_ & OptionWords) maskOptionWords(text, fill_);
    if (rules_ & OptionArguments) maskOptionArguments(text, fill_);
    if (rules_ & SettingValues) maskSettingValues(text);
}

std::string SecretMasker::mask(const std::string& text) const {
    std::string masked = text;
    maskInPlace(masked);
    return masked;
}

}  // namespace ShellText
