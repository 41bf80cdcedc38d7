// Mutex, RecursiveMutex, SharedMutex and their scoped holders: the lock
// kinds of the programs, with rules the compiler checks.
//
// Built by clang with -Wthread-safety (scripts/test.sh --thread-safety), a
// member marked GUARDED_BY(lock_) that is read or written without lock_
// held, a function marked REQUIRES(lock_) called without it, a lock taken
// twice or never given back, and two locks taken against the order that
// ACQUIRED_AFTER writes down, are errors. Other compilers see plain locks.
// The attributes are clang's (as LevelDB's port/thread_annotations.h names
// them).
//
// A condition is a CondVar made with its Mutex, and every wait and signal
// is given that Mutex and REQUIRES it held: one without the lock does not
// build, however the CondVar is reached. native() serves the waits that
// still take a pthread_cond_t, with the lock held.
//
// Header only; it sits in process/ because every folder may include it.
#pragma once

#include <pthread.h>
#include <time.h>

#include <mutex>

#if defined(__clang__)
#define THREAD_ANNOTATION(x) __attribute__((x))
#else
#define THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_AFTER(...) THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define ACQUIRED_BEFORE(...) THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define REQUIRES(...) THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define REQUIRES_SHARED(...) THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define ACQUIRE(...) THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define ACQUIRE_SHARED(...) THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define RELEASE(...) THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define RELEASE_SHARED(...) THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define RELEASE_GENERIC(...) THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) THREAD_ANNOTATION(assert_capability(x))
#define RETURN_CAPABILITY(x) THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS THREAD_ANNOTATION(no_thread_safety_analysis)

// A std::mutex: a global one is ready before any static constructor runs
// wherever std::mutex's constructor is constexpr (glibc).
class CAPABILITY("mutex") Mutex {
public:
    Mutex() noexcept = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }

    // For a pthread_cond_timedwait, which needs the lock held.
    pthread_mutex_t* native() REQUIRES(this) { return mutex_.native_handle(); }

private:
    friend class CondVar;
    std::mutex mutex_;
};

// A condition of one Mutex, made with it as LevelDB's port::CondVar(Mutex*)
// is. Each wait and signal takes that Mutex and REQUIRES it held, as
// Abseil's CondVar::Wait(Mutex*) does, so that the analysis checks the lock
// at every call, through a pointer or a reference as on a member: a signal
// outside it could come between a waiter's look at what it waits for and
// its wait, and be lost. A wait given another Mutex than its own (held, so
// the analysis let it by) is refused, as the pthread wait would let go of a
// lock the caller does not hold: it returns at once, as a wake without a
// signal may, and a timed one returns false, as at its deadline. Timed
// waits take deadlines of the clock it is made with, kClock unless named:
// monotonic, so that a change of the time of day neither ends nor stretches
// a wait, except under winpthreads, whose conditions refuse any other clock
// than the time of day.
class CondVar {
public:
#ifdef _WIN32
    static constexpr clockid_t kClock = CLOCK_REALTIME;
#else
    static constexpr clockid_t kClock = CLOCK_MONOTONIC;
#endif

    // mutex is borrowed and outlives the condition. clock: kClock, or
    // CLOCK_REALTIME.
    explicit CondVar(Mutex* mutex, clockid_t clock = kClock) : mutex_(mutex), clock_(clock) {
        pthread_condattr_t attributes;
        pthread_condattr_init(&attributes);
        if (clock != CLOCK_REALTIME) pthread_condattr_setclock(&attributes, clock);
        pthread_cond_init(&condition_, &attributes);
        pthread_condattr_destroy(&attributes);
    }
    ~CondVar() { pthread_cond_destroy(&condition_); }
    CondVar(const CondVar&) = delete;
    CondVar& operator=(const CondVar&) = delete;

    // Lets go of mutex, the condition's own, while it waits and holds it
    // again on return, which may come without a signal: the caller looks
    // again at what it waits for.
    void wait(Mutex* mutex) REQUIRES(mutex) {
        if (isOwn(mutex)) pthread_cond_wait(&condition_, mutex->mutex_.native_handle());
    }
    // As wait(), and no later than deadline (a time of the condition's
    // clock): false once it has passed (or when the wait fails, so that a
    // caller's loop ends as at its deadline).
    bool waitUntil(Mutex* mutex, const struct timespec& deadline) REQUIRES(mutex) {
        return isOwn(mutex) && pthread_cond_timedwait(&condition_, mutex->mutex_.native_handle(), &deadline) == 0;
    }
    // As wait(), for at most milliseconds: false once they have passed.
    bool waitFor(Mutex* mutex, long milliseconds) REQUIRES(mutex) {
        return waitUntil(mutex, deadlineIn(milliseconds));
    }
    // Wakes one waiter; signalAll() every one. Under mutex, the condition's
    // own; a wake is never refused, as a waiter looks again after it.
    void signal(Mutex* mutex) REQUIRES(mutex) {
        (void)mutex;
        pthread_cond_signal(&condition_);
    }
    void signalAll(Mutex* mutex) REQUIRES(mutex) {
        (void)mutex;
        pthread_cond_broadcast(&condition_);
    }

    // The time milliseconds from now on the condition's clock (now for 0
    // or less).
    struct timespec deadlineIn(long milliseconds) const {
        struct timespec time;
        clock_gettime(clock_, &time);
        return later(time, milliseconds < 0 ? 0 : milliseconds);
    }
    // time (tv_nsec within a second) plus milliseconds, which may be
    // negative: a time whose tv_nsec is within a second again.
    static struct timespec later(struct timespec time, long milliseconds) {
        time.tv_sec += milliseconds / 1000;
        time.tv_nsec += (milliseconds % 1000) * 1000000L;
        if (time.tv_nsec >= 1000000000L) {
            time.tv_sec++;
            time.tv_nsec -= 1000000000L;
        } else if (time.tv_nsec < 0) {
            time.tv_sec--;
            time.tv_nsec += 1000000000L;
        }
        return time;
    }

private:
    bool isOwn(const Mutex* mutex) const { return mutex == mutex_; }

    Mutex* const mutex_;
    const clockid_t clock_;
    pthread_cond_t condition_;
};

// Holds a Mutex to the end of its scope, or until unlock().
class SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex* mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_->lock(); }
    ~MutexLock() RELEASE() {
        if (held_) mutex_->unlock();
    }
    void unlock() RELEASE() {
        mutex_->unlock();
        held_ = false;
    }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex* const mutex_;
    bool held_ = true;
};

// A lock its holder may take again (a std::recursive_mutex): for code whose
// entries call each other under one lock. The analysis sees each scope's
// hold; a nested hold in a called function is that function's own.
class CAPABILITY("mutex") RecursiveMutex {
public:
    RecursiveMutex() noexcept = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }

private:
    std::recursive_mutex mutex_;
};

// Holds a RecursiveMutex to the end of its scope.
class SCOPED_CAPABILITY RecursiveMutexLock {
public:
    explicit RecursiveMutexLock(RecursiveMutex* mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_->lock(); }
    ~RecursiveMutexLock() RELEASE() { mutex_->unlock(); }
    RecursiveMutexLock(const RecursiveMutexLock&) = delete;
    RecursiveMutexLock& operator=(const RecursiveMutexLock&) = delete;

private:
    RecursiveMutex* const mutex_;
};

// Many readers or one writer.
class CAPABILITY("mutex") SharedMutex {
public:
    SharedMutex() = default;
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void lock() ACQUIRE() { pthread_rwlock_wrlock(&lock_); }
    void unlock() RELEASE() { pthread_rwlock_unlock(&lock_); }
    void lockShared() ACQUIRE_SHARED() { pthread_rwlock_rdlock(&lock_); }
    void unlockShared() RELEASE_SHARED() { pthread_rwlock_unlock(&lock_); }

private:
    pthread_rwlock_t lock_ = PTHREAD_RWLOCK_INITIALIZER;
};

class SCOPED_CAPABILITY WriterLock {
public:
    explicit WriterLock(SharedMutex* lock) ACQUIRE(lock) : lock_(lock) { lock_->lock(); }
    ~WriterLock() RELEASE() { lock_->unlock(); }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

private:
    SharedMutex* const lock_;
};

class SCOPED_CAPABILITY ReaderLock {
public:
    explicit ReaderLock(SharedMutex* lock) ACQUIRE_SHARED(lock) : lock_(lock) { lock_->lockShared(); }
    ~ReaderLock() RELEASE() { lock_->unlockShared(); }
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

private:
    SharedMutex* const lock_;
};
