#include "siebel/SrvrmgrCommand.h"

#include "process/ShellText.h"

namespace siebel {

namespace {

bool hasControlCharacter(const std::string& text) {
    for (char c : text) {
        unsigned char byte = (unsigned char)c;
        if (byte < 0x20 || byte == 0x7f) return true;
    }
    return false;
}

// The shell variable that holds the password before 6.3, between the
// shell's reading of it and srvrmgr's /p.
const char PASSWORD_VARIABLE[] = "p";

}  // namespace

std::optional<std::string> quoteWord(Quoting quoting, const std::string& text) {
    switch (quoting) {
        case Quoting::Cmd:
            return ShellText::quoteForCmd(text);
        case Quoting::Posix:
            if (hasControlCharacter(text)) return std::nullopt;
            return ShellText::quote(text);
        case Quoting::PosixShort:
            if (hasControlCharacter(text)) return std::nullopt;
            return ShellText::quoteMinimal(text);
    }
    return std::nullopt;
}

SrvrmgrCommand::SrvrmgrCommand(Quoting quoting, const std::string& program) : quoting_(quoting) {
    std::optional<std::string> quoted = quoteWord(quoting, program);
    if (quoted)
        text_ = *quoted;
    else
        refuse("the path of srvrmgr");
}

void SrvrmgrCommand::refuse(const std::string& what) {
    if (ok_) refused_ = what;
    ok_ = false;
}

void SrvrmgrCommand::append(const std::string& value, const std::string& what) {
    std::optional<std::string> quoted = quoteWord(quoting_, value);
    if (quoted)
        text_ += *quoted;
    else
        refuse(what);
}

SrvrmgrCommand& SrvrmgrCommand::literal(const std::string& text) {
    text_ += text;
    return *this;
}

SrvrmgrCommand& SrvrmgrCommand::option(const char* name, const std::string& value) {
    text_ += std::string(" ") + name + " ";
    append(value, std::string("the value of ") + name);
    return *this;
}

SrvrmgrCommand& SrvrmgrCommand::word(const std::string& value) {
    text_ += " ";
    append(value, "a word of the command line");
    return *this;
}

SrvrmgrCommand& SrvrmgrCommand::passwordOnInput(const std::string& password, const std::optional<std::string>& command) {
    input_ = srvrmgrInput(password, command);
    if (!input_) refuse(command ? "the password or the command" : "the password");
    return *this;
}

SrvrmgrCommand& SrvrmgrCommand::passwordFromShell(const std::string& password) {
    if (quoting_ == Quoting::Cmd || hasControlCharacter(password)) {
        refuse("the password");
        return *this;
    }
    // In double quotes the value stays one word, whatever it holds.
    text_ += std::string(" /p \"$") + PASSWORD_VARIABLE + "\"";
    input_ = password + "\n";
    passwordFromShell_ = true;
    return *this;
}

std::string SrvrmgrCommand::shellText(Runner runner) const {
    if (!ok_) return std::string();
    if (!passwordFromShell_) return text_;
    // read -r keeps backslashes, an empty IFS the blanks at either end, and
    // read takes no byte past the line feed: srvrmgr's input goes on unread.
    // (Were a variable of that name exported, only srvrmgr's environment
    // would hold the password, which no other user can read.)
    std::string v = PASSWORD_VARIABLE;
    std::string script = "IFS= read -r " + v + "&&exec " + text_;
    if (runner == Runner::PosixShell) return script;
    // The C shell has no such reading: /bin/sh does it, whatever the shell.
    std::optional<std::string> word = quoteWord(quoting_, script);
    return word ? "exec /bin/sh -c " + *word : std::string();
}

std::optional<std::string> srvrmgrInput(const std::string& password, const std::optional<std::string>& command) {
    if (hasControlCharacter(password) || (command && hasControlCharacter(*command))) return std::nullopt;
    return command ? password + "\n" + *command + "\nexit\n" : password + "\n";
}

std::string asOwner(Quoting quoting, const std::string& su, const std::string& owner, const std::string& inner,
                    bool loginDash) {
    auto quoted = [quoting](const std::string& text) {
        return quoting == Quoting::PosixShort ? ShellText::quoteMinimal(text) : ShellText::quote(text);
    };
    return su + (loginDash ? " - " : " ") + quoted(owner) + " -c " + quoted(inner);
}

std::optional<std::string> inDirectory(const std::string& directory, bool changeDrive, const std::string& command) {
    std::optional<std::string> quoted = ShellText::quoteForCmd(directory);
    if (!quoted) return std::nullopt;
    return std::string(changeDrive ? "cd /d " : "cd ") + *quoted + " && " + command;
}

}  // namespace siebel
