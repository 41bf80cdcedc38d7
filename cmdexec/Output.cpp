/*
 * Formats messages, masks secrets in them and writes them to the action log and standard output,
 * and defines the settings the whole process shares. mprintf and dprintf format into tbuffer and
 * hand it to message or dbgMessage, which mask the line before it reaches the log or the screen.
 * Masking covers only secrets already added and option words, so a password has to be added before
 * the first line that may show it.
 */
#include "cmdexec/Output.h"

#include <stdio.h>
#include <stdlib.h>

#include "process/OwnFile.h"
#include "process/ShellText.h"

namespace cmdexec {

int debug = 0;
std::string buffer;
std::string tbuffer;
std::string pipebuf;
std::string traceFileName;
std::string tempfilepath;
std::optional<std::string> server, serverInstallRoot, enterprise, gateway, gatewayInstallRoot, adminId,
    adminPassword, siebelVersion, fullName;
std::optional<std::string> OS;
int OSType = OS_OTHER;
char FileSeparator = '/';
const char* PathSeparator = ":";

namespace {

// The log holds srvrmgr's answers: readable by the group, no one else.
const int kWrittenFileMode = 0640;
// The known passwords, and the word after -p or /p.
ShellText::SecretMasker secrets(ShellText::SecretMasker::KnownSecrets | ShellText::SecretMasker::OptionWords);

void appendLog(const std::string& line) {
    // No name means no log: before traceLog has set one, or after it gave up on the file, lines
    // are dropped here while standard output still works.
    if (traceFileName.empty()) return;
    FILE* f = openWrittenFile(traceFileName, "a");
    if (!f) return;  // a line that cannot be appended is dropped
    fputs(line.c_str(), f);
    fputc('\n', f);
    // Opening and closing for each line gets it out of this process's buffers at once, so it is
    // kept even when the run ends through _exit.
    fclose(f);
}

}  // namespace

// ------------------------------------------------------------------ formatting

std::string format(const char* fmt, Args args) {
    // A worked case: "%s/%s" with the single argument "a" gives "a/null", and "5%%" gives "5%".
    std::string out;
    if (!fmt) return out;
    auto next = args.begin();
    for (const char* p = fmt; *p; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        char c = *++p;
        // A percent sign at the very end is dropped, and leaving here keeps the loop from stepping
        // past the terminator.
        if (c == '\0') break;
        if (c == 's' || c == 'd') {
            if (next == args.end()) {
                out += "null";
                continue;
            }
            const FmtArg& a = *next++;
            // The argument's own kind decides, not the letter, so a text given for %d is printed
            // as text.
            if (a.isNumber)
                out += std::to_string(a.number);
            else
                out += a.text ? a.text : "null";
        } else {
            out += c;
        }
    }
    return out;
}

std::string shq(const std::string& text) { return ShellText::quote(text); }

void addSecret(const std::string& secret) { secrets.addSecret(secret); }

std::string maskSecrets(const std::string& text) { return secrets.mask(text); }

std::string hideSecret(const std::string& secret) { return secrets.hide(secret); }

void clearSecrets() { secrets.clearSecrets(); }

// ------------------------------------------------------------------ output

void message(const std::string& text) {
    std::string line = maskSecrets(text);
    appendLog(line);
    fputs(line.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

void dbgMessage(const std::string& text) {
    std::string line = maskSecrets(text);
    appendLog(line);
    if (debug) {
        fputs(line.c_str(), stdout);
        fputc('\n', stdout);
        fflush(stdout);
    }
}

int mprintf(const char* fmt, Args args) {
    if (!fmt) return RC_USAGE;
    tbuffer = format(fmt, args);
    message(tbuffer);
    return 0;
}

int dprintf(const char* fmt, Args args) {
    if (!fmt) return RC_USAGE;
    // The new text is complete before tbuffer is replaced, so an argument may point into the old
    // tbuffer.
    tbuffer = format(fmt, args);
    dbgMessage(tbuffer);
    return 0;
}

int bprintf(const char* fmt, Args args) {
    if (!fmt) return RC_USAGE;
    buffer = format(fmt, args);
    return 0;
}

FILE* openWrittenFile(const std::string& path, const char* how, std::string* reason) {
    return OwnFile::openStream(path, how, kWrittenFileMode, reason);
}

// ------------------------------------------------------------------ environment

std::optional<std::string> env(const char* name) {
    const char* v = getenv(name);
    // An unset variable gives absent, while one set to nothing gives an empty text; stringEmpty
    // treats both alike.
    if (!v) return std::nullopt;
    return std::string(v);
}

bool stringEmpty(const std::optional<std::string>& text) { return !text || text->empty(); }

}  // namespace cmdexec
