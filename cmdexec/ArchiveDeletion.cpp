// ArchivedLog Delete on UNIX: the log archive of a server and the removal of
// what the operand names in it.
#include "cmdexec/ArchiveDeletion.h"

#include <fnmatch.h>

#include <filesystem>
#include <vector>

#include "cmdexec/Messages.h"
#include "cmdexec/Runtime.h"

namespace cmdexec {

namespace fs = std::filesystem;

namespace {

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

}  // namespace

void setArchiveLocation() {
    setvar("XSG_ARCHIVELOG", {env("XSG_SIEBEL_INSTALL_ROOT"), "/enterprises/", enterprise, "/", server, "/logarchive"});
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

}  // namespace cmdexec
