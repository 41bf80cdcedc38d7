// Parser: a small non-validating XML parser that works in place.
//
// It walks one NUL-terminated text in memory and drives an XMLHandler. It
// writes into that text instead of copying: tag names, attribute names and
// values are cut out by overwriting their ends with NULs, and entities are
// replaced in place, so every name and value the handler gets points into the
// text and parsing allocates nothing per element. This is why the text must
// be writable and stay alive for the whole parse.
//
// Known on purpose: no DTDs, namespaces, CDATA or character sets (bytes in,
// bytes out); comments and <?...?> declarations are skipped; only ' '
// separates a tag name (tabs and line ends belong to the name); attribute
// values take double quotes only, right after the '='. Several root elements
// in one text are all reported.
//
// Entities: &lt; &gt; &amp; &quot; &apos;, decimal &#N; and hexadecimal
// &#xN; (lower-case x). A numeric reference 1..255 becomes that one byte
// (local code-page text is bytes); 256..0x10FFFF except surrogates becomes its
// UTF-8 encoding. A reference is never shorter than its replacement, which is
// what lets replacement work in place. Scanning resumes after the replaced
// byte, so "&amp;lt;" gives "&lt;".
//
// With a null handler the parser is silent but checks the same: it still
// stops at the first error and returns false.
//
// A handler that lists attributes (XMLHandler::listsAttributes) gets each
// element's attributes as the array they were read into; the others get
// them put into a map, in the order written.
//
// A text that arrives in parts (a long client answer read as it comes) is
// parsed part by part (begin, parsePart, finish): each part's complete tags
// are reported at once, and the unfinished tag at its end is left untouched
// for the next part. The handler gets exactly the calls of one parse of the
// whole text; names and values still point into the part being parsed.
#pragma once

#include <stddef.h>

#include <memory>
#include <vector>

#include "foundation/HashMap.h"
#include "foundation/List.h"
#include "foundation/XMLHandler.h"

// The map passed to startElement for every element without attributes; it
// lives for the whole process. Handlers never modify it.
extern HashMap EMPTY_ATTRS;

class Parser {
public:
    // handler is borrowed and may be null.
    explicit Parser(XMLHandler* handler);
    // No handler call.
    virtual ~Parser();

    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;

    // Parses the whole text in place; true at the end without error, false
    // after one fatalError. The caller owns text, which must stay writable and
    // alive during the call. May be called again for another text.
    bool parse(char* text);

    // A text in parts, each parsed in place as parse does: begin, then
    // parsePart for each part as it comes, then finish with the last one.
    void begin();
    // Parses the complete tags at the start of text and stops before an
    // unfinished one (or before text not yet followed by a tag); *used is
    // the bytes taken, which the caller may then drop. The rest is left as
    // written and must come again, with what follows it, at the start of the
    // next part. Elements left open stay open (their names are copied).
    // False after one fatalError, which ends the parse (*used is then 0).
    bool parsePart(char* text, size_t* used);
    // Parses the last part and ends the parse as parse ends one: an element
    // still open is an error (its position is then the start of this part
    // when its tag came in an earlier one).
    bool finish(char* text);

    // Where in the text the parser is, for a handler that tells its reader
    // where a thing is: during a callback the '<' of the tag being reported
    // (the start of a text run for characters); after a failed parse, where
    // the error lies (for a missing end tag, the '<' of the element left
    // open). Null before the first tag.
    const char* position() const { return position_; }

private:
    // Replaces the entities of one NUL-terminated text in place; false after
    // reporting an error through handler (when non-null), with *at moved to
    // the reference at fault first.
    static bool replaceEntities(XMLHandler* handler, char* text, const char** at);

    bool parseText(char* text);
    // In a part: the tag at open is unfinished; puts back the bytes the
    // parser cut in it (the blank after its name at cut, when not null, and
    // the attributes read into list_), and stops there. Returns true.
    bool unfinished(char* open, char* cut = nullptr);
    // In a part: replaces the entities of the values of list_ whose
    // replacement waits for their tag to be complete; false after an error.
    bool replaceWaitingEntities();
    // Forgets every element and attribute of the parse.
    void reset();
    // Reads the attributes after a tag name up to the tag's end; returns the
    // position after the '>' or null after reporting an error.
    char* parseAttributes(char* name, char* p, char* end);
    void startElement(const char* name, HashMap* attributes);
    // Reports the start of an element with the attributes read into list_.
    void startElementWithAttributes(const char* name);
    void endElement(const char* name);
    // Reports message (formatted with a and b when given); returns false.
    bool fail(const char* message, const char* a = nullptr, const char* b = nullptr);

    XMLHandler* handler_;
    std::vector<const char*> openElements_;  // innermost last
    // In a text in parts: the copied names of the elements left open at the
    // end of a part (one per element from the outermost; those above the
    // copies still point into the part being parsed).
    std::vector<std::unique_ptr<char[]>> copies_;
    bool partial_ = false;          // parsing a part that is not the last
    char* stop_ = nullptr;          // in a part: where the unfinished tail starts
    std::vector<int> entityValues_;  // in a part: list_ values whose entities wait
    HashMap attributes_;
    std::vector<XMLAttribute> list_;  // the element's attributes as read
    bool listed_;                     // the handler takes list_ itself
    const char* position_ = nullptr;  // see position()
};
