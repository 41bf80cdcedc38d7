// CondVar: a signal given under the lock reaches a waiter whenever it comes,
// a timed wait on either clock ends at its deadline with false, a wait
// given another mutex than the condition's own leaves both alone, and a
// deadline moved back is a valid time.
#include <gtest/gtest.h>
#include <time.h>

#include <thread>

#include "process/Mutex.h"
#include "tests/support/Eventually.h"

namespace {

struct Gate {
    Mutex mutex;
    CondVar opened{&mutex};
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
                if (!gate.opened.waitUntil(&gate.mutex, until)) {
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
            gate.opened.signalAll(&gate.mutex);
        }
        first.join();
        second.join();
        MutexLock hold(&gate.mutex);
        ASSERT_EQ(gate.missed, 0) << "round " << round;
    }
}

struct Clocks {
    Mutex mutex;
    CondVar monotonic{&mutex};
    CondVar timeOfDay{&mutex, CLOCK_REALTIME};
};

TEST(CondVar, ATimedWaitEndsAtAPassedDeadlineOnEitherClock) {
    Clocks clocks;
    MutexLock hold(&clocks.mutex);
    for (CondVar* condition : {&clocks.monotonic, &clocks.timeOfDay}) {
        EXPECT_FALSE(condition->waitUntil(&clocks.mutex, condition->deadlineIn(0)));
        EXPECT_FALSE(condition->waitUntil(&clocks.mutex, condition->deadlineIn(-1000)));
        EXPECT_FALSE(condition->waitFor(&clocks.mutex, 0));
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

// A wait given a mutex other than its own would have pthread let go of a
// lock the caller does not hold and take the condition's own on return,
// left locked for ever: it is refused, and both mutexes stay as they were.
TEST(CondVar, AWaitGivenAnotherMutexIsRefusedAndLeavesBothAsTheyWere) {
    Mutex own;
    Mutex other;
    CondVar condition{&own};
    {
        MutexLock hold(&other);
        condition.wait(&other);
        EXPECT_FALSE(condition.waitUntil(&other, condition.deadlineIn(testsupport::kPatience.count())));
        EXPECT_FALSE(condition.waitFor(&other, testsupport::kPatience.count()));
    }
    // Neither is left locked: another thread takes each at once.
    std::thread taker([&own, &other] {
        MutexLock first(&own);
        MutexLock second(&other);
    });
    taker.join();
    // And the condition still serves its own mutex.
    MutexLock hold(&own);
    EXPECT_FALSE(condition.waitFor(&own, 0));
}

TEST(CondVar, LaterMovesATimeEitherWayAndKeepsItValid) {
    struct Case {
        struct timespec time;
        long milliseconds;
        struct timespec expected;
    } cases[] = {
        {{5, 0}, 0, {5, 0}},
        {{5, 999000000}, 1, {6, 0}},
        {{5, 500000000}, 1750, {7, 250000000}},
        {{5, 0}, -1, {4, 999000000}},
        {{5, 500000000}, -500, {5, 0}},
        {{5, 500000000}, -501, {4, 999000000}},
        {{5, 250000000}, -1750, {3, 500000000}},
        {{5, 0}, -5000, {0, 0}},
    };
    for (const Case& c : cases) {
        struct timespec got = CondVar::later(c.time, c.milliseconds);
        EXPECT_EQ(got.tv_sec, c.expected.tv_sec) << c.time.tv_sec << "." << c.time.tv_nsec << " + " << c.milliseconds;
        EXPECT_EQ(got.tv_nsec, c.expected.tv_nsec) << c.time.tv_sec << "." << c.time.tv_nsec << " + " << c.milliseconds;
    }
}

}  // namespace
