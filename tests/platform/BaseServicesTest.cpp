/*
 * Exercises the UTL1 base services in the running process: environment variables, one-time
 * initialisation, locks, clock and sleep, user and host information, and case conversion. The
 * environment tests change the real process environment, so each uses a variable of its own and
 * unsets it afterwards. The clock test swaps in a fake time source and has to take it out again.
 * Threaded tests join their threads before they look at the shared results.
 */
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/baseservices/zvw.h"

namespace {

TEST(Environment, ReturnedTextsStayValidWhileTheVariableChanges) {
    ASSERT_EQ(UTL1_PutEnv("ZVWTEST_A=one"), 0);
    const char* first = UTL1_GetEnv("ZVWTEST_A", nullptr);
    ASSERT_STREQ(first, "one");
    ASSERT_EQ(UTL1_PutEnv("ZVWTEST_A=two"), 0);
    EXPECT_STREQ(first, "one");
    EXPECT_STREQ(UTL1_GetEnv("ZVWTEST_A", nullptr), "two");
    EXPECT_STREQ(getenv("ZVWTEST_A"), "two");  // the C library and children see it too
    UTL1_UnsetEnv("ZVWTEST_A");
    EXPECT_STREQ(first, "one");
    EXPECT_STREQ(UTL1_GetEnv("ZVWTEST_A", "dflt"), "dflt");
    EXPECT_EQ(UTL1_GetEnv("ZVWTEST_A", nullptr), nullptr);
}

TEST(Environment, PutEnvCopiesTheCallersText) {
    char buffer[32];
    strcpy(buffer, "ZVWTEST_B=stack");
    ASSERT_EQ(UTL1_PutEnv(buffer), 0);
    // Plain putenv keeps the caller's array in the environment, so reusing the buffer would change
    // the variable to "other". Reading "stack" back shows that a copy was taken.
    strcpy(buffer, "ZVWTEST_B=other");
    EXPECT_STREQ(UTL1_GetEnv("ZVWTEST_B", nullptr), "stack");
    EXPECT_EQ(UTL1_PutEnv("no equals sign"), -1);
    EXPECT_EQ(UTL1_PutEnv("=value"), -1);
    UTL1_UnsetEnv("ZVWTEST_B");
}

TEST(Environment, ConcurrentReadersAndWritersSeeWholeValues) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([t] {
            for (int i = 0; i < 2000; i++) {
                // Lengths run from 1 to 40: with t = 0, i = 39 gives 40 and i = 40 wraps to 1. At
                // the same i the four threads write different lengths.
                std::string a = "ZVWTEST_C=" + std::string(1 + (i + t) % 40, 'v');
                UTL1_PutEnv(a.c_str());
                const char* v = UTL1_GetEnv("ZVWTEST_C", "");
                // A whole value is nothing but v's, so the span equals the length; any stray byte
                // would end it early. A failed ASSERT leaves only this lambda, ending its thread's
                // loop.
                ASSERT_EQ(strspn(v, "v"), strlen(v));
            }
        });
    }
    for (auto& th : threads) th.join();
    UTL1_UnsetEnv("ZVWTEST_C");
}

int onceCalls = 0;
// Adds the value behind arg, so the total checks the argument as well as the number of runs: a
// second run with 1 would give 2.
void countOnce(void* arg) { onceCalls += *static_cast<int*>(arg); }

TEST(Once, RunsTheRoutineExactlyOnceAcrossThreads) {
    static UTL1_Once once = UTL1_ONCE_INIT;
    int one = 1;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++)
        threads.emplace_back([&] { UTL1_InitializeOnce(&once, countOnce, &one, __FILE__, __LINE__); });
    for (auto& th : threads) th.join();
    EXPECT_EQ(onceCalls, 1);
}

TEST(Locks, ProtectACounter) {
    UTL1_Lock lock;
    UTL1_InitializeLock(&lock);
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; i++) {
                UTL1_GetLock(&lock);
                // An increment reads, adds and writes; without the lock two threads could read the
                // same number and the total would fall short of 4 * 10000.
                counter++;
                UTL1_ReleaseLock(&lock);
            }
        });
    for (auto& th : threads) th.join();
    UTL1_DestroyLock(&lock);
    EXPECT_EQ(counter, 40000);
}

// A clock that moves only when the code under test sleeps.
struct FakeClock {
    static long ms;
    static void now(struct timespec* t) {
        // After both sleeps ms is 3600500, which splits into 3600 seconds and 500 * 1000000
        // nanoseconds.
        t->tv_sec = 1000000 + ms / 1000;
        t->tv_nsec = (ms % 1000) * 1000000;
    }
    static void sleep(long m) { ms += m; }
};
long FakeClock::ms = 0;

TEST(TimeSeam, SleepsAdvanceTheTestClockWithoutWaiting) {
    static const UTL1_TimeSeam seam = {FakeClock::now, FakeClock::sleep};
    UTL1_SetTimeSeam(&seam);
    time_t start = UTL1_Time();
    UTL1_Sleep(3600);  // an hour, instantly
    UTL1_MilliSleep(500);
    struct timespec now;
    UTL1_GetTime(&now);
    // The last check needs the real clock back: the fake one would still read 1003600.
    UTL1_SetTimeSeam(nullptr);
    EXPECT_EQ(start, 1000000);
    EXPECT_EQ(now.tv_sec, 1000000 + 3600);
    EXPECT_EQ(now.tv_nsec, 500000000);
    EXPECT_GT(UTL1_Time(), 1600000000);  // real clock again
}

TEST(Info, UserAndHost) {
    char user[64], host[256], small[3];
    ASSERT_EQ(UTL1_Info(UTL1_INFO_USER, user, sizeof user), 0);
    EXPECT_GT(strlen(user), 0u);
    ASSERT_EQ(UTL1_Info(UTL1_INFO_HOST, host, sizeof host), 0);
    EXPECT_GT(strlen(host), 0u);
    // Three bytes hold two characters and the terminator, so a longer host name has to be cut.
    UTL1_Info(UTL1_INFO_HOST, small, sizeof small);
    EXPECT_LE(strlen(small), 2u);
    EXPECT_EQ(UTL1_Info(99, small, sizeof small), -1);
}

TEST(Case, ChangesOnlyTheGivenLength) {
    char text[] = "abC-dEf";
    // Four characters end at the hyphen; running on to the terminator would give "ABC-DEF".
    UTL1_ToUpper(text, 4);
    EXPECT_STREQ(text, "ABC-dEf");
    UTL1_ToLower(text, 7);
    EXPECT_STREQ(text, "abc-def");
}

}  // namespace
