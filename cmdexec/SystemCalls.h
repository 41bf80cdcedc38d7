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

// What removeOwnersLeftover did with the file.
enum class Leftover {
    None,        // nothing there that is the owner's to remove: nothing is said
    Refused,     // the owner's link, FIFO or other thing that is no file: left, *reason says why
    Removed,     // found and removed
    NotRemoved,  // found, and the removal failed (errno set)
};
// Removes a file that owner (a user name) leaves in the installation, such
// as a crashed server's shared-memory file. It is looked for in the
// directory the owner rule for directories reaches (directories and links of
// root's, this program's user's or owner's, writable by nobody else), at its
// name there without following a link, and removed there (unlinkat on that
// directory's descriptor), never by name again: only a regular file of
// owner's, or one of root's (this program's user's) reached through root's
// directories alone. Anything else there is not the owner's to have removed
// (the owner's link may lead to a directory of root's) and is None, as
// nothing would be: what a directory only root can list holds is never told.
// removing: called once the file is found, before it goes. Windows: None.
Leftover removeOwnersLeftover(const std::string& path, const std::string& owner,
                              const std::function<void()>& removing, std::string* reason);

// The processes that run the program named program, judged by the program
// itself: the file the kernel runs for the process (a link's name, or the
// name the process gives itself, counts for nothing) bears that name, passes
// the owner rule for root or owner (a user name: root's or owner's,
// writable by nobody else, in directories that pass) and is the file found
// at its path; and the process's real user is root or owner (a setuid
// program another user started keeps theirs). One "<pid> <program's path>"
// line each. Windows: none.
std::string processesRunning(const std::string& program, const std::string& owner);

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
