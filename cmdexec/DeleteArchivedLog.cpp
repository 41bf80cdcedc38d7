// ArchivedLog Delete <dir | pattern> [<backupDir>]: removes archived-log
// directories inside the server's log archive, and nothing outside it.
// The removal itself is each platform's: ArchiveDeletion.cpp (UNIX) and
// win/ArchiveDeletion.cpp (Windows).
#include "cmdexec/Actions.h"
#include "cmdexec/ArchiveDeletion.h"
#include "cmdexec/Messages.h"
#include "cmdexec/Runtime.h"
#include "cmdexec/Srvrmgr.h"

namespace cmdexec {

namespace {

std::string var(const char* name) {
    std::optional<std::string> v = env(name);
    return v ? *v : std::string();
}

}  // namespace

bool archiveOperandAcceptable(const char* directory) {
    if (directory == nullptr) return true;  // missing: the action says so
    std::string name = directory;
    if (name.empty() || name == "." || name == "..") return false;
    // A backslash is a path separator to the runtime's variables too.
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
#ifdef _WIN32
        // A drive ("C:x") or a stream of the archive itself ("x:stream").
        if (c == ':') return false;
#endif
    }
    return true;
}

int DeleteArchivedLog(const char* directory, const char* backupDirectory, const std::string& arguments) {
    init("SIEBEL_Delete_Archived_Log.log", arguments);
    dprintf("DeleteArchivedLog(<%s>, <%s>, <%s>)", {directory, backupDirectory, arguments});
    readSiebelSettings();

    setvar("XSG_SRVRMGR_SCRIPT", {env("XSG_SIEBEL_INSTALL_ROOT"), "/bin/", srvrmgrProgram()});
    dbgMessage("Verify that the Application Server is installed");
    if (!fileExists(var("XSG_SRVRMGR_SCRIPT"))) {
        dprintf(msg::no_siebel_server_files, {var("XSG_SRVRMGR_SCRIPT")});
        dprintf("The log archive was not deleted, because the Siebel %s program was not found.",
                {var("XSG_SRVRMGR_SCRIPT")});
        finish(ERROR_UNABLE_TO_DELETE);
    }
    if (!directory) {
        mprintf("Error: The directory to delete is NULL.\n");
        finish(RC_ENV_VAR_NOT_SET);
    }
    if (!archiveOperandAcceptable(directory)) {
        dprintf("The operand <%s> names no entry of the log archive.", {directory});
        finish(RC_USAGE);
    }

    setvar("XSG_DELETING_ARCHIVE_LOG", {directory});
    setvar("XSG_ARCHIVE_LOG_BACKUP_DIR", {backupDirectory ? backupDirectory : ""});
    setArchiveLocation();
    setvar("XSG_ARCHIVE_TO_DELETE", {env("XSG_ARCHIVELOG"), "/", directory});
    deleteDirs(directory);

    mprintf(msg::archive_dir_deleted, {var("XSG_ARCHIVE_TO_DELETE")});
    dbgMessage("SUCCESS");
    clean();
    return 0;
}

}  // namespace cmdexec
