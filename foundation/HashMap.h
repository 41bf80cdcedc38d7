// HashMap: a string-keyed chained hash map of untyped pointers.
//
// The map owns its entries and its bucket array, never the keys or values: it
// stores the caller's key pointer as given, and the caller keeps that text
// alive and unchanged while it is in the map. Maps built from freshly
// allocated keys and values free them with foreach(hashMapFreeKeyData, null)
// before clear() or destruction.
//
// The iteration order shows in every loop over a map (which attributes,
// groups or clients are visited first, the order of properties in requests),
// so it is part of the contract and depends only on the keys and the
// insertion history:
//   - the hash is the classic h = h * 33 + c from 5381, over the key's bytes
//     taken as *signed* chars (so bytes 0x80-0xFF count as c - 256);
//   - the bucket is hash & (buckets - 1), with a power-of-two bucket count of
//     at least 32 (64 by default);
//   - a new key goes to the head of its bucket's chain, so the iteration
//     (buckets in ascending order, each chain from its head) visits the most
//     recently inserted key of a bucket first;
//   - when the count passes 3/4 of the buckets the bucket count doubles: at
//     that load chains average under one entry, lookups stay one or two
//     compares, and doubling keeps the mask trick valid. A resize walks the old
//     chains from their heads and pushes each entry onto the head of its new
//     bucket, so entries of one chain that stay together come out reversed.
// The map never shrinks; clear() and remove() keep the bucket count.
//
// Entries taken out by clear() or remove() are kept for the next put(), up to
// SPARE_ENTRIES of them: a parser's attribute map is filled and cleared for
// every element, and this spares it an allocation and a free per attribute,
// while one element of thousands of attributes pins no more than a few
// hundred bytes afterwards.
//
// No locking: one thread at a time, or under the owner's lock.
#pragma once

class HashMapIterator;

// h = 5381; h = h * 33 + (signed char)c for every byte, modulo 2^32.
unsigned int hash_function(const char* key);

// foreach() callback that frees key and value (when non-null); user is ignored.
void hashMapFreeKeyData(const char* key, const void* value, void* user);

class HashMap {
public:
    // 64 buckets.
    HashMap();
    // The smallest power of two that is at least 32 and at least hint.
    explicit HashMap(int hint);
    // Frees the entries and buckets; keys and values are untouched.
    virtual ~HashMap();

    HashMap(const HashMap&) = delete;
    HashMap& operator=(const HashMap&) = delete;

    // Stores value under key. An equal key already present keeps its first key
    // pointer and only gets the new value. A null key is ignored.
    void put(const char* key, const void* value);
    // The value under an equal key (byte comparison), or null.
    const void* get(const char* key) const;
    bool contains(const char* key) const;
    // Removes key's entry and returns its value (null when absent). storedKey,
    // when given, receives the key pointer the map held (null when absent) so
    // the caller can free what it owns.
    const void* remove(const char* key, const char** storedKey);
    // Calls fn(key, value, user) for every entry in iteration order. fn may
    // free key and value but must not change the map.
    void foreach(void (*fn)(const char* key, const void* value, void* user), void* user) const;
    // Removes every entry, freeing nothing they point to; buckets stay.
    void clear();
    // Number of entries held.
    int getCount() const { return count_; }
    // Entries kept for reuse (at most SPARE_ENTRIES).
    int getSpareCount() const { return spareCount_; }
    static constexpr int SPARE_ENTRIES = 32;
    // An iterator before the first entry. The map must not change while it is used.
    HashMapIterator iterator() const;

private:
    friend class HashMapIterator;

    struct Entry {
        Entry* next;
        unsigned int hash;
        const char* key;
        const void* value;
    };

    void init(int hint);
    Entry* find(const char* key, unsigned int h) const;
    // Keeps e for reuse, or frees it when enough are kept.
    void release(Entry* e);
    void resize();
    void noteUsed(int bucket);
    void freeEntries();

    int count_;
    int bucketCount_;
    int threshold_;
    // Buckets from usedLow_ to usedHigh_ hold every entry (none when low >
    // high): clearing a map of a few entries walks only them.
    int usedLow_;
    int usedHigh_;
    Entry** buckets_;
    Entry* spare_;  // entries kept for reuse, linked by next
    int spareCount_;
};

// Loop form: while (it.hasNext()) { it.next(); it.getKey(); it.getData(); }
class HashMapIterator {
public:
    explicit HashMapIterator(const HashMap* map);
    virtual ~HashMapIterator();

    // Whether next() will find another entry.
    bool hasNext() const;
    // Moves to the next entry (ascending bucket, each chain from its head).
    void next();
    // Key and value of the current entry; null before the first next().
    const char* getKey() const;
    const void* getData() const;

private:
    const HashMap* map_;
    int index_;
    const HashMap::Entry* current_;
};
