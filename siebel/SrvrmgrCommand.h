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

    // False once a value could not be carried: the line must not run.
    bool ok() const { return ok_; }
    // The line; empty when !ok().
    std::string text() const { return ok_ ? text_ : std::string(); }
    // What srvrmgr reads on its standard input; none unless passwordOnInput.
    const std::optional<std::string>& input() const { return input_; }

private:
    void append(const std::string& value);

    Quoting quoting_;
    std::string text_;
    std::optional<std::string> input_;
    bool ok_ = true;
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
