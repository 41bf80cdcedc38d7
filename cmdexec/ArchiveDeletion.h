// What ArchivedLog Delete does differently on each platform: where the log
// archive lies and how what the operand names in it is removed
// (ArchiveDeletion.cpp on UNIX, win/ArchiveDeletion.cpp on Windows). Either
// way only entries directly inside the archive are removed, in-process: an
// operand never reaches a shell.
//
// Tests: tests/cmdexec/ArchivedLogTest.cpp, tests/windows/CmdexecTest.cpp.
#pragma once

#include <string>

namespace cmdexec {

const int ERROR_ARCHIVE_DOES_NOT_EXIST = 1;
const int ERROR_UNABLE_TO_DELETE = 2;

// Sets XSG_ARCHIVELOG: install root + /enterprises/<enterprise>/<server>/logarchive
// on UNIX, install root + /logarchive on Windows.
void setArchiveLocation();

// Removes what operand (a name or a pattern, checked by
// archiveOperandAcceptable) names in XSG_ARCHIVELOG; XSG_ARCHIVE_TO_DELETE is
// the archive joined with the operand. Ends the process with 1 when nothing
// is there to remove and with 2 when something stays.
void deleteDirs(const std::string& operand);

}  // namespace cmdexec
