// The shape of a srvrmgr run, for UNIX and Windows: the srvrmgr command
// line with every value quoted by one rule for the shell that reads it, what
// srvrmgr reads on its standard input, and the two ways the line is run (as
// the owner of srvrmgr through su on UNIX, from srvrmgr's directory through
// cmd.exe on Windows). Which options a program gives, and in which order,
// is the program's.
//
// A value that the shell cannot carry as plain text makes the run refused,
// never cut or changed: a control character (a line feed ends a command
// line, or adds a line to srvrmgr's input) and, for cmd.exe, a double quote
// or a percent sign (ShellText::quoteForCmd).
//
// The administrator password stands on no command line but, before 6.3,
// srvrmgr's own, which those versions require: every user of the host can
// list the command lines of the shells and of su that start srvrmgr as its
// owner. From 6.3 on srvrmgr reads it on its standard input
// (passwordOnInput); before, the shell that starts srvrmgr reads it there
// and gives it to /p (passwordFromShell).
//
// Tests: tests/siebel/SrvrmgrCommandTest.cpp.
#pragma once

#include <optional>
#include <string>

namespace siebel {

// How values are quoted: for /bin/sh in single quotes (Posix), or as short
// as /bin/sh and the C shell allow, for command lines of bounded length
// (PosixShort); for cmd.exe in double quotes (Cmd).
enum class Quoting { Posix, PosixShort, Cmd };

// text as one word by the rule; no value when it cannot be carried.
std::optional<std::string> quoteWord(Quoting quoting, const std::string& text);

// The shell that runs a srvrmgr line: a POSIX shell (sh, ksh, bash), or
// any login shell, the C shell included.
enum class Runner { PosixShell, AnyShell };

// A srvrmgr command line, built word by word.
class SrvrmgrCommand {
public:
    // The line starts with the srvrmgr program's path as one word.
    SrvrmgrCommand(Quoting quoting, const std::string& program);

    // Appends text as it stands: fixed option text such as " /q".
    SrvrmgrCommand& literal(const std::string& text);
    // Appends " NAME VALUE", the value one word ("/e", the enterprise).
    SrvrmgrCommand& option(const char* name, const std::string& value);
    // Appends " VALUE" as one word.
    SrvrmgrCommand& word(const std::string& value);
    // Gives srvrmgr the password (and the command) on its standard input
    // instead of its line (srvrmgrInput below); a value that cannot be
    // carried there refuses the run too.
    SrvrmgrCommand& passwordOnInput(const std::string& password,
                                    const std::optional<std::string>& command = std::nullopt);
    // Appends " /p " and the password for srvrmgr before 6.3, without the
    // password on any other command line: the line has a shell variable
    // there, and the password and a line feed go on the standard input
    // (input()) of the shell that starts srvrmgr, which reads them first
    // (shellText()). A password with a control character (which ends that
    // line) refuses the run; so does cmd.exe, which has no such reading.
    SrvrmgrCommand& passwordFromShell(const std::string& password);

    // False once a value could not be carried: the line must not run.
    bool ok() const { return ok_; }
    // What could not be carried ("the password", "the value of /e", ...);
    // empty while ok().
    const std::string& refused() const { return refused_; }
    // The line; empty when !ok(). With passwordFromShell it holds the
    // variable, not the password: for logs and messages.
    std::string text() const { return ok_ ? text_ : std::string(); }
    // The shell text with which runner starts srvrmgr: text(), or with
    // passwordFromShell the shell first reads the password's line from its
    // standard input (any shell through /bin/sh) and then becomes srvrmgr,
    // whose standard input goes on after that line. Empty when !ok().
    std::string shellText(Runner runner) const;
    // What the shell text reads on its standard input: the password's line
    // (passwordFromShell), or what srvrmgr reads (passwordOnInput); none
    // else.
    const std::optional<std::string>& input() const { return input_; }

private:
    void append(const std::string& value, const std::string& what);
    void refuse(const std::string& what);

    Quoting quoting_;
    std::string text_;
    std::optional<std::string> input_;
    bool ok_ = true;
    bool passwordFromShell_ = false;
    std::string refused_;
};

// What srvrmgr reads on its standard input when the password is not on its
// command line: the password, and with a command the command and "exit",
// one a line. No value when one of them holds a control character.
std::optional<std::string> srvrmgrInput(const std::string& password,
                                        const std::optional<std::string>& command = std::nullopt);

// The /bin/sh text that runs inner (a shell text) as owner through su:
// "SU - OWNER -c INNER", or "SU OWNER -c INNER" without the login dash;
// owner and inner are one word each (quoted as the Posix rules quote, so
// any byte stands as text), su stands as given (a word already).
std::string asOwner(Quoting quoting, const std::string& su, const std::string& owner, const std::string& inner,
                    bool loginDash = true);

// The cmd.exe text that runs command in directory: "cd DIR && COMMAND", or
// "cd /d DIR && ..." when the drive may change too. No value when directory
// cannot be carried.
std::optional<std::string> inDirectory(const std::string& directory, bool changeDrive, const std::string& command);

}  // namespace siebel
