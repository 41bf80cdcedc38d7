// Replaces the process's sleeps with a recorder for the life of the object,
// so connect retries run at once and their waits can be checked.
#pragma once

#include <functional>
#include <vector>

#include "platform/baseservices/zvw.h"

class SleepRecorder {
public:
    SleepRecorder() {
        sleeps().clear();
        onSleep() = nullptr;
        UTL1_SetTimeSeam(&seam_);
    }
    ~SleepRecorder() {
        UTL1_SetTimeSeam(nullptr);
        onSleep() = nullptr;
    }
    SleepRecorder(const SleepRecorder&) = delete;
    SleepRecorder& operator=(const SleepRecorder&) = delete;

    // Milliseconds asked for, in order.
    const std::vector<long>& asked() const { return sleeps(); }
    // Runs after each recorded sleep with its 1-based number.
    void whenSleeping(std::function<void(int)> hook) { onSleep() = std::move(hook); }

private:
    static std::vector<long>& sleeps() {
        static std::vector<long> s;
        return s;
    }
    static std::function<void(int)>& onSleep() {
        static std::function<void(int)> f;
        return f;
    }
    static void now(struct timespec* t) { clock_gettime(CLOCK_REALTIME, t); }
    static void sleepMs(long ms) {
        sleeps().push_back(ms);
        if (onSleep()) onSleep()((int)sleeps().size());
    }

    UTL1_TimeSeam seam_ = {now, sleepMs};
};
