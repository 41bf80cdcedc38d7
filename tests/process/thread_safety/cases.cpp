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
        funded_.signalAll(&lock_);
    }
    bool awaitFunds(long milliseconds) EXCLUDES(lock_) {
        MutexLock hold(&lock_);
        const struct timespec until = funded_.deadlineIn(milliseconds);
        while (balance_ <= 0 && funded_.waitUntil(&lock_, until)) {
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
    void wrong() { funded_.signal(&lock_); }
#elif defined(CASE_wait_unheld)
    void wrong() { funded_.wait(&lock_); }
#elif defined(CASE_signal_through_pointer)
    // Reached through a pointer, a condition is no member the analysis
    // could see guarded: the lock the call takes is what it checks.
    void wrong() {
        CondVar* condition = &funded_;
        condition->signalAll(&lock_);
    }
#elif defined(CASE_wait_through_pointer)
    void wrong(CondVar* condition) { condition->waitFor(&lock_, 1); }
#elif defined(CASE_guarded_by_another)
    // A condition of lock_ declared under the journal's lock: holding that
    // one is not holding lock_.
    CondVar journaled_ GUARDED_BY(journalLock_){&lock_};
    void wrong() {
        MutexLock journal(&journalLock_);
        journaled_.signal(&lock_);
    }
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
    CondVar funded_{&lock_};
};

// A reader that waits in a const method: its lock and condition are
// mutable, which must not let a call without the lock by.
class Ledger {
public:
    void enter() EXCLUDES(lock_) {
        MutexLock hold(&lock_);
        entries_++;
        entered_.signalAll(&lock_);
    }
    void awaitEntry() const EXCLUDES(lock_) {
        MutexLock hold(&lock_);
        while (entries_ == 0) entered_.wait(&lock_);
    }
#if defined(CASE_mutable_unheld)
    void wrong() const { entered_.signal(&lock_); }
#endif

private:
    mutable Mutex lock_;
    mutable CondVar entered_{&lock_};
    int entries_ GUARDED_BY(lock_) = 0;
};

int main() {
    Account account;
    account.deposit(1);
    account.audit();
    account.pay(1);
    Ledger ledger;
    ledger.enter();
    ledger.awaitEntry();
    return account.awaitFunds(0) && account.peek() == 3 && account.entries() == 0 ? 0 : 1;
}
