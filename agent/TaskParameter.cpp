// TaskParameter: see TaskParameter.h.
#include "agent/TaskParameter.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "process/ShellText.h"
#include "platform/baseservices/zvw.h"

namespace {

// Holds one task parameter and turns the operator's raw text into the text that goes into a
// command. The constructor applies the quote type to the default once; setCurrentValue stores a
// value already quoted, and reset drops it so that getParameterValue falls back to the default.
// getInsertText gives the final form, which addParameterToCommandBuffer puts in place of the name
// in a whole command. Nothing here locks, so callers must keep other threads out between setting a
// value and resetting it.
const char kEmptyString[] = "<EMPTY_STRING>";
// A quoted default written as two double quotes ends up as four: it stands
// for the empty text.
const char kQuotedEmptyDefault[] = "\"\"\"\"";

char* copyOf(const char* text) { return text != nullptr ? strdup(text) : nullptr; }

}  // namespace

// A missing quote type means quoted. The comparison is exact, so any other word, "True" included,
// turns quoting off.
bool TaskParameter::isQuoted(const char* quoteType) {
    return quoteType == nullptr || strcmp(quoteType, "true") == 0 || strcmp(quoteType, "doublequote") == 0;
}

TaskParameter::TaskParameter(const char* name, const char* defaultValue, const char* quoteType)
    : name_(strdup(name != nullptr ? name : "")),
      defaultValue_(nullptr),
      currentValue_(nullptr),
      quoteType_(copyOf(quoteType)) {
    const char* text = defaultValue != nullptr ? defaultValue : "";
    // The marker and a missing default give the same result: a pair of double quotes when quoted,
    // nothing otherwise. A default written as two double quotes becomes four instead, which
    // getInsertText drops.
    if (strcmp(text, kEmptyString) == 0) text = "";
    std::string value = isQuoted(quoteType_) ? "\"" + std::string(text) + "\"" : std::string(text);
    defaultValue_ = strdup(value.c_str());
}

TaskParameter::~TaskParameter() {
    free(name_);
    free(defaultValue_);
    free(currentValue_);
    free(quoteType_);
}

char* TaskParameter::getParameterName() { return name_; }

// The text belongs to the parameter, and a current value is valid only until the next
// setCurrentValue or reset.
char* TaskParameter::getParameterValue() { return currentValue_ != nullptr ? currentValue_ : defaultValue_; }

char* TaskParameter::quoteForShell(const char* value) {
    return strdup(ShellText::quote(value != nullptr ? value : "").c_str());
}

// Quotes word by word, so an unquoted parameter can still supply several arguments. "a  b;c" gives
// the two words a and b;c, each passed through ShellText::quote and joined by one blank.
char* TaskParameter::wordsForShell(const char* value) {
    std::string words;
    const char* c = value != nullptr ? value : "";
    while (*c != '\0') {
        while (*c == ' ' || *c == '\t') c++;
        const char* end = c;
        while (*end != '\0' && *end != ' ' && *end != '\t') end++;
        // Reached when only blanks were left; without it an empty quoted word would be added at
        // the end.
        if (end == c) break;
        if (!words.empty()) words += ' ';
        words += ShellText::quote(std::string(c, end - c));
        c = end;
    }
    return strdup(words.c_str());
}

char* TaskParameter::quoteForCommandLine(const char* value, const char* quoteType) {
    TLG1_BLOCK("TaskParameter::setCurrentValue");
    if (value == nullptr) value = "";
    if (!isQuoted(quoteType)) return strdup(value);
    TLG1_TRACE(TLG1_DETAIL1, "Param value %s will be quoted.", value);
    std::string text;
    bool doubleQuoteType = quoteType != nullptr && strcmp(quoteType, "doublequote") == 0;
    if (strchr(value, '"') == nullptr && strchr(value, '\\') == nullptr) {
        TLG1_TRACE(TLG1_DETAIL1, "No Quotes or backslashes escaped in param %s.", value);
        text = value;
    } else if (!doubleQuoteType && strcmp(value, "\"\"") == 0) {
        // Text stays empty here, so the result is one pair of quotes, not two escaped quotes
        // inside a pair.
        TLG1_TRACE(TLG1_DETAIL1, "Param value is \"\".");
    } else {
        TLG1_ALWAYS("quotes found in param %s.", value);
        for (const char* c = value; *c != '\0'; c++) {
            // Backslashes are doubled for "doublequote" only: a\b"c becomes a\\b\"c with it and
            // a\b\"c without.
            if (*c == '"' || (*c == '\\' && doubleQuoteType)) text += '\\';
            text += *c;
        }
        TLG1_TRACE(TLG1_DETAIL1, "quotes added to param - result = %s.", text.c_str());
    }
    return strdup(("\"" + text + "\"").c_str());
}

void TaskParameter::setCurrentValue(const char* value) {
    TLG1_BLOCK("TaskParameter::setCurrentValue");
    // The old value goes before the new one is read, so value must not be the text
    // getParameterValue returned.
    free(currentValue_);
#ifdef _WIN32
    currentValue_ = quoteForCommandLine(value, quoteType_);
#else
    if (value == nullptr) value = "";
    if (!isQuoted(quoteType_)) {
        currentValue_ = wordsForShell(value);
    } else {
        // Two double quotes are how an operator writes the empty value
        // (with "doublequote" they are the value, as on the command line).
        bool doubleQuoteType = quoteType_ != nullptr && strcmp(quoteType_, "doublequote") == 0;
        currentValue_ = quoteForShell(!doubleQuoteType && strcmp(value, "\"\"") == 0 ? "" : value);
    }
#endif
    TLG1_TRACE(TLG1_DETAIL1, "current parameter value set to %s.", currentValue_);
}

void TaskParameter::reset() {
    free(currentValue_);
    // The null selects the default again and keeps the next free from releasing the same block
    // twice.
    currentValue_ = nullptr;
}

// The result is the parameter's own text or a constant, so the caller must not free it.
const char* TaskParameter::getInsertText() {
    const char* value = getParameterValue();
    return strcmp(value, kQuotedEmptyDefault) == 0 ? "" : value;
}

char* TaskParameter::addParameterToCommandBuffer(const char* command) {
    TLG1_BLOCK("TaskParameter::addParameterToCommandBuffer");
    std::string result = command != nullptr ? command : "";
    const char* value = getInsertText();
    size_t nameLength = strlen(name_);
    // An empty name would match everywhere; it stands for nothing.
    if (nameLength == 0) return strdup(result.c_str());
    size_t valueLength = strlen(value);
    size_t at = result.find(name_);
    while (at != std::string::npos) {
        result.replace(at, nameLength, value);
        TLG1_TRACE(TLG1_DETAIL1, "Task Buffer is '%s'.", result.c_str());
        // Continues behind the inserted value. With name X and value XX, a search from the same
        // place would find the name again and never end.
        at = result.find(name_, at + valueLength);
    }
    return strdup(result.c_str());
}
