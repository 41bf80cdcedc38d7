// The calls of the action program that differ between UNIX and Windows:
// SystemCalls.cpp (UNIX) and win/SystemCalls.cpp (Windows). The runtime and
// the actions are written on top of these; they log through Output.h only.
#pragma once

#include <stdio.h>
#include <time.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class Subprocess;

namespace cmdexec {

// The character that starts the debug switch: '-' on UNIX, '/' on Windows.
extern const char SWITCH_PREFIX;

// 1 when path is a directory, or (a path with *) when its pattern finds an
// entry; else 0. Traced.
int dirExists(const std::string& path);

// Opens for reading a file of the installation that its owner controls
// (siebenv.sh, which this program interprets), whose file no child
// inherits (files this program writes are opened by openWrittenFile,
// Runtime.h). UNIX: as OwnFile::openControlledBy for the user who controls
// the name: its owner, or for a name of root's or this program's user the
// owner of the directory that holds it (who could have put it there). So
// never waiting on a FIFO, only a regular file with one link, and never a
// file of root's that the owner led the way to. Null with errno set and why
// in *reason.
FILE* openOwnersFile(const std::string& path, std::string* reason);
// Whether another user decides that path cannot be written: the directory
// that holds it is one another user owns or may write, or a directory or
// link of another user's (or a directory others may write) is on its way.
// Windows: never.
bool controlledByOthers(const std::string& path);
// The whole environment of every program this one starts. UNIX: the fixed
// one of what root starts (Subprocess::rootEnvironment) with this process's
// PATH (its caller's and the product's directory) and its LANG, LC_* and TZ
// (its caller's: the environment script can set none of them), so that
// nothing the Siebel owner's siebenv.sh set here reaches su, which runs as
// root until it switches user; the owner's side sources the script itself.
// Windows: this process's as it stands.
std::vector<std::string> childEnvironment();
// Sets name=value in the process environment.
void setEnvironment(const char* name, const std::string& value);
// ctime's text of when, with its newline.
std::string timeText(time_t when);

// Reads the child's output into write until the child has ended, and then
// what it left in the pipe, up to a bound: a program it started in the
// background may hold the pipe open for as long as that one runs.
void copyOutputUntilExit(Subprocess& child, const std::function<void(const char*, size_t)>& write);

// Reads up to size bytes at offset of fd: the count, 0 at the end, -1 on
// error (errno set).
long readAt(int fd, char* buffer, size_t size, long long offset);

// The product's install home for the work directory, traced: UNIX
// QUILLANHOME; Windows QUILLAN_HOME, else the system environment in the
// registry. Absent or empty when unknown.
std::optional<std::string> productHome();
// Where the captured-output file goes without a product home.
std::string systemTempDirectory();

// Writes the process environment into the trace log's head (Windows; nothing
// on UNIX), secrets masked.
void traceEnv(FILE* file);

// The numeric user id of a user name as ps may show it; "" when unknown
// (always on Windows).
std::string userIdOf(const std::string& user);

// Whether su may run program as user with the environment script of root
// that user's login shell sources (siebenv.csh in a C shell, then
// siebenv.sh): siebel::safeToRunAs for user's uid. A name the password
// database does not know, or one that begins with - (su would read it as
// its option), runs nothing. False with the reason in *reason. Windows:
// always true (commands run as the caller).
bool mayRunAs(const std::string& user, const std::string& program, const std::string& root, std::string* reason);

// Whether this program may run program itself, as its own user (root runs
// the broker's control script): siebel::safeToRunAs for its own uid, the
// owner rule for the file and its directories. A link there (a vendor's
// install links its script into /etc/init.d) is followed when it is root's
// or this program's user's, in directories that pass the rule, and then
// the file it leads to must pass. False with the reason in *reason
// ("<path> is a link owned by uid N (name)", or the rule's for the file it
// leads to). Windows: always true.
bool mayRunHere(const std::string& program, std::string* reason);

}  // namespace cmdexec
