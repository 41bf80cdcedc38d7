// The action program's process-wide state and its output: the exit codes,
// the settings an action reads, the %s/%d formatter, the secret masker, and
// the lines that go to the action log and standard output. Below the
// runtime (Runtime.h includes it), so that the platform calls and the
// captured-output file may log without reaching up into it.
#pragma once

#include <stdio.h>

#include <initializer_list>
#include <optional>
#include <string>

namespace cmdexec {

// ---------------------------------------------------------------- exit codes
enum ExitCode {
    RC_OK = 0,
    RC_ENV_VAR_NOT_SET = 11,
    RC_PIPE_ERROR = 12,
    RC_USAGE = 13,
    RC_FILE_MISSING = 14,
    RC_OUT_OF_MEMORY = 15,
};

enum OSTypes { OS_OTHER = 0, OS_WINDOWS = 1, OS_AIX = 2, OS_SOLARIS = 3, OS_HPUX = 4 };

// ---------------------------------------------------------------- global state
extern int debug;
extern std::string buffer;    // command buffer
extern std::string tbuffer;   // text buffer: the last formatted message
extern std::string pipebuf;   // captured-output buffer
extern std::string traceFileName;
extern std::string tempfilepath;  // unique per run once created (OwnFile::createNew)
extern std::optional<std::string> server, serverInstallRoot, enterprise, gateway, gatewayInstallRoot,
    adminId, adminPassword, siebelVersion, fullName;
extern std::optional<std::string> OS;
extern int OSType;
extern char FileSeparator;
extern const char* PathSeparator;

// ---------------------------------------------------------------- formatting
// An argument of the %s/%d formatter: a text (absent prints "null") or a number.
struct FmtArg {
    FmtArg(const char* text) : text(text) {}
    FmtArg(const std::string& text) : text(text.c_str()) {}
    FmtArg(const std::optional<std::string>& text) : text(text ? text->c_str() : nullptr) {}
    FmtArg(int number) : isNumber(true), number(number) {}
    const char* text = nullptr;
    bool isNumber = false;
    int number = 0;
};
using Args = std::initializer_list<FmtArg>;

// Formats with %s and %d only; any other %x gives x. Never fails.
std::string format(const char* fmt, Args args = {});
// Quotes a text as one word for a POSIX shell (ShellText::quote).
std::string shq(const std::string& text);
// Every known secret (the administrator password and overrides), and the word
// after -p or /p, replaced by asterisks (ShellText::SecretMasker).
std::string maskSecrets(const std::string& text);
// Adds a password to mask in every later log and output line.
void addSecret(const std::string& secret);
// A secret's value as the log shows it (asterisks); forgetting every known
// secret (a fresh run in the tests).
std::string hideSecret(const std::string& secret);
void clearSecrets();

// ---------------------------------------------------------------- output
void message(const std::string& text);     // log and standard output
void dbgMessage(const std::string& text);  // log; standard output with debug
int mprintf(const char* fmt, Args args = {});
int dprintf(const char* fmt, Args args = {});
int bprintf(const char* fmt, Args args = {});
// Opens a file this program writes (how: "w" or "a") through OwnFile: no
// link another user planted is followed, only a regular file is written, and
// a new file gets mode 0640. Null when refused or failed, why in *reason.
FILE* openWrittenFile(const std::string& path, const char* how, std::string* reason = nullptr);

// ---------------------------------------------------------------- environment
// Value of an environment variable, or absent.
std::optional<std::string> env(const char* name);
bool stringEmpty(const std::optional<std::string>& text);

}  // namespace cmdexec
