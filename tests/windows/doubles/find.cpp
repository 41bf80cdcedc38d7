// Test double for the command interpreter's find, whose /I wine's find does
// not take: find [/I] [/V] "text" over its standard input, printing the
// lines that hold the text (/V: that do not), without regard to case with
// /I. Exit code 0 when a line was printed, 1 when none, 2 for bad usage.
// The cmdexec tests put its directory first in PATH.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <string>

namespace {

std::string lower(std::string text) {
    for (char& c : text) c = (char)tolower((unsigned char)c);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    bool ignoreCase = false;
    bool invert = false;
    const char* text = nullptr;
    for (int i = 1; i < argc; i++) {
        if (lower(argv[i]) == "/i")
            ignoreCase = true;
        else if (lower(argv[i]) == "/v")
            invert = true;
        else if (argv[i][0] == '/' || text != nullptr)
            return 2;
        else
            text = argv[i];
    }
    if (text == nullptr) return 2;
    std::string wanted = ignoreCase ? lower(text) : text;
    bool printed = false;
    char line[8192];
    while (fgets(line, sizeof line, stdin) != nullptr) {
        std::string seen = ignoreCase ? lower(line) : line;
        if ((seen.find(wanted) != std::string::npos) != invert) {
            fputs(line, stdout);
            printed = true;
        }
    }
    return printed ? 0 : 1;
}
