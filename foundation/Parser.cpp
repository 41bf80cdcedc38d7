// Parser: see Parser.h for the design and the entities it knows.
#include "foundation/Parser.h"

#include <stdint.h>
#include <string.h>

#include <new>

#include "process/ByteScan.h"

HashMap EMPTY_ATTRS;

namespace {

bool report(XMLHandler* handler, const char* message, const char* a = nullptr, const char* b = nullptr) {
    if (handler == nullptr) return false;
    if (b != nullptr) {
        handler->fatalError(message, a, b);
    } else if (a != nullptr) {
        handler->fatalError(message, a);
    } else {
        handler->fatalError(message);
    }
    return false;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads the number of a numeric reference ("#65" or "#x41"); -1 when it is not
// a plain number (no digits, a sign, blanks, trailing letters) or above
// U+10FFFF. Strict on purpose: a lax scan would turn "&#x;" or "&#-1;" into
// some byte nobody wrote.
long characterReferenceValue(const char* name) {
    bool hex = name[1] == 'x';
    const char* digits = name + (hex ? 2 : 1);
    if (*digits == '\0') return -1;
    long value = 0;
    for (const char* d = digits; *d != '\0'; d++) {
        int digit = hex ? hexDigit(*d) : (*d >= '0' && *d <= '9' ? *d - '0' : -1);
        if (digit < 0) return -1;
        value = value * (hex ? 16 : 10) + digit;
        if (value > 0x10FFFF) return -1;
    }
    return value;
}

// Writes the bytes for a numeric reference into out and returns their count,
// or 0 for a value that names no character (0, surrogates, beyond U+10FFFF).
// 1..255 stay one byte: texts here are local code-page bytes, and a byte
// value is what such a reference has always meant to them. Above 255 the
// character is written as UTF-8 rather than cut to its low byte.
//
// The result always fits where the reference stood: "&#N;" is 3 bytes plus
// the digits, and a value needing 2 UTF-8 bytes has at least 3 decimal (or 3
// hex) digits, 3 bytes at least 4 digits (>= 2048 = 0x800), 4 bytes at least 5
// decimal digits (>= 65536) or 5 hex digits (>= 0x10000).
int encodeCharacterReference(const char* name, char out[4]) {
    long v = characterReferenceValue(name);
    if (v <= 0 || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    if (v <= 0xFF) {
        out[0] = (char)v;
        return 1;
    }
    if (v < 0x800) {
        out[0] = (char)(0xC0 | (v >> 6));
        out[1] = (char)(0x80 | (v & 0x3F));
        return 2;
    }
    if (v < 0x10000) {
        out[0] = (char)(0xE0 | (v >> 12));
        out[1] = (char)(0x80 | ((v >> 6) & 0x3F));
        out[2] = (char)(0x80 | (v & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | (v >> 18));
    out[1] = (char)(0x80 | ((v >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((v >> 6) & 0x3F));
    out[3] = (char)(0x80 | (v & 0x3F));
    return 4;
}

// The first ' ', '/' or '>' from p, or null at the text's end: a tag name
// is a few bytes, too short for a library search to pay.
char* tagNameEnd(char* p) {
    for (;; p++) {
        char c = *p;
        if (c == ' ' || c == '/' || c == '>') return p;
        if (c == '\0') return nullptr;
    }
}

// The closing '"' of the attribute value at p, or null when the text ends
// first; *entities tells whether a '&' comes before it. One pass up to end
// (ByteScan's): most values hold no entity and need no second look.
char* valueEnd(char* p, char* end, bool* entities) {
    p += bytescan::firstOfEither(p, (size_t)(end - p), '"', '&');
    if (p == end) return nullptr;
    if (*p == '"') return p;
    *entities = true;
    return strchr(p + 1, '"');
}

}  // namespace

Parser::Parser(XMLHandler* handler) : handler_(handler), openElements_(), attributes_(64), listed_(false) {}

Parser::~Parser() {}

void Parser::reset() {
    openElements_.clear();
    copies_.clear();
    attributes_.clear();
    list_.clear();
    entityValues_.clear();
    stop_ = nullptr;
    partial_ = false;
}

bool Parser::parse(char* text) {
    begin();
    return finish(text);
}

void Parser::begin() {
    reset();
    position_ = nullptr;
    listed_ = handler_ != nullptr && handler_->listsAttributes();
}

bool Parser::parsePart(char* text, size_t* used) {
    *used = 0;
    partial_ = true;
    stop_ = nullptr;
    bool ok = text != nullptr && parseText(text);
    partial_ = false;
    if (!ok) {
        reset();
        return false;
    }
    char* const taken = stop_ != nullptr ? stop_ : text + strlen(text);
    stop_ = nullptr;
    *used = (size_t)(taken - text);
    // The part goes once parsed: the names of the elements still open are
    // kept as copies (they all lie before the unfinished tail).
    copies_.resize(openElements_.size());
    for (size_t i = 0; i < openElements_.size(); i++) {
        const char* name = openElements_[i];
        if (name < text || name >= taken) continue;
        size_t length = strlen(name) + 1;
        copies_[i].reset(new char[length]);
        memcpy(copies_[i].get(), name, length);
        openElements_[i] = copies_[i].get();
    }
    return true;
}

bool Parser::finish(char* text) {
    partial_ = false;
    bool ok = text != nullptr && parseText(text);
    reset();
    // One element of thousands of attributes does not pin their room.
    if (list_.capacity() > 64) std::vector<XMLAttribute>().swap(list_);
    return ok;
}

bool Parser::unfinished(char* open, char* cut) {
    for (const XMLAttribute& a : list_) {
        char* value = const_cast<char*>(a.value);
        value[strlen(value)] = '"';
        value[-2] = '=';
    }
    list_.clear();
    entityValues_.clear();
    if (cut != nullptr) *cut = ' ';
    *open = '<';  // a text run before it may have cut it
    stop_ = open;
    return true;
}

bool Parser::replaceWaitingEntities() {
    for (int i : entityValues_)
        if (!replaceEntities(handler_, const_cast<char*>(list_[(size_t)i].value), &position_)) {
            entityValues_.clear();
            return false;
        }
    entityValues_.clear();
    return true;
}

bool Parser::parseText(char* text) {
    char* const end = text + strlen(text);
    char* p = text;
    // Every NUL the parser writes lies before p, so C string searches from p
    // stop at end.
    while (p < end) {
        // Tags mostly follow each other directly.
        char* open = *p == '<' ? p : strchr(p, '<');
        if (open == nullptr) break;  // trailing text is never reported
        if (open > p) {
            // Entities are checked even without a handler, so that a silent
            // parse fails exactly where a reporting one would.
            *open = '\0';
            position_ = p;
            if (!replaceEntities(handler_, p, &position_)) return false;
            if (handler_ != nullptr) handler_->characters(p);
        }
        position_ = open;
        char* t = open + 1;
        if (t[0] == '!' && t[1] == '-' && t[2] == '-') {
            char* close = strstr(t + 3, "-->");
            if (close == nullptr) return partial_ ? unfinished(open) : fail("Unfinished comment found");
            p = close + 3;
            continue;
        }
        if (*t == '?') {
            char* close = strstr(t + 1, "?>");
            if (close == nullptr) return partial_ ? unfinished(open) : fail("Unfinished declaration found");
            p = close + 2;
            continue;
        }
        char* name = t;
        char* c = tagNameEnd(t);
        // An empty name is how an end tag begins: it runs to ' ' or '>' and
        // keeps its leading '/'.
        if (c == t) c = strpbrk(t, " >");
        if (c == nullptr) return partial_ ? unfinished(open) : fail("Cannot find end of tag");
        if (*c == '/') {
            if (c + 1 >= end && partial_) return unfinished(open);
            if (c + 1 >= end || c[1] != '>') return fail("Incorrect end of tag");
            *c = '\0';
            startElement(name, &EMPTY_ATTRS);
            endElement(name);
            p = c + 2;
        } else if (*c == '>') {
            *c = '\0';
            p = c + 1;
            if (*name == '/') {
                const char* tag = name + 1;
                if (openElements_.empty()) return fail("End tag found with no element open: %s", tag);
                const char* innermost = openElements_.back();
                openElements_.pop_back();
                if (strcmp(tag, innermost) != 0) return fail("Mismatched end tag found: %s != %s", tag, innermost);
                endElement(tag);
            } else {
                startElement(name, &EMPTY_ATTRS);
                openElements_.push_back(name);
            }
        } else {
            *c = '\0';
            if (*name == '/') return fail("Element ending tags cannot have attributes");
            p = parseAttributes(name, c + 1, end);
            list_.clear();
            // In a part, an unfinished tag is where the part stops.
            if (p == nullptr) return stop_ != nullptr;
        }
    }
    // A part's trailing text waits for the tag that ends it.
    if (partial_) {
        stop_ = p;
        return true;
    }
    // Also when the text ends right after a tag: an element left open is an
    // error wherever the text stops.
    if (!openElements_.empty()) {
        const char* innermost = openElements_.back();
        // Every open name of this text follows its tag's '<'; a name copied
        // from an earlier part does not.
        bool copied = !copies_.empty() && openElements_.size() <= copies_.size() &&
                      copies_[openElements_.size() - 1].get() == innermost;
        position_ = copied ? text : innermost - 1;
        return fail("Missing end tag for element: %s", innermost);
    }
    return true;
}

inline void Parser::startElementWithAttributes(const char* name) {
    if (handler_ == nullptr) return;
    if (listed_) {
        handler_->startListedElement(name, list_.data(), (int)list_.size());
        return;
    }
    // In the order written, so the map (and its iteration order) is what
    // putting each attribute as it was read made.
    for (const XMLAttribute& a : list_) attributes_.put(a.name, a.value);
    handler_->startElement(name, &attributes_);
    attributes_.clear();
}

char* Parser::parseAttributes(char* name, char* p, char* end) {
    // In a part, the tag may end beyond it: its entities are replaced only
    // once the tag is known complete (their replacement cannot be undone),
    // and before any error of the tag is reported, as in one parse.
    char* const cut = p - 1;
    auto unfinishedTag = [&]() -> char* {
        unfinished(name - 1, cut);
        return nullptr;
    };
    auto error = [&](const char* message) -> char* {
        if (partial_ && !replaceWaitingEntities()) return nullptr;
        fail(message);
        return nullptr;
    };
    for (;;) {
        while (p < end && *p == ' ') p++;
        if (p >= end) {
            if (partial_) return unfinishedTag();
            return error("Cannot find end of tag or start of attribute");
        }
        if (*p == '>') {
            if (!entityValues_.empty() && !replaceWaitingEntities()) return nullptr;
            startElementWithAttributes(name);
            openElements_.push_back(name);
            return p + 1;
        }
        if (*p == '/') {
            if (p + 1 >= end && partial_) return unfinishedTag();
            if (p + 1 >= end || p[1] != '>') return error("Incorrect end of tag found");
            if (!entityValues_.empty() && !replaceWaitingEntities()) return nullptr;
            startElementWithAttributes(name);
            endElement(name);
            return p + 2;
        }
        char* equals = p;  // names are short: no library search
        while (*equals != '=' && *equals != '\0') equals++;
        if (*equals == '\0') equals = nullptr;
        if (equals == nullptr) {
            if (partial_) return unfinishedTag();
            return error("Cannot find start of attribute value");
        }
        if (equals[1] != '"') {
            if (equals + 1 >= end && partial_) return unfinishedTag();
            return error("Attribute value does not start with quote");
        }
        char* value = equals + 2;
        bool entities = false;
        char* close = valueEnd(value, end, &entities);
        if (close == nullptr) {
            if (partial_) return unfinishedTag();
            return error("Cannot find end of attribute value");
        }
        *equals = '\0';
        *close = '\0';
        if (entities && !partial_ && !replaceEntities(handler_, value, &position_)) return nullptr;
        try {
            list_.push_back(XMLAttribute{p, value});
            if (entities && partial_) entityValues_.push_back((int)list_.size() - 1);
        } catch (const std::bad_alloc&) {
            // As a map that cannot make an entry: the attribute is left out
            // (in a part, it cannot be put back for the next one).
            if (partial_) return error("Out of memory");
        }
        p = close + 1;
    }
}

bool Parser::replaceEntities(XMLHandler* handler, char* text, const char** at) {
    // One pass: the bytes between references move down to out once, so a
    // long text with many references is not shifted once per reference.
    char* out = text;
    char* in = text;
    for (;;) {
        char* amp = strchr(in, '&');
        char* semi = amp == nullptr ? nullptr : strchr(amp + 1, ';');
        if (semi == nullptr) {
            // No '&', or no ';' left: every '&' stays as written.
            if (out != in) memmove(out, in, strlen(in) + 1);
            return true;
        }
        *semi = '\0';
        const char* name = amp + 1;
        char bytes[4];
        int n = 1;
        // amp lies where the reference was written (only bytes before it
        // moved): an error is reported there.
        if (*name == '\0') {
            *at = amp;
            return report(handler, "Entity name cannot be empty");
        } else if (strcmp(name, "lt") == 0) {
            bytes[0] = '<';
        } else if (strcmp(name, "gt") == 0) {
            bytes[0] = '>';
        } else if (strcmp(name, "amp") == 0) {
            bytes[0] = '&';
        } else if (strcmp(name, "quot") == 0) {
            bytes[0] = '"';
        } else if (strcmp(name, "apos") == 0) {
            bytes[0] = '\'';
        } else if (name[0] != '#' || name[1] == '\0') {
            *at = amp;
            return report(handler, "Unrecognized entity: %s", name);
        } else {
            n = encodeCharacterReference(name, bytes);
            if (n == 0) {
                *at = amp;
                return report(handler, "Invalid character reference: %s", name);
            }
        }
        if (out != in) memmove(out, in, (size_t)(amp - in));
        out += amp - in;
        memcpy(out, bytes, (size_t)n);
        out += n;
        // Resume after the reference, so "&amp;lt;" gives "&lt;" and stops.
        in = semi + 1;
    }
}

void Parser::startElement(const char* name, HashMap* attributes) {
    if (handler_ == nullptr) return;
    if (listed_) {
        handler_->startListedElement(name, nullptr, 0);
    } else {
        handler_->startElement(name, attributes);
    }
}

void Parser::endElement(const char* name) {
    if (handler_ != nullptr) handler_->endElement(name);
}

bool Parser::fail(const char* message, const char* a, const char* b) { return report(handler_, message, a, b); }
