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
        ok_ = false;
}

void SrvrmgrCommand::append(const std::string& value) {
    std::optional<std::string> quoted = quoteWord(quoting_, value);
    if (quoted)
        text_ += *quoted;
    else
        ok_ = false;
}

SrvrmgrCommand& SrvrmgrCommand::literal(const std::string& text) {
    text_ += text;
    return *this;
}

SrvrmgrCommand& SrvrmgrCommand::option(const char* name, const std::string& value) {
    text_ += std::string(" ") + name + " ";
    append(value);
    return *this;
}

SrvrmgrCommand& SrvrmgrCommand::word(const std::string& value) {
    text_ += " ";
    append(value);
    return *this;
}

SrvrmgrCommand& SrvrmgrCommand::passwordOnInput(const std::string& password, const std::optional<std::string>& command) {
    input_ = srvrmgrInput(password, command);
    if (!input_) ok_ = false;
    return *this;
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
