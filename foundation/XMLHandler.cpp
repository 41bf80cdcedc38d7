// XMLHandler: see XMLHandler.h.
#include "foundation/XMLHandler.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

// Formats into a buffer of exactly the size needed, which the caller frees.
char* formatMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n < 0) return nullptr;
    char* message = static_cast<char*>(malloc((size_t)n + 1));
    if (message == nullptr) return nullptr;
    va_start(args, format);
    vsnprintf(message, (size_t)n + 1, format, args);
    va_end(args);
    return message;
}

const char* orNull(const char* text) { return text == nullptr ? "(null)" : text; }

}  // namespace

XMLHandler::~XMLHandler() {}

void XMLHandler::startElement(const char* /*name*/, HashMap* /*attributes*/) {}

bool XMLHandler::listsAttributes() const { return false; }

void XMLHandler::startListedElement(const char* /*name*/, const XMLAttribute* /*attributes*/, int /*count*/) {}

void XMLHandler::endElement(const char* /*name*/) {}

void XMLHandler::characters(const char* /*text*/) {}

void XMLHandler::fatalError(const char* /*message*/) {}

void XMLHandler::fatalError(const char* format, const char* a) {
    char* message = formatMessage(format, orNull(a));
    // Out of memory still reports, with the unformatted text.
    fatalError(message != nullptr ? message : format);
    free(message);
}

void XMLHandler::fatalError(const char* format, const char* a, const char* b) {
    char* message = formatMessage(format, orNull(a), orNull(b));
    fatalError(message != nullptr ? message : format);
    free(message);
}
