// EventHeapTrim: see EventHeapTrim.h.
#include "results/EventHeapTrim.h"

#include <atomic>
#include <chrono>
#include <system_error>
#include <thread>

#include "process/Mutex.h"

namespace {

const std::chrono::milliseconds kQuietBeforeTrim(250);

// Never destroyed: its thread may outlive static objects.
struct Trim {
    Mutex mutex;
    CondVar wake{&mutex};
    bool due GUARDED_BY(mutex) = false;
    bool started GUARDED_BY(mutex) = false;
    std::chrono::steady_clock::time_point lastLarge GUARDED_BY(mutex);
    std::atomic<unsigned long> trims{0};

    static Trim& get() {
        static Trim* trim = new Trim;
        return *trim;
    }

    // Waits for a large event, then for the quiet after the last one, and trims.
    void run() {
        for (;;) {
            {
                MutexLock hold(&mutex);
                while (!due) wake.wait(&mutex);
                for (;;) {
                    const std::chrono::steady_clock::duration quiet =
                        lastLarge + kQuietBeforeTrim - std::chrono::steady_clock::now();
                    if (quiet <= std::chrono::steady_clock::duration::zero()) break;
                    wake.waitFor(&mutex, (long)std::chrono::ceil<std::chrono::milliseconds>(quiet).count());
                }
                due = false;
            }
            SpareMemory::trimHeap(false);
            trims++;
        }
    }
};

}  // namespace

void EventHeapTrim::eventEnded(size_t bytes) {
    if (bytes < LARGE_EVENT_BYTES || !SpareMemory::heapTrims()) return;
    Trim& trim = Trim::get();
    MutexLock hold(&trim.mutex);
    trim.lastLarge = std::chrono::steady_clock::now();
    // A trim already due waits for the quiet after this event too.
    if (trim.due) return;
    trim.due = true;
    if (!trim.started) {
        try {
            std::thread([&trim] { trim.run(); }).detach();
            trim.started = true;
        } catch (const std::system_error&) {
            trim.due = false;  // no thread: the heap stays as it is
            return;
        }
    }
    trim.wake.signalAll(&trim.mutex);
}

unsigned long EventHeapTrim::trims() { return Trim::get().trims.load(); }
