/*
 * Feeds small texts to a callback-driven XML parser and compares the calls it makes, and whether
 * it succeeds, with an exact expected record. Two recording handlers turn the callbacks into lines
 * of text, one taking attributes as a map and the other as a list, and check() runs a text through
 * both and once with no handler. The parser writes into the text it is given, so a run needs its
 * own writable, terminated copy. The last test hands a text over in pieces, by begin(), then
 * parsePart() as bytes come, then finish(), and expects the same calls as one parse().
 */
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/HashMap.h"
#include "foundation/Parser.h"
#include "foundation/XMLHandler.h"
#include "tests/foundation/UnicodeOracle.h"

namespace {

// Records every callback as one line: "start a k=v ...", "end a", "chars t",
// "error message". Attributes are listed sorted.
class Recorder : public XMLHandler {
public:
    // The pairs are copied out during the call because the parser empties the map right after the
    // tag. They are sorted because the map's own order depends on the hashes of the names, not on
    // the order in the text.
    void startElement(const char* name, HashMap* attributes) override {
        std::vector<std::string> pairs;
        HashMapIterator it = attributes->iterator();
        while (it.hasNext()) {
            it.next();
            pairs.push_back(std::string(it.getKey()) + "=" + static_cast<const char*>(it.getData()));
        }
        std::sort(pairs.begin(), pairs.end());
        std::string line = std::string("start ") + name;
        for (const std::string& p : pairs) line += " " + p;
        events.push_back(line);
        maps.push_back(attributes);
        pointers.push_back(name);
    }
    void endElement(const char* name) override { events.push_back(std::string("end ") + name); }
    void characters(const char* text) override {
        events.push_back(std::string("chars ") + text);
        pointers.push_back(text);
    }
    void fatalError(const char* message) override { events.push_back(std::string("error ") + message); }

    std::vector<std::string> events;
    // Addresses kept for comparison: maps shows which map a start tag was given, and pointers
    // whether names and text lie inside the parsed buffer. What a kept map held during the
    // callback is gone by the time a test looks at it.
    std::vector<const HashMap*> maps;
    std::vector<const char*> pointers;
};

// The same record from a handler that takes attribute lists: each name once,
// with the value findAttribute gives it.
class ListingRecorder : public Recorder {
public:
    // Selects the list callback. The map callback below then records a line that no test expects,
    // so a parser taking the wrong route fails the comparison.
    bool listsAttributes() const override { return true; }
    void startElement(const char*, HashMap*) override { events.push_back("start through the map"); }
    void startListedElement(const char* name, const XMLAttribute* attributes, int count) override {
        std::vector<std::string> pairs;
        for (int i = 0; i < count; i++) {
            // The value is looked up by name instead of taken from the entry, so a repeated name
            // agrees with the map: for k="1" k="2" both entries give k=2, and the second is
            // dropped as already present.
            std::string pair = std::string(attributes[i].name) + "=" +
                               XMLHandler::findAttribute(attributes, count, attributes[i].name);
            if (std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) pairs.push_back(pair);
        }
        std::sort(pairs.begin(), pairs.end());
        std::string line = std::string("start ") + name;
        for (const std::string& p : pairs) line += " " + p;
        events.push_back(line);
    }
};

using Events = std::vector<std::string>;

// One text with the result parse() must return and the full sequence of events, including those
// that come before an error.
struct Case {
    const char* text;
    bool ok;
    Events events;
};

void check(const Case& c) {
    // The copy includes the terminating zero, and it is made anew for each run because the
    // previous one has overwritten its buffer.
    std::vector<char> buffer(c.text, c.text + strlen(c.text) + 1);
    Recorder recorder;
    Parser parser(&recorder);
    EXPECT_EQ(parser.parse(buffer.data()), c.ok) << c.text;
    EXPECT_EQ(recorder.events, c.events) << c.text;
    // A handler that lists attributes sees the same.
    std::vector<char> listed(c.text, c.text + strlen(c.text) + 1);
    ListingRecorder listing;
    Parser listingParser(&listing);
    EXPECT_EQ(listingParser.parse(listed.data()), c.ok) << "listed: " << c.text;
    EXPECT_EQ(listing.events, c.events) << "listed: " << c.text;
    // A silent parser stops at the same errors.
    std::vector<char> again(c.text, c.text + strlen(c.text) + 1);
    Parser silent(nullptr);
    EXPECT_EQ(silent.parse(again.data()), c.ok) << "without a handler: " << c.text;
}

TEST(ParserTest, ReportsElementsTextAndAttributes) {
    // Text is reported only when markup follows it, so "hello" and the "trailing" after the last
    // end tag give no event. Comments and declarations produce no event but still divide the text
    // around them into separate calls. White space between tags is reported like other text.
    const Case cases[] = {
        {"x<a/>", true, {"chars x", "start a", "end a"}},
        {"<a k=\"1\" j=\"2\">t</a>", true, {"start a j=2 k=1", "chars t", "end a"}},
        {"<a k=\"1\"j=\"2\"/>", true, {"start a j=2 k=1", "end a"}},
        {"<a k=\"1\" k=\"2\" />", true, {"start a k=2", "end a"}},
        {"<a ></a>", true, {"start a", "end a"}},
        {"<a><b/><c k=\"v\">t</c></a>", true, {"start a", "start b", "end b", "start c k=v", "chars t", "end c", "end a"}},
        {"<a/><b></b>", true, {"start a", "end a", "start b", "end b"}},
        {"<a>\n  <b/>\n</a>", true, {"start a", "chars \n  ", "start b", "end b", "chars \n", "end a"}},
        {"<a\nb></a\nb>", true, {"start a\nb", "end a\nb"}},
        {"<a k>x=\"1\"/>", true, {"start a k>x=1", "end a"}},  // the name runs to the next '='
        {"<a></a>trailing", true, {"start a", "end a"}},
        {"<!-- x -->", true, {}},
        {"<?xml version=\"1.0\"?>", true, {}},
        {"a<!-- <b> -->b<?pi?>c<x/>", true, {"chars a", "chars b", "chars c", "start x", "end x"}},
        {"hello", true, {}},
        {"", true, {}},
    };
    for (const Case& c : cases) check(c);
}

TEST(ParserTest, ReportsEachSyntaxErrorOnce) {
    // A start tag with an error in it gives no start event; only the error is recorded. A mismatch
    // names the tag found before the one that was open, and a missing end tag names the innermost
    // open element, b in the case with a and b both open. The dashes that open a comment do not
    // also close it, so the shortest comment case is unfinished.
    const Case cases[] = {
        {"<a k=1>", false, {"error Attribute value does not start with quote"}},
        {"<a k = \"1\">", false, {"error Attribute value does not start with quote"}},
        {"<a k='1'/>", false, {"error Attribute value does not start with quote"}},
        {"<a k>", false, {"error Cannot find start of attribute value"}},
        {"<a k=\"1>", false, {"error Cannot find end of attribute value"}},
        {"<a k=\"1\"", false, {"error Cannot find end of tag or start of attribute"}},
        {"<a k=\"1\" /x>", false, {"error Incorrect end of tag found"}},
        {"<a k=\"1\" /", false, {"error Incorrect end of tag found"}},
        {"<a/b>", false, {"error Incorrect end of tag"}},
        {"<a/", false, {"error Incorrect end of tag"}},
        {"<a", false, {"error Cannot find end of tag"}},
        {"</a", false, {"error Cannot find end of tag"}},
        {"<", false, {"error Cannot find end of tag"}},
        {"<!-- x", false, {"error Unfinished comment found"}},
        {"<!-->", false, {"error Unfinished comment found"}},
        {"<?xml", false, {"error Unfinished declaration found"}},
        {"<a></b>", false, {"start a", "error Mismatched end tag found: b != a"}},
        {"<a><b></a></b>", false, {"start a", "start b", "error Mismatched end tag found: a != b"}},
        {"</a>", false, {"error End tag found with no element open: a"}},
        {"<a></a >", false, {"start a", "error Element ending tags cannot have attributes"}},
        {"<a> ", false, {"start a", "error Missing end tag for element: a"}},
        {"<a><b>x", false, {"start a", "start b", "error Missing end tag for element: b"}},
        // Also when the text stops right after a tag.
        {"<a>", false, {"start a", "error Missing end tag for element: a"}},
    };
    for (const Case& c : cases) check(c);
}

TEST(ParserTest, ReplacesEntitiesInTextAndValues) {
    // Replacement happens once: the result of &amp;lt; is &lt; and is not read again. An entity
    // name runs from the ampersand to the next semicolon, whatever lies between, so "a & b; c"
    // fails on the name " b", while the ampersand in AT&T has no semicolon after it and stays as
    // it is.
    const Case cases[] = {
        {"<a>a&lt;b</a>", true, {"start a", "chars a<b", "end a"}},
        {"<a>&gt;&amp;&quot;&apos;</a>", true, {"start a", "chars >&\"'", "end a"}},
        {"<a>&#65;&#x41;&#0065;</a>", true, {"start a", "chars AAA", "end a"}},
        {"<a>&amp;lt;</a>", true, {"start a", "chars &lt;", "end a"}},
        {"<a>AT&T</a>", true, {"start a", "chars AT&T", "end a"}},
        {"<a v=\"&quot;x&apos;&gt;\"/>", true, {"start a v=\"x'>", "end a"}},
        {"<a>&;</a>", false, {"start a", "error Entity name cannot be empty"}},
        {"<a>&nbsp;</a>", false, {"start a", "error Unrecognized entity: nbsp"}},
        {"<a>&x;</a>", false, {"start a", "error Unrecognized entity: x"}},
        {"<a>&#;</a>", false, {"start a", "error Unrecognized entity: #"}},
        {"<a>a & b; c</a>", false, {"start a", "error Unrecognized entity:  b"}},
        {"<a k=\"&bogus;\"/>", false, {"error Unrecognized entity: bogus"}},
        {"x&lt;<a/>", true, {"chars x<", "start a", "end a"}},
        {"&bad;<a/>", false, {"error Unrecognized entity: bad"}},
    };
    for (const Case& c : cases) check(c);
}

TEST(ParserTest, RejectsNumericReferencesThatNameNoCharacter) {
    // Zero, the surrogates D800 to DFFF and values above 10FFFF are refused. The signed and
    // space-led forms are ones strtoul would accept, and the twenty nines overflow 64 bits, so a
    // plain conversion without further checks would let some of these through.
    const char* names[] = {"#0",  "#x0",  "#xD800", "#xDFFF", "#x110000", "#1114112", "#x",
                           "#12a", "#-1", "#+1",   "# 65",   "#X41",     "#x4G",     "#99999999999999999999"};
    for (const char* name : names) {
        std::string text = std::string("<a>&") + name + ";</a>";
        check({text.c_str(), false, {"start a", std::string("error Invalid character reference: ") + name}});
    }
}

TEST(ParserTest, NumericReferencesAbove255BecomeUtf8InPlace) {
    // The list holds both sides of the points where the UTF-8 length changes, and the loop adds a
    // sample from the whole range without surrogates. Values up to FF are different: they become
    // one raw byte, so E9 gives the single byte E9, while 100 gives the two bytes C4 80.
    std::vector<unsigned long> values = {1,     0x7F,   0x80,    0xE9,     0xFF,     0x100,   0x7FF,   0x800,
                                         0xD7FF, 0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
    for (unsigned long v = 0x101; v < 0x10FFFF; v += 4099) {
        if (v < 0xD800 || v > 0xDFFF) values.push_back(v);
    }
    for (unsigned long v : values) {
        for (bool hex : {false, true}) {
            char reference[24];
            snprintf(reference, sizeof reference, hex ? "&#x%lX;" : "&#%lu;", v);
            // Text right behind the reference must survive the move; a
            // reference is never shorter than what replaces it.
            std::string text = std::string("<a k=\"") + reference + "tail\">[" + reference + "]</a>";
            std::string bytes = v <= 0xFF ? std::string(1, (char)v) : unicode::systemUtf8(v);
            check({text.c_str(), true, {"start a k=" + bytes + "tail", "chars [" + bytes + "]", "end a"}});
        }
    }
}

TEST(ParserTest, NamesAndValuesPointIntoTheTextWhichIsChangedInPlace) {
    char text[] = "<doc k=\"x&amp;y\">p&lt;q<e/></doc>";
    Recorder recorder;
    Parser parser(&recorder);
    ASSERT_TRUE(parser.parse(text));
    for (const char* p : recorder.pointers) {
        EXPECT_GE(p, text);
        EXPECT_LT(p, text + sizeof text);
    }
    // These compare as whole strings only because terminators were written into the text: the
    // space after doc and the equals sign after k are now zero. In the value, &amp; shrinks to one
    // byte, so y moves from offset 14 to 10 and the string ends at 11.
    EXPECT_STREQ(text + 1, "doc");
    EXPECT_STREQ(text + 5, "k");
    EXPECT_STREQ(text + 8, "x&y");
    EXPECT_STREQ(text + 17, "p<q");
}

TEST(ParserTest, ElementsWithoutAttributesGetTheSharedEmptyMap) {
    char text[] = "<a/><b></b><c k=\"1\"/><d ></d>";
    Recorder recorder;
    Parser parser(&recorder);
    ASSERT_TRUE(parser.parse(text));
    ASSERT_EQ(recorder.maps.size(), 4u);
    EXPECT_EQ(recorder.maps[0], &EMPTY_ATTRS);
    EXPECT_EQ(recorder.maps[1], &EMPTY_ATTRS);
    EXPECT_NE(recorder.maps[2], &EMPTY_ATTRS);
    EXPECT_EQ(recorder.maps[2]->getCount(), 0) << "emptied right after the tag";
    EXPECT_EQ(EMPTY_ATTRS.getCount(), 0);
}

TEST(ParserTest, AParserStartsAfreshForEachText) {
    Recorder recorder;
    Parser parser(&recorder);
    // Fails with a and b still open and an attribute read. If that state survived, the end tag in
    // the next text would match b, and k could turn up on c.
    char open[] = "<a><b k=\"1\">";
    EXPECT_FALSE(parser.parse(open));
    char close[] = "</b>";
    EXPECT_FALSE(parser.parse(close)) << "nothing left open from the failed text";
    char whole[] = "<c j=\"2\"/>";
    EXPECT_TRUE(parser.parse(whole));
    EXPECT_EQ(recorder.events.back(), "end c");
    EXPECT_EQ(recorder.events[recorder.events.size() - 2], "start c j=2") << "no attribute left over";
}

TEST(ParserTest, TheBaseHandlerIgnoresEverything) {
    XMLHandler base;
    Parser parser(&base);
    char good[] = "<a k=\"v\">t</a>";
    EXPECT_TRUE(parser.parse(good));
    char bad[] = "<a></b>";
    EXPECT_FALSE(parser.parse(bad));
}

// Values are searched several bytes at a time: a quote, an entity or the end
// of the text must be found wherever it falls in such a word.
TEST(ParserTest, FindsQuotesAndEntitiesAtEveryOffsetOfAValue) {
    // Nineteen lead lengths move the quote and the entity through more than two runs of eight
    // bytes, and the tail lengths fall on both sides of eight.
    for (size_t before = 0; before < 19; before++) {
        for (size_t after : {0u, 1u, 7u, 8u, 9u}) {
            std::string head(before, 'x'), tail(after, 'y');
            std::string plain = head + tail;
            check({("<a v=\"" + plain + "\"/>").c_str(), true, {"start a v=" + plain, "end a"}});
            std::string entity = head + "&lt;" + tail;
            // The second attribute shows that closing the gap left by the entity in v does not
            // disturb the text that follows it.
            check({("<a v=\"" + entity + "\" w=\"" + plain + "\"/>").c_str(),
                   true,
                   {"start a v=" + head + "<" + tail + " w=" + plain, "end a"}});
            // A value the text cuts off, with and without an entity in it.
            check({("<a v=\"" + plain).c_str(), false, {"error Cannot find end of attribute value"}});
            check({("<a v=\"" + entity).c_str(), false, {"error Cannot find end of attribute value"}});
        }
    }
}

TEST(ParserTest, ReplacesManyEntitiesOfOneTextInOnePass) {
    // Each round shrinks from 18 bytes to 6, so the text after it has to move 12 bytes further
    // left than before; 300 rounds turn 5400 bytes into 1800.
    std::string text, expected;
    for (int i = 0; i < 300; i++) {
        text += "ab&amp;c&#233;&lt;";
        expected += "ab&c\xE9<";
    }
    // The tail puts a decoded ampersand in front of " ;", which would look like an entity if the
    // output were scanned again. The last ampersand has no semicolon after it and is kept.
    check({("<a v=\"" + text + "\">" + text + "&amp; ;&</a>").c_str(),
           true,
           {"start a v=" + expected, "chars " + expected + "& ;&", "end a"}});
}

// The attribute map keeps its entries between elements: one element of many
// attributes, then small ones, each sees exactly its own.
TEST(ParserTest, AVeryLargeElementLeavesNothingToTheSmallOnesAfterIt) {
    std::string text = "<r><big";
    std::string expected = "start big";
    std::vector<std::string> pairs;
    for (int i = 0; i < 2000; i++) pairs.push_back("k" + std::to_string(i) + "=" + std::to_string(i * 7));
    for (const std::string& p : pairs)
        text += " " + p.substr(0, p.find('=')) + "=\"" + p.substr(p.find('=') + 1) + "\"";
    // Sorted only after the text is built, and as whole pairs, the way the recorders do it: k10=70
    // comes before k1=7, because the digit 0 sorts before the equals sign.
    std::sort(pairs.begin(), pairs.end());
    for (const std::string& p : pairs) expected += " " + p;
    // The last small element reuses the name k1, which held 7 in the large one, so a stale entry
    // would show as a wrong value.
    text += "/><s a=\"1\"/><t/><u b=\"2\" c=\"3\"></u><k1 k1=\"x\"/></r>";
    check({text.c_str(),
           true,
           {"start r", expected, "end big", "start s a=1", "end s", "start t", "end t", "start u b=2 c=3", "end u",
            "start k1 k1=x", "end k1", "end r"}});
}

}  // namespace

// A text parsed in parts, as a caller reading it from a socket does: each
// time step more bytes have come, the unparsed rest and them are parsed as a
// part, and the bytes taken are dropped; the last bytes are the last part.
// The rest left after a part is as it was written.
Events parseInParts(const std::string& text, size_t step, bool* ok) {
    ListingRecorder recorder;
    Parser parser(&recorder);
    parser.begin();
    std::string rest;
    *ok = true;
    // The step must be above zero or the loop would not end. With 10 bytes and a step of 4, parts
    // are parsed after 4 and 8 bytes, and the last 2 join the rest for finish(). A step as long as
    // the text goes straight to finish().
    for (size_t at = 0; at < text.size(); at += step) {
        rest += text.substr(at, step);
        if (at + step >= text.size()) break;
        // This buffer is gone after the round, so the parser cannot rely on pointers into it for
        // the names of elements still open.
        std::vector<char> part(rest.begin(), rest.end());
        part.push_back('\0');
        size_t used = 0;
        if (!parser.parsePart(part.data(), &used)) {
            *ok = false;
            return recorder.events;
        }
        EXPECT_LE(used, rest.size());
        // The rest is parsed again with more bytes behind it, so an entity already replaced there
        // could be decoded twice, and a terminator written there would cut the text short.
        EXPECT_EQ(std::string(part.data() + used, rest.size() - used), rest.substr(used)) << "the rest is untouched";
        rest.erase(0, used);
    }
    std::vector<char> last(rest.begin(), rest.end());
    last.push_back('\0');
    *ok = parser.finish(last.data());
    return recorder.events;
}

TEST(ParserTest, ATextInPartsGivesTheCallsOfOneParseWhereverItIsCut) {
    const char* texts[] = {
        ("<dataResponse id=\"3\"><attrGroup name=\"G\"><in><al><a v=\"x &amp; y\"/><a v=\"&#233;z\"/></al></in>"
         "<in><al><a v=\"\"/><a   v=\"1\" w=\"&lt;2&gt;\" /></al></in></attrGroup></dataResponse>"),
        "<r><!-- a > comment --><?pi x?>text &amp; more<e>inner</e> tail &#65;<x/></r>",
        "<r a=\"1\" b=\"&bogus;\" c>",       // the entity fails before the tag's end
        "<r a=\"&bogus;\" b=x/>",             // the entity first, as in one parse
        "<r a=\"1\" b=x/>",
        "<r><s></r>",
        "<r><s a=\"1\"></s></r></r>",
        "<r><s a=\"1\"><t/>",                 // left open, the names from early parts
        "<r>text &nope; <s/></r>",
        "<r><!-- never closed",
        "<r><a v=\"unfinished",
        "<r></r ><x/>",
        "<r/ >",
        "<a v=\"&#x10FFFF;&#1;\"/><b/>trailing text never reported",
    };
    // One parse of the whole text sets the expected result, for good and failing texts alike.
    for (const char* text : texts) {
        std::vector<char> whole(text, text + strlen(text) + 1);
        ListingRecorder recorder;
        Parser parser(&recorder);
        bool ok = parser.parse(whole.data());
        for (size_t step = 1; step <= strlen(text); step++) {
            SCOPED_TRACE(std::string(text) + " in parts of " + std::to_string(step));
            bool partsOk = false;
            Events events = parseInParts(text, step, &partsOk);
            EXPECT_EQ(partsOk, ok);
            // A run of text cut between parts must still arrive as one call, and an error must
            // come after the same events as in one parse.
            EXPECT_EQ(events, recorder.events);
        }
    }
}
