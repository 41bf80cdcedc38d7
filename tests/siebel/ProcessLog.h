// The process log of the fixture's srvrmgr (FIXTURE_PROCLOG): per call its
// own argument vector ("argv: [a] [b] ...") and the command line of each
// ancestor ("ancestor PID: ..."), nearest first. For the tests of svrmon and
// cmdexec that check which command lines show the administrator password.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace siebeltest {

// Whether text holds password, or one of the pieces of it between single
// quotes (4 characters or more), as a shell's quoting leaves them.
inline bool holdsPassword(const std::string& text, const std::string& password) {
    if (text.find(password) != std::string::npos) return true;
    std::istringstream pieces(password);
    std::string piece;
    while (std::getline(pieces, piece, '\''))
        if (piece.size() >= 4 && text.find(piece) != std::string::npos) return true;
    return false;
}

// Only srvrmgr's own argument vectors may hold password: each holds it as
// the word after /p, before the word next, exactly when onCommandLine; no
// ancestor's command line (the shells and su that started srvrmgr) ever
// does. At least one call must have been logged.
inline void expectOnlySrvrmgrsArgumentsHoldIt(const std::string& procLog, const std::string& password,
                                              bool onCommandLine, const std::string& next) {
    std::istringstream lines(procLog);
    std::string line;
    int calls = 0;
    while (std::getline(lines, line)) {
        bool own = line.rfind("argv:", 0) == 0;
        if (own) {
            ++calls;
            EXPECT_EQ(line.find("[/p] [" + password + "] [" + next + "]") != std::string::npos, onCommandLine)
                << line;
        }
        if (!own || !onCommandLine) {
            EXPECT_FALSE(holdsPassword(line, password)) << line;
        }
    }
    EXPECT_GE(calls, 1) << procLog;
}

}  // namespace siebeltest
