// CondVar: a signal given under the lock reaches a waiter whenever it comes,
// and a timed wait on either clock ends at its deadline with false.
#include <gtest/gtest.h>
#include <time.h>

#include <thread>

#include "process/Mutex.h"
#include "tests/support/Eventually.h"

namespace {

struct Gate {
    Mutex mutex;
    CondVar opened GUARDED_BY(mutex){&mutex};
    bool open GUARDED_BY(mutex) = false;
    int waiting GUARDED_BY(mutex) = 0;
    int missed GUARDED_BY(mutex) = 0;  // waiters whose deadline came first
};

TEST(CondVar, ASignalUnderTheLockReachesEveryWaiterWheneverItComes) {
    // The signal before, while and after the waiters look at the flag: none
    // of them may sleep on past it (to its deadline, which only a lost
    // signal lets come).
    for (int round = 0; round < 200; round++) {
        Gate gate;
        auto waiter = [&gate] {
            MutexLock hold(&gate.mutex);
            gate.waiting++;
            const struct timespec until = gate.opened.deadlineIn(testsupport::kPatience.count());
            while (!gate.open) {
                if (!gate.opened.waitUntil(until)) {
                    gate.missed++;
                    break;
                }
            }
        };
        std::thread first(waiter), second(waiter);
        if (round % 2 == 0) {
            EXPECT_TRUE(testsupport::eventually([&gate] {
                MutexLock hold(&gate.mutex);
                return gate.waiting == 2;
            }));
        }
        {
            MutexLock hold(&gate.mutex);
            gate.open = true;
            gate.opened.signalAll();
        }
        first.join();
        second.join();
        MutexLock hold(&gate.mutex);
        ASSERT_EQ(gate.missed, 0) << "round " << round;
    }
}

struct Clocks {
    Mutex mutex;
    CondVar monotonic GUARDED_BY(mutex){&mutex};
    CondVar timeOfDay GUARDED_BY(mutex){&mutex, CLOCK_REALTIME};
};

TEST(CondVar, ATimedWaitEndsAtAPassedDeadlineOnEitherClock) {
    Clocks clocks;
    MutexLock hold(&clocks.mutex);
    for (CondVar* condition : {&clocks.monotonic, &clocks.timeOfDay}) {
        EXPECT_FALSE(condition->waitUntil(condition->deadlineIn(0)));
        EXPECT_FALSE(condition->waitUntil(condition->deadlineIn(-1000)));
        EXPECT_FALSE(condition->waitFor(0));
        // A deadline is of the condition's own clock.
        struct timespec deadline = condition->deadlineIn(1500);
        struct timespec now;
        clock_gettime(condition == &clocks.monotonic ? CondVar::kClock : CLOCK_REALTIME, &now);
        long long ms = (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1000000;
        EXPECT_GT(ms, 1000);
        EXPECT_LE(ms, 1500);
        EXPECT_LT(deadline.tv_nsec, 1000000000L);
    }
}

}  // namespace
