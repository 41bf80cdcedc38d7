// ProcessListElement and the UNIX command-line utilities: see ProcessListElement.h.
#include "query_classes/availability/ProcessListElement.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "foundation/StringTokenizer.h"
#include "foundation/Utilities.h"
#include "platform/baseservices/zvw.h"

namespace {

// Matches running processes against one configured filter and cuts process-table texts into the
// parts that the match needs. The constructor keeps copies of the texts its flags call for;
// isEqual then compares the base name first and applies each flagged test, using the local helpers
// to search the command line. The free functions at the end extract names and prepare texts for
// traces, masking command lines before they are shown.
enum { kFullNameSize = 1024 };

// Bytes of a process's text that one trace line shows.
const size_t kTraceExcerpt = 256;

// Null stays null in both helpers, and isEqual relies on that to recognise a missing text. The
// destructor releases both kinds of result with free.
char* substituted(const char* text) { return text == nullptr ? nullptr : Utilities::substituteEnvVars(text); }
char* copied(const char* text) { return text == nullptr ? nullptr : strdup(text); }

std::string upper(const char* text) {
    std::string result(text);
    // The cast matters for bytes above 127: toupper is undefined for negative values, which a
    // signed char would give.
    for (char& c : result) c = (char)toupper((unsigned char)c);
    return result;
}

bool containsIgnoringCase(const char* text, const char* part) {
    // An empty part is found in every text, so an empty configured text passes.
    return upper(text).find(upper(part)) != std::string::npos;
}

// Some word of command (words end at any of separators) is arg and the word
// after it is value.
bool argumentWithValue(const char* command, const char* arg, const char* value) {
    TLG1_BLOCK("ProcessListElement::isEqual");
    TLG1_ALWAYS("Matching arg with value - First looking for argument");
    // With "=" as a separator, "-port=8080" and "-port 8080" both split into "-port" and "8080".
    StringTokenizer words(command, " \t\r\n=", true);
    for (const char* word = words.next(); word != nullptr; word = words.next()) {
        if (strcasecmp(word, arg) != 0) continue;
        TLG1_ALWAYS("Found argument - now looking for value");
        // The word after arg is its value, whatever it holds: the scan goes
        // on after it, so "-port -port 8080" gives -port no value 8080.
        word = words.next();
        // The argument was the last word, so it has no value.
        if (word == nullptr) break;
        if (strcasecmp(word, value) == 0) {
            TLG1_ALWAYS("Found a match for value");
            return true;
        }
    }
    return false;
}

bool wholeArgument(const char* command, const char* arg) {
    TLG1_BLOCK("ProcessListElement::isEqual");
    TLG1_ALWAYS("Matching on argument");
    // "=" does not end a word here: "-port=8080" stays whole and does not match "-port", though
    // argumentWithValue would find the argument in it.
    StringTokenizer words(command, " \t\r\n", true);
    for (const char* word = words.next(); word != nullptr; word = words.next()) {
        if (strcasecmp(word, arg) == 0) {
            TLG1_ALWAYS("Found a match for the argument");
            return true;
        }
    }
    return false;
}

}  // namespace

// Substitution happens once, here, so later changes of the environment do not alter the filter.
ProcessListElement::ProcessListElement(const char* applicationComponent, const char* basename,
                                       const char* fullName, bool useFullName, const char* arg, bool useArg,
                                       bool useFullArg, const char* value, bool useArgWithValue,
                                       bool includeChildProcesses, const char* childAppCompName)
    : applicationComponent_(substituted(applicationComponent)),
      basename_(substituted(basename)),
      fullName_(useFullName ? substituted(fullName) : nullptr),
      arg_(useArg || useFullArg || useArgWithValue ? substituted(arg) : nullptr),
      value_(useArgWithValue ? substituted(value) : nullptr),
      useFullName_(useFullName),
      useArgWithValue_(useArgWithValue),
      useFullArg_(useFullArg),
      useArg_(useArg),
      includeChildProcesses_(includeChildProcesses),
      childAppCompName_(copied(childAppCompName)) {}

// free accepts null, so texts that were not kept need no check.
ProcessListElement::~ProcessListElement() {
    free(applicationComponent_);
    free(basename_);
    free(fullName_);
    free(arg_);
    free(value_);
    free(childAppCompName_);
}

bool ProcessListElement::hasProcessName(const char* baseName) const {
    return baseName != nullptr && basename_ != nullptr && strcasecmp(baseName, basename_) == 0;
}

// The flags add up: with several set, each of their tests has to pass. With none set, the base
// name alone decides.
bool ProcessListElement::isEqual(const char* baseName, const char* fullName, const char* command) {
    if (!hasProcessName(baseName)) return false;
    if (!useFullName_ && !useArg_ && !useArgWithValue_ && !useFullArg_) return true;
    // A test without its text cannot pass (the configuration parser refuses
    // such filters; this keeps a filter built otherwise safe).
    if (useFullName_ && (fullName_ == nullptr || fullName == nullptr || !containsIgnoringCase(fullName, fullName_)))
        return false;
    // Guards all three argument tests below, which use arg_ and command without checking them
    // again.
    if ((useArg_ || useArgWithValue_ || useFullArg_) && (arg_ == nullptr || command == nullptr)) return false;
    // A plain substring search, so "-d" also passes for "-debug"; wholeArgument is the stricter
    // test.
    if (useArg_ && !containsIgnoringCase(command, arg_)) return false;
    if (useArgWithValue_ && (value_ == nullptr || !argumentWithValue(command, arg_, value_))) return false;
    if (useFullArg_ && !wholeArgument(command, arg_)) return false;
    return true;
}

const char* getBaseName(const char* text) {
    TLG1_BLOCK("getBaseName");
    const char* end = strchr(text, ' ');
    if (end == nullptr) {
        TLG1_TRACE(TLG1_DETAIL1, "...looking for baseName..reseting to end of line.");
        end = text + strlen(text);
    }
    const char* start = text;
    // Searches backwards from the first blank, so slashes in later arguments do not count:
    // "/usr/bin/java -cp /opt/x" gives "java -cp /opt/x". Without a slash the result is text
    // itself, and a first word ending in a slash gives an empty name.
    for (const char* c = end; c > text;) {
        if (*--c == '/') {
            start = c + 1;
            break;
        }
    }
    if (tlg1Bits_ & TLG1_DETAIL1) TLG1_ALWAYS("Process base name is: %s\n", tracedProcessText(start).c_str());
    return start;
}

char* getFullName(const char* text, char* dst) {
    TLG1_BLOCK("getFullName");
    size_t length = strcspn(text, " ");
    // Leaves room for the NUL in the 1024-byte buffer: a word of 1500 characters is cut to 1023.
    if (length > kFullNameSize - 1) length = kFullNameSize - 1;
    memcpy(dst, text, length);
    dst[length] = '\0';
    if (tlg1Bits_ & TLG1_DETAIL1) TLG1_ALWAYS("Process full name is: %s\n", tracedProcessText(dst).c_str());
    return dst;
}

const char* getCommand(const char* text) {
    TLG1_BLOCK("getCommand");
    // Masking affects the trace line alone; the caller gets the text back unchanged.
    if (tlg1Bits_ & TLG1_DETAIL1)
        TLG1_ALWAYS("Process command line is: %s\n", tracedCommandLine(text).c_str());
    return text;
}

const ShellText::SecretMasker& commandLineMasker() {
    // Built on the first call and then shared; the reference stays valid until the program's
    // statics are destroyed.
    static const ShellText::SecretMasker masker(ShellText::SecretMasker::OptionArguments);
    return masker;
}

std::string tracedCommandLine(const char* commandLine) {
    // Masks the whole line before it is shortened. Null shows as empty here, but as "(null)" in
    // tracedProcessText.
    return ShellText::printable(commandLineMasker().mask(commandLine != nullptr ? commandLine : ""), kTraceExcerpt);
}

std::string tracedProcessText(const char* text, size_t width) {
    if (text == nullptr) return "(null)";
    // strnlen stops at width, so a field without a NUL is not read past its end.
    return ShellText::printable(text, strnlen(text, width), kTraceExcerpt);
}
