// Host's Windows body: see Host.h. Paths are UTF-8 (the metafile's text)
// and go to the wide calls; '/' and '\' both separate.
//
// Windows keeps a deleted file's name taken while any handle to it is open
// (unless the deletion used POSIX semantics): the provider's own handle
// would keep a writer from making the new log of that name. A file pending
// deletion therefore reads as DeletePending, which the watch lets go at
// once, and a path naming one reads as missing.
#include "platform/dvrh/Host.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <chrono>

#include "process/win/WideText.h"

namespace dvrh {

namespace {

const DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
const LONG kStatusDeletePending = (LONG)0xC0000056L;

std::string lastError(DWORD error) {
    std::string text = WideText::systemMessage(error);
    return text.empty() ? "error " + std::to_string(error) : text;
}

// Whether the last call failed on a file pending deletion (it then reports
// only ERROR_ACCESS_DENIED; the status underneath tells).
bool deletePendingFailure() {
    typedef LONG(WINAPI * LastStatus)();
    static LastStatus lastStatus = reinterpret_cast<LastStatus>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetLastNtStatus")));
    return lastStatus != nullptr && lastStatus() == kStatusDeletePending;
}

// Volume and 64-bit file index: ReFS's 128-bit ids (FileIdInfo) come with
// Windows 8, after the systems the build is for.
bool idOf(HANDLE handle, FileId* id) {
    BY_HANDLE_FILE_INFORMATION basic;
    if (!GetFileInformationByHandle(handle, &basic)) return false;
    id->volume = basic.dwVolumeSerialNumber;
    id->high = 0;
    id->low = (uint64_t)basic.nFileIndexHigh << 32 | basic.nFileIndexLow;
    return true;
}

bool isSeparator(wchar_t c) { return c == L'/' || c == L'\\'; }

// The owner of the object behind handle, as a SID in owned, or false.
bool ownerOf(HANDLE handle, std::vector<unsigned char>* owned) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return false;
    bool ok = owner != nullptr && IsValidSid(owner);
    if (ok) owned->assign((unsigned char*)owner, (unsigned char*)owner + GetLengthSid(owner));
    LocalFree(descriptor);
    return ok;
}

std::string sidText(const std::vector<unsigned char>& sid) {
    char* text = nullptr;
    if (sid.empty() || !ConvertSidToStringSidA((PSID)sid.data(), &text)) return "an unknown user";
    std::string result = text;
    LocalFree(text);
    return result;
}

// This process's user, and the owner it gives the objects it makes (the
// Administrators group for an elevated administrator).
std::vector<std::vector<unsigned char>> ownSids() {
    std::vector<std::vector<unsigned char>> sids;
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return sids;
    for (TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
        DWORD size = 0;
        GetTokenInformation(token, kind, nullptr, 0, &size);
        std::vector<unsigned char> buffer(size);
        if (size == 0 || !GetTokenInformation(token, kind, buffer.data(), size, &size)) continue;
        PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                     : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
        if (sid != nullptr && IsValidSid(sid)) sids.emplace_back((unsigned char*)sid, (unsigned char*)sid + GetLengthSid(sid));
    }
    CloseHandle(token);
    return sids;
}

// ---- findFiles

// One character of a pattern against c, without regard to case; *next is
// past the pattern's element. '[' without its ']' is itself.
bool matchOne(const wchar_t* p, wchar_t c, const wchar_t** next) {
    wchar_t folded = (wchar_t)(uintptr_t)CharLowerW((LPWSTR)(uintptr_t)c);
    auto fold = [](wchar_t x) { return (wchar_t)(uintptr_t)CharLowerW((LPWSTR)(uintptr_t)x); };
    if (*p == L'?') {
        *next = p + 1;
        return true;
    }
    if (*p == L'[') {
        const wchar_t* q = p + 1;
        bool negate = *q == L'!' || *q == L'^';
        if (negate) q++;
        const wchar_t* first = q;
        bool found = false;
        while (*q != 0 && (*q != L']' || q == first)) {
            wchar_t low = fold(*q), high = low;
            if (q[1] == L'-' && q[2] != 0 && q[2] != L']') {
                high = fold(q[2]);
                q += 2;
            }
            if (folded >= low && folded <= high) found = true;
            q++;
        }
        if (*q == L']') {
            *next = q + 1;
            return found != negate;
        }
    }
    *next = p + 1;
    return fold(*p) == folded;
}

// Whether name matches the pattern of one path part (glob(7) rules, without
// regard to case).
bool wildMatch(const wchar_t* p, const wchar_t* s) {
    const wchar_t* star = nullptr;  // the pattern past the last '*'
    const wchar_t* resume = nullptr;
    while (*s != 0) {
        const wchar_t* next = nullptr;
        if (*p == L'*') {
            star = ++p;
            resume = s;
        } else if (*p != 0 && matchOne(p, *s, &next)) {
            p = next;
            s++;
        } else if (star != nullptr) {
            p = star;
            s = ++resume;
        } else {
            return false;
        }
    }
    while (*p == L'*') p++;
    return *p == 0;
}

bool hasWildcardW(const std::wstring& text) { return text.find_first_of(L"*?[") != std::wstring::npos; }

}  // namespace

PathKind lookAt(const std::string& path, FileId* id, std::string* error) {
    // Backup semantics: a directory opens too, to be told apart.
    HANDLE handle = CreateFileW(WideText::wide(path).c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_NAME ||
            code == ERROR_BAD_NETPATH || (code == ERROR_ACCESS_DENIED && deletePendingFailure()))
            return PathKind::Missing;
        *error = lastError(code);
        return PathKind::Failed;
    }
    BY_HANDLE_FILE_INFORMATION info;
    PathKind kind = PathKind::Regular;
    if (GetFileType(handle) != FILE_TYPE_DISK ||
        (GetFileInformationByHandle(handle, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))) {
        kind = PathKind::NotRegular;
    } else if (!idOf(handle, id)) {
        *error = lastError(GetLastError());
        kind = PathKind::Failed;
    }
    CloseHandle(handle);
    return kind;
}

bool hasWildcard(const std::string& pattern) { return pattern.find_first_of("*?[") != std::string::npos; }

std::vector<std::string> findFiles(const std::string& pattern) {
    std::wstring text = WideText::wide(pattern);
    // The root: "X:\", "\\server\share\", "\" or nothing (relative).
    size_t at = 0;
    if (text.size() >= 2 && text[1] == L':') at = 2;
    if (text.size() >= 2 && isSeparator(text[0]) && isSeparator(text[1])) {
        at = 2;
        for (int part = 0; part < 2 && at < text.size(); part++) {
            while (at < text.size() && !isSeparator(text[at])) at++;
            if (part == 0 && at < text.size()) at++;
        }
    }
    // The parts, each with the separators before it, kept as written.
    std::vector<std::wstring> found = {text.substr(0, at)};
    while (at < text.size()) {
        size_t begin = at;
        while (at < text.size() && isSeparator(text[at])) at++;
        std::wstring separators = text.substr(begin, at - begin);
        size_t end = at;
        while (end < text.size() && !isSeparator(text[end])) end++;
        std::wstring part = text.substr(at, end - at);
        at = end;
        bool last = at >= text.size() || text.find_first_not_of(L"/\\", at) == std::wstring::npos;
        if (!hasWildcardW(part)) {
            for (std::wstring& path : found) path += separators + part;
            continue;
        }
        // Every name of each directory, matched here: FindFirstFile's own
        // matching also takes the short 8.3 names ("*.log" would find
        // "a.log1" through "A~1.LOG").
        std::vector<std::wstring> next;
        for (const std::wstring& directory : found) {
            std::wstring prefix = directory + separators;
            WIN32_FIND_DATAW entry;
            HANDLE search = FindFirstFileExW((prefix.empty() ? std::wstring(L"*") : prefix + L"*").c_str(),
                                             FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
            if (search == INVALID_HANDLE_VALUE) continue;
            do {
                const wchar_t* name = entry.cFileName;
                if (wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0) continue;
                if (name[0] == L'.' && part[0] != L'.') continue;  // as glob(7): a leading dot is matched by a dot
                if (!last && !(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
                if (wildMatch(part.c_str(), name)) next.push_back(prefix + name);
            } while (FindNextFileW(search, &entry));
            FindClose(search);
        }
        found.swap(next);
        if (found.empty()) break;
    }
    std::vector<std::string> paths;
    for (const std::wstring& path : found) paths.push_back(WideText::utf8(path.data(), path.size()));
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::unique_ptr<LogFile> LogFile::open(const std::string& path, std::string* error) {
    // Shared with everything its writer and a rotation may do meanwhile.
    HANDLE handle = CreateFileW(WideText::wide(path).c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        *error = lastError(GetLastError());
        return nullptr;
    }
    std::unique_ptr<LogFile> file(new LogFile());
    file->handle_ = (intptr_t)handle;
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        *error = "not a regular file";
        return nullptr;
    }
    if (!idOf(handle, &file->id_)) {
        *error = lastError(GetLastError());
        return nullptr;
    }
    return file;
}

LogFile::~LogFile() {
    if (handle_ != -1) CloseHandle((HANDLE)handle_);
}

bool LogFile::size(int64_t* size) const {
    LARGE_INTEGER value;
    if (!GetFileSizeEx((HANDLE)handle_, &value)) return false;
    *size = value.QuadPart;
    return true;
}

LogFile::Presence LogFile::presence() const {
    FILE_STANDARD_INFO info;
    if (!GetFileInformationByHandleEx((HANDLE)handle_, FileStandardInfo, &info, sizeof info)) return Presence::Named;
    if (info.DeletePending) return Presence::DeletePending;
    return info.NumberOfLinks == 0 ? Presence::Deleted : Presence::Named;
}

long long LogFile::readAt(int64_t offset, char* buffer, size_t length, std::string* error) const {
    OVERLAPPED at = {};
    at.Offset = (DWORD)(uint64_t)offset;
    at.OffsetHigh = (DWORD)((uint64_t)offset >> 32);
    DWORD read = 0;
    DWORD asked = (DWORD)std::min<size_t>(length, 1u << 30);
    if (!ReadFile((HANDLE)handle_, buffer, asked, &read, &at)) {
        DWORD code = GetLastError();
        if (code == ERROR_HANDLE_EOF) return 0;
        *error = lastError(code);
        return -1;
    }
    return read;
}

// Every prefix of the full path is looked at; one that is a reparse point
// standing for another name (a symbolic link, a junction) must belong to
// the file's owner or to this process's user. Then the path must still lead
// to this very file. Files made by a program's own user carry that user as
// owner, or the Administrators group when the user is an elevated
// administrator.
std::string LogFile::linkRefusal(const std::string& path) const {
    std::wstring wide = WideText::wide(path);
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    if (size == 0 || (size = GetFullPathNameW(wide.c_str(), size, &full[0], nullptr)) == 0 || size >= full.size())
        return "the full path is unknown: " + lastError(GetLastError());
    full.resize(size);

    std::vector<unsigned char> fileOwner;
    bool ownerKnown = false;
    for (size_t at = 0; at <= full.size(); at++) {
        if (at < full.size() && !isSeparator(full[at])) continue;
        std::wstring prefix = full.substr(0, at);
        if (prefix.empty() || prefix.back() == L':' || at < 3) continue;  // the drive, the root
        DWORD attributes = GetFileAttributesW(prefix.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            // Within the server and share of a UNC path, nothing to look at.
            if (full.compare(0, 2, L"\\\\") == 0 && std::count(prefix.begin(), prefix.end(), L'\\') < 4) continue;
            std::wstring shown = prefix;
            return WideText::utf8(shown.data(), shown.size()) + ": " + lastError(GetLastError());
        }
        if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        HANDLE link = CreateFileW(prefix.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        std::string shown = WideText::utf8(prefix.data(), prefix.size());
        if (link == INVALID_HANDLE_VALUE) return shown + ": " + lastError(GetLastError());
        FILE_ATTRIBUTE_TAG_INFO tag;
        bool surrogate = GetFileInformationByHandleEx(link, FileAttributeTagInfo, &tag, sizeof tag) &&
                         IsReparseTagNameSurrogate(tag.ReparseTag);
        std::vector<unsigned char> linkOwner;
        bool linkOwnerKnown = !surrogate || ownerOf(link, &linkOwner);
        CloseHandle(link);
        if (!surrogate) continue;  // data kept elsewhere (a cloud file, dedup): no other name
        if (!ownerKnown) ownerKnown = ownerOf((HANDLE)handle_, &fileOwner);
        if (!linkOwnerKnown || !ownerKnown) return "the owner of the link " + shown + " cannot be told";
        bool trusted = linkOwner == fileOwner;
        for (const auto& own : ownSids()) trusted = trusted || linkOwner == own;
        if (!trusted) {
            return "the link " + shown + " belongs to " + sidText(linkOwner) + ", and the file it leads to to " +
                   sidText(fileOwner);
        }
    }
    FileId now;
    std::string error;
    if (lookAt(path, &now, &error) != PathKind::Regular || now != id_) return "it changed while it was opened";
    return "";
}

long long monotonicNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

long long currentThreadId() { return (long long)GetCurrentThreadId(); }

void nameThisThread(const char*) {}

void appendTraceLine(const std::string& path, const std::string& line) {
    // Opened as itself when it is a link, which is then not written through.
    HANDLE file = INVALID_HANDLE_VALUE;
    if (!path.empty()) {
        file = CreateFileW(WideText::wide(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        BY_HANDLE_FILE_INFORMATION info;
        if (file != INVALID_HANDLE_VALUE &&
            (!GetFileInformationByHandle(file, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))) {
            CloseHandle(file);
            file = INVALID_HANDLE_VALUE;
        }
    }
    HANDLE out = file != INVALID_HANDLE_VALUE ? file : GetStdHandle(STD_ERROR_HANDLE);
    DWORD written = 0;
    if (out != nullptr && out != INVALID_HANDLE_VALUE) WriteFile(out, line.data(), (DWORD)line.size(), &written, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

SignalsBlocked::SignalsBlocked() {}
SignalsBlocked::~SignalsBlocked() {}

}  // namespace dvrh
