// Fuzz target for the XML parser. Beyond crashes and sanitizer reports it
// checks what every handler relies on:
//   - every name and text handed over is terminated and lies in the input;
//   - end events match the start events like a stack, and a successful parse
//     leaves nothing open;
//   - a failed parse reports exactly one fatal error, a successful one none;
//   - the shared empty attribute map stays empty;
//   - a parser without a handler comes to the same result.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "foundation/HashMap.h"
#include "foundation/Parser.h"
#include "foundation/XMLHandler.h"

namespace {

class CheckingHandler : public XMLHandler {
public:
    CheckingHandler(const char* begin, const char* end) : begin_(begin), end_(end) {}

    void startElement(const char* name, HashMap* attributes) override {
        inside(name);
        if (attributes == nullptr) abort();
        if (attributes == &EMPTY_ATTRS && attributes->getCount() != 0) abort();
        int seen = 0;
        HashMapIterator it = attributes->iterator();
        while (it.hasNext()) {
            it.next();
            inside(it.getKey());
            inside(static_cast<const char*>(it.getData()));
            if (attributes->get(it.getKey()) != it.getData()) abort();
            seen++;
        }
        if (seen != attributes->getCount()) abort();
        open_.push_back(name);
    }
    void endElement(const char* name) override {
        inside(name);
        if (open_.empty() || open_.back() != name) abort();
        open_.pop_back();
    }
    void characters(const char* text) override {
        inside(text);
        if (*text == '\0') abort();  // only runs of at least one byte
    }
    void fatalError(const char* message) override {
        if (strlen(message) == 0) abort();
        errors_++;
    }

    int errors() const { return errors_; }
    size_t open() const { return open_.size(); }

private:
    // The text must start and end inside the parsed buffer.
    void inside(const char* text) {
        if (text < begin_ || text >= end_) abort();
        size_t n = strlen(text);
        if (text + n >= end_) abort();
    }

    const char* begin_;
    const char* end_;
    int errors_ = 0;
    std::vector<std::string> open_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    std::vector<char> copy = text;

    CheckingHandler handler(text.data(), text.data() + text.size());
    Parser parser(&handler);
    bool ok = parser.parse(text.data());
    if (handler.errors() != (ok ? 0 : 1)) abort();
    if (ok && handler.open() != 0) abort();
    if (EMPTY_ATTRS.getCount() != 0) abort();

    Parser silent(nullptr);
    if (silent.parse(copy.data()) != ok) abort();
    return 0;
}
