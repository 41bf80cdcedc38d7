// Environment under one lock.
//
// Callers keep the text UTL1_GetEnv returns and never free it, possibly while
// another thread sets the same variable. So every value handed out is an
// interned copy that is never freed: each distinct value is kept once, which
// costs a few bytes per distinct value and keeps every pointer ever returned
// valid.
#include "platform/baseservices/zvw.h"
#include "platform/baseservices/zvw_internal.h"

#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <unordered_map>

namespace {

// The lock is held around every read and change of the process's
// environment too: getenv is not safe beside setenv.
struct EnvStore {
    Mutex mutex;
    std::unordered_map<std::string, const char*> current GUARDED_BY(mutex);  // name -> its current copy
    std::set<std::string> copies GUARDED_BY(mutex);  // every value ever handed out; nodes never move
};

// Immortal: threads may read the environment while the process exits.
EnvStore& store() {
    static EnvStore* s = new EnvStore;
    return *s;
}

const char* intern(EnvStore& s, const std::string& name, const char* value) REQUIRES(s.mutex) {
    const char*& slot = s.current[name];
    if (slot == nullptr || strcmp(slot, value) != 0) slot = s.copies.insert(value).first->c_str();
    return slot;
}

}  // namespace

const char* UTL1_GetEnv(const char* name, const char* dflt) {
    if (name == nullptr) return dflt;
    EnvStore& s = store();
    MutexLock hold(&s.mutex);
    const char* value = getenv(name);
    if (value == nullptr) return dflt;
    return intern(s, name, value);
}

int UTL1_PutEnv(const char* assignment) {
    if (assignment == nullptr) return -1;
    const char* eq = strchr(assignment, '=');
    if (eq == nullptr || eq == assignment) return -1;
    std::string name(assignment, eq - assignment);
    EnvStore& s = store();
    MutexLock hold(&s.mutex);
    if (!zvw::os::setVariable(name.c_str(), eq + 1)) return -1;
    intern(s, name, eq + 1);
    return 0;
}

void UTL1_UnsetEnv(const char* name) {
    if (name == nullptr) return;
    EnvStore& s = store();
    MutexLock hold(&s.mutex);
    zvw::os::unsetVariable(name);
    s.current.erase(name);  // the copy itself stays valid for old readers
}

void UTL1_WithEnvLocked(void (*fn)(void* user), void* user) {
    EnvStore& s = store();
    MutexLock hold(&s.mutex);
    fn(user);
}
