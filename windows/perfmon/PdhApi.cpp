// The PDH entry-point table: see PdhApi.h.
#include "windows/perfmon/PdhApi.h"

#include <atomic>

namespace {

// Routes PDH calls through a replaceable table; entries here must follow the member order of
// PdhApi.
const PdhApi systemApi = {
    PdhOpenQueryA,
    PdhCloseQuery,
    PdhAddCounterW,
    PdhValidatePathW,
    PdhCollectQueryData,
    PdhGetRawCounterArrayW,
    PdhCalculateCounterFromRawValue,
    PdhLookupPerfNameByIndexW,
};

std::atomic<const PdhApi*> current{nullptr};

}  // namespace

const PdhApi& systemPdhApi() { return systemApi; }

const PdhApi& pdhApi() {
    // Loaded once, so the test and the dereference see the same pointer even if setPdhApi runs
    // between them.
    const PdhApi* api = current.load();
    return api != nullptr ? *api : systemApi;
}

void setPdhApi(const PdhApi* api) { current.store(api); }
