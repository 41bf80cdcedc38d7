// HashMap: see HashMap.h for the hash, the bucket rule and why the iteration
// order is what it is.
#include "foundation/HashMap.h"

#include <stdlib.h>
#include <string.h>

// Multiplies by 33 and adds each byte, wrapping on overflow. "a" gives 5381 * 33 + 97 = 177670,
// which is bucket 6 of 64. A null key hashes like an empty one.
unsigned int hash_function(const char* key) {
    unsigned int h = 5381;
    if (key == nullptr) return h;
    for (const char* p = key; *p != '\0'; p++) {
        // Signed on purpose: the order of every map depends on it.
        h = h * 33 + (unsigned int)(int)(signed char)*p;
    }
    return h;
}

namespace {

// Keys are short names (attributes, groups): a plain loop beats a call.
inline bool sameKey(const char* a, const char* b) {
    // Also stops where one key ends before the other. Neither may be null.
    while (*a == *b) {
        if (*a == '\0') return true;
        a++;
        b++;
    }
    return false;
}

}  // namespace

// A callback for foreach, for maps whose keys and values came from malloc. The entries keep
// dangling pointers afterwards, so the map may then only be cleared or destroyed, not searched.
void hashMapFreeKeyData(const char* key, const void* value, void* /*user*/) {
    free(const_cast<char*>(key));
    free(const_cast<void*>(value));
}

HashMap::HashMap() { init(64); }

HashMap::HashMap(int hint) { init(hint); }

// freeEntries moves entries to the spare list, so that list has to be freed after it. Keys and
// values belong to the caller and are left alone.
HashMap::~HashMap() {
    freeEntries();
    while (spare_ != nullptr) {
        Entry* next = spare_->next;
        free(spare_);
        spare_ = next;
    }
    free(buckets_);
}

// The bucket count is a power of two, at least 32, because a bucket is picked by masking the hash
// with count - 1. A hint of 100 gives 128 buckets and a threshold of 96. If calloc fails, buckets_
// stays null and the other methods treat the map as empty.
void HashMap::init(int hint) {
    int n = 32;
    while (n < hint && n < (1 << 30)) n *= 2;
    bucketCount_ = n;
    threshold_ = (int)(0.75 * n);
    count_ = 0;
    // Low above high marks the range of used buckets as empty.
    usedLow_ = n;
    usedHigh_ = -1;
    buckets_ = static_cast<Entry**>(calloc((size_t)n, sizeof(Entry*)));
    spare_ = nullptr;
    spareCount_ = 0;
}

// Keeps up to SPARE_ENTRIES entries for put to reuse, which saves a malloc each; the others are
// freed.
void HashMap::release(Entry* e) {
    if (spareCount_ >= SPARE_ENTRIES) {
        free(e);
        return;
    }
    e->next = spare_;
    spare_ = e;
    spareCount_++;
}

void HashMap::noteUsed(int bucket) {
    if (bucket < usedLow_) usedLow_ = bucket;
    if (bucket > usedHigh_) usedHigh_ = bucket;
}

// Comparing the stored hashes first spares most string comparisons. Callers have checked that key
// and buckets_ are not null.
HashMap::Entry* HashMap::find(const char* key, unsigned int h) const {
    for (Entry* e = buckets_[h & (unsigned int)(bucketCount_ - 1)]; e != nullptr; e = e->next) {
        if (e->hash == h && sameKey(e->key, key)) return e;
    }
    return nullptr;
}

// Stores the pointers, not copies, so the key must live as long as its entry. For a key already
// present only the value changes. A null key or a failed allocation leaves the map unchanged.
void HashMap::put(const char* key, const void* value) {
    if (key == nullptr || buckets_ == nullptr) return;
    unsigned int h = hash_function(key);
    Entry* existing = count_ == 0 ? nullptr : find(key, h);
    if (existing != nullptr) {
        existing->value = value;  // the first key pointer stays
        return;
    }
    Entry* e = spare_;
    if (e != nullptr) {
        spare_ = e->next;
        spareCount_--;
    } else {
        e = static_cast<Entry*>(malloc(sizeof(Entry)));
        if (e == nullptr) return;
    }
    int index = (int)(h & (unsigned int)(bucketCount_ - 1));
    Entry** bucket = &buckets_[index];
    noteUsed(index);
    e->hash = h;
    e->key = key;
    e->value = value;
    // New entries go to the head of the chain, so iteration meets the newest of a bucket first.
    e->next = *bucket;
    *bucket = e;
    count_++;
    // With 64 buckets the threshold is 48, so the 49th entry doubles them.
    if (count_ > threshold_) resize();
}

// Relinks the entries by their stored hashes without copying them: those of bucket 6 of 64 go to 6
// or 70 of 128. Pushing each at the head reverses the order of those that stay together, which
// shows in the iteration order.
void HashMap::resize() {
    if (bucketCount_ >= (1 << 30)) return;
    int n = bucketCount_ * 2;
    Entry** fresh = static_cast<Entry**>(calloc((size_t)n, sizeof(Entry*)));
    if (fresh == nullptr) return;  // keep working, just with longer chains
    int oldLow = usedLow_, oldHigh = usedHigh_;
    usedLow_ = n;
    usedHigh_ = -1;
    for (int i = oldLow; i <= oldHigh; i++) {
        Entry* e = buckets_[i];
        while (e != nullptr) {
            Entry* next = e->next;
            int index = (int)(e->hash & (unsigned int)(n - 1));
            noteUsed(index);
            Entry** bucket = &fresh[index];
            e->next = *bucket;
            *bucket = e;
            e = next;
        }
    }
    free(buckets_);
    buckets_ = fresh;
    bucketCount_ = n;
    threshold_ = (int)(0.75 * n);
}

const void* HashMap::get(const char* key) const {
    if (key == nullptr || buckets_ == nullptr || count_ == 0) return nullptr;
    Entry* e = find(key, hash_function(key));
    return e == nullptr ? nullptr : e->value;
}

bool HashMap::contains(const char* key) const {
    return key != nullptr && buckets_ != nullptr && count_ > 0 && find(key, hash_function(key)) != nullptr;
}

// Hands back the value and, through storedKey, the key pointer the map held, so that the caller
// can free both. Null means not found, or a null value.
const void* HashMap::remove(const char* key, const char** storedKey) {
    if (storedKey != nullptr) *storedKey = nullptr;
    if (key == nullptr || buckets_ == nullptr) return nullptr;
    unsigned int h = hash_function(key);
    // link points at the pointer leading to the entry, so the head of a chain is unlinked like any
    // other.
    for (Entry** link = &buckets_[h & (unsigned int)(bucketCount_ - 1)]; *link != nullptr; link = &(*link)->next) {
        Entry* e = *link;
        if (e->hash != h || !sameKey(e->key, key)) continue;
        *link = e->next;
        if (storedKey != nullptr) *storedKey = e->key;
        // Read before release, which may free the entry.
        const void* value = e->value;
        release(e);
        if (count_ > 0) count_--;
        return value;
    }
    return nullptr;
}

// fn must not add or remove entries: e->next is read after it returns.
void HashMap::foreach(void (*fn)(const char* key, const void* value, void* user), void* user) const {
    if (fn == nullptr || buckets_ == nullptr) return;
    for (int i = 0; i < bucketCount_; i++) {
        for (Entry* e = buckets_[i]; e != nullptr; e = e->next) fn(e->key, e->value, user);
    }
}

// Leaves count_ alone; clear resets it.
void HashMap::freeEntries() {
    if (buckets_ == nullptr) return;
    // Only the buckets ever used since the last clear: a parser clears its
    // attribute map for every element, most of them with one or two
    // attributes in 64 buckets.
    for (int i = usedLow_; i <= usedHigh_; i++) {
        Entry* e = buckets_[i];
        while (e != nullptr) {
            Entry* next = e->next;
            release(e);
            e = next;
        }
        buckets_[i] = nullptr;
    }
    usedLow_ = bucketCount_;
    usedHigh_ = -1;
}

void HashMap::clear() {
    freeEntries();
    count_ = 0;
}

HashMapIterator HashMap::iterator() const { return HashMapIterator(this); }

// Starts before the first entry, so next must be called before getKey or getData. The map must not
// change meanwhile, as current_ points into it.
HashMapIterator::HashMapIterator(const HashMap* map) : map_(map), index_(-1), current_(nullptr) {}

HashMapIterator::~HashMapIterator() {}

bool HashMapIterator::hasNext() const {
    if (map_ == nullptr || map_->buckets_ == nullptr || index_ >= map_->bucketCount_) return false;
    if (current_ != nullptr && current_->next != nullptr) return true;
    for (int i = index_ + 1; i < map_->bucketCount_; i++) {
        if (map_->buckets_[i] != nullptr) return true;
    }
    return false;
}

// Finishes the current chain, then looks for the next bucket in use. At the end index_ equals the
// bucket count and current_ is null, so further calls do nothing.
void HashMapIterator::next() {
    if (map_ == nullptr || map_->buckets_ == nullptr || index_ >= map_->bucketCount_) return;
    if (current_ != nullptr) {
        current_ = current_->next;
        if (current_ != nullptr) return;
    }
    for (index_++; index_ < map_->bucketCount_; index_++) {
        current_ = map_->buckets_[index_];
        if (current_ != nullptr) return;
    }
}

const char* HashMapIterator::getKey() const { return current_ == nullptr ? nullptr : current_->key; }

const void* HashMapIterator::getData() const { return current_ == nullptr ? nullptr : current_->value; }
