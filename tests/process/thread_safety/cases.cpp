// Each CASE_<name> below breaks one lock rule, and clang with
// -Wthread-safety must refuse it; with no CASE defined the file keeps every
// rule and must compile. check.sh compiles each one.
#include "process/Mutex.h"

class Account {
public:
    void deposit(int amount) EXCLUDES(lock_) {
        MutexLock hold(&lock_);
        addLocked(amount);
    }
    void audit() EXCLUDES(lock_, journalLock_) {
        MutexLock hold(&lock_);
        MutexLock journal(&journalLock_);
        journal_ = balance_;
    }
    int entries() EXCLUDES(entriesLock_) {
        RecursiveMutexLock hold(&entriesLock_);
        return entries_;
    }
    int peek() EXCLUDES(lock_) {
        ReaderLock hold(&rates_);
        MutexLock own(&lock_);
        return balance_ + rate_;
    }
    // A deposit wakes whoever waits for money; the wait looks again after
    // each wake.
    void pay(int amount) EXCLUDES(lock_) {
        MutexLock hold(&lock_);
        addLocked(amount);
        funded_.signalAll();
    }
    bool awaitFunds(long milliseconds) EXCLUDES(lock_) {
        MutexLock hold(&lock_);
        const struct timespec until = funded_.deadlineIn(milliseconds);
        while (balance_ <= 0 && funded_.waitUntil(until)) {
        }
        return balance_ > 0;
    }
    // A plain pthread condition waits on native() with the lock held.
    void awaitNative(pthread_cond_t* condition) EXCLUDES(lock_) {
        MutexLock hold(&lock_);
        while (balance_ <= 0) pthread_cond_wait(condition, lock_.native());
    }

#if defined(CASE_unguarded_write)
    void wrong() { balance_ = 0; }
#elif defined(CASE_unguarded_read)
    int wrong() { return balance_; }
#elif defined(CASE_requires_unheld)
    void wrong() { addLocked(1); }
#elif defined(CASE_order_reversed)
    void wrong() {
        MutexLock journal(&journalLock_);
        MutexLock hold(&lock_);
        journal_ = balance_;
    }
#elif defined(CASE_never_released)
    void wrong() { lock_.lock(); }
#elif defined(CASE_taken_twice)
    void wrong() {
        MutexLock hold(&lock_);
        lock_.lock();
    }
#elif defined(CASE_shared_write)
    void wrong() {
        ReaderLock hold(&rates_);
        rate_ = 2;
    }
#elif defined(CASE_recursive_unguarded)
    void wrong() { entries_ = 0; }
#elif defined(CASE_native_unheld)
    // A wait on a lock never taken.
    void wrong(pthread_cond_t* condition) { pthread_cond_wait(condition, lock_.native()); }
#elif defined(CASE_signal_unheld)
    // A signal without the lock: it may come between a waiter's look at the
    // balance and its wait, and be lost.
    void wrong() { funded_.signal(); }
#elif defined(CASE_wait_unheld)
    void wrong() { funded_.wait(); }
#endif

private:
    void addLocked(int amount) REQUIRES(lock_) { balance_ += amount; }

    Mutex lock_;
    Mutex journalLock_ ACQUIRED_AFTER(lock_);
    SharedMutex rates_;
    int balance_ GUARDED_BY(lock_) = 0;
    int journal_ GUARDED_BY(journalLock_) = 0;
    int rate_ GUARDED_BY(rates_) = 1;
    RecursiveMutex entriesLock_;
    int entries_ GUARDED_BY(entriesLock_) = 0;
    CondVar funded_ GUARDED_BY(lock_){&lock_};
};

int main() {
    Account account;
    account.deposit(1);
    account.audit();
    account.pay(1);
    return account.awaitFunds(0) && account.peek() == 3 && account.entries() == 0 ? 0 : 1;
}
