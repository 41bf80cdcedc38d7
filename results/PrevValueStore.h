// PrevValueStore: the previous values of a query class's rows, kept between
// collections for its rate, delta, changed and previous-value columns.
//
// A table of 100,000 rows keeps 100,000 of them, so a row's record is one
// allocation of a few dozen bytes: its name and one PrevValue per column. The
// records are held in a chain order: a pass over a collection's rows takes
// each row's record out and keeps it again, the last row's first, and drops
// the records that no row took.
//
// take(name) gives what a walk of the chain would find first, the first
// record of that name that is left (rows of one name take their records in
// turn). In a pass, rows that come in the order they came last time find
// theirs one after the other while no two records share a name; any other
// is found through an index of the names' hashes, built when the first such
// row comes. While every row has come in step, each record goes back to
// the place it was taken from, so a pass of a table whose rows keep their
// order allocates nothing beside the chain. Outside a pass, takeFirst walks
// the chain.
//
// No locking: the holder of the query class's sample lock uses it.
//
// Tests: tests/results/RateDeltaTrackerTest.cpp.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include <string>
#include <vector>

class UTF8String;

// One column's previous value; the accessors are PrevResult's.
class PrevValue {
public:
    long long getValue64() const { return signedValue; }
    unsigned long long getValueU64() const { return more != nullptr ? more->unsignedValue : 0; }
    // Owned here; null until set.
    const char* getValueString() const { return more != nullptr ? more->text : nullptr; }
    UTF8String* getValueUTF8String() const { return more != nullptr ? more->utf8 : nullptr; }
    time_t getTime() const { return (time_t)valueTime; }
    int getColumn() const { return column; }

    void setValue(long long value) { signedValue = value; }
    void setValue(unsigned long long value);
    // Takes the malloc'd text.
    void setValue(char* text);
    // Takes text.
    void setValue(UTF8String* text);
    void setTime(time_t when) { valueTime = (long long)when; }

private:
    friend class PrevValueStore;
    // What most columns never keep (a table's numbers are signed): made
    // when first kept.
    struct More {
        unsigned long long unsignedValue;
        char* text;
        UTF8String* utf8;
    };
    More* made();
    // Kept in a record's block: no constructor, set up by the store.
    void start(int columnId);
    void release();

    long long signedValue;
    long long valueTime;
    More* more;
    int column;  // the store's number for the column's framework name
};

class PrevValueStore {
public:
    // A row's previous values: opaque, read through the store.
    struct Record;

    PrevValueStore() = default;
    // Drops every record.
    ~PrevValueStore();
    PrevValueStore(const PrevValueStore&) = delete;
    PrevValueStore& operator=(const PrevValueStore&) = delete;

    // ---- a pass over a collection's rows
    // Indexes the records by name.
    void beginPass();
    bool inPass() const { return passing; }
    // The first record named name left in the chain, taken out of it
    // (the caller keeps or frees it), or null.
    Record* take(const char* name);
    // Keeps record in the chain the pass is building, before the records
    // kept earlier in the pass.
    void keep(Record* record);
    // Drops the records not taken; the chain is the records kept.
    void endPass();

    // ---- outside a pass
    // Takes the first record named name out of the chain (the caller keeps
    // or frees it), or null; in a pass, as take.
    Record* takeFirst(const char* name);

    // ---- records
    // A new record named name (copied), with no values.
    static Record* make(const char* name);
    static void freeRecord(Record* record);
    static const char* nameOf(const Record* record);
    static int valueCount(const Record* record);
    static PrevValue* valueAt(Record* record, int i);
    // The value of column in *record; a value made for it (its numbers 0,
    // no text, time 0) when there was none, *made then set. The record may
    // move: *record is updated.
    static PrevValue* valueFor(Record** record, int column, bool* made);

    // The number of a column's framework name (null counts as empty), and
    // back.
    int columnId(const char* name);
    const char* columnName(int id) const { return columns[(size_t)id].c_str(); }

    // The chain, in order.
    size_t count() const { return chain.size(); }
    Record* at(size_t i) const { return chain[i]; }
    // Drops every record.
    void clear();

private:
    struct Slot {
        int32_t name;  // position in the chain of a record of the name, or -1 (a free slot)
        int32_t head;  // the first position of the name not taken yet, or -1
        uint32_t hash;  // of the name
    };
    bool sameName(size_t position, const char* name, size_t length) const;
    void buildIndex();
    // Moves the records kept in place to kept.
    void spill();
    bool namesUnique() const;

    std::vector<Record*> chain;  // null where a pass took the record
    bool unique = true;  // no two records of the chain have one name
    // While a pass runs: the index (built at the first row not found in
    // step), the position the next row's record has when the rows come in
    // step, and how many did. While every row came in step with nothing
    // new (inPlace), each record kept goes back to the chain, from the top
    // down (written: the lowest so placed); else they go to kept.
    bool passing = false;
    bool indexed = false;
    long next = -1;
    size_t inStep = 0;
    bool inPlace = false;
    size_t written = 0;
    const Record* lastInStep = nullptr;  // the record take gave last, in step
    std::vector<Slot> slots;
    std::vector<int32_t> nextOfName;  // the next position of the same name, or -1
    std::vector<Record*> kept;
    std::vector<std::string> columns;
};
