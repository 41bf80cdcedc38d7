// ResultInstance: see ResultInstance.h.
#include "results/ResultInstance.h"

#include <stdio.h>
#include <stdlib.h>
#include <limits.h>
#include <string.h>

#include <new>
#include <string>

#include "foundation/UTF8String.h"
#include "results/ResultMetric.h"

namespace {

// A name buffer starts small (a sample holds thousands of rows, most named
// by one short key) and doubles as keys are added.
const int MIN_NAME_CAPACITY = 16;

// Rows of up to this many values find a value by comparing names in turn;
// wider rows build a map on the first lookup.
const int kLinearSearchLimit = 16;

// A null name (a value without one) is found by no name, as in the map.
bool sameName(const char* a, const char* b) { return a != nullptr && (a == b || strcmp(a, b) == 0); }

// The text a key value adds to the row name.
std::string keyText(const ResultMetric* m) {
    // The longest 64-bit number takes 20 characters, as in -9223372036854775808, and a terminator.
    // The buffer is copied into the returned string, so it may be local.
    char number[32];
    switch (m->getValueKind()) {
        case ResultMetric::KIND_INT:
            snprintf(number, sizeof number, "%d", m->getMetricValue());
            return number;
        case ResultMetric::KIND_UINT64:
            snprintf(number, sizeof number, "%llu", m->getMetricValueU64());
            return number;
        case ResultMetric::KIND_INT64:
            snprintf(number, sizeof number, "%lld", m->getMetricValue64());
            return number;
        case ResultMetric::KIND_STRING:
            // A missing text counts as an empty key and still takes its place in the name: the
            // keys "a", null and "b" give "a||b".
            return m->getStringValue() != nullptr ? m->getStringValue() : "";
        case ResultMetric::KIND_UTF8: {
            UTF8String* text = m->getUTF8StringData();
            return text != nullptr && text->getUTF8Value() != nullptr ? text->getUTF8Value() : "";
        }
        default:
            return "";
    }
}

}  // namespace

// Leaves the row without a name buffer. getDeepCopy supplies one itself; a key value may be added
// only once there is a buffer, as appendKey writes into it straight away.
ResultInstance::ResultInstance()
    : name(nullptr),
      nameCapacity(0),
      keyCount(0),
      firstMetric(nullptr),
      lastMetric(nullptr),
      expectedMetricCount(0),
      actualMetricCount(0),
      metricsByName(nullptr),
      timestamp(nullptr),
      block(nullptr),
      blockUsed(0),
      blockSize(0) {}

// The initial name serves until the first key value arrives, which replaces it. The capacity
// counts the terminator: a name of 5 characters gets the minimum of 16 bytes, one of 20 gets 21.
ResultInstance::ResultInstance(const char* initialName, int expected) : ResultInstance() {
    if (initialName == nullptr) initialName = "";
    int length = (int)strlen(initialName);
    nameCapacity = length + 1 > MIN_NAME_CAPACITY ? length + 1 : MIN_NAME_CAPACITY;
    name = static_cast<char*>(malloc((size_t)nameCapacity));
    memcpy(name, initialName, (size_t)length + 1);
    expectedMetricCount = expected;
}

ResultInstance::~ResultInstance() {
    free(name);
    ResultMetric* m = firstMetric;
    // The next value is read before the current one is destroyed. A value placed in the block has
    // only its destructor run, as its memory goes with the block; the others were allocated singly
    // and are deleted.
    while (m != nullptr) {
        ResultMetric* next = static_cast<ResultMetric*>(m->getNextElement());
        if (m->isHeldByRow()) {
            m->~ResultMetric();
        } else {
            delete m;
        }
        m = next;
    }
    for (int i = 0; i < derivedMetrics.getCount(); i++) {
        delete static_cast<ResultMetric*>(const_cast<void*>(derivedMetrics.get(i)));
    }
    free(timestamp);
    delete metricsByName;
    // Freed after the values, since they and the texts lent to them may lie in it.
    free(block);
}

// Links m at the end without touching the row name. getDeepCopy relies on that: it copies the
// finished name, and going through addMetric would append the keys a second time.
void ResultInstance::appendToChain(ResultMetric* m) {
    m->setNextElement(nullptr);
    m->setPrevElement(lastMetric);
    if (lastMetric != nullptr) {
        lastMetric->setNextElement(m);
    } else {
        firstMetric = m;
    }
    lastMetric = m;
    index(m);
    actualMetricCount++;
}

// The row owns m from here on and deletes it in its destructor. Keys enter the name in the order
// in which they are added.
void ResultInstance::addMetric(ResultMetric* m) {
    if (m == nullptr) return;
    appendToChain(m);
    if (m->isKey()) appendKey(m);
}

// Joins the key texts with '|', so the keys 7 and "disk" name the row "7|disk". keyCount and not
// the length of the name tells the first key, so an empty first key followed by "x" gives "|x".
void ResultInstance::appendKey(const ResultMetric* m) {
    std::string value = keyText(m);
    if (keyCount == 0) name[0] = '\0';
    int nameLength = (int)strlen(name);
    int valueLength = (int)value.size();
    // The 2 stands for the separator and the terminator. The buffer at least doubles: with 16
    // bytes, a name of 10 and a key of 8 it grows to 32; a key of 40 needs more than that and
    // makes it 58.
    if (nameCapacity < nameLength + valueLength + 2) {
        int growth = valueLength + 2 > nameCapacity ? valueLength + 2 : nameCapacity;
        name = static_cast<char*>(realloc(name, (size_t)(nameCapacity + growth)));
        nameCapacity += growth;
    }
    if (keyCount == 0) {
        memcpy(name, value.c_str(), (size_t)valueLength + 1);
    } else {
        name[nameLength] = '|';
        memcpy(name + nameLength + 1, value.c_str(), (size_t)valueLength + 1);
    }
    keyCount++;
}

namespace {

// Rounds up to a multiple of 8: 1 gives 8, 8 stays 8, 13 gives 16.
size_t roundUp(size_t n) { return (n + 7) & ~(size_t)7; }

}  // namespace

// Sets aside one block for the row's values and texts; once there is one, later calls do nothing.
// It is only a saving, as values that find no room are allocated singly. Each text may lose up to
// 7 bytes to rounding. addTextValue also stores a terminator, so textBytes must include one per
// text if all are to fit.
void ResultInstance::reserveValues(int values, int texts, size_t textBytes) {
    if (block != nullptr || values <= 0) return;
    if (texts < 0) texts = 0;
    // A text value keeps its UTF8String inside the value; its bytes are
    // rounded up.
    size_t size = (size_t)values * roundUp(sizeof(ResultMetric)) + (size_t)texts * 7 + textBytes;
    // The block's size and use are kept as unsigned int; a larger request leaves the row without a
    // block.
    if (size > UINT_MAX || textBytes > UINT_MAX) return;
    block = static_cast<char*>(malloc(size));
    blockSize = block != nullptr ? (unsigned int)size : 0;
    blockUsed = 0;
}

// Hands out the block from front to back; no piece is given back before the row is destroyed.
// Null, for no block or too little room left, sends the caller to the heap.
void* ResultInstance::takeRoom(size_t size) {
    size = roundUp(size);
    if (block == nullptr || blockSize - blockUsed < size) return nullptr;
    static_assert(sizeof(ResultMetric) % 8 == 0, "values in a block stay aligned");
    void* room = block + blockUsed;
    blockUsed += (unsigned int)size;
    return room;
}

template <typename Make>
ResultMetric* ResultInstance::placeValue(Make make) {
    void* room = takeRoom(sizeof(ResultMetric));
    ResultMetric* m = room != nullptr ? make(room) : make(nullptr);
    // Tells the destructor not to delete this value, whose memory is part of the block.
    if (room != nullptr) m->setFlag(ResultMetric::HELD_BY_ROW, true);
    return m;
}

ResultMetric* ResultInstance::addValue(Metric* column, int value) {
    ResultMetric* m = placeValue([&](void* room) {
        return room != nullptr ? new (room) ResultMetric(column, value) : new ResultMetric(column, value);
    });
    addMetric(m);
    return m;
}

ResultMetric* ResultInstance::addValue(Metric* column, long long value) {
    ResultMetric* m = placeValue([&](void* room) {
        return room != nullptr ? new (room) ResultMetric(column, value) : new ResultMetric(column, value);
    });
    addMetric(m);
    return m;
}

// The column and the text are set before addMetric, which reads both when the value is a key.
ResultMetric* ResultInstance::addTextValue(Metric* column, const char* text, bool utf8) {
    ResultMetric* m =
        placeValue([](void* room) { return room != nullptr ? new (room) ResultMetric() : new ResultMetric(); });
    m->takeColumn(column, false);
    UTF8String* value = m->embedUTF8();
    if (utf8) {
        // The text is copied as it stands (null reads "NULL", as initFromUTF8String).
        if (text == nullptr) text = "NULL";
        size_t length = strlen(text);
        // The length is handed on as an int, so a longer text takes the other path, as does one
        // the block has no room for.
        char* copy = length < (size_t)INT_MAX ? static_cast<char*>(takeRoom(length + 1)) : nullptr;
        if (copy != nullptr) {
            memcpy(copy, text, length + 1);
            value->lendUTF8Value(copy, (int)length);
        } else {
            // The block is used up (its last bytes stay unused).
            value->initFromUTF8String(text);
        }
    } else {
        // Converted text is the UTF8String's own.
        value->initFromASCIIString(text);
    }
    addMetric(m);
    return m;
}

// Puts a new row's values into this row's existing objects. Every check is made in the first loop,
// before anything is changed, so after false the row is still as it was and the caller can build
// another.
bool ResultInstance::refill(const RowSource::Value* values, int count) {
    if (count != actualMetricCount) return false;
    int v = 0;
    for (ResultMetric* m = firstMetric; m != nullptr; m = static_cast<ResultMetric*>(m->getNextElement()), v++) {
        // Numbers may change kind (a computed column's result is an int);
        // a text stays a text held in the value.
        const bool text = values[v].kind == ResultMetric::KIND_UTF8;
        if (m->column != values[v].column || m->isMappedData() ||
            text != (m->isUTF8String() && m->getUTF8StringData() != nullptr) ||
            (!text && !m->isNumber() && !m->isNumber64() && !m->isNumberU64()))
            return false;
    }
    // Derived values go with the old contents; they are not made again here.
    for (int i = 0; i < derivedMetrics.getCount(); i++)
        delete static_cast<ResultMetric*>(const_cast<void*>(derivedMetrics.get(i)));
    derivedMetrics.clear();
    // Rebuilt on the next lookup that wants it.
    delete metricsByName;
    // Must be null again, since index and getMetric take any other pointer for a usable map.
    metricsByName = nullptr;
    // Makes the first key below overwrite the old name. A row without key values keeps the name it
    // had.
    keyCount = 0;
    v = 0;
    for (ResultMetric* m = firstMetric; m != nullptr; m = static_cast<ResultMetric*>(m->getNextElement()), v++) {
        const RowSource::Value& value = values[v];
        switch (value.kind) {
            case ResultMetric::KIND_INT:
                m->setMetricValue(value.intValue);
                break;
            case ResultMetric::KIND_INT64:
                // The kind is set along with the number because the value may have been turned
                // into an int by a computed result since the last fill.
                m->valueKind = ResultMetric::KIND_INT64;
                m->value64 = (unsigned long long)value.value64;
                break;
            default:
                // The text is lent and not copied, so the source must keep it in place for as long
                // as this row may read it.
                m->getUTF8StringData()->lendUTF8Value(const_cast<char*>(value.text), value.length);
                break;
        }
        // Follows the assignment, as appendKey reads the new value.
        if (m->isKey()) appendKey(m);
    }
    return true;
}

ListCursor ResultInstance::getResultMetricList() const { return ListCursor(firstMetric); }

// Without a map there is nothing to keep up to date: getMetric builds it from all values when it
// first needs one.
void ResultInstance::index(ResultMetric* m) const {
    if (metricsByName != nullptr) metricsByName->put(m->getVWRKMetricName(), m);
}

// Returns the row's own value, or null for an unknown or null name. Although const, it may build
// the map, so one row must not be searched from two threads at once.
ResultMetric* ResultInstance::getMetric(const char* vwrkName) const {
    if (vwrkName == nullptr) return nullptr;
    // Derived values count too: 10 values and 6 derived ones are searched in turn, one more brings
    // the map. A map that already exists is used whatever the count.
    if (metricsByName == nullptr && actualMetricCount + derivedMetrics.getCount() <= kLinearSearchLimit) {
        // A few names compare faster than a map is built. Latest first: a
        // later value of the same name wins, as in the map.
        for (int i = derivedMetrics.getCount() - 1; i >= 0; i--) {
            const ResultMetric* m = static_cast<const ResultMetric*>(derivedMetrics.get(i));
            if (sameName(m->getVWRKMetricName(), vwrkName)) return const_cast<ResultMetric*>(m);
        }
        for (ResultMetric* m = lastMetric; m != nullptr; m = static_cast<ResultMetric*>(m->getPrevElement())) {
            if (sameName(m->getVWRKMetricName(), vwrkName)) return m;
        }
        return nullptr;
    }
    if (metricsByName == nullptr) {
        // Values, then derived values: a later value of the same name wins,
        // as when each was indexed on arrival.
        metricsByName = new HashMap(actualMetricCount + derivedMetrics.getCount());
        for (ResultMetric* m = firstMetric; m != nullptr; m = static_cast<ResultMetric*>(m->getNextElement()))
            metricsByName->put(m->getVWRKMetricName(), m);
        for (int i = 0; i < derivedMetrics.getCount(); i++)
            metricsByName->put(static_cast<const ResultMetric*>(derivedMetrics.get(i))->getVWRKMetricName(),
                               derivedMetrics.get(i));
    }
    return static_cast<ResultMetric*>(const_cast<void*>(metricsByName->get(vwrkName)));
}

// The row owns m, but keeps it outside the chain: getResultMetricList does not show it,
// actualMetricCount leaves it out and it adds nothing to the name, while getMetric finds it.
void ResultInstance::addDerivedMetric(ResultMetric* m) {
    if (m == nullptr) return;
    index(m);
    derivedMetrics.add(m);
}

void ResultInstance::setTimestamp(const char* t) {
    // Copied before the old text is freed, so the row's own timestamp may be passed in. Null
    // removes the timestamp.
    char* copy = t != nullptr ? strdup(t) : nullptr;
    free(timestamp);
    timestamp = copy;
}

// Copies the values, derived values, name and timestamp. The copy reserves no block, and its map
// is built by its own first large lookup.
ResultInstance* ResultInstance::getDeepCopy() const {
    ResultInstance* copy = new ResultInstance();
    copy->nameCapacity = nameCapacity;
    copy->name = static_cast<char*>(malloc((size_t)nameCapacity));
    memcpy(copy->name, name, strlen(name) + 1);
    // Goes with the copied name, so that a key added to the copy later is appended to it instead
    // of replacing it.
    copy->keyCount = keyCount;
    copy->expectedMetricCount = expectedMetricCount;
    for (ResultMetric* m = firstMetric; m != nullptr; m = static_cast<ResultMetric*>(m->getNextElement())) {
        copy->appendToChain(m->getDeepCopy());
    }
    for (int i = 0; i < derivedMetrics.getCount(); i++) {
        copy->addDerivedMetric(static_cast<const ResultMetric*>(derivedMetrics.get(i))->getDeepCopy());
    }
    if (timestamp != nullptr) copy->setTimestamp(timestamp);
    return copy;
}

// PureEventCache holds its events to a byte limit by this figure. Name buffer and block count in
// full, used or not: a 16-byte name buffer and a block of 1000 add 1016 to the size of the object.
size_t ResultInstance::heldBytes() const {
    size_t bytes = sizeof(ResultInstance) + (size_t)nameCapacity + blockSize;
    if (timestamp != nullptr) bytes += strlen(timestamp) + 1;
    for (ResultMetric* m = firstMetric; m != nullptr; m = static_cast<ResultMetric*>(m->getNextElement())) {
        // A value in the block is counted with it; its text may be too.
        if (!m->isHeldByRow()) bytes += sizeof(ResultMetric);
        bytes += m->textBytes();
    }
    for (int i = 0; i < derivedMetrics.getCount(); i++)
        bytes += sizeof(ResultMetric) + static_cast<const ResultMetric*>(derivedMetrics.get(i))->textBytes();
    return bytes;
}
