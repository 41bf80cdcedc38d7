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
};

int main() {
    Account account;
    account.deposit(1);
    account.audit();
    return account.peek() == 2 && account.entries() == 0 ? 0 : 1;
}
