// ArchivedLog Delete <dir | pattern> [<backupDir>]: removes archived-log
// directories inside the server's log archive, and nothing outside it.
#include "cmdexec/Actions.h"
#include "cmdexec/Messages.h"
#include "cmdexec/Runtime.h"
#include "cmdexec/Srvrmgr.h"

#include <fnmatch.h>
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

// A name that fnmatch reads as a pattern.
bool isPattern(const std::string& operand) { return operand.find_first_of("*?[") != std::string::npos; }

[[noreturn]] void cannotDelete() {
    mprintf(msg::archive_dir_unable_to_delete, {var("XSG_ARCHIVE_TO_DELETE")});
    finish(ERROR_UNABLE_TO_DELETE);
}

void deleteDirs(const std::string& operand) {
    const std::string archive = var("XSG_ARCHIVELOG");
    bool pattern = isPattern(operand);
    if (!dirExists(pattern ? archive : var("XSG_ARCHIVE_TO_DELETE"))) {
        mprintf(msg::no_archive_log_dir, {var("XSG_ARCHIVE_TO_DELETE")});
        finish(ERROR_ARCHIVE_DOES_NOT_EXIST);
    }
    dprintf("Archive directory %s exists.", {var("XSG_ARCHIVE_TO_DELETE")});

    // Only entries that the archive itself lists are removed, by their name
    // or as a shell would match the pattern (a leading '.' only explicitly);
    // a symbolic link is removed as a link, never followed.
    std::vector<fs::path> doomed;
    std::error_code ec;
    for (fs::directory_iterator it(archive, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name == operand || (pattern && fnmatch(operand.c_str(), name.c_str(), FNM_PERIOD) == 0))
            doomed.push_back(it->path());
    }
    if (ec) cannotDelete();
    // "*" of an empty archive leaves nothing to do; any other pattern that
    // matches nothing names no archived log.
    if (doomed.empty() && operand != "*") {
        mprintf(msg::no_archive_log_dir, {var("XSG_ARCHIVE_TO_DELETE")});
        finish(ERROR_ARCHIVE_DOES_NOT_EXIST);
    }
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

bool archiveOperandAcceptable(const char* directory) {
    if (directory == nullptr) return true;  // missing: the action says so
    std::string name = directory;
    if (name.empty() || name == "." || name == "..") return false;
    // A backslash is a path separator to the runtime's variables too.
    for (unsigned char c : name)
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    return true;
}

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
    if (!archiveOperandAcceptable(directory)) {
        dprintf("The operand <%s> names no entry of the log archive.", {directory});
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
