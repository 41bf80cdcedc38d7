// XML parse: the foundation parser over a configuration of --metrics
// `metric` elements (5 MB for 10,000), against libexpat on the same
// text with the same handler work: count elements, look up each element's
// "name" attribute, add up the lengths of every attribute value and text.
//
//   bench_xml [--metrics=10000] [--runs=5]
#include <expat.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "foundation/HashMap.h"
#include "foundation/Parser.h"
#include "foundation/XMLHandler.h"

namespace {

// Holds what one parse saw, so that the two libraries can be held against each other. Equality
// needs all three counts to agree, which shows a lost element, a missed attribute or a text of
// another length even when the other counts match.
struct Tally {
    long elements = 0;
    long named = 0;
    long bytes = 0;
    bool operator==(const Tally& o) const { return elements == o.elements && named == o.named && bytes == o.bytes; }
};

// Counts start at zero because ourParse makes a new handler for each run; unlike expatParse it has
// nothing to reset.
class CountingHandler : public XMLHandler {
public:
    void startElement(const char*, HashMap* attributes) override {
        tally.elements++;
        if (attributes->get("name") != nullptr) tally.named++;
        HashMapIterator it = attributes->iterator();
        while (it.hasNext()) {
            it.next();
            tally.bytes += (long)strlen(static_cast<const char*>(it.getData()));
        }
    }
    void characters(const char* text) override { tally.bytes += (long)strlen(text); }
    // The flag is kept beside the parser's own result: ourParse reports success only when parse
    // returned true and no fatal error arrived here.
    void fatalError(const char* message) override {
        fprintf(stderr, "bench_xml: %s\n", message);
        failed = true;
    }
    Tally tally;
    bool failed = false;
};

void XMLCALL expatStart(void* user, const XML_Char*, const XML_Char** attributes) {
    Tally* tally = static_cast<Tally*>(user);
    tally->elements++;
    bool named = false;
    // Expat passes names and values alternating in one array that ends with a null name. The index
    // therefore moves by two, and the value at i + 1 exists whenever the name at i does.
    for (int i = 0; attributes[i] != nullptr; i += 2) {
        // The name lookup shares the loop that adds up the values. Once it has matched, the flag
        // spares the remaining names their comparison.
        if (!named && strcmp(attributes[i], "name") == 0) named = true;
        tally->bytes += (long)strlen(attributes[i + 1]);
    }
    if (named) tally->named++;
}

void XMLCALL expatEnd(void*, const XML_Char*) {}

// Expat's text has no terminator, so its length must come from the argument; strlen would run on
// into the bytes that follow.
void XMLCALL expatText(void* user, const XML_Char*, int length) { static_cast<Tally*>(user)->bytes += length; }

// An agent configuration: custom-provider tables of 50 metrics each, every
// metric with its attributes, a description and a value map.
std::string configuration(long metrics) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><agent>\n";
    for (long m = 0; m < metrics; m++) {
        // Every fiftieth metric starts a new table and first closes the one before, except at
        // metric 0, where none is open. With 120 metrics, tables 0, 1 and 2 open at metrics 0, 50
        // and 100, and the last is closed after the loop.
        if (m % 50 == 0) {
            if (m > 0) text += "</custom>\n";
            text += "<custom app=\"KZYAGENT\" ag=\"Bench_Table_" + std::to_string(m / 50) +
                    "\" client_name=\"benchclient\" data_format=\"UTF-8\">\n";
        }
        std::string n = std::to_string(m);
        // The formula, the default and the description hold entities on purpose of the comparison:
        // expat hands over &gt; as one byte, so the byte totals agree only if the foundation
        // parser decodes them too.
        text += " <metric name=\"Metric_" + n + "\" metricName=\"Siebel_Component_Metric_" + n +
                "\" type=\"" + (m % 3 == 0 ? "STRING_DATA" : "NUMERIC_DATA") +
                "\" key=\"" + (m % 50 == 0 ? "true" : "false") +
                "\" visible=\"true\" size=\"64\" scale=\"" + std::to_string(m % 3) +
                "\" formula=\"(Used_" + n + " * 100) / (Total_" + n + " + 1) &gt; 90\" default=\"&quot;n/a&quot;\""
                " delta=\"false\" rate=\"false\">\n"
                "  <description>Number of running tasks of component " + n +
                " as srvrmgr reports it, refreshed on every poll &amp; checked "
                "against the configured limit.</description>\n"
                "  <map from=\"Online\" to=\"1\"/><map from=\"Running\" to=\"2\"/><map from=\"Shutdown\" to=\"0\"/>\n"
                " </metric>\n";
    }
    if (metrics > 0) text += "</custom>\n";
    return text + "</agent>";  // expat reports nothing after the root
}

bool ourParse(const std::string& original, std::vector<char>* copy, Tally* tally, double* seconds) {
    // The terminator is copied as well, so copy must hold one byte more than the text; main sizes
    // it so. Each run needs this fresh copy, and it is made before the clock starts so that it
    // does not count as parsing.
    memcpy(copy->data(), original.c_str(), original.size() + 1);  // the parser works in place
    CountingHandler handler;
    Parser parser(&handler);
    double start = bench::now();
    bool ok = parser.parse(copy->data()) && !handler.failed;
    *seconds = bench::now() - start;
    *tally = handler.tally;
    return ok;
}

// The callbacks add to the caller's tally, so it is cleared first; otherwise a second run would
// report twice the counts. The time taken covers making and freeing the expat parser as well as
// the parse.
bool expatParse(const std::string& text, Tally* tally, double* seconds) {
    *tally = Tally();
    double start = bench::now();
    XML_Parser parser = XML_ParserCreate(nullptr);
    // The tally's address comes back as the first argument of each callback, so it must stay valid
    // until XML_Parse returns.
    XML_SetUserData(parser, tally);
    XML_SetElementHandler(parser, expatStart, expatEnd);
    XML_SetCharacterDataHandler(parser, expatText);
    // The last argument marks this buffer as the final one, which makes expat report a document
    // that ends too early as an error.
    bool ok = XML_Parse(parser, text.data(), (int)text.size(), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    *seconds = bench::now() - start;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    long metrics = bench::option(argc, argv, "metrics", 10000);
    int runs = (int)bench::option(argc, argv, "runs", 5);
    std::string text = configuration(metrics);
    std::vector<char> copy(text.size() + 1);

    Tally ours, theirs;
    double a = 0, b = 0;
    std::vector<double> oursTimes, expatTimes;
    bool ok = true;
    // The bound is inclusive because of the warm-up: --runs=5 parses six times and keeps five
    // timings. A failure ends the loop.
    for (int i = 0; i <= runs && ok; i++) {  // run 0 warms up
        // Both tallies are overwritten in each pass, so the comparison after the loop is between
        // the results of the last one. When the first parse fails, the second is not started.
        ok = ourParse(text, &copy, &ours, &a) && expatParse(text, &theirs, &b);
        if (i > 0) {
            oursTimes.push_back(a);
            expatTimes.push_back(b);
        }
    }
    if (!ok) {
        fprintf(stderr, "bench_xml: a parse failed\n");
        return 1;
    }
    // expat hands text over in pieces and keeps the blanks between tags, as
    // ours does: both must see the same elements, names and bytes.
    if (!(ours == theirs)) {
        fprintf(stderr, "bench_xml: the parsers disagree: elements %ld/%ld named %ld/%ld bytes %ld/%ld\n",
                ours.elements, theirs.elements, ours.named, theirs.named, ours.bytes, theirs.bytes);
        return 1;
    }
    double mine = bench::median(oursTimes), expat = bench::median(expatTimes);
    double mb = (double)text.size() / 1e6;
    // The rates divide decimal megabytes by the median seconds, and the ratio is our time over
    // expat's, so below 1 means faster. For 5 MB in 0.020 s against 0.025 s the row shows 250 and
    // 200 MB/s and 0.80x.
    bench::row(bench::format("XML parse, %ld metrics (%.1f MB)", metrics, mb),
               bench::format("%s (%.0f MB/s)", bench::ms(mine).c_str(), mb / mine),
               bench::format("libexpat %s (%.0f MB/s)", bench::ms(expat).c_str(), mb / expat),
               bench::format("%.2fx the time", mine / expat), "<= 1x libexpat", bench::verdict(mine <= expat));
    // A slower result still ends with 0; only a failed parse or differing tallies give 1.
    return 0;
}
