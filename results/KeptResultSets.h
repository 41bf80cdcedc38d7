// KeptResultSets: the query classes that keep a large result set (packed,
// or as its source gave it) between samples.
//
// A class keeps its last result set until its next collection, to serve
// the requests of its cache time; past that nothing reads it again before
// it is replaced. Every table's last large set kept until the table's next
// sample adds up, table after table, whatever the bound of the memory kept
// for samples (SpareMemory). Once samples pause (SpareMemory::releaseHeld,
// from the heap trim), a set past its class's cache time goes, its blocks
// to the memory kept for the next sample or back to the system.
//
// Locks: a class's sample lock, then this registry's mutex. A release takes
// a class's sample lock holding nothing else; a class going away waits for
// a release that is looking at it.
//
// Tests: tests/results/PackedResultSetTest.cpp.
#pragma once

#include "process/Mutex.h"

class KeptResultSets {
public:
    // What keeps a set: a query class (ResultsManager).
    class Owner {
    public:
        // The lock the set belongs to (the sample lock).
        virtual Mutex& keptSetLock() = 0;
        // Under that lock: drops the set when past its cache time; whether
        // a set is still kept, and then in *secondsLeft the seconds until
        // it may be past its cache time.
        virtual bool releaseKeptSetIfExpired(long* secondsLeft) REQUIRES(keptSetLock()) = 0;

    protected:
        ~Owner() = default;
    };

    // owner keeps a large set from now on (the caller holds its lock).
    static void add(Owner* owner);
    // owner is going away: it is forgotten once no release looks at it.
    static void remove(Owner* owner);
    // Drops every kept set past its class's cache time; true when sets
    // within theirs are still kept, and then in *secondsLeft the seconds
    // until the first of them may be past it.
    static bool releaseExpired(long* secondsLeft);
};
