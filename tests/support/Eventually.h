// eventually: the one way tests wait for what a program, a thread or a peer
// will do.
//
// A test waits for the event it asserts, up to a deadline on the steady
// clock, and goes on the moment the event is there. It never counts tries
// or samples: on a busy machine thirty quick tries pass before a starved
// process has done anything, while a deadline in time still holds. The
// deadline is long (kPatience): it is only waited out when the test fails.
//
// The deadline is scaled for what slows every program under test: a memory
// checker wrapped around them (E2E_WRAPPER), a sanitizer build, or whatever
// E2E_TIME_SCALE says (the ThreadSanitizer and valgrind lanes set it).
#pragma once

#include <stdlib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// How much slower the programs under test run than plain: E2E_TIME_SCALE
// when set; else 20 under E2E_WRAPPER (a memory checker); else 1. Tests
// also stretch the programs' own time limits by it.
inline long timeScale() {
    const char* scale = getenv("E2E_TIME_SCALE");
    if (scale != nullptr && atol(scale) > 0) return atol(scale);
    const char* wrapper = getenv("E2E_WRAPPER");
    return wrapper != nullptr && *wrapper != '\0' ? 20 : 1;
}

// A sanitizer build runs everything about twice as slowly; only waits
// stretch for it.
inline long sanitizerScale() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return 2;
#else
    return 1;
#endif
}

// How long a test waits at most for something that goes well in well under
// a second on a quiet machine.
constexpr std::chrono::milliseconds kPatience{60000};

// Polls condition every `every` until it holds (true) or deadline, times
// timeScale() and sanitizerScale(), has passed on the steady clock (false).
// The condition is asked once more at the deadline, so a slow last poll is
// not lost.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds deadline = kPatience,
                       std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
    const auto until = std::chrono::steady_clock::now() + deadline * timeScale() * sanitizerScale();
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= until) return condition();
        std::this_thread::sleep_for(every);
    }
}

// The same with the deadline in milliseconds.
inline bool eventually(const std::function<bool()>& condition, long deadlineMs) {
    return eventually(condition, std::chrono::milliseconds(deadlineMs));
}

}  // namespace testsupport
