// The actions of the action program, one per source file but for the eight
// object actions, which are rows of one table (ObjectActionTable.cpp). Each
// returns 0 on success (some 1 for "already in that state"); every other
// outcome ends the process with its exit code.
//
// Tests: tests/cmdexec/ServerActionsTest.cpp, ObjectActionsTest.cpp and
// ArchivedLogTest.cpp.
#pragma once

#include <string>

namespace cmdexec {

int Srvrmgr(const std::string& restText);
int StartGateway(const std::string& arguments);
int StopGateway(const std::string& arguments);
int StartBroker(const std::string& arguments);
int StopBroker(const std::string& arguments);
int StartServer(const std::string& arguments);
int StopServer(const std::string& arguments);
int DeleteArchivedLog(const char* directory, const char* backupDirectory, const std::string& arguments);
// Whether an archived-log operand can only name entries directly inside the
// log archive: a name or an fnmatch pattern without '/', control characters,
// or the names "." and "..".
bool archiveOperandAcceptable(const char* directory);
int StartupComp(const std::string& component, const std::string& arguments);
int ShutdownComp(const std::string& component, const std::string& arguments);
int OnlineCompGrp(const std::string& group, const std::string& arguments);
int OfflineCompGrp(const std::string& group, const std::string& arguments);
int StartTask(const std::string& component, const char* parameters, const std::string& arguments);
int PauseTask(const std::string& taskId, const std::string& arguments);
int ResumeTask(const std::string& taskId, const std::string& arguments);
int StopTask(const std::string& taskId, const std::string& arguments);

// Rewrites the variable to the leading digits of each of its lines.
void forawk(const char* variable);

// The program: verb dispatch, usage text and exit code.
int cmdexecMain(int argc, char** argv);

}  // namespace cmdexec
