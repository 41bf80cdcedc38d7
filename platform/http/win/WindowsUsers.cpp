// Windows users as the HTTP library numbers them (WBS1_UserOfSid): a SID
// has no number of its own, so the first SID the process meets gets 1000,
// the next 1001, and so on, for the life of the process.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/http/wbs1.h"
#include "process/Mutex.h"

namespace {

const long kFirstNumber = 1000;

Mutex usersMutex;
std::vector<std::string> knownSids GUARDED_BY(usersMutex);  // the SID of number kFirstNumber + i, as bytes

}  // namespace

long WBS1_UserOfSid(const void* sid) {
    PSID given = const_cast<PSID>(sid);
    if (given == nullptr || !IsValidSid(given)) return -1;
    std::string bytes(static_cast<const char*>(sid), GetLengthSid(given));
    MutexLock hold(&usersMutex);
    for (size_t i = 0; i < knownSids.size(); i++)
        if (knownSids[i] == bytes) return kFirstNumber + (long)i;
    knownSids.push_back(bytes);
    return kFirstNumber + (long)knownSids.size() - 1;
}

long WBS1_UserOfProcess(void* process) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(static_cast<HANDLE>(process), TOKEN_QUERY, &token)) return -1;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> user(size > 0 ? size : 1);
    bool read = size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
    CloseHandle(token);
    return read ? WBS1_UserOfSid(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid) : -1;
}
