// EventLogPlatform: the process's current bodies; see EventLogPlatform.h.
#include "windows/event_log/EventLogPlatform.h"

#include <atomic>

namespace {

// Each getter reads its atomic pointer and falls back to the platform's body while that pointer is
// null. The setters store the pointer without taking ownership, so an override has to outlive its
// use.
std::atomic<EventLogAccess*> accessOverride{nullptr};
std::atomic<EventMessageFiles*> filesOverride{nullptr};

}  // namespace

EventLogAccess* eventLogAccess() {
    // Loaded once into a local, so the test and the return see the same pointer even if a setter
    // runs in between.
    EventLogAccess* access = accessOverride.load();
    return access != nullptr ? access : platformEventLogAccess();
}

void setEventLogAccess(EventLogAccess* access) { accessOverride.store(access); }

EventMessageFiles* eventMessageFiles() {
    EventMessageFiles* files = filesOverride.load();
    return files != nullptr ? files : platformEventMessageFiles();
}

void setEventMessageFiles(EventMessageFiles* files) { filesOverride.store(files); }

#ifndef _WIN32
EventLogAccess* platformEventLogAccess() { return nullptr; }
EventMessageFiles* platformEventMessageFiles() { return nullptr; }
#endif
