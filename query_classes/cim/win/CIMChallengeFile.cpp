// The local-authentication challenge file on Windows: see
// CIMChallengeFile.h. The users are SIDs, numbered as the HTTP
// library numbers them (WBS1_UserOfSid).
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "process/win/WideText.h"
#include "platform/baseservices/zvw.h"
#include "platform/http/wbs1.h"
#include "query_classes/cim/CIMChallengeFile.h"
#include "query_classes/cim/CIMTrace.h"

namespace {

long wellKnownUser(WELL_KNOWN_SID_TYPE type) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    return CreateWellKnownSid(type, nullptr, sid, &size) ? WBS1_UserOfSid(sid) : -1;
}

std::string sidText(PSID sid) {
    LPSTR text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text)) return "an unknown user";
    std::string result = text;
    LocalFree(text);
    return result;
}

// Why the file behind handle is refused, or "" when it is not.
std::string refusal(HANDLE file, long serverUser) {
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return "not a regular file";
    if (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return "a symbolic link";
    if (serverUser < 0) return "the server's user is not known";
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return "its owner cannot be read";
    const long ownerUser = WBS1_UserOfSid(owner);
    const std::string ownerText = sidText(owner);
    LocalFree(descriptor);
    // A server that is the system may name a file of the agent's user, or
    // one of the administrators (the owner of what the system makes).
    const bool system = serverUser == wellKnownUser(WinLocalSystemSid);
    const bool fits = ownerUser == serverUser ||
                      (system && (ownerUser == WBS1_UserOfProcess(GetCurrentProcess()) ||
                                  ownerUser == wellKnownUser(WinBuiltinAdministratorsSid)));
    if (!fits) return "owned by " + ownerText + ", not by the server's user";
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size) || size.QuadPart > CIMChallengeFile::kMaxSize) return "too large";
    return "";
}

}  // namespace

bool CIMChallengeFile::read(const char* path, long serverUser, std::string* content) {
    TLG1_ENTER("CIMQueryClass::readChallengeFile");
    // Whoever holds the CIM port names the file, and its content goes back
    // to them: only a file they could read themselves. So the file is the
    // server's user's, never another user's; never reached through a link
    // (the link itself is opened, and refused); never more than a challenge
    // holds.
    const std::string shownPath = cimtrace::shown(path);
    HANDLE file = CreateFileW(WideText::wide(path).c_str(), GENERIC_READ | READ_CONTROL,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        TLG1_TRACE(TLG1_ERROR, "Failed to open file %s\n", shownPath.c_str());
        TLG1_TRACE(TLG1_ERROR, "Local authentication file %s: %s\n", shownPath.c_str(),
                   WideText::systemMessage(error).c_str());
        return false;
    }
    const std::string why = refusal(file, serverUser);
    if (!why.empty()) {
        TLG1_TRACE(TLG1_ERROR, "Local authentication file %s refused: %s\n", shownPath.c_str(), why.c_str());
        CloseHandle(file);
        return false;
    }
    content->clear();
    char chunk[1024];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        content->append(chunk, got);
        if (content->size() > (size_t)kMaxSize) {
            TLG1_TRACE(TLG1_ERROR, "Local authentication file %s refused: too large\n", shownPath.c_str());
            CloseHandle(file);
            return false;
        }
    }
    CloseHandle(file);
    return true;
}
