// The exported calls of libdvrh610.so and the registry of running providers.
//
// The registry is never destroyed: a program may still call in from its own
// exit handlers after this library's have run. What does run at exit (or at
// dlclose) is StopAtExit, which stops every provider, so that no watcher
// thread calls into a program that is tearing down. It is constructed when
// the library is loaded, after the program's own static objects, and so is
// destroyed before them.
//
// Not on Windows: a DLL's static objects are destroyed while the loader
// lock is held, after the system has ended the process's other threads
// (which may have held the provider's locks), and a thread cannot be joined
// under that lock. The system's end of the threads stands in for the stop;
// the agent stops the provider itself before it exits.
#include <stdlib.h>

#include <map>
#include <memory>

#include "platform/dvrh/Provider.h"
#include "platform/dvrh/dvrh.h"
#include "process/Mutex.h"

namespace {

struct Registry {
    Mutex mutex;
    std::map<DVRH_Handle, std::shared_ptr<dvrh::Provider>> providers GUARDED_BY(mutex);
    DVRH_Handle last GUARDED_BY(mutex) = 0;
};

Registry& registry() {
    static Registry* instance = new Registry();
    return *instance;
}

std::shared_ptr<dvrh::Provider> find(DVRH_Handle handle) {
    Registry& r = registry();
    MutexLock hold(&r.mutex);
    auto it = r.providers.find(handle);
    return it != r.providers.end() ? it->second : nullptr;
}

#ifndef _WIN32
struct StopAtExit {
    ~StopAtExit() {
        std::map<DVRH_Handle, std::shared_ptr<dvrh::Provider>> running;
        {
            Registry& r = registry();
            MutexLock hold(&r.mutex);
            running.swap(r.providers);
        }
        for (auto& entry : running) entry.second->stop();
    }
} stopAtExit;
#endif

}  // namespace

extern "C" {

int32_t DVRH_StartCommonProvider(DVRH_Handle* handle, int32_t mode) {
    if (handle == nullptr || mode != DVRH_MODE_CALLBACKS) return DVRH_E_ARGUMENT;
    const char* tracePath = getenv("DVRH_TRACE");
    Registry& r = registry();
    MutexLock hold(&r.mutex);
    do {
        r.last++;
    } while (r.last == 0 || r.providers.count(r.last));
    r.providers[r.last] = std::make_shared<dvrh::Provider>(r.last, tracePath != nullptr ? tracePath : "");
    *handle = r.last;
    return DVRH_OK;
}

int32_t DVRH_StopCommonProvider(DVRH_Handle handle) {
    std::shared_ptr<dvrh::Provider> provider;
    {
        Registry& r = registry();
        MutexLock hold(&r.mutex);
        auto it = r.providers.find(handle);
        if (it == r.providers.end()) return DVRH_E_HANDLE;
        provider = it->second;
        r.providers.erase(it);
    }
    provider->stop();
    return DVRH_OK;
}

int32_t DVRH_RegisterStatusCallback(DVRH_Handle handle, DVRH_StatusCallback callback) {
    std::shared_ptr<dvrh::Provider> provider = find(handle);
    if (provider == nullptr) return DVRH_E_HANDLE;
    provider->setStatusCallback(callback);
    return DVRH_OK;
}

int32_t DVRH_RegisterDataCallback(DVRH_Handle handle, DVRH_DataCallback callback) {
    std::shared_ptr<dvrh::Provider> provider = find(handle);
    if (provider == nullptr) return DVRH_E_HANDLE;
    provider->setDataCallback(callback);
    return DVRH_OK;
}

int32_t DVRH_LoadMetafile(DVRH_Handle handle, const char* metafile) {
    if (metafile == nullptr) return DVRH_E_ARGUMENT;
    std::shared_ptr<dvrh::Provider> provider = find(handle);
    if (provider == nullptr) return DVRH_E_HANDLE;
    return provider->load(metafile);
}

}  // extern "C"
