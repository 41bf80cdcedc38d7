// SpareMemory: see SpareMemory.h.
#include "platform/framework/SpareMemory.h"

#include <stdlib.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <utility>
#include <vector>

#include "platform/baseservices/zvw.h"
#include "process/Mutex.h"

// A build with AddressSanitizer: its allocator replaces glibc's.
#if defined(__SANITIZE_ADDRESS__)
#define SPARE_MEMORY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SPARE_MEMORY_ASAN 1
#endif
#endif

#ifdef SPARE_MEMORY_ASAN
extern "C" void __sanitizer_purge_allocator(void);
#endif

namespace {

const long kDefaultBoundMegabytes = 16;

struct Spare {
    SpareMemory::Kind kind = SpareMemory::kLine;
    void* block = nullptr;  // a block, or null for a text
    std::string text;       // a text's room
    size_t size = 0;
};

struct Store {
    Mutex mutex;
    bool configured GUARDED_BY(mutex) = false;
    size_t bound GUARDED_BY(mutex) = 0;
    size_t kept GUARDED_BY(mutex) = 0;
    long long held GUARDED_BY(mutex) = 0;
    bool passed GUARDED_BY(mutex) = false;
    std::vector<Spare> spares GUARDED_BY(mutex);  // the longest kept first
    bool (*releaseHeld)(long* secondsLeft) GUARDED_BY(mutex) = nullptr;
};

// Never destroyed: samples may end while static objects go.
Store& store() {
    static Store* s = new Store;
    return *s;
}

size_t boundFromEnvironment() {
    const char* text = UTL1_GetEnv("UMX_DP_SAMPLE_MEMORY", nullptr);
    long megabytes = kDefaultBoundMegabytes;
    if (text != nullptr && *text != '\0') {
        char* end = nullptr;
        long value = strtol(text, &end, 10);
        if (*end == '\0' && value >= 0 && value <= 1024 * 1024) megabytes = value;
    }
    return (size_t)megabytes * 1024 * 1024;
}

void configure(Store& s) REQUIRES(s.mutex) {
    if (s.configured) return;
    s.bound = boundFromEnvironment();
    s.configured = true;
}

// What is held outside, as counted against the bound.
size_t heldCount(const Store& s) REQUIRES(s.mutex) { return s.held > 0 ? (size_t)s.held : 0; }

// Spare i leaves the store; the caller frees it (out of the mutex).
Spare removeAt(Store& s, size_t i) REQUIRES(s.mutex) {
    Spare spare = std::move(s.spares[i]);
    s.spares.erase(s.spares.begin() + (long)i);
    s.kept -= spare.size;
    return spare;
}

// Frees the longest kept until size more bytes fit within the bound (the
// freed ones go to gone); false when they do not fit even so, in which case
// nothing kept is freed.
bool makeRoom(Store& s, size_t size, std::vector<Spare>* gone) REQUIRES(s.mutex) {
    if (heldCount(s) + size > s.bound) return false;
    while (s.kept + heldCount(s) + size > s.bound) {
        gone->push_back(removeAt(s, 0));
        s.passed = true;
    }
    return true;
}

// Frees every kept buffer when what is held alone passes the bound.
void keepWithinBound(Store& s, std::vector<Spare>* gone) REQUIRES(s.mutex) {
    if (makeRoom(s, 0, gone)) return;
    while (!s.spares.empty()) gone->push_back(removeAt(s, 0));
    s.passed = true;
}

void release(std::vector<Spare>& gone) {
    for (Spare& spare : gone) free(spare.block);
    gone.clear();
}

// The index of the smallest kept buffer of kind of at least least bytes, or -1.
long pick(const Store& s, SpareMemory::Kind kind, bool text, size_t least, size_t most = (size_t)-1) REQUIRES(s.mutex) {
    long best = -1;
    for (size_t i = 0; i < s.spares.size(); i++) {
        const Spare& spare = s.spares[i];
        if (spare.kind != kind || (spare.block == nullptr) != text || spare.size < least || spare.size > most) continue;
        if (best < 0 || spare.size < s.spares[(size_t)best].size) best = (long)i;
    }
    return best;
}

}  // namespace

void* SpareMemory::take(Kind kind, size_t least, size_t* size) {
    Store& s = store();
    MutexLock lock(&s.mutex);
    long i = pick(s, kind, false, least);
    if (i < 0) return nullptr;
    Spare spare = removeAt(s, (size_t)i);
    *size = spare.size;
    return spare.block;
}

void SpareMemory::give(Kind kind, void* block, size_t size) {
    if (block == nullptr) return;
    Store& s = store();
    std::vector<Spare> gone;
    {
        MutexLock lock(&s.mutex);
        configure(s);
        if (size >= kSmallest && makeRoom(s, size, &gone)) {
            s.spares.push_back(Spare{kind, block, std::string(), size});
            s.kept += size;
            block = nullptr;
        } else if (size >= kSmallest) {
            s.passed = true;
        }
    }
    release(gone);
    free(block);
}

bool SpareMemory::take(Kind kind, std::string* text, size_t least, size_t most) {
    Store& s = store();
    Spare spare;
    {
        MutexLock lock(&s.mutex);
        long i = pick(s, kind, true, least, most);
        if (i < 0) return false;
        spare = removeAt(s, (size_t)i);
    }
    text->swap(spare.text);  // text's own room goes with spare
    return true;
}

void SpareMemory::give(Kind kind, std::string* text) {
    std::string room;
    room.swap(*text);
    size_t size = room.capacity();
    if (size < kSmallest) return;
    room.clear();
    Store& s = store();
    std::vector<Spare> gone;
    {
        MutexLock lock(&s.mutex);
        configure(s);
        if (makeRoom(s, size, &gone)) {
            s.spares.push_back(Spare{kind, nullptr, std::string(), size});
            s.spares.back().text.swap(room);
            s.kept += size;
        } else {
            s.passed = true;
        }
    }
    release(gone);
}

void SpareMemory::hold(long long bytes) {
    Store& s = store();
    std::vector<Spare> gone;
    {
        MutexLock lock(&s.mutex);
        configure(s);
        s.held += bytes;
        if (bytes > 0) keepWithinBound(s, &gone);
    }
    release(gone);
}

bool SpareMemory::passedBound() {
    Store& s = store();
    MutexLock lock(&s.mutex);
    bool passed = s.passed;
    s.passed = false;
    return passed;
}

void SpareMemory::setReleaseHeld(bool (*release)(long* secondsLeft)) {
    Store& s = store();
    MutexLock lock(&s.mutex);
    s.releaseHeld = release;
}

bool SpareMemory::releaseHeld(long* secondsLeft) {
    Store& s = store();
    bool (*release)(long*) = nullptr;
    {
        MutexLock lock(&s.mutex);
        release = s.releaseHeld;
    }
    long left = 1;
    const bool held = release != nullptr && release(&left);
    if (secondsLeft != nullptr) *secondsLeft = left < 1 ? 1 : left;
    return held;
}

size_t SpareMemory::bound() {
    Store& s = store();
    MutexLock lock(&s.mutex);
    configure(s);
    return s.bound;
}

void SpareMemory::setBound(size_t bytes) {
    Store& s = store();
    std::vector<Spare> gone;
    {
        MutexLock lock(&s.mutex);
        s.bound = bytes;
        s.configured = true;
        keepWithinBound(s, &gone);
    }
    release(gone);
}

size_t SpareMemory::keptBytes() {
    Store& s = store();
    MutexLock lock(&s.mutex);
    return s.kept;
}

size_t SpareMemory::heldBytes() {
    Store& s = store();
    MutexLock lock(&s.mutex);
    return heldCount(s);
}

bool SpareMemory::heapTrims() {
#if defined(SPARE_MEMORY_ASAN) || defined(__GLIBC__)
    return true;
#else
    return false;
#endif
}

bool SpareMemory::trimHeap(bool force) {
#if defined(SPARE_MEMORY_ASAN)
    (void)force;
    __sanitizer_purge_allocator();
    return true;
#elif defined(__GLIBC__)
#if __GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33)
    // Free bytes in every arena, the top included; blocks of their own
    // mapping went back when freed.
    if (!force && mallinfo2().fordblks <= kHeapSlack) return false;
#else
    (void)force;
#endif
    malloc_trim(0);
    return true;
#else
    (void)force;
    return false;
#endif
}
