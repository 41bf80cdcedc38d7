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
// A condition waits on a Mutex through std::condition_variable_any, or on
// native() through pthread_cond_timedwait. The analysis does not see into
// the wait; the caller holds the lock around it, as it must anyway.
//
// Header only; it sits in process/ because every folder may include it.
#pragma once

#include <pthread.h>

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

    // For pthread_cond_timedwait (std::condition_variable_any waits on the
    // Mutex itself).
    pthread_mutex_t* native() { return mutex_.native_handle(); }

private:
    std::mutex mutex_;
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
