// Interpreter for the Siebel environment script (siebenv.sh): imports the
// variables it assigns into this process, without starting a shell, but
// never one this program keeps for itself (its own state, PATH and what
// steers a shell or the loader, the locale and time zone: source logs each).
// Understands assignments, export lines, # comments and if [ a op b ]
// then/else/fi; every statement ends at its line (or at ;).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace cmdexec {

// How the interpreter reads and sets variables (the process environment by default).
struct EnvFileHooks {
    std::function<std::optional<std::string>(const std::string& name)> get;
    std::function<void(const std::string& name, const std::string& value)> set;
};

// Interprets the file into the process environment; 0 after interpreting
// it, 13 when it cannot be read or is refused (openOwnersFile, SystemCalls.h:
// a FIFO, a hard link, a link of the owner's to a file not theirs), which
// it says with why.
int source(const std::string& path);

// Interprets a script text through the hooks; never fails.
void interpretEnvText(const std::string& text, const EnvFileHooks& hooks);

}  // namespace cmdexec
