// ArchivedLog Delete on Windows: the log archive lies directly under the
// install root. What the operand names is removed in-process, read-only
// files too (as del /f would): the archive is listed, and only entries the
// listing holds whose names equal the operand or match its pattern go, each
// with everything under it. A link or junction is removed itself, never
// followed, so nothing outside the archive is touched.
#include "cmdexec/ArchiveDeletion.h"

#include <windows.h>

#include <wctype.h>

#include <string>
#include <vector>

#include "cmdexec/Messages.h"
#include "cmdexec/Runtime.h"
#include "cmdexec/SystemCalls.h"

namespace cmdexec {

namespace {

std::string var(const char* name) {
    std::optional<std::string> v = env(name);
    return v ? *v : std::string();
}

// The environment's texts are in the ANSI code page; names are listed wide.
std::wstring wideOf(const std::string& text) {
    int length = MultiByteToWideChar(CP_ACP, 0, text.data(), (int)text.size(), nullptr, 0);
    std::wstring wide((size_t)length, L'\0');
    if (length > 0) MultiByteToWideChar(CP_ACP, 0, text.data(), (int)text.size(), &wide[0], length);
    return wide;
}

std::string ansiOf(const std::wstring& text) {
    int length = WideCharToMultiByte(CP_ACP, 0, text.data(), (int)text.size(), nullptr, 0, nullptr, nullptr);
    std::string ansi((size_t)length, '\0');
    if (length > 0) WideCharToMultiByte(CP_ACP, 0, text.data(), (int)text.size(), &ansi[0], length, nullptr, nullptr);
    return ansi;
}

bool isDotEntry(const wchar_t* name) { return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0; }

// A name that holds a wildcard of the file system's patterns.
bool isPattern(const std::string& operand) { return operand.find_first_of("*?") != std::string::npos; }

// Whether name matches pattern ('*' any run, '?' one character), without
// regard to case as Windows names go; a leading '.' only matches one in the
// pattern.
bool matches(const wchar_t* pattern, const wchar_t* name) {
    if (name[0] == L'.' && pattern[0] != L'.') return false;
    const wchar_t* star = nullptr;
    const wchar_t* resume = nullptr;
    while (*name != L'\0') {
        if (*pattern == L'*') {
            star = pattern++;
            resume = name;
        } else if (*pattern == L'?' || (*pattern != L'\0' && towupper(*pattern) == towupper(*name))) {
            pattern++;
            name++;
        } else if (star != nullptr) {
            pattern = star + 1;
            name = ++resume;
        } else {
            return false;
        }
    }
    while (*pattern == L'*') pattern++;
    return *pattern == L'\0';
}

struct Entry {
    std::wstring name;
    DWORD attributes;
};

// The entries of directory (without "." and ".."); false when it cannot be
// listed whole.
bool listDirectory(const std::wstring& directory, std::vector<Entry>* entries) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        dprintf("Invalid File Handle. Path=%s. GetLastError reports %d\n", {ansiOf(directory), (int)GetLastError()});
        return false;
    }
    do {
        if (!isDotEntry(found.cFileName)) entries->push_back({found.cFileName, found.dwFileAttributes});
    } while (FindNextFileW(search, &found));
    DWORD why = GetLastError();
    FindClose(search);
    if (why != ERROR_NO_MORE_FILES) {
        dprintf("ERROR in finding files: GetLastError=<%d>\n", {(int)why});
        return false;
    }
    return true;
}

// Removes path and, for a real directory, everything under it.
void removeTree(const std::wstring& path, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        DeleteFileW(path.c_str());
        return;
    }
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        std::vector<Entry> children;
        listDirectory(path, &children);
        for (const Entry& child : children) removeTree(path + L"\\" + child.name, child.attributes);
    }
    RemoveDirectoryW(path.c_str());
}

bool stillThere(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

[[noreturn]] void nothingToDelete() {
    mprintf(msg::no_archive_log_dir, {var("XSG_ARCHIVE_TO_DELETE")});
    finish(ERROR_ARCHIVE_DOES_NOT_EXIST);
}

}  // namespace

void setArchiveLocation() { setvar("XSG_ARCHIVELOG", {env("XSG_SIEBEL_INSTALL_ROOT"), "/logarchive"}); }

void deleteDirs(const std::string& operand) {
    const std::string archive = var("XSG_ARCHIVELOG");
    bool pattern = isPattern(operand);
    if (!dirExists(pattern ? archive : var("XSG_ARCHIVE_TO_DELETE"))) nothingToDelete();
    dprintf("Archive directory %s exists.", {var("XSG_ARCHIVE_TO_DELETE")});

    std::wstring wideArchive = wideOf(archive);
    std::wstring wideOperand = wideOf(operand);
    std::vector<Entry> entries;
    if (!listDirectory(wideArchive, &entries)) {
        mprintf(msg::archive_dir_unable_to_delete, {var("XSG_ARCHIVE_TO_DELETE")});
        finish(ERROR_UNABLE_TO_DELETE);
    }
    std::vector<Entry> doomed;
    for (const Entry& entry : entries) {
        bool named = pattern
                         ? matches(wideOperand.c_str(), entry.name.c_str())
                         : CompareStringOrdinal(entry.name.c_str(), -1, wideOperand.c_str(), -1, TRUE) == CSTR_EQUAL;
        // A plain name names a directory, as the test before it asked.
        if (named && (pattern || (entry.attributes & FILE_ATTRIBUTE_DIRECTORY))) doomed.push_back(entry);
    }
    // "*" of an empty archive leaves nothing to do; any other operand that
    // names nothing names no archived log.
    if (doomed.empty() && operand != "*") nothingToDelete();

    bool failed = false;
    for (const Entry& entry : doomed) {
        std::wstring path = wideArchive + L"\\" + entry.name;
        dprintf("Removing %s", {ansiOf(path)});
        removeTree(path, entry.attributes);
        if (!stillThere(path)) continue;
        failed = true;
        if (!pattern) {
            mprintf(msg::archive_dir_unable_to_delete, {var("XSG_ARCHIVE_TO_DELETE")});
            finish(ERROR_UNABLE_TO_DELETE);
        }
        // Every survivor of a pattern is named; the run then fails.
        setvar("XSG_ARCHIVE_TO_DELETE_2", {archive, "/", ansiOf(entry.name)});
        mprintf(msg::archive_dir_unable_to_delete, {var("XSG_ARCHIVE_TO_DELETE_2")});
    }
    if (failed) finish(ERROR_UNABLE_TO_DELETE);
}

}  // namespace cmdexec
