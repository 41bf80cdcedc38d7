// StartupLog: provagent's start-up log on Windows, <application>OUT.LOG in
// the directory the process starts in, emptied at every start. Lines are
// stamped with the time in asctime's form; continuation lines are indented
// under the stamp. Every write is flushed: the log is what is left when a
// service dies before its trace is set up. Nothing is written while no log
// is open.
//
// Tests: tests/windows/ServiceShellTest.cpp.
#pragma once

#include <stdio.h>

#include <string>

namespace StartupLog {

// Opens (emptied) the log of that name, as every file the programs write is
// opened (OwnFile); false when it cannot be made.
bool open(const std::string& name);
bool isOpen();
// Writes the text as it is.
void piece(const char* text);
// A stamped line: asctime's 24 characters, a blank, the message.
void stamped(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
// The text under the stamp, indented by 25 blanks.
void continuation(const std::string& text);
// "ProcessID: <n> (0x0<hex>) ThreadID: <n> (0x0<hex>)" and a newline.
std::string processText();

}  // namespace StartupLog
