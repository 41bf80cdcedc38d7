// The action program's script runtime: variables, captured shell commands,
// the end of a run and the clean-up before exit. Every action is written on
// top of these functions and of what Output.h holds (process-wide state, the
// %s/%d formatter, the action log), which it includes. The captured-output
// file itself is CaptureFile's (CaptureFile.h); dirExists is SystemCalls.h's.
#pragma once

#include <stdio.h>

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "cmdexec/Output.h"

namespace cmdexec {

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

// ---------------------------------------------------------------- the end of a run
// Logs the run's last line "rc=<code>" (once per run).
void logRc(int code);
bool rcLogged();
// Logs "rc=<code>", runs clean() and ends the process.
[[noreturn]] void finish(int code);
// Prints and logs the text, then finish(code).
[[noreturn]] void fatal(int code, const std::string& text);

// ---------------------------------------------------------------- variables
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
// 1 when a regular file is at path, looked at as OwnFile::open reads: never
// waiting on a FIFO, a link followed only when it is root's, this program's
// user's or the owner's of the file it leads to. Else 0, and why
// (fileRefused) unless nothing is there.
int fileExists(const std::string& path);
// Says why a file of the installation was refused, in the log and on
// standard error: "ERROR: <path> was refused (<reason>)."
void fileRefused(const std::string& path, const std::string& reason);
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
