// ArchivedLog Delete <dir | *> [<backupDir>]: removes archived-log
// directories inside the server's log archive, and nothing outside it.
#include "cmdexec/Actions.h"
#include "cmdexec/Messages.h"
#include "cmdexec/Runtime.h"
#include "cmdexec/Srvrmgr.h"

#include <string.h>

#include <filesystem>
#include <vector>

namespace cmdexec {

namespace fs = std::filesystem;

namespace {

const int ERROR_ARCHIVE_DOES_NOT_EXIST = 1;
const int ERROR_UNABLE_TO_DELETE = 2;

std::string var(const char* name) {
    std::optional<std::string> v = env(name);
    return v ? *v : std::string();
}

// "*" or one plain directory name: no path, no "..", no blank or shell character.
bool acceptableOperand(const std::string& name) {
    if (name == "*") return true;
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == '_' || c == '-' || c == '+' || c == ',' || c == '@';
        if (!ok) return false;
    }
    return true;
}

[[noreturn]] void cannotDelete() {
    mprintf(msg::archive_dir_unable_to_delete, {var("XSG_ARCHIVE_TO_DELETE")});
    finish(ERROR_UNABLE_TO_DELETE);
}

void deleteDirs(const std::string& operand) {
    const std::string archive = var("XSG_ARCHIVELOG");
    bool wildcard = operand == "*";
    if (!dirExists(wildcard ? archive : var("XSG_ARCHIVE_TO_DELETE"))) {
        mprintf(msg::no_archive_log_dir, {var("XSG_ARCHIVE_TO_DELETE")});
        finish(ERROR_ARCHIVE_DOES_NOT_EXIST);
    }
    dprintf("Archive directory %s exists.", {var("XSG_ARCHIVE_TO_DELETE")});

    // Only entries that the archive itself lists are removed (a symbolic link
    // is removed as a link, never followed).
    std::vector<fs::path> doomed;
    std::error_code ec;
    for (fs::directory_iterator it(archive, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (wildcard ? name[0] != '.' : name == operand) doomed.push_back(it->path());
    }
    if (ec) cannotDelete();
    for (const fs::path& p : doomed) {
        dprintf("Removing %s", {p.string()});
        fs::remove_all(p, ec);
        if (ec || fs::symlink_status(p, ec).type() != fs::file_type::not_found) {
            dprintf("Could not remove %s", {p.string()});
            cannotDelete();
        }
    }
}

}  // namespace

int DeleteArchivedLog(const char* directory, const char* backupDirectory, const std::string& arguments) {
    init("SIEBEL_Delete_Archived_Log.log", arguments);
    dprintf("DeleteArchivedLog(<%s>, <%s>, <%s>)", {directory, backupDirectory, arguments});
    readSiebelSettings();

    setvar("XSG_SRVRMGR_SCRIPT", {env("XSG_SIEBEL_INSTALL_ROOT"), "/bin/", "srvrmgr"});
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
    if (!acceptableOperand(directory)) {
        mprintf("Error: The directory to delete, %s, is not a directory name of the log archive or *.", {directory});
        finish(RC_USAGE);
    }

    setvar("XSG_DELETING_ARCHIVE_LOG", {directory});
    setvar("XSG_ARCHIVE_LOG_BACKUP_DIR", {backupDirectory ? backupDirectory : ""});
    setvar("XSG_ARCHIVELOG", {env("XSG_SIEBEL_INSTALL_ROOT"), "/enterprises/", enterprise, "/", server, "/logarchive"});
    setvar("XSG_ARCHIVE_TO_DELETE", {env("XSG_ARCHIVELOG"), "/", directory});
    deleteDirs(directory);

    mprintf(msg::archive_dir_deleted, {var("XSG_ARCHIVE_TO_DELETE")});
    dbgMessage("SUCCESS");
    clean();
    return 0;
}

}  // namespace cmdexec
