// The action program's script runtime: process-wide state, the %s/%d
// formatter, variables, captured shell commands, the action log and the
// clean-up before exit. Every action is written on top of these functions.
// The captured-output file itself is CaptureFile's (CaptureFile.h).
#pragma once

#include <stdio.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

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

// ---------------------------------------------------------------- seams
// One shell command: run by /bin/sh -c (through Subprocess), with the fixed
// environment of childEnvironment (SystemCalls.h). `input`, when
// set, is written to the command's standard input (secrets travel this way,
// never in an argv), else it reads /dev/null. With `capture` its standard
// output and errors replace the run's captured-output file (cmdexec copies
// them there from a pipe and checks every write), else both are cmdexec's
// own. `fixedLocale`: LC_ALL=C, for commands whose output is parsed.
struct RunRequest {
    std::string command;
    std::optional<std::string> input;
    bool capture = false;
    bool fixedLocale = false;
};
using Runner = std::function<int(const RunRequest&)>;
// Replaces the runner of every shell command; an empty function restores the
// real one. Returns the raw wait status like system(), -1 when the command
// could not be started.
void setRunner(Runner runner);
int runCommand(const RunRequest& request);
// Replaces the sleep of every wait; empty restores the real sleep.
void setSleeper(std::function<void(int seconds)> sleeper);
void ssleep(int seconds);
// Replaces how the captured-output file is made: the opener returns a
// descriptor open for reading and writing that stands for it (a test gives
// /dev/full for a full disk); empty restores the real file.
void setCaptureFileOpener(std::function<int()> opener);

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

// ---------------------------------------------------------------- output
void message(const std::string& text);     // log and standard output
void dbgMessage(const std::string& text);  // log; standard output with debug
int mprintf(const char* fmt, Args args = {});
int dprintf(const char* fmt, Args args = {});
int bprintf(const char* fmt, Args args = {});
// Logs the run's last line "rc=<code>" (once per run).
void logRc(int code);
bool rcLogged();
// Logs "rc=<code>", runs clean() and ends the process.
[[noreturn]] void finish(int code);
// Prints and logs the text, then finish(code).
[[noreturn]] void fatal(int code, const std::string& text);

// ---------------------------------------------------------------- variables
// Value of an environment variable, or absent.
std::optional<std::string> env(const char* name);
bool stringEmpty(const std::optional<std::string>& text);
// Sets name to the parts joined, / and \ turned into FileSeparator; the parts
// end at the first absent one. Returns 0, 13 for an absent name.
int setvar(const char* name, std::initializer_list<std::optional<std::string>> parts);
// Sets a variable unchanged (no separator conversion), for secrets.
void setvarRaw(const char* name, const std::string& value);
// Copy of $name, logged (masked for password names); a value that could
// not be read (siebel::settingText) counts as missing. Required and missing
// reports env_var_not_set and ends with 11.
std::optional<std::string> getenvvar(const char* name, bool required);
// Runs the shell command with its output captured whole into pipebuf (not
// logged: for listings that may hold other users' command lines). Returns
// the raw status; ends the run with 12 as setsystemvar does.
int captureOutput(const RunRequest& request);
// Runs the shell command with its output captured into variable `name`
// (cut at the last newline). Returns the raw status. Output that cannot be
// written completely to the captured-output file, or read back from it,
// ends the run with 12.
int setsystemvar(const char* name, const RunRequest& request);
int setsystemvar(const char* name, const std::string& command);
// setsystemvar for a system command whose output is parsed (ps, ls): it runs
// with LC_ALL=C, so that its output has one form whatever the locale.
int setsystemvarFixedLocale(const char* name, const std::string& command);

// ---------------------------------------------------------------- files
// Opens a file this program writes (how: "w" or "a") through OwnFile: no
// link another user planted is followed, only a regular file is written, and
// a new file gets mode 0640. Null when refused or failed, why in *reason.
FILE* openWrittenFile(const std::string& path, const char* how, std::string* reason = nullptr);
int fileExists(const std::string& path);
int dirExists(const std::string& path);
// Creates the unique captured-output file on first use (in $QUILLANHOME/wxlagt6,
// or in $TMPDIR or /tmp when QUILLANHOME is not set); returns its path.
const std::string& ensureTempFile();
// Reads the captured-output file back into pipebuf; 12 when it cannot be
// read whole.
int loadPipe();

// ---------------------------------------------------------------- lifecycle
void init(const char* logName, const std::string& arguments);
int traceLog(const std::string& path);
void setPath();
void foreach(const char* variable, const std::string& prefix, const char* suffix);
// foreach for cmd.exe: prefix and each line as one word (its trailing blanks
// and carriage return dropped, ShellText::quoteForCmd); a line cmd.exe cannot
// carry as text is logged and runs nothing.
void foreachCmdWord(const char* variable, const std::string& prefix);
void clean();
// Removes one trailing / or \ from an install root copy.
void dropTrailingSeparator(std::optional<std::string>& root);
// Back to the state of a fresh process (tests run several actions in one).
void resetRuntimeForTest();

}  // namespace cmdexec
