// The Siebel version rules the three programs share: the parts of a version
// text, and which srvrmgr takes the administrator password on its command
// line.
//
// Tests: tests/siebel/VersionTest.cpp.
#pragma once

#include <string>
#include <vector>

namespace siebel {

// A version text such as "7.7.1" split at its points.
struct Version {
    // The texts of the first three parts, as many as there are.
    std::vector<std::string> parts;
    // The decimal value of the start of each part (clamped to int); 0 for a
    // part that is absent or starts with no digit.
    int ver = 0;
    int rel = 0;
    int mod = 0;
};
Version splitVersion(const std::string& text);

// Whether text is a version at all: parts separated by points, each
// beginning with a digit ("8", "8.1.1", "7.7.2.12 SIA"); not "eight", "v8",
// "8." or an empty text. The parts' numbers pick srvrmgr's options, queries
// and the log format, so a text without them would pick them by chance.
bool isVersion(const std::string& text);

// srvrmgr before 6.3 (a text that begins with 6 and whose first three
// characters compare below "6.3") takes the password with /p on its command
// line; every other version, 5.x and an empty text included, reads it from
// its standard input, where no other user of the host can list it.
bool passwordOnCommandLine(const std::string& version);

}  // namespace siebel
