// The configuration file dispatcher and its reader: see ConfigXMLParser.h.
#include "agent/ConfigXMLParser.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "agent/ConfigElement.h"
#include "foundation/Parser.h"
#include "process/ShellText.h"
#include "foundation/XDPString.h"
#include "platform/baseservices/zvw.h"
#include "platform/baseservices/zvw_file.h"

namespace {

// Far above any real configuration; keeps a wrong path (a device, a huge
// log) from being read into memory.
const off_t kMaxConfigFile = 64 * 1024 * 1024;

// Names as they may be traced: a name split over lines holds its line end.
std::string shown(const char* name) { return ShellText::printable(name, strlen(name), 128); }

// Such a name comes from a tag continued on another line; the two checks below use this to report
// it once, as split and not as unknown.
bool holdsLineEndOrTab(const char* name) { return strpbrk(name, "\t\r\n") != nullptr; }

// The dispatcher of the parse under way, for configurationPlace; only the
// start-up thread reads the configuration.
const ConfigXMLParser* activeDispatcher = nullptr;

}  // namespace

// Gives an empty text when no parse is under way, so messages made outside a parse can still call
// it.
std::string configurationPlace() { return activeDispatcher != nullptr ? activeDispatcher->place() : std::string(); }

void ConfigXMLParser::setSource(const char* path, const char* text, const Parser* parser) {
    path_ = path != nullptr ? path : "";
    text_ = text;
    parser_ = parser;
    lineEnds_.clear();
    if (text == nullptr) return;
    // The line ends are noted now because the parse writes into the text; counting them later
    // could miss some.
    for (const char* at = strchr(text, '\n'); at != nullptr; at = strchr(at + 1, '\n'))
        lineEnds_.push_back((size_t)(at - text));
}

int ConfigXMLParser::lineOf(const char* at) const {
    if (text_ == nullptr || at == nullptr || at < text_) return 0;
    size_t offset = (size_t)(at - text_);
    return (int)(std::lower_bound(lineEnds_.begin(), lineEnds_.end(), offset) - lineEnds_.begin()) + 1;
}

std::string ConfigXMLParser::place() const {
    if (text_ == nullptr || parser_ == nullptr) return std::string();
    return std::string(path_) + ", line " + std::to_string(lineOf(parser_->position()));
}

void ConfigXMLParser::traceDropped(const std::string& name, int line) const {
    TLG1_BLOCK("ConfigXMLParser");
    TLG1_TRACE(TLG1_ERROR, "Unknown element %s ignored, with everything in it (%s, line %d)", shown(name.c_str()).c_str(),
               path_, line);
}

// Only traces; the attributes stay in the map and still reach the element's parser, which looks
// them up by their exact names.
void ConfigXMLParser::checkAttributeNames(const char* element, HashMap* attributes) const {
    TLG1_BLOCK("ConfigXMLParser");
    int line = parser_ != nullptr ? lineOf(parser_->position()) : 0;
    if (holdsLineEndOrTab(element))
        TLG1_TRACE(TLG1_ERROR,
                   "Element name %s holds a line end or tab: only a blank ends a tag's name (%s, line %d)",
                   shown(element).c_str(), path_, line);
    if (attributes == nullptr) return;
    HashMapIterator it = attributes->iterator();
    while (it.hasNext()) {
        it.next();
        if (!holdsLineEndOrTab(it.getKey())) continue;
        TLG1_TRACE(TLG1_ERROR,
                   "Attribute %s of element %s holds a line end or tab and is not read: only blanks may come "
                   "before an attribute's name (%s, line %d)",
                   shown(it.getKey()).c_str(), shown(element).c_str(), path_, line);
    }
}

// Compares the attributes with the parser's own table. An unknown name is traced and the loop goes
// on; a value outside its set ends the process at the first one found.
void ConfigXMLParser::checkTaken(const XMLConfigParser* parser, const char* element, HashMap* attributes) const {
    const ConfigElement* taken = parser->elementTaken(element);
    // A parser that returns no table for this element leaves its attributes unchecked.
    if (taken == nullptr || attributes == nullptr) return;
    TLG1_BLOCK("ConfigXMLParser");
    HashMapIterator it = attributes->iterator();
    while (it.hasNext()) {
        it.next();
        const char* name = it.getKey();
        if (holdsLineEndOrTab(name)) continue;  // traced as split from its tag
        const ConfigElement::Attribute* attribute = taken->find(name);
        if (attribute == nullptr) {
            TLG1_TRACE(TLG1_ERROR, "Unknown attribute %s of element %s ignored: it takes %s (%s)", shown(name).c_str(),
                       element, taken->attributeNames().c_str(), place().c_str());
            continue;
        }
        const char* value = static_cast<const char*>(it.getData());
        if (ConfigElement::accepts(*attribute, value)) continue;
        // A value the reader would take for another one (a type name it
        // does not know, "TRUE" read as false) is refused rather than guessed.
        std::string refused = std::string("Attribute ") + name + " of element " + element + " is \"" +
                              shown(value != nullptr ? value : "") + "\", not " +
                              ConfigElement::valueNames(*attribute->values) + " (" + place() + ")";
        TLG1_ALWAYS("ERROR: %s", refused.c_str());
        // The reason must be noted before the exit call, which does not come back.
        noteConfigurationFailure("%s", refused.c_str());
        configurationFatalExit(-1);
    }
}

void ConfigXMLParser::startElement(const char* name, HashMap* attributes) {
    checkAttributeNames(name, attributes);
    // While a registered element is open, its parser gets every start tag, even one whose name is
    // registered itself, so the registry is not asked here.
    if (current_ != nullptr) {
        checkTaken(current_, name, attributes);
        current_->startElement(name, attributes);
        return;
    }
    XMLConfigParser* parser = xmlConfigParsers != nullptr ? (XMLConfigParser*)xmlConfigParsers->get(name) : nullptr;
    if (parser == nullptr) {
        int line = parser_ != nullptr ? lineOf(parser_->position()) : 0;
        // The name is copied, and the line is taken now because at the end tag the parser stands
        // further on.
        transparent_.push_back(Transparent{name, line, false, {}});
        return;
    }
    // Every element still open around this one is marked, not just the nearest: in a root holding
    // a group holding a registered element, both root and group are wrappers and neither is
    // reported.
    for (Transparent& outer : transparent_) outer.wrapsRegistered = true;
    current_ = parser;
    // Only the pointer is kept, so the document's text must outlive the open element; endElement
    // compares against it.
    currentName_ = name;
    checkTaken(parser, name, attributes);
    parser->startElement(name, attributes);
}

void ConfigXMLParser::endElement(const char* name) {
    if (current_ == nullptr) {
        // Not the innermost dropped element: the end of a registered
        // element's namesake nested in it, which closed its span early.
        if (transparent_.empty() || transparent_.back().name != name) return;
        // Moved out before the pop, which destroys the entry; its name and its list of dropped
        // elements are still needed below.
        Transparent ended = std::move(transparent_.back());
        transparent_.pop_back();
        // Example: a root holds a misspelt element and then a registered one. The misspelt one
        // ends first and is put on the root's list; the root, marked by the registered one, then
        // traces it here with its own line.
        if (ended.wrapsRegistered) {
            // A wrapper: what it held that did nothing is reported on its own.
            for (const auto& inner : ended.dropped) traceDropped(inner.first, inner.second);
        } else if (!transparent_.empty()) {
            // Whether the outer one is a wrapper is known at its end.
            transparent_.back().dropped.emplace_back(ended.name, ended.line);
        } else {
            traceDropped(ended.name, ended.line);
        }
        return;
    }
    // The parser sees its own closing tag too, so current_ may be cleared only after this call.
    current_->endElement(name);
    if (strcmp(name, currentName_) == 0) {
        current_ = nullptr;
        currentName_ = nullptr;
    }
}

void ConfigXMLParser::characters(const char* text) {
    // Text outside a registered element is dropped without a trace, since it is mostly the white
    // space between tags.
    if (current_ != nullptr) current_->characters(text);
}

void ConfigXMLParser::fatalError(const char* message) {
    TLG1_BLOCK("ConfigXMLParser::fatalError");
    int line = parser_ != nullptr ? lineOf(parser_->position()) : 0;
    TLG1_ALWAYS("Fatal XML error: %s (%s, line %d)\n", message, path_, line);
    noteConfigurationFailure("the configuration file %s is not well-formed XML: %s (%s, line %d)", path_, message,
                             path_, line);
    configurationFatalExit(-1);
}

bool initFromFile(const char* path) {
    // A null path is never passed to open; it goes on as descriptor -1 and fails in
    // initFromOpenFile like a file that cannot be opened.
    int fd = path != nullptr ? open(path, O_RDONLY | ZVW_O_PRIVATE) : -1;
    if (path == nullptr) errno = ENOENT;
    return initFromOpenFile(fd, path);
}

// Takes over the descriptor: once it is valid, every way out of this function closes it. False
// means that the file could not be read, with the reason already noted.
bool initFromOpenFile(int fd, const char* path) {
    TLG1_ENTER("initFromFile");
    if (fd < 0) {
        int error = path != nullptr ? errno : ENOENT;
        TLG1_TRACE(TLG1_ERROR, "Error opening file %s: %s\n", path != nullptr ? path : "(null)", strerror(error));
        noteConfigurationFailure("cannot open the configuration file %s: %s", path != nullptr ? path : "(null)",
                                 strerror(error));
        return false;
    }
    struct stat st;
    // Looks at the open descriptor, not the path, so the file checked is the file read. The size
    // limit also keeps the conversion to int below within range.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxConfigFile) {
        TLG1_TRACE(TLG1_ERROR, "Error opening file %s: not a regular file of at most %ld bytes\n", path,
                   (long)kMaxConfigFile);
        noteConfigurationFailure("the configuration file %s is not a regular file of at most %ld bytes", path,
                                 (long)kMaxConfigFile);
        close(fd);
        return false;
    }

    XDP::String document((int)st.st_size);
    char* text = document.getText();
    if (text == nullptr) {
        TLG1_TRACE(TLG1_ERROR, "Error opening file %s: no memory for %ld bytes\n", path, (long)st.st_size);
        noteConfigurationFailure("no memory to read the configuration file %s (%ld bytes)", path, (long)st.st_size);
        close(fd);
        return false;
    }
    // Reads until the size stat gave, or an earlier end if the file shrank.
    off_t got = 0;
    while (got < st.st_size) {
        ssize_t n = read(fd, text + got, (size_t)(st.st_size - got));
        // A signal that interrupts the read is no failure; the same part is asked for again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Saved first, because tracing and closing may change errno.
            int error = errno;
            TLG1_TRACE(TLG1_ERROR, "Error reading file %s: %s\n", path, strerror(error));
            noteConfigurationFailure("cannot read the configuration file %s: %s", path, strerror(error));
            close(fd);
            return false;
        }
        // An early end is accepted: the document is then the part that was read.
        if (n == 0) break;
        got += n;
    }
    close(fd);
    // The terminator goes after the bytes really read, not after the size from fstat, as the
    // parser and the line search both need a terminated text.
    text[got] = '\0';

    ConfigXMLParser dispatcher;
    Parser parser(&dispatcher);
    // Must come before the parse, while the text is still unchanged, or the line numbers in
    // messages would be wrong.
    dispatcher.setSource(path, text, &parser);
    // Makes the dispatcher known to configurationPlace for just as long as it exists; the
    // destructor clears the pointer on every way out, so it never points to a dispatcher that is
    // gone.
    struct Active {
        explicit Active(const ConfigXMLParser* dispatcher) { activeDispatcher = dispatcher; }
        ~Active() { activeDispatcher = nullptr; }
    } active(&dispatcher);
    parser.parse(text);
    // Reached only when no fatal error came up, since those end the process inside the parse.
    return true;
}
