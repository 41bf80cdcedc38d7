// PrevValueStore: see PrevValueStore.h.
#include "results/PrevValueStore.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string_view>

#include "foundation/UTF8String.h"

// The block of a record: this header, the name and its terminator, then
// the values from the next multiple of 8.
struct PrevValueStore::Record {
    uint32_t nameLength;
    uint32_t values;
};

namespace {

uint32_t hashOf(const char* name, size_t length) {
    return (uint32_t)std::hash<std::string_view>()(std::string_view(name, length));
}

size_t valuesAt(uint32_t nameLength) { return (sizeof(PrevValueStore::Record) + nameLength + 1 + 7) & ~(size_t)7; }

}  // namespace

// ---------------------------------------------------------------- PrevValue

void PrevValue::start(int columnId) {
    signedValue = 0;
    valueTime = 0;
    more = nullptr;
    column = columnId;
}

void PrevValue::release() {
    if (more == nullptr) return;
    free(more->text);
    delete more->utf8;
    delete more;
    more = nullptr;
}

PrevValue::More* PrevValue::made() {
    if (more == nullptr) more = new More{0, nullptr, nullptr};
    return more;
}

void PrevValue::setValue(unsigned long long value) {
    if (more == nullptr && value == 0) return;  // reads 0 as it is
    made()->unsignedValue = value;
}

void PrevValue::setValue(char* text) {
    if (text != made()->text) free(more->text);
    more->text = text;
}

void PrevValue::setValue(UTF8String* text) {
    if (text != made()->utf8) delete more->utf8;
    more->utf8 = text;
}

// ---------------------------------------------------------------- records

PrevValueStore::Record* PrevValueStore::make(const char* name) {
    if (name == nullptr) name = "";
    const size_t length = strlen(name);
    Record* record = static_cast<Record*>(malloc(valuesAt((uint32_t)length)));
    if (record == nullptr) throw std::bad_alloc();
    record->nameLength = (uint32_t)length;
    record->values = 0;
    memcpy(reinterpret_cast<char*>(record + 1), name, length + 1);
    return record;
}

void PrevValueStore::freeRecord(Record* record) {
    if (record == nullptr) return;
    for (int i = 0; i < valueCount(record); i++) valueAt(record, i)->release();
    free(record);
}

const char* PrevValueStore::nameOf(const Record* record) { return reinterpret_cast<const char*>(record + 1); }

int PrevValueStore::valueCount(const Record* record) { return (int)record->values; }

PrevValue* PrevValueStore::valueAt(Record* record, int i) {
    return reinterpret_cast<PrevValue*>(reinterpret_cast<char*>(record) + valuesAt(record->nameLength)) + i;
}

PrevValue* PrevValueStore::valueFor(Record** record, int column, bool* made) {
    Record* r = *record;
    for (int i = 0; i < valueCount(r); i++) {
        PrevValue* value = valueAt(r, i);
        if (value->column != column) continue;
        *made = false;
        return value;
    }
    // A value is plain bytes: the block may move.
    size_t bytes = valuesAt(r->nameLength) + sizeof(PrevValue) * (r->values + 1);
    Record* grown = static_cast<Record*>(realloc(r, bytes));
    if (grown == nullptr) throw std::bad_alloc();
    *record = grown;
    PrevValue* value = valueAt(grown, (int)grown->values);
    grown->values++;
    value->start(column);
    *made = true;
    return value;
}

int PrevValueStore::columnId(const char* name) {
    if (name == nullptr) name = "";
    for (size_t i = 0; i < columns.size(); i++)
        if (columns[i] == name) return (int)i;
    columns.push_back(name);
    return (int)columns.size() - 1;
}

// ---------------------------------------------------------------- the chain

PrevValueStore::~PrevValueStore() { clear(); }

void PrevValueStore::clear() {
    for (Record* record : chain) freeRecord(record);
    for (Record* record : kept) freeRecord(record);
    chain.clear();
    kept.clear();
    unique = true;
    inPlace = false;
}

bool PrevValueStore::sameName(size_t position, const char* name, size_t length) const {
    const Record* record = chain[position];
    return record->nameLength == length && memcmp(nameOf(record), name, length) == 0;
}

void PrevValueStore::beginPass() {
    if (passing) endPass();  // one cut short (an allocation that failed)
    passing = true;
    indexed = false;
    kept.clear();
    inPlace = true;
    written = chain.size();
    lastInStep = nullptr;
    next = (long)chain.size() - 1;
    inStep = 0;
}

void PrevValueStore::spill() {
    // The records kept in place move to kept, in the order they came.
    inPlace = false;
    kept.reserve(chain.size());
    for (size_t p = chain.size(); p-- > written;) {
        kept.push_back(chain[p]);
        chain[p] = nullptr;
    }
}

void PrevValueStore::buildIndex() {
    if (inPlace) spill();  // the index takes every record in the chain for one not taken
    indexed = true;
    size_t size = 16;
    while (size < chain.size() * 2) size *= 2;
    slots.assign(size, Slot{-1, -1, 0});
    nextOfName.assign(chain.size(), -1);
    const size_t mask = size - 1;
    // From the last, so that each name's head ends up at its first record.
    // Records taken already (in step) are named by the records of their
    // name that are left, or by none.
    for (size_t p = chain.size(); p-- > 0;) {
        if (chain[p] == nullptr) continue;
        const uint32_t hash = hashOf(nameOf(chain[p]), chain[p]->nameLength);
        for (size_t s = hash & mask;; s = (s + 1) & mask) {
            Slot& slot = slots[s];
            if (slot.name < 0) {
                slot.name = (int32_t)p;
                slot.head = (int32_t)p;
                slot.hash = hash;
                break;
            }
            if (slot.hash != hash || !sameName((size_t)slot.name, nameOf(chain[p]), chain[p]->nameLength)) continue;
            nextOfName[p] = slot.head;
            slot.head = (int32_t)p;
            break;
        }
    }
}

PrevValueStore::Record* PrevValueStore::take(const char* name) {
    if (name == nullptr) return nullptr;
    if (!passing) return takeFirst(name);
    const size_t length = strlen(name);
    // Rows that come back in the order they came last time find their
    // records one after the other (the chain holds them last row first).
    // Only where every name is one record's: else the first left of the
    // name is the one to give.
    if (unique && next >= 0 && chain[(size_t)next] != nullptr && sameName((size_t)next, name, length)) {
        Record* record = chain[(size_t)next];
        chain[(size_t)next--] = nullptr;
        inStep++;
        lastInStep = record;
        return record;
    }
    if (!indexed) buildIndex();
    const uint32_t hash = hashOf(name, length);
    const size_t mask = slots.size() - 1;
    for (size_t s = hash & mask;; s = (s + 1) & mask) {
        Slot& slot = slots[s];
        if (slot.name < 0) return nullptr;
        if (slot.hash != hash) continue;
        // The slot compares through the name's last record in the chain,
        // taken last: once it is gone, every record of the name is.
        if (chain[(size_t)slot.name] == nullptr || !sameName((size_t)slot.name, name, length)) continue;
        int32_t p = slot.head;
        while (p >= 0 && chain[(size_t)p] == nullptr) p = nextOfName[(size_t)p];  // taken in step
        if (p < 0) return nullptr;
        slot.head = nextOfName[(size_t)p];
        Record* record = chain[(size_t)p];
        chain[(size_t)p] = nullptr;
        next = (long)p - 1;  // the rows after it may come in step again
        return record;
    }
}

void PrevValueStore::keep(Record* record) {
    if (record == nullptr) return;
    if (!passing) {
        chain.insert(chain.begin(), record);
        unique = unique && namesUnique();
        return;
    }
    // While rows come in step, each record goes back where it was taken
    // from: the chain's top holds the records kept, the first row's last.
    const bool inStepRecord = record == lastInStep;
    lastInStep = nullptr;
    if (inPlace && inStepRecord && written > 0 && chain[written - 1] == nullptr) {
        chain[--written] = record;
        return;
    }
    if (inPlace) spill();
    kept.push_back(record);
}

bool PrevValueStore::namesUnique() const {
    size_t size = 16;
    while (size < chain.size() * 2) size *= 2;
    std::vector<Slot> seen(size, Slot{-1, -1, 0});
    const size_t mask = size - 1;
    for (size_t p = 0; p < chain.size(); p++) {
        const uint32_t hash = hashOf(nameOf(chain[p]), chain[p]->nameLength);
        for (size_t s = hash & mask;; s = (s + 1) & mask) {
            if (seen[s].name < 0) {
                seen[s] = Slot{(int32_t)p, -1, hash};
                break;
            }
            if (seen[s].hash == hash && sameName((size_t)seen[s].name, nameOf(chain[p]), chain[p]->nameLength))
                return false;
        }
    }
    return true;
}

void PrevValueStore::endPass() {
    if (!passing) return;
    passing = false;
    if (inPlace) {
        // What is below the records kept belongs to rows that did not come
        // back; the records kept are the chain, in its order.
        const size_t keptCount = chain.size() - written;
        for (size_t p = 0; p < written; p++) freeRecord(chain[p]);
        chain.erase(chain.begin(), chain.begin() + (long)written);
        inPlace = false;
        // Every row found its record in step: the names are the old ones, each once.
        if (!(unique && inStep == keptCount)) unique = namesUnique();
    } else {
        // What is left belongs to rows that did not come back.
        for (Record* record : chain) freeRecord(record);
        const bool inStepOnly = unique && inStep == kept.size();
        std::reverse(kept.begin(), kept.end());
        chain.swap(kept);
        unique = inStepOnly || namesUnique();
        // The old chain's room is not held between samples.
        std::vector<Record*>().swap(kept);
    }
    // Nor is the index.
    std::vector<Slot>().swap(slots);
    std::vector<int32_t>().swap(nextOfName);
}

PrevValueStore::Record* PrevValueStore::takeFirst(const char* name) {
    if (name == nullptr) return nullptr;
    if (passing) return take(name);  // the same record, found through the pass's index
    const size_t length = strlen(name);
    for (size_t p = 0; p < chain.size(); p++) {
        if (!sameName(p, name, length)) continue;
        Record* record = chain[p];
        chain.erase(chain.begin() + (long)p);
        return record;
    }
    return nullptr;
}
