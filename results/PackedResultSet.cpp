// PackedResultSet: see PackedResultSet.h.
//
// A row, packed: its name (length, bytes), key count, expected count, the
// number of values and of derived values, its timestamp (0, or 1 and the
// text), then each value and each derived value: its shape's number,
// its 32-bit and 64-bit numbers (zigzag), then the texts its shape names
// (length and bytes with their terminator, so that a scratch row can lend
// them). Numbers are written 7 bits a byte, low bits first.
#include "results/PackedResultSet.h"

#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <new>

#include "foundation/UTF8String.h"
#include "platform/framework/SpareMemory.h"
#include "results/ResultInstance.h"
#include "results/ResultMetric.h"

namespace {

// Packs rows into a chain of byte blocks and rebuilds them from it. Packing runs begin, add for
// each row, then finish; a Writer appends the bytes, and each value refers by number to a shape
// kept in a shared list. Unpacking reads the same fields in the same order, so packRow and
// unpackRow, and packValue and unpackValue, must change together. Rows come back as independent
// copies or through a Reader, whose one scratch row borrows its texts from the blocks and is
// emptied before it is filled again.
unsigned long long zigzag(long long v) { return ((unsigned long long)v << 1) ^ (unsigned long long)(v >> 63); }
// Zigzag maps 0, -1, 1, -2 to 0, 1, 2, 3, so small negative numbers stay short. Backwards, 3 gives
// 1 from the shift, and 1 ^ -1 is -2.
long long unzigzag(unsigned long long v) { return (long long)(v >> 1) ^ -(long long)(v & 1); }

// Moves at past the number it reads, so at must stand on the first byte of one written by
// Writer::number. The bytes 0xAC 0x02 give 0x2C + (2 << 7) = 44 + 256 = 300.
unsigned long long readNumber(const char*& at) {
    unsigned long long v = 0;
    for (int shift = 0;; shift += 7) {
        unsigned char b = (unsigned char)*at++;
        v |= (unsigned long long)(b & 0x7f) << shift;
        if ((b & 0x80) == 0) return v;
    }
}

}  // namespace

// Writes rows into the set's chain of blocks. A block comes from the blocks
// kept from earlier sets when there is one (SpareMemory), and counts as held
// while the set has it.
class PackedResultSet::Writer {
public:
    explicit Writer(std::vector<Block>& blocks) : blocks(blocks) {}

    // Remembers where the row begins, so that room can move the part already written if the block
    // runs out.
    void startRow() { rowStart = used; }
    void endRow() {
        // The block learns of the row here; while a row is being written, the writer's own used
        // runs ahead of the block's.
        if (!blocks.empty()) blocks.back().used = used;
    }
    void number(unsigned long long v) {
        // A 64-bit number takes at most 10 bytes at 7 bits a byte, so one check covers the whole
        // loop.
        room(10);
        while (v >= 0x80) {
            // The cast keeps the low byte, and its high bit says that more follows: 300 is written
            // as 0xAC, then 0x02.
            data[used++] = (char)(v | 0x80);
            v >>= 7;
        }
        data[used++] = (char)v;
    }
    // length, then the bytes and a terminator.
    void text(const char* text, size_t length) {
        // The length leaves out the terminator, so readers step over length + 1 bytes.
        number(length);
        room(length + 1);
        memcpy(data + used, text, length);
        data[used + length] = '\0';
        used += length + 1;
    }

    // A block of at least least bytes: a kept one of kBlockBytes when least
    // fits it, else a new one (of whole blocks when larger).
    static Block takeBlock(size_t least) {
        size_t size = kBlockBytes;
        char* data = nullptr;
        if (least <= kBlockBytes) {
            size_t kept = 0;
            data = static_cast<char*>(SpareMemory::take(SpareMemory::kPacked, kBlockBytes, &kept));
            if (data != nullptr) size = kept;
        } else {
            // Rounded up to whole blocks: 300000 bytes need two, so 524288 are taken.
            size = (least + kBlockBytes - 1) / kBlockBytes * kBlockBytes;
        }
        if (data == nullptr) data = static_cast<char*>(malloc(size));
        if (data == nullptr) throw std::bad_alloc();
        // The size counted here is the one stored in the block, and giveBack takes the same amount
        // off again.
        SpareMemory::hold((long long)size);
        return Block{data, 0, size};
    }
    // A block the set no longer needs: one of kBlockBytes is kept for a
    // later set, when the bound allows; a larger one is freed.
    static void giveBack(const Block& block) {
        SpareMemory::hold(-(long long)block.size);
        if (block.size == kBlockBytes) {
            SpareMemory::give(SpareMemory::kPacked, block.data, block.size);
        } else {
            free(block.data);
        }
    }

private:
    // Room for n more bytes of the row being written: else the row so far
    // moves to a new block, and a block it leaves empty goes.
    void room(size_t n) {
        if (data != nullptr && size - used >= n) return;
        // The bytes of the current row written so far. With used at 262000, rowStart at 261900 and
        // 200 more bytes wanted, 144 are free, so 100 bytes move to the new block and the old one
        // ends at 261900.
        const size_t row = used - rowStart;
        Block fresh = takeBlock(row + n);
        // Copied before the old block is given back below, as its memory may then be reused or
        // freed.
        if (row > 0) memcpy(fresh.data, data + rowStart, row);
        fresh.used = row;
        try {
            blocks.push_back(fresh);
        } catch (...) {
            // The block is not in the chain yet, so clear would not find it: it has to be returned
            // here, along with its share of the held count.
            giveBack(fresh);
            throw;
        }
        if (data != nullptr) {
            Block& left = blocks[blocks.size() - 2];
            // The old block held nothing but the start of this row, which has just been copied
            // out.
            if (rowStart == 0) {
                giveBack(left);
                blocks.erase(blocks.end() - 2);
            } else {
                // Cuts off the abandoned start of the row, so that rowAt sees the block end after
                // its last whole row.
                left.used = rowStart;
            }
        }
        data = fresh.data;
        size = fresh.size;
        used = row;
        rowStart = 0;
    }

    std::vector<Block>& blocks;
    char* data = nullptr;  // the last block's
    size_t size = 0;
    size_t used = 0;
    size_t rowStart = 0;  // where the row being written starts in it
};

PackedResultSet::~PackedResultSet() { clear(); }

void PackedResultSet::clear() {
    delete writer;
    writer = nullptr;
    packing = 0;
    for (const Block& block : blocks) Writer::giveBack(block);
    // Swapping with an empty vector releases the storage too, which clear() on the vector would
    // keep.
    std::vector<Block>().swap(blocks);
    rows = 0;
    std::vector<Shape>().swap(shapes);
    std::vector<unsigned int>().swap(shapeAt);
}

size_t PackedResultSet::getPackedBytes() const {
    // Shapes count by the capacity reserved for them, blocks below by the bytes used in them.
    size_t bytes = shapes.capacity() * sizeof(Shape);
    for (const Block& block : blocks) bytes += block.used;
    return bytes;
}

size_t PackedResultSet::getHeldBytes() const {
    size_t bytes = 0;
    for (const Block& block : blocks) bytes += block.size;
    return bytes;
}

void PackedResultSet::pack(ResultInstance* first) {
    begin();
    for (ResultInstance* r = first; r != nullptr; r = static_cast<ResultInstance*>(r->getNextElement())) add(r);
    finish();
}

void PackedResultSet::begin() {
    // This also ends a packing that was begun and not finished, and leaves rows at 0 until finish.
    clear();
    writer = new Writer(blocks);
}

void PackedResultSet::add(const ResultInstance* row) {
    // Needs a begin before it, as the writer is used without a check. Rows are counted in packing,
    // which keeps the set reading as empty.
    packRow(*writer, row);
    ++packing;
}

void PackedResultSet::finish() {
    // Without a packing under way this changes nothing, so a second finish keeps the row count.
    if (writer == nullptr) return;
    delete writer;
    writer = nullptr;
    rows = packing;
    packing = 0;
    shapes.shrink_to_fit();
    // The positions serve packing alone and can go; the shapes stay, since the packed values refer
    // to them by number.
    std::vector<unsigned int>().swap(shapeAt);
}

const char* PackedResultSet::rowAt(size_t* block, const char* at) const {
    // A row ends where the next begins, so at may be the end of its block; reading must then go on
    // at the next block's first byte. Past the last block the result is null.
    while (*block < blocks.size() && at == blocks[*block].data + blocks[*block].used) {
        ++*block;
        at = *block < blocks.size() ? blocks[*block].data : nullptr;
    }
    return at;
}

void PackedResultSet::packRow(Writer& out, const ResultInstance* r) {
    out.startRow();
    out.text(r->name, strlen(r->name));
    out.number((unsigned long long)r->keyCount);
    out.number(zigzag(r->expectedMetricCount));
    // The reader unpacks exactly this many values, so the count must equal the length of the chain
    // written below.
    out.number((unsigned long long)r->actualMetricCount);
    out.number((unsigned long long)r->derivedMetrics.getCount());
    out.number(r->timestamp != nullptr ? 1 : 0);
    if (r->timestamp != nullptr) out.text(r->timestamp, strlen(r->timestamp));
    // Positions run on from the values into the derived ones: after 3 values, the first derived
    // value has position 3.
    size_t position = 0;
    for (ResultMetric* m = r->firstMetric; m != nullptr; m = static_cast<ResultMetric*>(m->getNextElement()))
        packValue(out, m, position++);
    for (int i = 0; i < r->derivedMetrics.getCount(); i++)
        packValue(out, static_cast<const ResultMetric*>(r->derivedMetrics.get(i)), position++);
    out.endRow();
}

void PackedResultSet::packValue(Writer& out, const ResultMetric* m, size_t position) {
    Shape shape;
    const bool named = (m->flags & ResultMetric::NAMED) != 0;
    if (named) {
        const ResultMetric::NamedColumn* names = static_cast<const ResultMetric::NamedColumn*>(m->column);
        // The two name pointers are kept instead of the address of the pair, because unpackValue
        // makes a new pair for every named value. The names are not copied, so they must outlive
        // the set.
        shape.column = names->vwrkName;
        shape.metricName = names->metricName;
    } else {
        shape.column = m->column;
        shape.metricName = nullptr;
    }
    shape.rawType = m->rawMetricType;
    shape.kind = m->valueKind;
    // Marks that tell how a value object is stored, such as HELD_BY_ROW and EMBEDDED_UTF8, are
    // left out; unpackValue sets them afresh.
    shape.flags = (unsigned char)(m->flags & (ResultMetric::KEY | ResultMetric::COUNTER | ResultMetric::MAPPED |
                                              ResultMetric::NAMED));
    const char* string = m->getStringValue();
    UTF8String* utf8 = m->getUTF8StringData();
    char* utf8Bytes = utf8 != nullptr ? utf8->getUTF8Value() : nullptr;
    // A UTF-8 object can exist without bytes, so the two have separate bits: a string with a
    // filled object gives 1 + 2 + 4 = 7, an object without bytes alone gives 2.
    shape.texts = (unsigned char)((string != nullptr ? kString : 0) | (utf8 != nullptr ? kUTF8Object : 0) |
                                  (utf8Bytes != nullptr ? kUTF8Bytes : 0));

    unsigned int index;
    // The shape at this position in the row before is tried first; when it still fits, the search
    // through all shapes is skipped.
    if (position < shapeAt.size() && shapeAt[position] < shapes.size() && shapes[shapeAt[position]] == shape) {
        index = shapeAt[position];
    } else {
        index = 0;
        while (index < shapes.size() && !(shapes[index] == shape)) index++;
        // The search ran to the end, so the shape is new and index is already the number it gets.
        if (index == shapes.size()) shapes.push_back(shape);
        if (position >= shapeAt.size()) shapeAt.resize(position + 1);
        shapeAt[position] = index;
    }
    out.number(index);
    out.number(zigzag(m->intValue));
    out.number(zigzag((long long)m->value64));
    if (string != nullptr) out.text(string, strlen(string));
    if (utf8Bytes != nullptr) out.text(utf8Bytes, (size_t)utf8->getLength());
}

const char* PackedResultSet::unpackRow(const char* at, ResultInstance* row, bool lend) const {
    size_t nameLength = (size_t)readNumber(at);
    // The name is copied even into a scratch row. Its buffer starts at 16 bytes or more and is
    // kept, so later rows grow it just for a longer name.
    if (row->name == nullptr || (size_t)row->nameCapacity < nameLength + 1) {
        int capacity = nameLength + 1 > 16 ? (int)nameLength + 1 : 16;
        // The result goes to a separate pointer, so that the row still has its old buffer when
        // realloc fails.
        char* grown = static_cast<char*>(realloc(row->name, (size_t)capacity));
        if (grown == nullptr) throw std::bad_alloc();
        row->name = grown;
        row->nameCapacity = capacity;
    }
    memcpy(row->name, at, nameLength + 1);
    at += nameLength + 1;
    row->keyCount = (int)readNumber(at);
    row->expectedMetricCount = (int)unzigzag(readNumber(at));
    int values = (int)readNumber(at);
    int derived = (int)readNumber(at);
    if (readNumber(at) != 0) {
        size_t length = (size_t)readNumber(at);
        row->setTimestamp(at);
        at += length + 1;
    } else {
        // A scratch row keeps its timestamp through emptyScratch, so a row without one has to
        // clear it.
        row->setTimestamp(nullptr);
    }
    if (lend) {
        // Every value and derived value in the row's room: no allocation a
        // value once the room has grown to the widest row.
        size_t room = (size_t)(values + derived) * sizeof(ResultMetric);
        // The old block is freed without copying, so the row must hold no values by now;
        // Reader::next empties it first.
        if (row->blockSize < room) {
            free(row->block);
            row->block = static_cast<char*>(malloc(room));
            if (row->block == nullptr) throw std::bad_alloc();
            row->blockSize = (unsigned int)room;
        }
        row->blockUsed = 0;
    }
    if (derived > 0) row->derivedMetrics.reserve(derived);
    for (int i = 0; i < values; i++) at = unpackValue(at, row, lend, false);
    for (int i = 0; i < derived; i++) at = unpackValue(at, row, lend, true);
    return at;
}

const char* PackedResultSet::unpackValue(const char* at, ResultInstance* row, bool lend, bool derived) const {
    const Shape& shape = shapes[(size_t)readNumber(at)];
    // When takeRoom gives null the value is allocated on its own; HELD_BY_ROW records which way
    // was taken, and emptyScratch ends the value accordingly.
    void* room = lend ? row->takeRoom(sizeof(ResultMetric)) : nullptr;
    ResultMetric* m = room != nullptr ? new (room) ResultMetric() : new ResultMetric();
    if (room != nullptr) m->setFlag(ResultMetric::HELD_BY_ROW, true);
    if ((shape.flags & ResultMetric::NAMED) != 0) {
        m->column = new ResultMetric::NamedColumn{static_cast<const char*>(shape.column), shape.metricName};
    } else {
        m->column = shape.column;
    }
    // Added to the flags rather than assigned, which would lose the HELD_BY_ROW set above.
    m->flags = (unsigned char)(m->flags | shape.flags);
    m->rawMetricType = shape.rawType;
    m->valueKind = shape.kind;
    m->intValue = (int)unzigzag(readNumber(at));
    m->value64 = (unsigned long long)unzigzag(readNumber(at));
    const char* string = nullptr;
    if ((shape.texts & kString) != 0) {
        size_t length = (size_t)readNumber(at);
        string = at;
        at += length + 1;
        // A scratch row's strings are the buffer's: emptyScratch forgets
        // them before the value ends.
        m->text.owned.string = lend ? const_cast<char*>(string) : strdup(string);
        if (m->text.owned.string == nullptr) throw std::bad_alloc();
    }
    if ((shape.texts & kUTF8Object) != 0) {
        UTF8String* utf8;
        // The object is built inside the value just when no string needs text.owned; with a string
        // present it is allocated, even for a scratch row.
        if (lend && string == nullptr) {
            utf8 = new (m->text.embedded) UTF8String();
            m->setFlag(ResultMetric::EMBEDDED_UTF8, true);
        } else {
            utf8 = new UTF8String();
            m->text.owned.utf8 = utf8;
        }
        if ((shape.texts & kUTF8Bytes) != 0) {
            size_t length = (size_t)readNumber(at);
            if (lend) {
                utf8->lendUTF8Value(const_cast<char*>(at), (int)length);
            } else {
                char* copy = new char[length + 1];
                // The extra byte is the terminator written by Writer::text.
                memcpy(copy, at, length + 1);
                utf8->setUTF8Value(copy, (int)length);
            }
            at += length + 1;
        }
    }
    if (derived) {
        row->addDerivedMetric(m);
    } else {
        row->appendToChain(m);
    }
    return at;
}

void PackedResultSet::emptyScratch(ResultInstance* row) {
    auto end = [](ResultMetric* m) {
        // The string points into a block, so the value must not free it. With EMBEDDED_UTF8 set no
        // string was stored, and the write could damage the embedded object.
        if ((m->flags & ResultMetric::EMBEDDED_UTF8) == 0) m->text.owned.string = nullptr;
        if (m->isHeldByRow()) {
            m->~ResultMetric();
        } else {
            delete m;
        }
    };
    for (ResultMetric* m = row->firstMetric; m != nullptr;) {
        // Read before the value ends, as the link goes with it.
        ResultMetric* next = static_cast<ResultMetric*>(m->getNextElement());
        end(m);
        m = next;
    }
    for (int i = 0; i < row->derivedMetrics.getCount(); i++)
        end(static_cast<ResultMetric*>(const_cast<void*>(row->derivedMetrics.get(i))));
    row->derivedMetrics.clear();
    row->firstMetric = nullptr;
    row->lastMetric = nullptr;
    row->actualMetricCount = 0;
    delete row->metricsByName;
    row->metricsByName = nullptr;
    // The room itself stays with the row, so the next row's values are laid over it from the
    // start.
    row->blockUsed = 0;
}

// Keeps a reference to the set and takes its row count now, so the set must outlive the reader and
// not be cleared or packed again while it is in use.
PackedResultSet::Reader::Reader(const PackedResultSet& set)
    : set(set), block(0), at(set.blocks.empty() ? nullptr : set.blocks[0].data), left(set.rows), scratch(nullptr) {}

PackedResultSet::Reader::~Reader() {
    if (scratch == nullptr) return;
    // The borrowed texts must be forgotten before the row is deleted, since they belong to the
    // set's blocks.
    emptyScratch(scratch);
    delete scratch;
}

ResultInstance* PackedResultSet::Reader::next() {
    if (left <= 0) return nullptr;
    if (scratch == nullptr) {
        scratch = new ResultInstance();
    } else {
        emptyScratch(scratch);
    }
    // rowAt runs first because the row before may have ended its block.
    at = set.unpackRow(set.rowAt(&block, at), scratch, true);
    left--;
    return scratch;
}

std::vector<ResultInstance*> PackedResultSet::unpackAll() const {
    std::vector<ResultInstance*> all;
    all.reserve((size_t)rows);
    size_t block = 0;
    const char* at = blocks.empty() ? nullptr : blocks[0].data;
    for (int i = 0; i < rows; i++) {
        ResultInstance* row = new ResultInstance();
        // Without lending, texts are copied, so these rows stay usable after the set is cleared;
        // their columns still point to the same metrics or names.
        at = unpackRow(rowAt(&block, at), row, false);
        all.push_back(row);
    }
    return all;
}
